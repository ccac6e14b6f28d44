// The buttons of the pages and dialogs: filled, outlined and text buttons,
// and the icon-only button whose tooltip is also its accessible name.
// Callers hand Chinese texts; they are shown through AppStrings::translate.
#pragma once

#include <QPushButton>
#include <QString>
#include <QToolButton>

#include "client/text/app_theme.h"

class FormField;
class QLineEdit;

enum class PageButtonKind { Filled, Outlined, Text };

class PageButton : public QPushButton {
    Q_OBJECT
public:
    PageButton(const QString& chinese, PageButtonKind kind, QWidget* parent = nullptr, const QString& icon = {});

    const QString& sourceText() const { return source_; }
    // A button whose label changes with its state (busy and idle).
    void setSourceText(const QString& chinese);
    const QString& iconName() const { return icon_; }
    // An empty name drops the icon.
    void setIconName(const QString& icon);

private:
    void restyle();

    QString source_;
    PageButtonKind kind_;
    QString icon_;
};

class IconButton : public QToolButton {
    Q_OBJECT
public:
    // outlined draws a borderSubtle frame around the icon.
    IconButton(const QString& icon, const QString& tooltip, QWidget* parent = nullptr, bool outlined = false);

    const QString& iconName() const { return icon_; }
    // The palette colour of the enabled icon; textSecondary unless set.
    void setIconColour(QColor AppPalette::*colour);

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QString icon_;
    bool outlined_;
    QColor AppPalette::*colour_ = &AppPalette::textSecondary;
};

// A page's search field: the search icon, the hint, and a clear button that
// shows while the field holds text (blanks too) and empties it.
struct SearchField {
    FormField* field;
    QLineEdit* edit;
    IconButton* clearButton;
};
SearchField makeSearchField(const QString& hint, const QString& clearTooltip, const QString& objectName,
                            QWidget* parent);
