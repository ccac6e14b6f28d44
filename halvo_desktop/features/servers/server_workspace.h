// The servers page's main area: the filtered servers as a grid of cards, a
// list of rows or one panel per customer, or the loading and empty states.
// Every action goes back to the page.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>

#include <QAbstractScrollArea>
#include <QList>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include "features/servers/server_records.h"

class ActionTextButton;
class LoadingPanel;
class QScrollArea;
class QStackedLayout;

enum class ServerOverviewView { cards, list, groups };

// "***" per dot-separated part when there are two or more and none is empty,
// else a single "***"; the empty host stays empty.
QString maskHost(const QString& host);

struct ServerCustomerGroup {
    QString customer;
    QList<const ServerView*> servers;
};

// By customerName, sorted by code units; servers keep their order inside.
QList<ServerCustomerGroup> groupsByCustomer(const QList<const ServerView*>& servers);

// The grid's tiles: 22 px free space left, right and below, tiles 288 high,
// 14 apart, as many columns as 534 px fit in the inner width, rounded up.
struct ServerGridGeometry {
    static constexpr int kPadding = 22;
    static constexpr int kTileHeight = 288;
    static constexpr int kGap = 14;
    static constexpr int kMaxTile = 520;
    static int columns(int width);
    static int tileWidth(int width);
};

// The agent's quick-prompt menu for one server; cards and rows place what it
// makes once the agent panel provides it, and nothing while it is empty.
using ServerPromptMenuFactory = std::function<QWidget*(const ServerView& server, QWidget* parent)>;
ServerPromptMenuFactory& serverPromptMenuFactory();

// The actions a card, row or panel hands back, each for one server.
struct ServerTileActions {
    std::function<void(const QString& serverId)> openDetail;
    std::function<void(const ServerView&)> refreshStatus;
    std::function<void(const ServerView&)> openSsh;
    std::function<void(const ServerView&)> openSftp;
    std::function<void(const ServerView&)> openAudit;
    std::function<void(const ServerView&)> openServices;
};

// The small eye that shows or masks the card's host. Its two tooltips read
// the same in both languages.
class IpVisibilityToggle : public QToolButton {
    Q_OBJECT
public:
    IpVisibilityToggle(bool shown, std::function<void()> toggle, QWidget* parent = nullptr);
    void setShown(bool shown);

private:
    void restyle();
    bool shown_;
};

// The five actions of a card or row, right-aligned and wrapping.
QList<ActionTextButton*> serverActionButtons(const ServerView& server, bool refreshing,
                                             const ServerTileActions& actions, QWidget* parent);

// Shared by cards and rows: a frame whose border marks the selection and a
// click on free space opens the drawer.
class ServerTileFrame : public QWidget {
    Q_OBJECT
public:
    ServerTileFrame(const ServerView& server, bool selected, const ServerTileActions& actions, QWidget* parent);

    const ServerView& server() const { return server_; }
    bool selected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    // A copy: the tile may outlive the list it was made from by a redraw.
    ServerView server_;
    bool selected_;
    ServerTileActions actions_;
};

class ServerCard : public ServerTileFrame {
    Q_OBJECT
public:
    ServerCard(const ServerView& server, bool selected, bool refreshing, bool showIp, const ServerTileActions& actions,
               QWidget* parent = nullptr);

    bool showIp() const { return showIp_; }
    QString shownHost() const;
    // The host, "   ·   ", the customer, " / ", the project.
    QString hostLineText() const;
    // "扫描于 " and the last scan, as shown.
    QString scanText() const;
    // The tags painted at the current size, with their boxes.
    QList<std::pair<QString, QRect>> shownTags() const;
    IpVisibilityToggle* ipToggle() const { return toggle_; }
    QWidget* actionsBox() const { return actionsBox_; }
    QList<ActionTextButton*> actionButtons() const;

signals:
    void ipShownChanged(bool shown);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void toggleIp();
    void refreshHost();

    bool showIp_;
    QFont nameFont_;
    QFont smallFont_;
    QFont pillFont_;
    QWidget* menu_ = nullptr;
    IpVisibilityToggle* toggle_;
    QWidget* actionsBox_;
    QRect dotBox_, nameBox_, pillBox_, hostBox_, scanBox_;
    QList<std::pair<QString, QRect>> tagBoxes_;
    int barsTop_ = 0;
};

class ServerListRow : public ServerTileFrame {
    Q_OBJECT
public:
    static constexpr int kHeight = 78;
    static constexpr int kCustomerMinWidth = 96;
    static constexpr int kIdentityMinWidth = 100;
    ServerListRow(const ServerView& server, bool selected, bool refreshing, const ServerTileActions& actions,
                  QWidget* parent = nullptr);

    QList<ActionTextButton*> actionButtons() const;
    // The "…" button that stands in for the actions on a narrow row.
    QToolButton* moreButton() const { return more_; }
    // The compact form's width: a list or a group panel never has to grow
    // past its view for a row.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Narrow rows trade the actions for a "…" menu, then drop the metric
    // bars and the scan time, then narrow the name column.
    void fitToWidth(int width);
    void showMoreMenu();

    QWidget* identity_ = nullptr;
    QWidget* customer_ = nullptr;
    QWidget* bars_ = nullptr;
    QWidget* scan_ = nullptr;
    QWidget* actionsBox_ = nullptr;
    QToolButton* more_ = nullptr;
    QWidget* menu_ = nullptr;
};

class ServerGroupPanel : public QWidget {
    Q_OBJECT
public:
    ServerGroupPanel(const ServerCustomerGroup& group, const std::optional<QString>& selectedServerId,
                     const std::optional<QString>& refreshingServerId, const ServerTileActions& actions,
                     QWidget* parent = nullptr);

    // "3 台 · 正常 1 · 需关注 2", before translation.
    static QString summary(const QList<const ServerView*>& servers);
    QString summaryText() const { return summary_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString summary_;
};

// Creates tiles only for the rows in view and drops them when they leave.
class ServerTileView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*(int index, QWidget* parent)>;
    explicit ServerTileView(QWidget* parent = nullptr);

    // count tiles from factory; cards lay them out in the grid, else as rows.
    void setTiles(int count, bool grid, Factory factory);
    // Drops every live tile and makes the visible ones again.
    void rebuildTiles();
    int liveTileCount() const { return int(tiles_.size()); }
    QWidget* tileAt(int index) const;
    // Where the tile of index lies in content coordinates.
    QRect tileRect(int index) const;
    int contentHeight() const;

signals:
    void tileDropped(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    void layoutTiles();

    int count_ = 0;
    bool grid_ = true;
    Factory factory_;
    std::map<int, QWidget*> tiles_;
};

class ServerWorkspace : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QList<const ServerView*> servers;
        int totalCount = 0;
        std::optional<QString> selectedServerId;
        std::optional<QString> refreshingServerId;
        bool loading = false;
        ServerOverviewView view = ServerOverviewView::cards;
        bool hasActiveFilters = false;
        // Changes with every new list, so equal addresses of two lists never pass for one.
        int generation = 0;
        bool operator==(const Inputs&) const = default;
    };

    explicit ServerWorkspace(QWidget* parent = nullptr);

    void setActions(ServerTileActions actions, std::function<void()> onClearFilters);
    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return inputs_; }

    // What is shown: the loading panel, the tiles, the groups or an empty panel.
    QWidget* shownPanel() const;
    LoadingPanel* loadingPanel() const { return loading_; }
    QWidget* emptyServersPanel() const { return empty_; }
    QWidget* emptyFilteredPanel() const { return emptyFiltered_; }
    ServerTileView* tileView() const { return tiles_; }
    QScrollArea* groupsView() const { return groups_; }
    // The server ids whose cards show the host in the clear.
    const std::set<QString>& shownIpIds() const { return shownIp_; }

private:
    QWidget* makeTile(int index, QWidget* parent);
    void rebuildGroups();

    Inputs inputs_;
    bool everSet_ = false;
    ServerTileActions actions_;
    std::function<void()> onClearFilters_;
    std::set<QString> shownIp_;

    QStackedLayout* stack_;
    LoadingPanel* loading_;
    QWidget* empty_;
    QWidget* emptyFiltered_;
    ServerTileView* tiles_;
    QScrollArea* groups_;
};
