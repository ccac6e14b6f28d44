/*
 * Shows the agent side panel and runs its engine list: loading, switching, testing, editing and
 * deleting engines, and handing the body to the chat once one is active. The page's fields hold
 * the state and render() builds the body from them, so an action sets its fields first and renders
 * after. Repository replies come back through callbacks that do the same. The manager dialog
 * borrows the page's card and onboarding builders, so a click there runs the page's own actions.
 * Dialogs spin their own event loop, during which the page may be destroyed; code that goes on
 * using the page afterwards checks a QPointer first.
 */
#include "features/agent/agent_page.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/agent/agent_chat_view.h"
#include "features/agent/engine_form_dialog.h"
#include "features/agent/memory_manager_dialog.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"
#include "ui/widgets/page_parts.h"

namespace {

// The content is resized to the viewport and never scrolls sideways, so whatever goes in must cope
// with a narrow width; EngineCard does it by moving its buttons down. The child selectors reach
// the viewport and the column inside it, which lets the panel's own ground show through.
QScrollArea* scrollingList(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    return scroll;
}

// Scales the font the widget has at this moment, so a second call shrinks it again: 10 pt becomes
// 8.5 pt, then 7.225 pt.
void setSmall(QWidget* widget) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    widget->setFont(font);
}

// A small text action of a card, tertiary or in danger.
QPushButton* ghostButton(const QString& chinese, bool danger, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setCursor(Qt::PointingHandCursor);
    setSmall(button);
    followLanguage(button, QStringLiteral("text"), [button, chinese] { button->setText(AppStrings::translate(chinese)); });
    // The resting border is transparent rather than absent: focus then only recolours that one
    // pixel, and the text does not shift.
    followTheme(button, QStringLiteral("look"), [button, danger] {
        const AppPalette c = AppPalette::of(button);
        button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid "
                                             "transparent; border-radius: 6px; padding: 3px 6px; }"
                                             "QPushButton:hover { background: %2; }"
                                             "QPushButton:focus { border: 1px solid %3; }")
                                  .arg(cssColour(danger ? c.danger : c.textTertiary), cssColour(c.surfaceHover),
                                       cssColour(c.borderFocus)));
    });
    return button;
}

// The load's message: warning text on a faint warning ground.
QLabel* makeWarningBanner(const QString& text, QWidget* parent) {
    auto* banner = new QLabel(text, parent);
    banner->setWordWrap(true);
    banner->setTextInteractionFlags(Qt::TextSelectableByMouse);
    followTheme(banner, QStringLiteral("look"), [banner] {
        const QColor warn = AppPalette::of(banner).warn;
        banner->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3;"
                                             " border-radius: 8px; padding: 10px 12px; }")
                                  .arg(cssColour(warn), cssColour(withAlpha(warn, 0.10)),
                                       cssColour(withAlpha(warn, 0.45))));
    });
    return banner;
}

// Hands back two things: the column as the return value, to be the parent of the rows, and its
// layout through the pointer, to add them to. The layout has to be in place before setWidget(),
// since QScrollArea does not show a widget whose layout comes later. The scroll area owns the
// column from then on.
QWidget* scrolledColumn(QScrollArea* scroll, QVBoxLayout** layout) {
    auto* column = new QWidget;
    *layout = new QVBoxLayout(column);
    (*layout)->setContentsMargins(14, 14, 14, 14);
    (*layout)->setSpacing(10);
    scroll->setWidget(column);
    return column;
}

}  // namespace

// ---- engine card ----------------------------------------------------------

EngineCard::EngineCard(const AgentEngineDto& engine, bool active, bool busy, QWidget* parent)
    : QFrame(parent), engine_(engine), active_(active) {
    setObjectName(QStringLiteral("engine-card"));
    // Three columns: the dot, the texts, which take all spare width, and the spinner or the
    // actions. Row 1 stays empty until placeActions() moves the actions there.
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(12, 10, 8, 10);
    grid_->setHorizontalSpacing(10);
    grid_->setVerticalSpacing(4);
    grid_->setColumnStretch(1, 1);

    // A radius of 4 on an 8 by 8 square makes a circle.
    auto* dot = new QWidget(this);
    dot->setFixedSize(8, 8);
    followTheme(dot, QStringLiteral("look"), [dot, active] {
        const AppPalette c = AppPalette::of(dot);
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                               .arg(cssColour(active ? c.accent : c.textTertiary)));
    });
    grid_->addWidget(dot, 0, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    label_ = new ElidedText(displayLabel(engine), this);
    setTextStyle(label_, TextTone::Primary, true);
    label_->showWholeTextAsToolTip();
    // As wide as its text at most, so the badge sits right beside it.
    followLanguage(label_, QStringLiteral("width"),
                   [this] { label_->setMaximumWidth(label_->fontMetrics().horizontalAdvance(label_->fullText()) + 2); });
    // The stretch of 100 against 1 gives the label nearly all the room until it reaches its
    // maximum width; what is left then goes to the trailing stretch, behind the badge.
    titleRow->addWidget(label_, 100);
    if (active) {
        badge_ = new AppText(QStringLiteral("当前引擎"), this);
        setSmall(badge_);
        followTheme(badge_, QStringLiteral("look"), [this] {
            const QColor accent = AppPalette::of(badge_).accent;
            badge_->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 1px 6px;")
                                      .arg(cssColour(accent), cssColour(withAlpha(accent, 0.16))));
        });
        titleRow->addWidget(badge_, 0);
    }
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    detail_ = new ElidedText(detailLine(engine), this);
    setTextStyle(detail_, TextTone::Tertiary, false, true);
    setSmall(detail_);
    // Room below the baseline: monospace underscores sit low.
    detail_->setMinimumHeight(detail_->fontMetrics().height() + 3);
    detail_->showWholeTextAsToolTip();
    texts->addWidget(detail_);
    grid_->addLayout(texts, 0, 1);

    // A busy card ends here, so actions_ and the four button pointers stay null. placeActions()
    // and AgentPage::engineCard() test for that.
    if (busy) {
        spinner_ = new Spinner(16, this);
        setTranslatedAccessibleName(spinner_, QStringLiteral("正在加载..."));
        grid_->addWidget(spinner_, 0, 2, Qt::AlignVCenter);
        return;
    }
    actions_ = new QWidget(this);
    auto* actions = new QHBoxLayout(actions_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(0);
    if (!active) {
        switch_ = ghostButton(QStringLiteral("切换引擎"), false, actions_);
        actions->addWidget(switch_);
    }
    test_ = ghostButton(QStringLiteral("测试"), false, actions_);
    edit_ = ghostButton(QStringLiteral("编辑"), false, actions_);
    delete_ = ghostButton(QStringLiteral("删除"), true, actions_);
    actions->addWidget(test_);
    actions->addWidget(edit_);
    actions->addWidget(delete_);
    // Row 0 matches the initial actionsBelow_ of false. placeActions() compares against that flag,
    // so the two must agree from the start.
    grid_->addWidget(actions_, 0, 2, Qt::AlignVCenter);
    // The buttons' words change width with the language.
    followLanguage(this, QStringLiteral("actions"), [this] {
        // Waits for the event loop, so that the buttons have their new words before their size
        // hint is read. With the card as context, the timer is dropped if the card goes first.
        QTimer::singleShot(0, this, [this] { placeActions(); });
    });
}

void EngineCard::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    placeActions();
}

// Decides from the card's width and the buttons' size hint, not from its height. Moving the
// buttons makes the card taller or shorter and so may cause another resize, but that one finds the
// same answer and returns early.
void EngineCard::placeActions() {
    if (!actions_)
        return;
    // Beside the texts while the label keeps a readable width, else on a
    // line of their own below them.
    constexpr int kLeastTextWidth = 150;
    const QMargins m = grid_->contentsMargins();
    // Margins 12 + 8, the dot's 8, two gaps of 10 and 150 for the texts make 198, plus the
    // buttons. With buttons 180 wide the limit is 378: at 377 they go below, at 378 they stay
    // beside.
    const int besideWidth = m.left() + m.right() + 8 + 2 * grid_->horizontalSpacing() + kLeastTextWidth +
                            actions_->sizeHint().width();
    const bool below = width() < besideWidth;
    if (below == actionsBelow_ && grid_->indexOf(actions_) >= 0)
        return;
    actionsBelow_ = below;
    // Takes the widget out of the grid only; it remains a child of the card and is placed again at
    // once.
    grid_->removeWidget(actions_);
    if (below)
        grid_->addWidget(actions_, 1, 1, 1, 2, Qt::AlignRight);
    else
        grid_->addWidget(actions_, 0, 2, Qt::AlignVCenter);
}

QString EngineCard::displayLabel(const AgentEngineDto& engine) {
    return engine.label.isEmpty() ? QStringLiteral("(未命名引擎)") : engine.label;
}

// Any type other than "api_key" is described as a CLI engine by its path. With an empty protocol,
// the model "m1" and no key the line reads "api_key · m1 · 未配置 Key". Only the presence of a key is
// told.
QString EngineCard::detailLine(const AgentEngineDto& engine) {
    if (engine.type != QStringLiteral("api_key"))
        return QStringLiteral("CLI · ") + engine.cliPath;
    const QString protocol = engine.protocol.isEmpty() ? QStringLiteral("api_key") : engine.protocol;
    return protocol + QStringLiteral(" · ") + engine.model +
           (engine.hasKey ? QStringLiteral(" · 已配置 Key") : QStringLiteral(" · 未配置 Key"));
}

void EngineCard::paintEvent(QPaintEvent*) {
    const AppPalette c = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(active_ ? c.accent : c.borderSubtle, 1.0));
    painter.setBrush(c.card);
    // A pen one pixel wide is centred on the path, so the half pixel inset puts the line exactly
    // on the outermost pixels. For a card 300 wide the path runs from 0.5 to 299.5 and nothing is
    // cut off.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// ---- engine manager --------------------------------------------------------

EngineManagerDialog::EngineManagerDialog(AgentPage* page) : AppDialog(page) {
    setModal(true);
    setMaximumSize(560, 600);
    resize(520, 520);
    followLanguage(this, QStringLiteral("windowTitle"),
                   [this] { setWindowTitle(AppStrings::translate(QStringLiteral("引擎管理"))); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 14, 16);
    layout->setSpacing(10);
    auto* heading = new QHBoxLayout;
    auto* title = new AppText(QStringLiteral("引擎管理"), this);
    applyDarkDialogTitleStyle(title);
    heading->addWidget(title, 1);
    close_ = new IconButton(QStringLiteral("close"), QStringLiteral("关闭"), this);
    // Rejecting leaves wantsNewEngine_ false, so closing this way opens no form.
    connect(close_, &QToolButton::clicked, this, &QDialog::reject);
    heading->addWidget(close_);
    layout->addLayout(heading);

    auto* scroll = scrollingList(this);
    QVBoxLayout* list = nullptr;
    QWidget* column = scrolledColumn(scroll, &list);
    list->setContentsMargins(0, 0, 6, 0);
    // Only notes the wish and closes. openEngineManager() reads the flag once exec() has returned
    // and opens the form then, so the two dialogs are not stacked.
    const auto addNew = [this] {
        wantsNewEngine_ = true;
        accept();
    };
    if (page->engines_.isEmpty()) {
        // The page is the receiver of the button's click, but addNew captures this dialog. That
        // holds because the button is a descendant of the dialog and cannot be clicked after it is
        // gone.
        onboarding_ = page->emptyOnboarding(column, addNew);
        list->addWidget(onboarding_);
    } else {
        for (const AgentEngineDto& engine : std::as_const(page->engines_)) {
            // Built without the busy state: these cards are made once and not rebuilt when an
            // action ends, so a spinner would never give way to the buttons again.
            EngineCard* card = page->engineCard(engine, false, column);
            cards_.push_back(card);
            list->addWidget(card);
        }
    }
    list->addStretch(1);
    layout->addWidget(scroll, 1);

    add_ = new PageButton(QStringLiteral("新增引擎"), PageButtonKind::Filled, this, QStringLiteral("add"));
    connect(add_, &QPushButton::clicked, this, addNew);
    layout->addWidget(add_, 0, Qt::AlignRight);
}

// ---- page ------------------------------------------------------------------

AgentPage::AgentPage(SshAgentBus* agentBus, DataChangeBus* dataBus, PageContextBus* bus, QWidget* parent)
    : QWidget(parent), agentBus_(agentBus), dataBus_(dataBus), pageBus_(bus), confirm_(showDangerConfirmationDialog) {
    setObjectName(QStringLiteral("agent-side-panel"));
    auto* layout = new QVBoxLayout(this);
    // The left pixel is the border line.
    layout->setContentsMargins(1, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(58);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 0, 10, 0);
    headerRow->setSpacing(2);
    auto* title = new AppText(QStringLiteral("Agent"), header);
    setTextStyle(title, TextTone::Primary, true);
    headerRow->addWidget(title, 1);
    refresh_ = new IconButton(QStringLiteral("refresh"), QStringLiteral("刷新"), header);
    memory_ = new IconButton(QStringLiteral("bookmark"), QStringLiteral("记忆"), header);
    manager_ = new IconButton(QStringLiteral("tune"), QStringLiteral("引擎设置"), header);
    add_ = new IconButton(QStringLiteral("add"), QStringLiteral("新增引擎"), header);
    add_->setIconColour(&AppPalette::accent);
    for (IconButton* button : {refresh_, memory_, manager_, add_})
        headerRow->addWidget(button);
    layout->addWidget(header);
    connect(refresh_, &QToolButton::clicked, this, [this] {
        reload(true);
        // A chat whose core ended and could not start afresh tries again.
        if (chatView_)
            chatView_->recoverSession();
    });
    connect(memory_, &QToolButton::clicked, this, &AgentPage::openMemoryManager);
    connect(manager_, &QToolButton::clicked, this, &AgentPage::openEngineManager);
    // No engine given means the form adds a new one; a card's edit button passes its engine
    // instead.
    connect(add_, &QToolButton::clicked, this, [this] { openEngineForm(std::nullopt); });

    auto* bodyHost = new QWidget(this);
    body_ = new QVBoxLayout(bodyHost);
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(0);
    layout->addWidget(bodyHost, 1);

    notices_ = new NoticeArea(this);
    // render() uses refresh_ and body_, so both must exist by now. loading_ starts out true, which
    // makes this first pass show the loading panel.
    render();
    reload(false);
}

AgentPage::~AgentPage() = default;

void AgentPage::paintEvent(QPaintEvent*) {
    const AppPalette c = AppPalette::of(this);
    QPainter painter(this);
    painter.fillRect(rect(), c.bg);
    painter.fillRect(QRect(0, 0, 1, height()), c.border);
}

// A load that is not silent also removes the chat view, because render() drops it while loading_
// is set; a silent one leaves a running chat in place. The reply clears loading_ in both cases and
// replaces the engines, the active id and the error together before a single render.
void AgentPage::reload(bool silent) {
    if (!silent) {
        loading_ = true;
        render();
    }
    repository_.loadEngines(this, [this](const AgentEngineSnapshot& snapshot) {
        loading_ = false;
        engines_ = snapshot.engines;
        activeId_ = snapshot.activeId;
        error_ = snapshot.error;
        render();
    });
}

void AgentPage::toast(const QString& text, bool error) {
    notices_->showNotice(text, error ? NoticeTone::Danger : NoticeTone::Muted);
}

// On failure the engines and the active id stay as they were and only the notice tells of it. The
// render at the end is needed either way, to turn the spinner back into buttons.
void AgentPage::finishListAction(const HalvoResult<AgentEngineListDto>& result, const QString& doneText,
                                 const QString& failurePrefix) {
    if (result.ok()) {
        engines_ = result.value().engines;
        activeId_ = result.value().activeId;
        toast(doneText);
    } else {
        toast(failurePrefix + result.userMessage(), true);
    }
    // Whichever action ends clears the mark, also another engine's.
    busyId_.reset();
    render();
}

void AgentPage::remove(const AgentEngineDto& engine) {
    // The page can be destroyed while the question is open, so self is tested before any member is
    // touched. Nothing has changed up to that point, and a refusal needs no undoing.
    QPointer<AgentPage> self(this);
    const bool yes = confirm_(this, QStringLiteral("删除"),
                              QStringLiteral("确认删除引擎「") + engine.label +
                                  QStringLiteral("」？已保存的 API Key 也会一并清除。"),
                              QStringLiteral("删除引擎"));
    if (!self || !yes)
        return;
    // Marked and rendered before the request starts: the engine's card is rebuilt with a spinner
    // in place of its buttons, so it cannot be clicked again meanwhile. Other cards keep theirs.
    busyId_ = engine.id;
    render();
    // The label is copied into the callback, because the engine is no longer in the list when the
    // notice is written.
    repository_.remove(engine.id, this, [this, label = engine.label](const HalvoResult<AgentEngineListDto>& result) {
        finishListAction(result, QStringLiteral("已删除 ") + label, QStringLiteral("删除失败："));
    });
}

// Two things can fail: the request itself, told by result.ok(), and the connection it tried, told
// by value().ok in a request that succeeded. The reply carries no engine list, so the mark is
// cleared here and not through finishListAction().
void AgentPage::test(const AgentEngineDto& engine) {
    busyId_ = engine.id;
    render();
    repository_.testEngine(engine.id, this,
                           [this, label = engine.label](const HalvoResult<AgentEngineTestResultDto>& result) {
                               if (!result.ok())
                                   toast(QStringLiteral("测试失败：") + result.userMessage(), true);
                               else if (result.value().ok)
                                   toast(QStringLiteral("连通正常：") + label);
                               else
                                   toast(QStringLiteral("连通失败：") + result.value().message, true);
                               busyId_.reset();
                               render();
                           });
}

// When the reply names an active engine, the render in finishListAction() replaces the cards with
// the chat view.
void AgentPage::activate(const AgentEngineDto& engine) {
    busyId_ = engine.id;
    render();
    repository_.activate(engine.id, this, [this, label = engine.label](const HalvoResult<AgentEngineListDto>& result) {
        finishListAction(result, QStringLiteral("已切换到 ") + label, QStringLiteral("切换失败："));
    });
}

void AgentPage::openEngineForm(const std::optional<AgentEngineDto>& existing) {
    QPointer<AgentPage> self(this);
    // On the heap with the page as parent: removing the page during exec()
    // takes the dialog along.
    QPointer<EngineFormDialog> dialog = new EngineFormDialog(repository_, existing, this);
    const int result = dialog->exec();
    // Has to be worked out before the delete, which clears the QPointer. If the page took the
    // dialog along, the pointer is null already: saved is then false and the delete does nothing.
    const bool saved = dialog && result == QDialog::Accepted;
    delete dialog.data();
    if (!self || !saved)
        return;
    toast(existing ? QStringLiteral("引擎已更新") : QStringLiteral("引擎已接入"));
    reload(true);
}

void AgentPage::openEngineManager() {
    QPointer<AgentPage> self(this);
    QPointer<EngineManagerDialog> dialog = new EngineManagerDialog(this);
    dialog->exec();
    const bool wantsNew = dialog && dialog->wantsNewEngine();
    delete dialog.data();
    if (!self)
        return;
    // The manager is deleted by now. The form runs another event loop, so self is tested once more
    // before the reload.
    if (wantsNew)
        openEngineForm(std::nullopt);
    if (self)
        reload(true);
}

// Touches no member of the page after exec(), so unlike the other two it needs no guard for the
// page itself.
void AgentPage::openMemoryManager() {
    QPointer<MemoryManagerDialog> dialog = new MemoryManagerDialog(this);
    dialog->exec();
    delete dialog.data();
}

// The clicks capture a copy of the engine, since engines_ may be replaced while the card still
// stands, as it does under an open manager. An unset busyId_ equals no id, so no card is busy
// then.
EngineCard* AgentPage::engineCard(const AgentEngineDto& engine, bool withBusy, QWidget* parent) {
    const bool busy = withBusy && busyId_ == engine.id;
    // The test for an empty activeId_ keeps an engine whose own id is empty from counting as
    // active when none is.
    auto* card = new EngineCard(engine, !activeId_.isEmpty() && engine.id == activeId_, busy, parent);
    if (card->switchButton())
        connect(card->switchButton(), &QPushButton::clicked, this, [this, engine] { activate(engine); });
    if (card->testButton())
        connect(card->testButton(), &QPushButton::clicked, this, [this, engine] { test(engine); });
    if (card->editButton())
        connect(card->editButton(), &QPushButton::clicked, this, [this, engine] { openEngineForm(engine); });
    if (card->deleteButton())
        connect(card->deleteButton(), &QPushButton::clicked, this, [this, engine] { remove(engine); });
    return card;
}

// Used in two places that differ only in what the button does: the page opens the engine form, the
// manager closes itself first.
QWidget* AgentPage::emptyOnboarding(QWidget* parent, std::function<void()> onConnect) {
    auto* card = new CardFrame(CardTone::Card, parent, 12.0);
    card->setObjectName(QStringLiteral("agent-onboarding"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    auto* icon = new QLabel(card);
    followTheme(icon, QStringLiteral("icon"), [icon] {
        icon->setPixmap(tintedIcon(QStringLiteral("bolt"), AppPalette::of(icon).accent, 28, icon->devicePixelRatioF()));
    });
    setTranslatedAccessibleName(icon, QStringLiteral("接入智能引擎"));
    layout->addWidget(icon);
    auto* title = new AppText(QStringLiteral("接入智能引擎"), card);
    setTextStyle(title, TextTone::Primary, true);
    layout->addWidget(title);
    auto* text = new AppText(QStringLiteral("哈沃需要一个大模型引擎来理解你的指令。可填入自己的 API Key，或连接本地已安装的 "
                                            "Claude Code / Codex CLI。"),
                             card);
    text->setWordWrap(true);
    setTextStyle(text, TextTone::Secondary);
    layout->addWidget(text);
    auto* button = new PageButton(QStringLiteral("接入引擎"), PageButtonKind::Filled, card, QStringLiteral("bolt"));
    button->setObjectName(QStringLiteral("connect-engine-button"));
    connect(button, &QPushButton::clicked, this, std::move(onConnect));
    layout->addWidget(button, 0, Qt::AlignLeft);
    return card;
}

// Rebuilds the body from the fields, choosing in this order: chat, loading panel, list. The chat
// view alone survives a render; the others are made anew each time, so pointers to cards or panels
// must not be kept across a call.
void AgentPage::render() {
    refresh_->setEnabled(!loading_);
    // An active id is not enough. With an error and no engines the list appears, with the banner
    // and the onboarding card; with an error but engines and an active id the chat is shown and
    // the error is not.
    const bool chat = !loading_ && !(error_ && engines_.isEmpty()) && !activeId_.isEmpty();
    // Swapped out widgets go later: a click that led here may still be running
    // in them.
    if (shown_ && shown_ != chatView_) {
        shown_->hide();
        shown_->deleteLater();
    }
    // The old widgets still exist until the event loop deletes them, but the accessors must no
    // longer return them. Clearing cards_ only forgets the pointers; the cards go with their list.
    shown_ = nullptr;
    loadingPanel_ = nullptr;
    list_ = nullptr;
    warning_ = nullptr;
    onboarding_ = nullptr;
    cards_.clear();
    if (chat) {
        showChatView();
        shown_ = chatView_;
        return;
    }
    // Past this point no chat may remain, so an engine list without an active id also ends a
    // running chat.
    dropChatView();
    if (loading_) {
        loadingPanel_ = new LoadingPanel;
        shown_ = loadingPanel_;
        // Adding comes before showing: the layout gives the panel its parent, and without one
        // show() would open it as a window of its own.
        body_->addWidget(shown_);
        shown_->show();
        return;
    }
    list_ = scrollingList(nullptr);
    QVBoxLayout* column = nullptr;
    QWidget* content = scrolledColumn(list_, &column);
    // The banner does not replace the rest: engines that came along with an error are still listed
    // under it.
    if (error_) {
        warning_ = makeWarningBanner(*error_, content);
        column->addWidget(warning_);
    }
    if (engines_.isEmpty()) {
        onboarding_ = emptyOnboarding(content, [this] { openEngineForm(std::nullopt); });
        column->addWidget(onboarding_);
    } else {
        for (const AgentEngineDto& engine : std::as_const(engines_)) {
            EngineCard* card = engineCard(engine, true, content);
            cards_.push_back(card);
            column->addWidget(card);
        }
    }
    // Takes up the spare height, so a few cards stay at the top and are not spread over the panel.
    column->addStretch(1);
    shown_ = list_;
    body_->addWidget(shown_);
    shown_->show();
}

// An existing view is kept as it is, so a silent reload or the end of an action does not restart
// the conversation.
void AgentPage::showChatView() {
    if (chatView_)
        return;
    // The callback holds a guarded pointer instead of this, so a navigation that comes after the
    // page has gone does nothing.
    QPointer<AgentPage> self(this);
    chatView_ = new AgentChatView(agentBus_, dataBus_, pageBus_, [self](const AppRoute& route) {
        if (self)
            emit self->navigateRequested(route);
    });
    body_->addWidget(chatView_);
    chatView_->show();
}

void AgentPage::dropChatView() {
    // Its session's core ends with it.
    delete chatView_;
    // render() and showChatView() both go by this pointer. Left dangling, it would pass for a live
    // view and no new one would be made.
    chatView_ = nullptr;
}
