// The pages the dashboard hosts, before the real ones are built. Each takes
// the real page's inputs as setters and offers its actions as signals, and
// publishes its context as the real page will. None shows sample data or a
// claim the app cannot back: without a core the not-ready message, otherwise
// only the page's title.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "app_values.h"
#include "data_change_bus.h"
#include "page_context_bus.h"
#include "page_context_helper.h"
#include "agent/ssh_agent_bus.h"

class ContextBadge;
class DarkInfoBanner;
class QLabel;
class QVBoxLayout;

class StandInPage : public QWidget {
    Q_OBJECT
public:
    // Resolves the core once, through resolveCore(); starts no process.
    explicit StandInPage(QWidget* parent = nullptr);

    bool coreAvailable() const { return coreAvailable_; }
    // The not-ready banner; null when a core is available.
    DarkInfoBanner* notReadyBanner() const { return banner_; }
    // What the page shows instead of its content; empty when none.
    QString shownText() const;

protected:
    // Shown only when a core is available: a Chinese text through translate,
    // or a typed text of AppLocalizations.
    void showText(const QString& chinese);
    void showText(std::function<QString()> text);
    QVBoxLayout* pageLayout() const { return layout_; }

private:
    QVBoxLayout* layout_;
    bool coreAvailable_ = false;
    DarkInfoBanner* banner_ = nullptr;
    QLabel* text_ = nullptr;
};

// The agent side panel ("agent-side-panel"): the context badge over the page
// context bus; closing it clears the bus.
class AgentPage : public StandInPage {
    Q_OBJECT
public:
    AgentPage(SshAgentBus* agentBus, DataChangeBus* dataBus, PageContextBus* bus, QWidget* parent = nullptr);

    ContextBadge* contextBadge() const { return badge_; }

signals:
    void navigateRequested(const AppRoute& route);

private:
    QPointer<SshAgentBus> agentBus_;
    QPointer<DataChangeBus> dataBus_;
    QPointer<PageContextBus> bus_;
    ContextBadge* badge_;
};
