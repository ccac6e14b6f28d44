/*
 * Shows one agent conversation and drives its session with the core. The first show starts a
 * client and a session; from then on events pass through the reducer into the state, and syncRows
 * and syncRunState bring the widgets in line with it. Calls to the core carry the generation they
 * were made in, so replies that belong to a session given up are dropped. When the session is
 * lost, the rows stay, a new session is started behind them and a message sent meanwhile waits for
 * it. Terminal echoes go through a queue, so a card can turn after its output was written.
 */
#include "features/agent/agent_chat_view.h"

#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "client/runtime/core_resolver.h"
#include "client/state/agent_prefill_hook.h"
#include "client/state/data_change_bus.h"
#include "client/state/ssh_agent_bus.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/agent/agent_chat_rows.h"
#include "features/agent/cards/tool_payload.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/context_badge.h"
#include "ui/shared_panels.h"

namespace {

constexpr int kScrollMs = 150;
constexpr int kLinkNoticeMs = 1200;
constexpr int kPasteNoticeMs = 1400;
constexpr int kWaitNoticeMs = 2400;

// The capture preview: the captured text of that moment, selectable.
void showCapturePreview(QWidget* parent, const QString& text) {
    // The dialog lives on the stack and exec() runs its own event loop, so this call returns only
    // once the dialog is closed. The text box holds the text given at the start; a later change of
    // the capture does not reach it.
    QDialog dialog(parent);
    dialog.setWindowTitle(AppStrings::translate(QStringLiteral("捕获的 SSH 输出")));
    dialog.setMaximumSize(640, 520);
    dialog.resize(640, 520);
    auto* column = new QVBoxLayout(&dialog);
    auto* view = new QPlainTextEdit(&dialog);
    view->setReadOnly(true);
    view->setPlainText(text);
    view->setFont(monospaceFont(12));
    setTranslatedAccessibleName(view, QStringLiteral("捕获的 SSH 输出"));
    column->addWidget(view, 1);
    auto* close = new QToolButton(&dialog);
    close->setText(AppStrings::translate(QStringLiteral("关闭")));
    setTranslatedAccessibleName(close, QStringLiteral("关闭"));
    QObject::connect(close, &QToolButton::clicked, &dialog, &QDialog::accept);
    column->addWidget(close, 0, Qt::AlignRight);
    dialog.exec();
}

QToolButton* smallTextButton(const QString& chinese, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // The button text and the accessible name come from the same Chinese source string, so they
    // cannot drift apart.
    followLanguage(button, QStringLiteral("text"), [button, chinese] { button->setText(AppStrings::translate(chinese)); });
    setTranslatedAccessibleName(button, chinese);
    return button;
}

}  // namespace

// Builds the widgets and connections only. The client, the session, the bus connections and the
// prefill hook wait for the first show.
AgentChatView::AgentChatView(SshAgentBus* sshBus, DataChangeBus* dataChanges, PageContextBus* pageContext,
                             Navigate navigate, QWidget* parent)
    : QWidget(parent), navigate_(std::move(navigate)), echoQueue_(this) {
    sshBus_ = sshBus;
    dataChanges_ = dataChanges;
    pageContext_ = pageContext;

    // The order in which pages are added is their index: 0 the spinner, 1 the reason a first start
    // failed, 2 the conversation. startSession switches by these numbers.
    stack_ = new QStackedLayout(this);

    auto* startingPage = new QWidget(this);
    auto* startingLayout = new QVBoxLayout(startingPage);
    startingLayout->addWidget(new Spinner(28, startingPage), 0, Qt::AlignCenter);
    stack_->addWidget(startingPage);

    startMessage_ = new AppText(QString(), this);
    startMessage_->setAlignment(Qt::AlignCenter);
    startMessage_->setWordWrap(true);
    startMessage_->setMargin(24);
    stack_->addWidget(startMessage_);

    conversation_ = new QWidget(this);
    auto* column = new QVBoxLayout(conversation_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* listHost = new QWidget(conversation_);
    // Index 0 is the hint, index 1 the rows. syncRunState finds this layout again through the
    // parent of scroll_ and casts it, so scroll_ must stay a direct child of listHost.
    auto* listStack = new QStackedLayout(listHost);
    emptyHint_ = new AppText(QStringLiteral("给哈沃下达指令，例如：在 prod-api-01 上查看负载"), listHost);
    emptyHint_->setAlignment(Qt::AlignCenter);
    emptyHint_->setWordWrap(true);
    emptyHint_->setMargin(24);
    listStack->addWidget(emptyHint_);
    scroll_ = new QScrollArea(listHost);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTranslatedAccessibleName(scroll_, QStringLiteral("对话"));
    auto* rowsHost = new QWidget(scroll_);
    rowsHost->setObjectName(QStringLiteral("agentRows"));
    rowsLayout_ = new QVBoxLayout(rowsHost);
    rowsLayout_->setContentsMargins(14, 14, 14, 4);
    rowsLayout_->setSpacing(0);
    thinking_ = new AgentThinkingRow(rowsHost);
    thinking_->hide();
    // Rows are inserted at their own index, ahead of this widget and the stretch. The dots
    // therefore stay under the last row, and a row's place in the layout equals its index in
    // rows_.
    rowsLayout_->addWidget(thinking_);
    rowsLayout_->addStretch(1);
    scroll_->setWidget(rowsHost);
    listStack->addWidget(scroll_);
    column->addWidget(listHost, 1);

    // The input bar.
    auto* bar = new QFrame(conversation_);
    bar->setObjectName(QStringLiteral("agentInputBar"));
    auto* barColumn = new QVBoxLayout(bar);
    barColumn->setContentsMargins(0, 0, 0, 10);
    barColumn->setSpacing(0);
    badge_ = new ContextBadge(bar);
    connect(badge_, &ContextBadge::clearRequested, this, [this] {
        if (pageContext_)
            pageContext_->clear();
    });
    barColumn->addWidget(badge_);

    auto* inner = new QVBoxLayout();
    inner->setContentsMargins(12, 10, 12, 0);
    inner->setSpacing(6);
    captureChip_ = new QWidget(bar);
    auto* chip = new QHBoxLayout(captureChip_);
    chip->setContentsMargins(0, 0, 0, 0);
    chip->setSpacing(6);
    auto* chipIcon = new QLabel(captureChip_);
    chip->addWidget(chipIcon);
    captureText_ = new ElidedText(QString(), captureChip_);
    chip->addWidget(captureText_, 1);
    captureText_->showWholeTextAsToolTip();
    auto* preview = smallTextButton(QStringLiteral("预览"), captureChip_);
    chip->addWidget(preview);
    auto* clearCapture = smallTextButton(QStringLiteral("清空"), captureChip_);
    chip->addWidget(clearCapture);
    // The bus is read through the view at the time of the click, so after setInputs the button
    // works on the bus held then, or does nothing without one.
    connect(preview, &QToolButton::clicked, this, [this] {
        if (sshBus_)
            showCapturePreview(this, sshBus_->capturedOutput());
    });
    connect(clearCapture, &QToolButton::clicked, this, [this] {
        if (sshBus_)
            sshBus_->clearCapture();
    });
    inner->addWidget(captureChip_);

    auto* field = new QFrame(bar);
    field->setObjectName(QStringLiteral("agentChatField"));
    auto* fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(10, 2, 4, 2);
    input_ = new QLineEdit(field);
    input_->setFrame(false);
    setTranslatedPlaceholder(input_, QStringLiteral("给哈沃下达指令…"));
    setTranslatedAccessibleName(input_, QStringLiteral("给哈沃下达指令…"));
    fieldRow->addWidget(input_, 1);
    sendButton_ = new QToolButton(field);
    sendButton_->setAutoRaise(true);
    sendButton_->setIconSize(QSize(18, 18));
    fieldRow->addWidget(sendButton_);
    inner->addWidget(field);
    barColumn->addLayout(inner);
    column->addWidget(bar);
    stack_->addWidget(conversation_);

    connect(input_, &QLineEdit::returnPressed, this, [this] {
        // Enter cannot answer a waiting step: say what it waits for.
        if (state_.pendingConfirmation && !input_->text().trimmed().isEmpty()) {
            notices_->showNotice(QStringLiteral("请先确认或拒绝当前步骤"), kWaitNoticeMs);
            return;
        }
        // While a run goes on with no step waiting, send() returns early and the typed text stays
        // in the field.
        send();
    });
    // One button serves both actions, chosen by state_.running. Code that changes that flag must
    // call syncRunState, or the icon shows the other action.
    connect(sendButton_, &QToolButton::clicked, this, [this] {
        if (state_.running)
            stop();
        else
            send();
    });

    // Over the foot of the rows, never over the input bar.
    notices_ = new NoticeArea(listHost, kLinkNoticeMs);
    notices_->hide();

    scrollAnimation_ = new QVariantAnimation(this);
    scrollAnimation_->setDuration(kScrollMs);
    scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(scrollAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { scroll_->verticalScrollBar()->setValue(value.toInt()); });
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        QScrollBar* bar = scroll_->verticalScrollBar();
        // Compared with the maximum before this change. A view at 500 of 500 whose range grows to
        // 520 was at the end, although 500 is now short of it.
        const bool wasAtEnd = bar->value() >= lastScrollMax_;
        lastScrollMax_ = max;
        // An easing under way is given the new end instead of being started again, so growth
        // during the scroll does not make it stutter.
        if (scrollAnimation_->state() == QAbstractAnimation::Running) {
            scrollAnimation_->setEndValue(max);
        } else if (wasAtEnd && !rowAdded_) {
            // A row that grows under a view already at the end (a streaming
            // reply) keeps it there at once: easing every few pixels would
            // redraw the whole list each frame for the whole reply.
            scrollPending_ = false;
            bar->setValue(max);
        } else if (scrollPending_) {
            // Reached when a row was added or the view was not at the end: it eases down from
            // where it stands. Clearing the flag also turns the timer of requestAutoScroll into a
            // no-op.
            scrollPending_ = false;
            rowAdded_ = false;
            scrollAnimation_->setStartValue(bar->value());
            scrollAnimation_->setEndValue(max);
            scrollAnimation_->start();
        }
    });

    followTheme(this, QStringLiteral("agentChat"), [this, bar, field, chipIcon, clearCapture] {
        const AppPalette colours = AppPalette::of(this);
        startMessage_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(colours.textTertiary)));
        emptyHint_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(colours.textMuted)));
        // An opaque row list lets scrolling move pixels instead of repainting.
        QPalette rowsPalette = scroll_->widget()->palette();
        rowsPalette.setColor(QPalette::Window, colours.bg);
        scroll_->widget()->setPalette(rowsPalette);
        scroll_->widget()->setAutoFillBackground(true);
        bar->setStyleSheet(QStringLiteral("QFrame#agentInputBar { background: %1; border-top: 1px solid %2; }")
                               .arg(cssColour(colours.bg), cssColour(colours.border)));
        chipIcon->setPixmap(tintedIcon(QStringLiteral("attach"), colours.agentColor, 14, devicePixelRatioF()));
        captureText_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(colours.textSecondary)));
        clearCapture->setStyleSheet(QStringLiteral("QToolButton { color: %1; }").arg(cssColour(colours.danger)));
        // Focus is asked for here because a change of theme can come while the user types, and the
        // accent border has to stay.
        const bool focused = input_->hasFocus();
        field->setStyleSheet(QStringLiteral("QFrame#agentChatField { background: %1; border: 1px solid %2; "
                                            "border-radius: 10px; } QLineEdit { background: transparent; color: %3; }")
                                 .arg(cssColour(colours.card),
                                      cssColour(focused ? colours.accent : colours.borderSubtle),
                                      cssColour(colours.textPrimary)));
        // The send button's icon is tinted from the palette, so it has to be made again with the
        // new colours.
        syncRunState();
    });
    connect(qApp, &QApplication::focusChanged, this, [this, field](QWidget* old, QWidget* now) {
        // The signal covers the whole application; only changes that give or take the input's
        // focus matter. The style below must match the one in the theme callback, or the field
        // changes its look with the first click.
        if (old != input_ && now != input_)
            return;
        const AppPalette colours = AppPalette::of(this);
        field->setStyleSheet(QStringLiteral("QFrame#agentChatField { background: %1; border: 1px solid %2; "
                                            "border-radius: 10px; } QLineEdit { background: transparent; color: %3; }")
                                 .arg(cssColour(colours.card),
                                      cssColour(now == input_ ? colours.accent : colours.borderSubtle),
                                      cssColour(colours.textPrimary)));
    });

    stack_->setCurrentIndex(0);
    // The bus signals are not connected before the first show, so the bar is filled once from the
    // current values.
    syncInputBar();
}

AgentChatView::~AgentChatView() {
    // Only a hook still owned by this view is cleared; one set by another view since then stays.
    agentPrefillHook().clearIf(this);
    forgetBuses();
    // Events are cut off before the client closes, so closing cannot bring one into a view that is
    // being destroyed.
    subscription_.cancel();
    if (client_)
        client_->close();
}

void AgentChatView::setInputs(SshAgentBus* sshBus, DataChangeBus* dataChanges, PageContextBus* pageContext,
                              Navigate navigate) {
    // Rows reach navigation through a callback that reads navigate_ on each use, so replacing it
    // here is enough and no row has to be rebuilt.
    navigate_ = std::move(navigate);
    dataChanges_ = dataChanges;
    if (sshBus_ == sshBus && pageContext_ == pageContext)
        return;
    // Before the first show nothing is connected, and showEvent will connect whatever buses are
    // held then. Connecting here as well would deliver each change twice.
    const bool listening = bootstrapped_;
    if (listening)
        forgetBuses();
    // The old buses must be disconnected before this point, since forgetBuses works on the
    // pointers held at the time.
    sshBus_ = sshBus;
    pageContext_ = pageContext;
    if (listening)
        listenToBuses();
    for (AgentChatRow* row : rows_)
        row->busChanged();
    syncInputBar();
}

void AgentChatView::listenToBuses() {
    if (sshBus_)
        connect(sshBus_.data(), &SshAgentBus::changed, this, &AgentChatView::onBusChanged);
    if (pageContext_)
        connect(pageContext_.data(), &PageContextBus::changed, this, &AgentChatView::onBusChanged);
}

void AgentChatView::forgetBuses() {
    // The null signal and slot drop every connection from this bus to the view, while other
    // listeners of the bus keep theirs.
    if (sshBus_)
        disconnect(sshBus_.data(), nullptr, this, nullptr);
    if (pageContext_)
        disconnect(pageContext_.data(), nullptr, this, nullptr);
}

void AgentChatView::prefillInput(const QString& text) {
    // Replaces whatever was typed and sends nothing; the cursor stands behind the text so the user
    // can go on writing.
    input_->setText(text);
    input_->setCursorPosition(static_cast<int>(text.size()));
    input_->deselect();
}

bool AgentChatView::isThinkingShown() const {
    // A run that waits for the user still counts as running, but the core is not working then, so
    // the dots go.
    return state_.running && !state_.pendingConfirmation;
}

AgentChatRow* AgentChatView::rowAt(int index) const {
    // Null for an index without a widget; onEvent relies on that when its cast finds no bubble to
    // grow.
    return index >= 0 && index < static_cast<int>(rows_.size()) ? rows_[index] : nullptr;
}

void AgentChatView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Later shows change nothing, so hiding and reopening the view keeps its session and rows.
    if (bootstrapped_)
        return;
    bootstrapped_ = true;
    listenToBuses();
    agentPrefillHook().set(this, [this](const QString& text) { prefillInput(text); });
    bootstrap();
}

// ---- session ------------------------------------------------------------------

void AgentChatView::bootstrap() { startSession(false); }

void AgentChatView::startSession(bool afterLoss) {
    // A new number for each start. Callbacks hold the number they were made with and give up when
    // it no longer matches, which keeps a late reply from touching the newer session.
    const int generation = ++generation_;
    // The first start that fails shows only why, in place of the rows.
    auto showStartError = [this](const QString& text) {
        starting_ = false;
        startError_ = text;
        startMessage_->setSourceText(text);
        stack_->setCurrentIndex(1);
    };
    // A failed first start takes over the page; a failed restart keeps the conversation and adds
    // an error row. sessionLost_ stays set in the second case, so the next message sent tries a
    // restart again.
    auto fail = [this, afterLoss, showStartError](const QString& words) {
        if (!afterLoss) {
            showStartError(QStringLiteral("无法启动会话：") + words);
            return;
        }
        restarting_ = false;
        // A message that waited for the session is not sent; its row stays.
        pendingMessage_.reset();
        // Has to come before the error row, whose syncRunState turns the button back to sending.
        state_.running = false;
        appendErrorRow(QStringLiteral("无法重新开始会话：") + words);
    };
    // Resolved anew on each start, so a core that became available since the last attempt is
    // found.
    const HalvoCoreRuntime runtime = resolveCore();
    if (!runtime.isAvailable()) {
        // On a first start the resolver's message stands alone, without the prefix that fail()
        // would put before it.
        const QString text = runtime.errorMessage().value_or(HalvoCoreRuntime::notReadyMessage());
        if (afterLoss)
            fail(text);
        else
            showStartError(text);
        return;
    }
    try {
        client_ = runtime.createClient();
    } catch (...) {
        fail(describeAgentFailure(std::current_exception()).words);
        return;
    }
    // Listen first: the session's events may come right behind its reply.
    subscription_ = client_->agentEventStream().listen(this, [this](const AgentEventDto& e) { onEvent(e); });
    connect(client_.get(), &HalvoRpcClient::exited, this, &AgentChatView::onCoreExited);
    client_->startAgentSession(this, [this, afterLoss, generation, fail](const HalvoResult<AgentSessionInfoDto>& result) {
        if (generation != generation_)
            return;
        if (!result.ok()) {
            // The client is given up before the error is shown, so nothing of the failed start can
            // still call in and the next start makes a new one.
            dropClient();
            fail(describeAgentFailure(result.error()).words);
            return;
        }
        // From here on events are accepted; until the id is known, agentEventIsTaken turns them
        // all away.
        sessionId_ = result.value().sessionId;
        if (!afterLoss) {
            starting_ = false;
            stack_->setCurrentIndex(2);
            syncRunState();
            return;
        }
        // Both flags are reset before the waiting message goes out. Left set, they would make
        // loseSession and restartSession return early when the new session is lost in its turn.
        restarting_ = false;
        sessionLost_ = false;
        // The message is taken out of its slot as it is sent, so a later restart cannot send it a
        // second time.
        if (pendingMessage_)
            sendNow(*std::exchange(pendingMessage_, std::nullopt));
    });
}

void AgentChatView::dropClient() {
    subscription_.cancel();
    if (!client_)
        return;
    // Disconnected before closing, so an exit signal caused by close() is not taken for another
    // lost session.
    disconnect(client_.get(), nullptr, this, nullptr);
    client_->close();
    // Possibly inside one of its own signals: it goes once they are done.
    client_.release()->deleteLater();
}

void AgentChatView::loseSession(const QString& what) {
    // One loss can be reported twice, by the exit signal and by a call that fails. The first
    // report wins, and the rows get one error and one divider.
    if (sessionLost_)
        return;
    sessionLost_ = true;
    // Late events of the old session are dropped from here on.
    sessionId_.clear();
    // Replies still under way for the old session are ignored from now on, even if they come
    // before the next start.
    ++generation_;
    dropClient();
    std::vector<int> touched;
    // The waiting step's rows are collected first, because endLostAgentSession clears the pending
    // step by which they are found. They are redrawn without their decision buttons.
    if (state_.pendingConfirmation) {
        for (int i = 0; i < state_.items.size(); ++i) {
            const auto& e = state_.items[i].event;
            if (e && e->stepId == state_.pendingConfirmation->stepId)
                touched.push_back(i);
        }
    }
    const AgentEventEffects effects = endLostAgentSession(state_, what);
    touched.insert(touched.end(), effects.touchedRows.begin(), effects.touchedRows.end());
    syncRows(touched);
    syncRunState();
    requestAutoScroll();
    // Comes last, because a start can fail at once and its error row belongs below the divider.
    restartSession();
}

void AgentChatView::restartSession() {
    // One restart at a time, and only after a loss. Calls that come while one is under way rely on
    // it to finish.
    if (restarting_ || !sessionLost_)
        return;
    restarting_ = true;
    startSession(true);
}

void AgentChatView::recoverSession() {
    // Without a lost session this does nothing, so it may be called at any time.
    restartSession();
}

void AgentChatView::onEvent(const AgentEventDto& incoming) {
    if (!agentEventIsTaken(sessionId_, incoming))
        return;
    // A copy, because the message may be rewritten below and the queued echoes keep the event
    // after this call returns.
    AgentEventDto event = incoming;
    // A run the user stopped ends in the core's words for a broken call;
    // it is said as what happened.
    if (event.type == QLatin1String("error") || event.type == QLatin1String("done")) {
        // Either ending clears the flag, so a stop asked for in this run cannot relabel an error
        // of the next one.
        if (std::exchange(stopRequested_, false) && event.type == QLatin1String("error"))
            event.message = QStringLiteral("已停止");
    }
    // The card is drawn without waiting for the answer; it shows the id until the names arrive.
    if (event.type == QLatin1String("tool_proposed"))
        lookUpServerNames(event.serverId);
    // Kept from before the reducer runs, to see afterwards whether another step, or none, is
    // waiting.
    const std::optional<QString> pendingBefore =
        state_.pendingConfirmation ? std::optional(state_.pendingConfirmation->stepId) : std::nullopt;
    const AgentEventEffects effects = reduceAgentEvent(state_, event);
    if (effects.queueCommandEcho)
        echoQueue_.enqueue([this, event] { echoCommand(event); });
    std::vector<int> touched = effects.touchedRows;
    // The new text goes straight into the bubble, and the row leaves the touched list, or syncRows
    // would hand it the whole reply again. Without a bubble at that index it stays in the list and
    // is drawn there.
    if (effects.grownRow >= 0) {
        if (auto* bubble = qobject_cast<AgentAssistantBubble*>(rowAt(effects.grownRow))) {
            bubble->appendText(event.text);
            std::erase(touched, effects.grownRow);
        }
    }
    // Without a tab for its server nothing is echoed: the card turns at once.
    if (effects.queueResultEcho && !(sshBus_ && !event.serverId.isEmpty() && sshBus_->hasServerSsh(event.serverId))) {
        // The reducer left the card alone on the promise of an echo; as none will come, the result
        // is applied now.
        touched.push_back(applyAgentToolResult(state_, event));
    } else if (effects.queueResultEcho) {
        // Two entries, the echo first and the card behind it, so the card shows the result after
        // the terminal got its output.
        echoQueue_.enqueue([this, event] { echoToolResult(event); });
        echoQueue_.enqueue([this, event] {
            syncRows({applyAgentToolResult(state_, event)});
            requestAutoScroll();
        });
    }
    if (effects.raiseDataChange && dataChanges_)
        dataChanges_->notifyListeners();
    // The cards that gain or lose their decision buttons.
    const std::optional<QString> pendingAfter =
        state_.pendingConfirmation ? std::optional(state_.pendingConfirmation->stepId) : std::nullopt;
    // The cards of both steps are redrawn. When A waited and its result arrives, A is the step
    // before and there is none after, so A's card loses its buttons. An index listed twice only
    // sets the same item again.
    if (pendingBefore != pendingAfter) {
        for (int i = 0; i < state_.items.size(); ++i) {
            const auto& e = state_.items[i].event;
            if (e && ((pendingBefore && e->stepId == *pendingBefore) || (pendingAfter && e->stepId == *pendingAfter)))
                touched.push_back(i);
        }
    }
    syncRows(touched);
    syncRunState();
    requestAutoScroll();
    // Emitted last, so a listener finds the state and the rows already updated.
    emit eventApplied(event);
}

void AgentChatView::onCoreExited(const QString&) {
    // A first start that fails says so itself, on the start page.
    if (starting_)
        return;
    // The exit code and the core's last words are for the log, not the user.
    loseSession(QStringLiteral("本地服务已退出，已重新开始会话"));
}

// ---- sending ------------------------------------------------------------------

void AgentChatView::send() {
    const QString text = input_->text().trimmed();
    // The typed text stays in the field on each early return, so nothing the user wrote is lost.
    if (text.isEmpty() || state_.running)
        return;
    // Before the first session there is nothing to send to; after a loss the
    // message waits for the fresh one.
    if (!sessionLost_ && (!client_ || sessionId_.isEmpty()))
        return;
    AgentMessageFrame frame;
    frame.userText = text;
    if (sshBus_) {
        frame.capturedOutput = sshBus_->capturedOutput();
        // A capture without a source name is sent as "ssh".
        const QString source = sshBus_->captureSource().value_or(QString());
        if (!source.isEmpty())
            frame.captureSource = source;
    }
    // Remembered before the capture is cleared, so only a capture that went into this message is
    // thrown away.
    const bool captureUsed = !frame.capturedOutput.isEmpty();
    if (pageContext_) {
        const PageContext& context = pageContext_->current();
        frame.contextTitle = agentContextTitleToSend(context.pageKey, context.title, lastContextTitleSent_);
        // Recorded so that a second message about the same page does not carry the title again.
        if (frame.contextTitle)
            lastContextTitleSent_ = *frame.contextTitle;
    }
    const QString message = frameAgentMessage(frame);

    // The row shows what the user typed; the terminal and context blocks go to the core only.
    state_.items.append({QStringLiteral("user"), text, std::nullopt});
    // Set before the core answers, so a second Enter cannot start another message in the meantime.
    state_.running = true;
    stopRequested_ = false;
    input_->clear();
    syncRows({static_cast<int>(state_.items.size()) - 1});
    syncRunState();
    if (captureUsed && sshBus_)
        sshBus_->clearCapture();
    requestAutoScroll();

    if (sessionLost_) {
        // Stored before restartSession, because the restart's reply sends it and a restart that
        // fails drops it. If one is already under way, the call below does nothing and that
        // restart picks the message up.
        pendingMessage_ = message;
        restartSession();
        return;
    }
    sendNow(message);
}

void AgentChatView::sendNow(const QString& message) {
    const int generation = generation_;
    // A success needs no action here, as the reply comes as events. A failure that means the core
    // or session is gone starts a new session; any other ends the run with an error row.
    client_->sendAgentMessage(sessionId_, message, this,
                              [this, generation](const HalvoResult<AgentMessageAckDto>& result) {
        if (result.ok() || generation != generation_)
            return;
        const AgentCallFailure failure = describeAgentFailure(result.error());
        if (failure.sessionGone) {
            loseSession(QStringLiteral("会话已失效，已重新开始会话"));
            return;
        }
        if (failure.coreGone) {
            loseSession(QStringLiteral("本地服务已退出，已重新开始会话"));
            return;
        }
        // Must precede appendErrorRow, which redraws the button from this flag.
        state_.running = false;
        appendErrorRow(QStringLiteral("发送失败：") + failure.words);
    });
}

void AgentChatView::stop() {
    if (!state_.running || !client_ || sessionId_.isEmpty())
        return;
    // Set before the call, since the run's closing event may arrive ahead of the call's own reply.
    stopRequested_ = true;
    const int generation = generation_;
    // The core ends a waiting step at once, a model call or a tool through
    // its cancelled context; either way the run reports an "error" event.
    client_->call("agent.session.cancel", HalvoJson{{"session_id", sessionId_.toStdString()}}, this,
                  [this, generation](const HalvoRpcOutcome& outcome) {
        // On success the run still counts as running; its closing event ends it.
        if (outcome.ok() || generation != generation_)
            return;
        const AgentCallFailure failure = describeAgentFailure(outcome.error());
        if (failure.sessionGone || failure.coreGone) {
            loseSession(failure.coreGone ? QStringLiteral("本地服务已退出，已重新开始会话")
                                         : QStringLiteral("会话已失效，已重新开始会话"));
            return;
        }
        // The run goes on, so an error it reports later has to keep its own words.
        stopRequested_ = false;
        appendErrorRow(QStringLiteral("停止失败：") + failure.words);
    });
}

QString AgentChatView::serverLabel(const QString& serverId) const {
    return serverNames_.value(serverId, serverId);
}

void AgentChatView::lookUpServerNames(const QString& serverId) {
    // One call brings the names of all listed servers. An id already asked for is not asked again,
    // so a server the core does not list causes one call, not one per step. An id turned away
    // while a call is loading is not marked and can be asked for later.
    if (serverId.isEmpty() || serverNames_.contains(serverId) || serverIdsAsked_.contains(serverId) || !client_ ||
        serverNamesLoading_)
        return;
    serverIdsAsked_.insert(serverId);
    serverNamesLoading_ = true;
    const int generation = generation_;
    client_->listServers(this, [this, generation](const HalvoResult<QList<ServerDto>>& result) {
        if (generation != generation_)
            return;
        serverNamesLoading_ = false;
        if (!result.ok())
            return;
        for (const ServerDto& server : result.value())
            serverNames_.insert(server.id, server.name);
        // The cards that showed an id show the name now.
        std::vector<int> touched;
        // Goes over all rows, not just those of the id asked for, because the answer may name
        // servers of other cards too.
        for (int i = 0; i < state_.items.size(); ++i) {
            const auto& e = state_.items[i].event;
            if (e && !e->serverId.isEmpty() && serverNames_.contains(e->serverId))
                touched.push_back(i);
        }
        syncRows(touched);
    });
}

void AgentChatView::appendErrorRow(const QString& text) {
    // The running flag is left as it is: a failed stop adds a row while the run continues, and
    // callers whose run has ended clear it first.
    state_.items.append({QStringLiteral("error"), text, std::nullopt});
    syncRows({static_cast<int>(state_.items.size()) - 1});
    syncRunState();
    requestAutoScroll();
}

// ---- steps ---------------------------------------------------------------------

void AgentChatView::confirm(const AgentEventDto& proposal, bool approved) {
    if (!client_)
        return;
    // The buttons go at once; the thinking row is back while the run goes on.
    const std::optional<AgentEventDto> pending = std::exchange(state_.pendingConfirmation, std::nullopt);
    // Both the decided step and the one that was pending are redrawn, in case they differ. By now
    // isWaiting answers false for each.
    std::vector<int> touched;
    for (int i = 0; i < state_.items.size(); ++i) {
        const auto& e = state_.items[i].event;
        if (e && (e->stepId == proposal.stepId || (pending && e->stepId == pending->stepId)))
            touched.push_back(i);
    }
    syncRows(touched);
    syncRunState();
    // Queued before the core hears of the approval, so the command stands ahead of its result in
    // the queue. A refused step is not echoed.
    if (approved)
        echoQueue_.enqueue([this, proposal] { echoCommand(proposal); });
    const int generation = generation_;
    // The extra confirmation flag is true only for an approved step that is marked as mutating;
    // approving a reading step sends false.
    client_->confirmAgentStep(sessionId_, proposal.stepId, approved, approved && proposal.mutating, this,
                              [this, generation](const HalvoResult<HalvoNothing>& result) {
        if (result.ok() || generation != generation_)
            return;
        const AgentCallFailure failure = describeAgentFailure(result.error());
        if (failure.coreGone) {
            loseSession(QStringLiteral("本地服务已退出，已重新开始会话"));
            return;
        }
        appendErrorRow(QStringLiteral("确认失败：") + failure.words);
    });
}

void AgentChatView::echoCommand(const AgentEventDto& proposal) {
    // Checked when the echo runs, not when it was queued, because the tab may have been closed in
    // between.
    if (!sshBus_ || proposal.serverId.isEmpty() || proposal.command.isEmpty() || !sshBus_->hasServerSsh(proposal.serverId))
        return;
    sshBus_->writeToServerSsh(proposal.serverId, commandEchoText(proposal.command));
}

void AgentChatView::echoToolResult(const AgentEventDto& result) {
    if (!sshBus_ || result.serverId.isEmpty() || result.command.isEmpty() || !sshBus_->hasServerSsh(result.serverId))
        return;
    // The prompt is read at this moment, so it is the last one seen for that server when the
    // output is written. The pieces are written in the order they come.
    for (const QString& text : resultEchoWrites(result, sshBus_->lastShellPromptForServer(result.serverId)))
        sshBus_->writeToServerSsh(result.serverId, text);
}

void AgentChatView::applyCommand(const QString& command) {
    // Without an active tab that takes a paste nothing happens, and no notice is shown.
    if (!sshBus_ || !sshBus_->activeTabPaste())
        return;
    const QString label = sshBus_->activeTabLabel().value_or(QString());
    // The label was read before pasting, and the notice appears only when the bus reports that the
    // paste went through.
    if (sshBus_->pasteToActiveSsh(command)) {
        notices_->showNotice(
            QStringLiteral("已贴到 ") + (label.isEmpty() ? QStringLiteral("SSH") : label) + QStringLiteral("，按 Enter 执行"),
            kPasteNoticeMs);
    }
}

// ---- drawing ----------------------------------------------------------------------

void AgentChatView::onBusChanged() {
    // Once the page context is gone, its title is forgotten. If "A" was sent, the context cleared
    // and "A" opened again, the next message carries "A" once more.
    if (pageContext_ && !pageContext_->current().pageKey && !lastContextTitleSent_.isEmpty())
        lastContextTitleSent_.clear();
    for (AgentChatRow* row : rows_)
        row->busChanged();
    syncInputBar();
}

// Keeps rows_ in step with state_.items, index by index. Rows not listed as touched are left alone
// unless they have no widget yet.
void AgentChatView::syncRows(const std::vector<int>& touched) {
    // The callbacks handed to new rows go through the view, so a card asks for the waiting step or
    // a server's name as it is now, not as it was when the card was made.
    AgentRowContext context;
    context.sshBus = sshBus_;
    context.applyCommand = [this](const QString& command) { applyCommand(command); };
    context.navigate = [this](const AppRoute& route) {
        if (navigate_)
            navigate_(route);
    };
    context.isWaiting = [this](const AgentEventDto& event) {
        // Compared by step id, because a row's event and the pending one may be different events
        // of the same step.
        return state_.pendingConfirmation && state_.pendingConfirmation->stepId == event.stepId;
    };
    context.decide = [this](const AgentEventDto& proposal, bool approved) { confirm(proposal, approved); };
    context.serverLabel = [this](const QString& serverId) { return serverLabel(serverId); };
    context.linkTapped = [this](const QString& target) {
        if (target.isEmpty())
            return;
        QApplication::clipboard()->setText(target);
        notices_->showNotice(QStringLiteral("已复制链接：") + target, kLinkNoticeMs);
    };
    QWidget* host = scroll_->widget();
    for (int index : touched) {
        if (index < 0 || index >= state_.items.size())
            continue;
        const AgentChatItem& item = state_.items[index];
        if (index < static_cast<int>(rows_.size())) {
            AgentChatRow* row = rows_[index];
            // A row of the same kind takes the new item in place, which keeps its widget and its
            // position.
            if (row->item().kind == item.kind) {
                row->setItem(item);
                continue;
            }
            // Another kind needs another widget, put in the same place of the layout so the
            // indexes stay aligned.
            AgentChatRow* fresh = createAgentChatRow(item, context, host);
            rowAdded_ = true;
            rowsLayout_->replaceWidget(row, fresh);
            delete row;
            rows_[index] = fresh;
            continue;
        }
        // Items only grow at the end, so missing rows are appended in order.
        while (static_cast<int>(rows_.size()) <= index) {
            // With 3 rows and index 4 touched, rows 3 and 4 are both made here. rowAdded_ tells
            // the scroll handler to ease to the new end instead of jumping.
            const int next = static_cast<int>(rows_.size());
            AgentChatRow* row = createAgentChatRow(state_.items[next], context, host);
            rowAdded_ = true;
            rowsLayout_->insertWidget(next, row);
            rows_.push_back(row);
        }
    }
}

void AgentChatView::syncRunState() {
    const bool thinking = isThinkingShown();
    if (thinking_->isVisible() != thinking)
        thinking_->setVisible(thinking);
    auto* listStack = static_cast<QStackedLayout*>(scroll_->parentWidget()->layout());
    // The hint shows only while there is no row and no dots; a single error row is enough to bring
    // up the list.
    listStack->setCurrentIndex(state_.items.isEmpty() && !thinking ? 0 : 1);
    // While a run goes on (streaming or waiting) the button stops it.
    const bool running = state_.running;
    const AppPalette colours = AppPalette::of(this);
    sendButton_->setEnabled(true);
    sendButton_->setIcon(tintedIconSet(running ? QStringLiteral("stop") : QStringLiteral("arrow-up"),
                                       running ? colours.danger : colours.accent, 18));
    const QString name = running ? QStringLiteral("停止") : QStringLiteral("发送");
    setTranslatedToolTip(sendButton_, name);
    setTranslatedAccessibleName(sendButton_, name);
}

void AgentChatView::syncInputBar() {
    // Without a page bus the badge gets an empty context, which also removes what it showed from
    // an earlier bus.
    badge_->setContext(pageContext_ ? pageContext_->current() : PageContext{});
    const bool capture = sshBus_ && sshBus_->hasCapture();
    captureChip_->setVisible(capture);
    if (capture) {
        // A capture from "web" with 12 lines names both; without a source name the caption says
        // "SSH".
        QString source = sshBus_->captureSource().value_or(QString());
        if (source.isEmpty())
            source = QStringLiteral("SSH");
        captureText_->setSourceText(QStringLiteral("已捕获 ") + source + QStringLiteral(" 输出 ") +
                                    QString::number(sshBus_->capturedLineCount()) +
                                    QStringLiteral(" 行 · 下次发送时一并附上"));
    }
}

bool AgentChatView::easingToEnd() const {
    // Also true between a request and its start, when the animation is not running yet.
    return scrollPending_ || scrollAnimation_->state() == QAbstractAnimation::Running;
}

void AgentChatView::requestAutoScroll() {
    // The range handler usually serves the request first, when the layout grows. Several requests
    // within one frame share this flag: whichever comes first clears it and the remaining timers
    // return at once.
    scrollPending_ = true;
    // When the range does not change, scroll once the frame is drawn.
    QTimer::singleShot(16, this, [this] {
        if (!scrollPending_)
            return;
        scrollPending_ = false;
        // The added row has been dealt with, so later growth at the end is followed directly
        // again.
        rowAdded_ = false;
        QScrollBar* bar = scroll_->verticalScrollBar();
        // Already at the end with nothing moving, so there is no animation to start.
        if (bar->value() == bar->maximum() && scrollAnimation_->state() != QAbstractAnimation::Running)
            return;
        if (scrollAnimation_->state() == QAbstractAnimation::Running) {
            scrollAnimation_->setEndValue(bar->maximum());
            return;
        }
        scrollAnimation_->setStartValue(bar->value());
        scrollAnimation_->setEndValue(bar->maximum());
        scrollAnimation_->start();
    });
}
