// The search row of the list pages: a search field with its clear button,
// the page's own dropdowns, a count summary and a clear-filters button, in a
// surfaceMuted box. Side by side from a width the page gives, else the
// controls go below the field. Callers hand Chinese texts.
#pragma once

#include <QFrame>
#include <QString>

class DarkCountSummary;
class IconButton;
class QBoxLayout;
class QLineEdit;

class SearchFilterBar : public QFrame {
    Q_OBJECT
public:
    struct Setup {
        QString name;          // the box's object name
        QString hint;          // the search field's hint
        QString fieldName;     // the search field's object name
        QString clearSearch;   // tooltip of the field's clear button
        QString clearFilters;  // tooltip of the clear-filters button
        QString unit;          // of the count summary
        int rowWidth = 0;      // side by side from this width
        int fieldMinWidth = 0;
        // Side by side, the controls keep the room they need on one line;
        // otherwise they share the row with the field and wrap.
        bool controlsOnOneLine = false;
    };

    explicit SearchFilterBar(const Setup& setup, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    IconButton* clearTextButton() const { return clearText_; }
    DarkCountSummary* countSummary() const { return count_; }
    IconButton* clearFiltersButton() const { return clearFilters_; }
    bool singleRow() const { return singleRow_; }

    // The counts, and the clear-filters button enabled while filtered.
    void setCounts(int shown, int total, bool filtered);
    // Empties the field without reporting it.
    void clearSearch();

signals:
    void searchChanged(const QString& text);
    void clearRequested();

protected:
    // A page's dropdown, placed before the count.
    void addControl(QWidget* control);
    // Called when the bar changes between one row and two, before its
    // controls are measured.
    virtual void arrange(bool singleRow);
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitControls();

    Setup setup_;
    QLineEdit* field_;
    IconButton* clearText_;
    QWidget* controls_;
    DarkCountSummary* count_;
    IconButton* clearFilters_;
    QBoxLayout* layout_;
    int placed_ = 0;
    bool singleRow_ = false;
};
