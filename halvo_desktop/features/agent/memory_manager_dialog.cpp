/*
 * Shows the memories in a scroll area whose body is made anew on each change: rebuild() reads
 * loading_, error_ and memories_ and swaps in a fresh widget. The first show calls reload(), which
 * starts a core if none is held and asks for the list; the answer sets the state and rebuilds. The
 * refresh button and a successful delete go through reload() as well. Closing and destruction both
 * call endClient(), which sets closed_ for good, and reload() and the answers test that flag
 * before they touch anything. A failed load takes the place of the list, a failed delete gives a
 * notice and leaves the list standing.
 */
#include "features/agent/memory_manager_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "client/runtime/core_resolver.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"
#include "ui/widgets/page_parts.h"

namespace {

// Groups the memories that have no server id. It is not displayed: the header text comes from the
// group's first member.
const QString kGlobalGroup = QStringLiteral("__global__");

QString groupKey(const AgentMemoryDto& memory) {
    return memory.serverId.isEmpty() ? kGlobalGroup : memory.serverId;
}

// Multiplies the size the widget has now, so it belongs after setTextStyle(): 10 points become
// 8.5, and a second call would shrink them again.
void setSmall(QWidget* widget, qreal scale = 0.85) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    widget->setFont(font);
}

}  // namespace

MemoryManagerDialog::MemoryManagerDialog(QWidget* parent)
    : AppDialog(parent), confirm_(showDangerConfirmationDialog) {
    setModal(true);
    setMinimumWidth(420);
    setMaximumSize(560, 620);
    resize(560, 560);
    followLanguage(this, QStringLiteral("windowTitle"),
                   [this] { setWindowTitle(AppStrings::translate(QStringLiteral("哈沃的记忆"))); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 18, 16, 18);
    layout->setSpacing(10);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    auto* icon = new QLabel(this);
    followTheme(icon, QStringLiteral("icon"), [icon] {
        icon->setPixmap(tintedIcon(QStringLiteral("bookmark"), AppPalette::of(icon).accent, 20, icon->devicePixelRatioF()));
    });
    setTranslatedAccessibleName(icon, QStringLiteral("记忆"));
    heading->addWidget(icon);
    auto* title = new AppText(QStringLiteral("哈沃的记忆"), this);
    applyDarkDialogTitleStyle(title);
    heading->addWidget(title, 1);
    refresh_ = new IconButton(QStringLiteral("refresh"), QStringLiteral("刷新"), this);
    close_ = new IconButton(QStringLiteral("close"), QStringLiteral("关闭"), this);
    heading->addWidget(refresh_);
    heading->addWidget(close_);
    layout->addLayout(heading);
    connect(refresh_, &QToolButton::clicked, this, &MemoryManagerDialog::reload);
    connect(close_, &QToolButton::clicked, this, &QDialog::reject);

    auto* intro = new AppText(
        QStringLiteral("哈沃每轮都会读取这些记忆来避免重复试错。它会在解决稳定问题后主动 remember；这里可以查看或清理。"),
        this);
    intro->setWordWrap(true);
    setTextStyle(intro, TextTone::Secondary);
    layout->addWidget(intro);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    layout->addWidget(scroll_, 1);

    notices_ = new NoticeArea(this);
    // loading_ starts out true, so this first body is the spinner, and no core is started until
    // the dialog is shown. It must follow the creation of refresh_ and scroll_, which rebuild()
    // uses.
    rebuild();
}

// Covers a dialog destroyed without having been closed. After done() the second call finds no
// client and changes nothing.
MemoryManagerDialog::~MemoryManagerDialog() { endClient(); }

// The id is tested first, so a memory without one counts as global even if it carries a server
// name. An id without a name is taken for a server that is gone.
QString MemoryManagerDialog::groupTitle(const AgentMemoryDto& first) {
    if (first.serverId.isEmpty())
        return QStringLiteral("全局");
    if (!first.serverName.isEmpty())
        return first.serverName + QStringLiteral(" (id=") + first.serverId + QStringLiteral(")");
    return QStringLiteral("已下架服务器 (id=") + first.serverId + QStringLiteral(")");
}

// Show events come again when a hidden dialog reappears; started_ limits the automatic load to the
// first.
void MemoryManagerDialog::showEvent(QShowEvent* event) {
    AppDialog::showEvent(event);
    if (!started_) {
        started_ = true;
        reload();
    }
}

// accept() and reject() both arrive here. The client goes before the base class emits finished(),
// so handlers of that signal already find it ended.
void MemoryManagerDialog::done(int result) {
    // Closing ends the core, also in the middle of a load.
    endClient();
    AppDialog::done(result);
}

// The flag is set before the client is destroyed, so an answer delivered during or after that
// finds it and returns. Nothing sets it back: a dialog closed once does not load again when shown
// again.
void MemoryManagerDialog::endClient() {
    closed_ = true;
    client_.reset();
}

// Each way out, except on a closed dialog, clears loading_ and rebuilds, since otherwise the
// spinner would stay and the refresh button remain disabled.
void MemoryManagerDialog::reload() {
    if (closed_)
        return;
    loading_ = true;
    error_.reset();
    // Puts the spinner in place of the old list or error and disables the refresh button before
    // the core is looked for.
    rebuild();
    const HalvoCoreRuntime runtime = resolveCore();
    if (!runtime.isAvailable()) {
        loading_ = false;
        error_ = runtime.errorMessage().value_or(HalvoCoreRuntime::notReadyMessage());
        rebuild();
        return;
    }
    if (!client_) {
        // Kept in a local until start() has succeeded. After a failed start client_ is still null,
        // so the next refresh makes a new client instead of using a dead one.
        std::unique_ptr<HalvoRpcClient> client = runtime.createClient();
        try {
            client->start();
        } catch (...) {
            // Read first, inside the handler, where std::current_exception() still refers to the
            // failed start.
            const QString text = halvoUserMessage(std::current_exception());
            client->close();
            loading_ = false;
            error_ = QStringLiteral("无法连接：") + text;
            rebuild();
            return;
        }
        client_ = std::move(client);
    }
    client_->listAgentMemories(this, [this](const HalvoResult<QList<AgentMemoryDto>>& result) {
        if (closed_)
            return;
        // On failure memories_ keeps the last good list, but rebuild() tests error_ first and
        // shows the message instead.
        loading_ = false;
        if (result.ok())
            memories_ = result.value();
        else
            error_ = QStringLiteral("读取失败：") + result.userMessage();
        rebuild();
    });
}

void MemoryManagerDialog::deleteMemory(const AgentMemoryDto& memory) {
    const bool yes = confirm_(this, QStringLiteral("删除"),
                              QStringLiteral("确认删除「") + memory.key + QStringLiteral("」？哈沃下次会话将不再看到它。"),
                              QStringLiteral("删除记忆"));
    // Checked after the question and not before: while it was open, the dialog may have been
    // closed and its client ended.
    if (!yes || closed_ || !client_)
        return;
    // The server id goes along with the key, and is empty for a global memory.
    client_->deleteAgentMemory(memory.key, memory.serverId, this, [this](const HalvoResult<HalvoNothing>& result) {
        if (closed_)
            return;
        if (!result.ok()) {
            notices_->showNotice(QStringLiteral("删除失败：") + result.userMessage(), NoticeTone::Danger);
            return;
        }
        // The row is not taken out here; the list is fetched again, so what shows is what the core
        // now holds.
        reload();
    });
}

// Three cases in fixed order: loading hides an error, an error hides the list. The button lists
// and message_ are cleared first because they point into the body about to be replaced; they are
// filled again only as far as the new body has such widgets.
void MemoryManagerDialog::rebuild() {
    headers_.clear();
    deleteButtons_.clear();
    message_ = nullptr;
    refresh_->setEnabled(!loading_);
    // Has no parent until setWidget() at the end makes the scroll area its owner.
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 4, 6, 4);
    layout->setSpacing(6);

    if (loading_) {
        auto* spinner = new Spinner(24, body);
        setTranslatedAccessibleName(spinner, QStringLiteral("正在加载..."));
        layout->addStretch(1);
        layout->addWidget(spinner, 0, Qt::AlignCenter);
        layout->addStretch(1);
    } else if (error_ || memories_.isEmpty()) {
        message_ = error_ ? new QLabel(*error_, body) : new AppText(QStringLiteral("暂无记忆。"), body);
        message_->setWordWrap(true);
        message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (error_) {
            followTheme(message_, QStringLiteral("colour"), [label = message_] {
                label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(AppPalette::of(label).danger)));
            });
        } else {
            setTextStyle(message_, TextTone::Tertiary);
        }
        layout->addWidget(message_);
        layout->addStretch(1);
    } else {
        // Groups in the order of their first member; members keep list order.
        QList<QString> order;
        // A hash has no order of its own, so the keys are listed separately. Memories of servers
        // 7, none, 7 give the order 7, global, with two members under 7.
        QHash<QString, QList<AgentMemoryDto>> groups;
        for (const AgentMemoryDto& memory : std::as_const(memories_)) {
            const QString key = groupKey(memory);
            if (!groups.contains(key))
                order.push_back(key);
            groups[key].push_back(memory);
        }
        for (const QString& key : std::as_const(order)) {
            // A key enters the order together with its first member, so first() below has
            // something to return.
            const QList<AgentMemoryDto>& members = groups[key];
            auto* header = new AppText(groupTitle(members.first()), body);
            setTextStyle(header, TextTone::Secondary, true);
            layout->addWidget(header);
            headers_.push_back(header);
            for (const AgentMemoryDto& memory : members) {
                auto* row = new CardFrame(CardTone::Card, body, 8.0);
                auto* rowLayout = new QHBoxLayout(row);
                rowLayout->setContentsMargins(12, 8, 6, 8);
                auto* texts = new QVBoxLayout;
                texts->setSpacing(3);
                auto* keyLabel = new QLabel(memory.key, row);
                keyLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
                followTheme(keyLabel, QStringLiteral("colour"), [keyLabel] {
                    keyLabel->setStyleSheet(QStringLiteral("color: %1; font-family: monospace;")
                                                .arg(cssColour(AppPalette::of(keyLabel).accent)));
                });
                texts->addWidget(keyLabel);
                auto* content = new QLabel(memory.content, row);
                content->setWordWrap(true);
                content->setTextInteractionFlags(Qt::TextSelectableByMouse);
                setTextStyle(content, TextTone::Primary);
                texts->addWidget(content);
                if (!memory.updatedAt.isEmpty()) {
                    auto* updated = new AppText(QStringLiteral("更新于 ") + memory.updatedAt, row);
                    setTextStyle(updated, TextTone::Tertiary);
                    setSmall(updated);
                    texts->addWidget(updated);
                }
                rowLayout->addLayout(texts, 1);
                auto* remove = new IconButton(QStringLiteral("delete"), QStringLiteral("删除"), row);
                remove->setIconColour(&AppPalette::danger);
                // Holds its own copy of the memory, because a reload replaces memories_ and a
                // reference into the list would dangle.
                connect(remove, &QToolButton::clicked, this, [this, memory] { deleteMemory(memory); });
                rowLayout->addWidget(remove, 0, Qt::AlignTop);
                deleteButtons_.push_back(remove);
                layout->addWidget(row);
            }
            layout->addSpacing(10);
        }
        layout->addStretch(1);
    }
    // Later: the click that led here may still be running in the old rows.
    if (QWidget* old = scroll_->takeWidget())
        old->deleteLater();
    scroll_->setWidget(body);
    body_ = body;
}
