// The frame the list pages share: a title with its line and the page's
// actions beside it, an optional divider, the page's bars (filters and the
// like), a banner, and a body that shows loading, empty, nothing-matches or
// the page's own list.
#pragma once

#include <optional>

#include <QMargins>
#include <QString>
#include <QWidget>

class AppText;
class DarkInfoBanner;
class LoadingPanel;
class PageButton;
class QAbstractButton;
class QBoxLayout;
class QHBoxLayout;
class QStackedWidget;
class QVBoxLayout;

class ListPageScaffold : public QWidget {
    Q_OBJECT
public:
    enum class Body { Loading, Empty, EmptyFiltered, List };

    struct EmptyText {
        QString icon;
        QString title;
        QString text;
    };

    struct Setup {
        QString title;
        QMargins margins{28, 24, 28, 20};
        // The line under the title, else beside it.
        bool stackedTitle = true;
        bool monoSubtitle = false;
        // Beside the title only.
        Qt::Alignment subtitleAlignment = {};
        int headerSpacing = 14;
        // 0: as tall as its content.
        int headerHeight = 0;
        // Of the actions, and of the title when the line stands beside it.
        Qt::Alignment actionAlignment = {};
        // The divider under the header; none when null.
        QColor (*dividerColour)(const QObject*) = nullptr;
        bool bannerAboveBars = false;
        EmptyText empty;
        // Its button asks to clear the filters.
        EmptyText emptyFiltered;
        // 0: the empty boxes keep their own width.
        int emptyBoxWidth = 0;
    };

    explicit ListPageScaffold(const Setup& setup, QWidget* parent = nullptr);

    // Each goes after those added before, at the header's end.
    void addAction(QWidget* action);
    // The last action; its clicks ask for a reload, and it rests while loading.
    void setRefreshButton(QAbstractButton* refresh);
    // Between the header and the body, in the order added.
    void addBar(QWidget* bar);
    void setList(QWidget* list);

    void setSubtitle(const QString& chinese);
    QString subtitleSource() const;
    // None hides the banner.
    void setMessage(const std::optional<QString>& chinese);

    // Loading first, then empty without records, nothing-matches when none
    // is shown, else the list.
    static Body bodyFor(bool loading, int total, int shown);
    void showBody(bool loading, int total, int shown);

    DarkInfoBanner* banner() const { return banner_; }
    QAbstractButton* refreshButton() const { return refresh_; }
    QWidget* shownBody() const;
    LoadingPanel* loadingPanel() const { return loadingPanel_; }
    QWidget* emptyPanel() const { return empty_; }
    QWidget* emptyFilteredPanel() const { return emptyFiltered_; }
    QWidget* list() const { return list_; }
    PageButton* clearFiltersButton() const { return clear_; }

signals:
    void refreshRequested();
    void clearFiltersRequested();

private:
    Qt::Alignment actionAlignment_;
    QVBoxLayout* layout_;
    QHBoxLayout* header_;
    AppText* subtitle_;
    int barIndex_ = 0;
    DarkInfoBanner* banner_;
    QAbstractButton* refresh_ = nullptr;
    QStackedWidget* body_;
    LoadingPanel* loadingPanel_;
    QWidget* empty_;
    QWidget* emptyFiltered_;
    PageButton* clear_;
    QWidget* list_ = nullptr;
};
