// The row of server tabs above the SSH terminal and the SFTP workspace: one
// button per server with a status dot, its name and a close button. The page
// keeps the tabs (ServerTabSet) and hands the strip what to show.
#pragma once

#include <QColor>
#include <QFrame>
#include <QList>
#include <QMargins>
#include <QScrollArea>
#include <QString>

class QHBoxLayout;
class QToolButton;

// A filled circle in one colour: a connection status at a glance.
class ColourDot : public QWidget {
public:
    explicit ColourDot(int size, QWidget* parent = nullptr);
    void setColour(const QColor& colour);
    const QColor& colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};

// Where the two pages' strips differ.
struct ServerTabStyle {
    enum class Close {
        // Only while a tab may close; named "关闭 <server>".
        WhenClosable,
        // Always there, disabled on the last tab; named "关闭标签".
        Always,
    };
    // Object names of the buttons are this plus the server id.
    QString buttonPrefix;
    // Set: the row carries this name and paints the page ground; empty: the
    // surface below shows through.
    QString rowName;
    int stripHeight = 38;
    QMargins rowMargins;
    int buttonHeight = 30;
    int minButtonWidth = 0;
    int maxButtonWidth = QWIDGETSIZE_MAX;
    int closeMargin = 4;
    // Above 0 the name is as wide as it needs up to this; 0 lets it stretch.
    int labelCap = 0;
    Close close = Close::Always;
};

struct ServerTabItem {
    QString serverId;
    QString label;
    QColor dot;
    bool active = false;
};

class ServerTabButton : public QFrame {
    Q_OBJECT
public:
    ServerTabButton(const ServerTabStyle& style, const ServerTabItem& item, bool closable, QWidget* parent = nullptr);
    QToolButton* closeButton() const { return close_; }
    QString label() const { return label_; }

signals:
    void selected();
    void closeRequested();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    bool active_;
    QToolButton* close_ = nullptr;
};

class ServerTabStrip : public QScrollArea {
    Q_OBJECT
public:
    explicit ServerTabStrip(ServerTabStyle style, QWidget* parent = nullptr);

    // Builds the buttons anew; `closable` says whether a tab may close now.
    void setTabs(const QList<ServerTabItem>& items, bool closable);
    ServerTabButton* button(const QString& serverId) const;

signals:
    void selected(const QString& serverId);
    void closeRequested(const QString& serverId);

private:
    ServerTabStyle style_;
    QWidget* row_ = nullptr;
    QHBoxLayout* layout_ = nullptr;
    ServerTabButton* active_ = nullptr;
};
