// The agent side panel ("agent-side-panel"): a spinner while the engine list
// first loads, the onboarding card without engines, the engine cards while
// none is active, and the chat view as soon as one is. Its header opens the
// memory manager, the engine manager and the engine form.
#pragma once

#include <functional>
#include <optional>

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "client/state/app_values.h"
#include "client/state/data_change_bus.h"
#include "client/state/page_context_bus.h"
#include "client/state/ssh_agent_bus.h"
#include "features/agent/agent_repository.h"
#include "ui/shared_dialogs.h"

class AgentChatView;
class ElidedText;
class IconButton;
class LoadingPanel;
class NoticeArea;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class Spinner;

// One engine in a row: dot, label (and "当前引擎"), the settings line, and
// its actions or a spinner while one of them runs.
class EngineCard : public QFrame {
    Q_OBJECT
public:
    EngineCard(const AgentEngineDto& engine, bool active, bool busy, QWidget* parent = nullptr);

    // "(未命名引擎)" for an empty label.
    static QString displayLabel(const AgentEngineDto& engine);
    // "<protocol or api_key> · <model> · 已配置 Key / 未配置 Key", or
    // "CLI · <path>".
    static QString detailLine(const AgentEngineDto& engine);

    const AgentEngineDto& engine() const { return engine_; }
    bool active() const { return active_; }
    ElidedText* labelView() const { return label_; }
    QLabel* badge() const { return badge_; }
    ElidedText* detailView() const { return detail_; }
    // Null while busy; switch is null for the active engine.
    QPushButton* switchButton() const { return switch_; }
    QPushButton* testButton() const { return test_; }
    QPushButton* editButton() const { return edit_; }
    QPushButton* deleteButton() const { return delete_; }
    Spinner* spinner() const { return spinner_; }

    // The actions sit on a line of their own below the texts (a narrow card).
    bool actionsBelow() const { return actionsBelow_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeActions();

    AgentEngineDto engine_;
    bool active_;
    QGridLayout* grid_;
    QWidget* actions_ = nullptr;
    bool actionsBelow_ = false;
    ElidedText* label_;
    QLabel* badge_ = nullptr;
    ElidedText* detail_;
    QPushButton* switch_ = nullptr;
    QPushButton* test_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    Spinner* spinner_ = nullptr;
};

class AgentPage;
class PageButton;

// The engines loaded when it opened; their cards act through the page.
class EngineManagerDialog : public AppDialog {
    Q_OBJECT
public:
    explicit EngineManagerDialog(AgentPage* page);

    // Set when "新增引擎" (or the onboarding's button) closed it.
    bool wantsNewEngine() const { return wantsNewEngine_; }
    QList<EngineCard*> cards() const { return cards_; }
    QWidget* onboardingCard() const { return onboarding_; }
    PageButton* addButton() const { return add_; }
    IconButton* closeButton() const { return close_; }

private:
    bool wantsNewEngine_ = false;
    QList<EngineCard*> cards_;
    QWidget* onboarding_ = nullptr;
    PageButton* add_;
    IconButton* close_;
};

class AgentPage : public QWidget {
    Q_OBJECT
public:
    AgentPage(SshAgentBus* agentBus, DataChangeBus* dataBus, PageContextBus* bus, QWidget* parent = nullptr);
    ~AgentPage() override;

    // Asks before a delete; true deletes. Replaced in tests.
    using Confirm = std::function<bool(QWidget* parent, const QString& confirmLabel, const QString& message,
                                       const QString& title)>;
    void setConfirm(Confirm confirm) { confirm_ = std::move(confirm); }

    // A silent load keeps what is shown until the new list arrives.
    void reload(bool silent);

    bool loading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }
    const QList<AgentEngineDto>& engines() const { return engines_; }
    const QString& activeId() const { return activeId_; }
    const std::optional<QString>& busyId() const { return busyId_; }

    IconButton* refreshButton() const { return refresh_; }
    IconButton* memoryButton() const { return memory_; }
    IconButton* engineManagerButton() const { return manager_; }
    IconButton* addEngineButton() const { return add_; }
    // What the body shows; each is null unless it is the shown one.
    LoadingPanel* loadingPanel() const { return loadingPanel_; }
    AgentChatView* chatView() const { return chatView_; }
    QLabel* warningBanner() const { return warning_; }
    QWidget* onboardingCard() const { return onboarding_; }
    QList<EngineCard*> engineCards() const { return cards_; }
    NoticeArea* notices() const { return notices_; }

signals:
    void navigateRequested(const AppRoute& route);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class EngineManagerDialog;

    void toast(const QString& text, bool error = false);
    EngineCard* engineCard(const AgentEngineDto& engine, bool withBusy, QWidget* parent);
    QWidget* emptyOnboarding(QWidget* parent, std::function<void()> onConnect);
    void remove(const AgentEngineDto& engine);
    void test(const AgentEngineDto& engine);
    void activate(const AgentEngineDto& engine);
    void openEngineManager();
    void openEngineForm(const std::optional<AgentEngineDto>& existing);
    void openMemoryManager();
    // The end of a remove or an activation: the reply's list and a notice.
    void finishListAction(const HalvoResult<AgentEngineListDto>& result, const QString& doneText,
                          const QString& failurePrefix);
    void render();
    void showChatView();
    void dropChatView();

    QPointer<SshAgentBus> agentBus_;
    QPointer<DataChangeBus> dataBus_;
    QPointer<PageContextBus> pageBus_;
    AgentRepository repository_;
    Confirm confirm_;

    bool loading_ = true;
    std::optional<QString> error_;
    QList<AgentEngineDto> engines_;
    QString activeId_;
    std::optional<QString> busyId_;

    IconButton* refresh_;
    IconButton* memory_;
    IconButton* manager_;
    IconButton* add_;
    QVBoxLayout* body_;
    QWidget* shown_ = nullptr;
    LoadingPanel* loadingPanel_ = nullptr;
    QScrollArea* list_ = nullptr;
    AgentChatView* chatView_ = nullptr;
    QLabel* warning_ = nullptr;
    QWidget* onboarding_ = nullptr;
    QList<EngineCard*> cards_;
    NoticeArea* notices_;
};
