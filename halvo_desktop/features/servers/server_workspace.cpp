/*
 * Builds the server page, which shows one of five panels: loading, two empty states, a scrolling
 * view of cards or rows, or rows grouped by customer. ServerWorkspace::setInputs stores the new
 * inputs first and then picks the panel, because tiles are made later from those stored inputs as
 * the user scrolls. ServerTileView keeps widgets just for the rows that meet the view and asks a
 * factory for new ones. Cards and rows share ServerTileFrame for their frame and for opening
 * details, and serverActionButtons for their buttons. Which hosts are unmasked is remembered in
 * the workspace by server id, so it outlives a card.
 */
#include "features/servers/server_workspace.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/agent/cards/quick_prompt_menu.h"
#include "features/servers/server_widgets.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/clamped_text.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/page_buttons.h"
#include "ui/widgets/page_parts.h"

namespace {

// Shared by ServerCard's resizeEvent, which places the parts, and its paintEvent, which draws the
// bars from the same left edge and width.
constexpr int kCardPadding = 16;

QFont smaller(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.88);
    return font;
}

// A one-line plain text (names and hosts are never translated).
ClampedText* lineText(const QString& text, TextTone tone, QWidget* parent, bool bold = false, bool small = false) {
    auto* label = new ClampedText(text, 1, parent);
    if (small)
        label->setFont(smaller(label->font()));
    setTextStyle(label, tone, bold);
    return label;
}

// A one-line text shown through translate.
ClampedText* translatedLine(const QString& chinese, TextTone tone, QWidget* parent, bool small = false) {
    // The label starts empty and gets its text in this callback alone, so a language switch
    // updates it without a rebuild of the widget.
    auto* label = lineText(QString(), tone, parent, false, small);
    followLanguage(label, QStringLiteral("text"), [label, chinese] { label->setText(AppStrings::translate(chinese)); });
    return label;
}

// The label may be the "not scanned" placeholder, which has its own entry.
QString scanLine(const ServerView& server) {
    // Joins a fixed prefix with the translated label. ServerCard::scanText passes the joined line
    // through translate once more, so the prefix has its turn there.
    return QStringLiteral("扫描于 ") + AppStrings::translate(server.lastScanLabel);
}

QWidget* promptMenu(const ServerView& server, QWidget* parent) {
    // An empty factory means no menu. ServerCard and ServerListRow then hold a null menu_ and test
    // it before they measure or place it.
    const ServerPromptMenuFactory& factory = serverPromptMenuFactory();
    return factory ? factory(server, parent) : nullptr;
}

}  // namespace

QString maskHost(const QString& host) {
    if (host.isEmpty())
        return host;
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() >= 2 && std::none_of(parts.begin(), parts.end(), [](const QString& p) { return p.isEmpty(); })) {
        QStringList masked(parts.size(), QStringLiteral("***"));
        return masked.join(QLatin1Char('.'));
    }
    return QStringLiteral("***");
}

// Groups come out sorted by customer name with plain QString comparison, while the servers inside
// a group keep their input order. Customers B, A, B give A with one server and B with two. The
// result borrows the server pointers and owns none of them.
QList<ServerCustomerGroup> groupsByCustomer(const QList<const ServerView*>& servers) {
    QList<ServerCustomerGroup> groups;
    // Maps a customer to an index rather than to a pointer, because push_back may move the groups
    // in memory. The indexes hold only until the sort below.
    QHash<QString, qsizetype> at;
    for (const ServerView* server : servers) {
        auto found = at.constFind(server->customerName);
        if (found == at.cend()) {
            // The size is read before the push, so it is the index the new group is about to get.
            found = at.insert(server->customerName, groups.size());
            groups.push_back({server->customerName, {}});
        }
        groups[*found].servers.push_back(server);
    }
    // Stable: equal names cannot occur, but the order stays defined.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const ServerCustomerGroup& a, const ServerCustomerGroup& b) { return a.customer < b.customer; });
    return groups;
}

// Rounding up adds a column as soon as the width passes a whole number of tile-plus-gap steps, so
// tiles shrink instead of stretching. An inner width of exactly 2 * (kMaxTile + kGap) gives two
// columns and one pixel more gives three. A width too small for the padding still gives one, which
// keeps the divisions by this count valid.
int ServerGridGeometry::columns(int width) {
    const int inner = width - 2 * kPadding;
    return std::max(1, int(std::ceil(inner / double(kMaxTile + kGap))));
}

// Shares what is left after the gaps equally among the columns. Integer division drops the
// remainder, so up to cols - 1 pixels stay unused at the right edge.
int ServerGridGeometry::tileWidth(int width) {
    const int inner = std::max(0, width - 2 * kPadding);
    const int cols = columns(width);
    return std::max(0, (inner - kGap * (cols - 1)) / cols);
}

ServerPromptMenuFactory& serverPromptMenuFactory() {
    // Made on first use and handed out by reference, so a caller can assign another factory, or an
    // empty one to go without the menu. promptMenu reads it while a card or row is being built, so
    // a change leaves existing menus alone.
    static ServerPromptMenuFactory factory = [](const ServerView& server, QWidget* parent) -> QWidget* {
        return new QuickPromptMenu(quickPromptsFor(QStringLiteral("servers")),
                                   {{QStringLiteral("server_id"), server.id},
                                    {QStringLiteral("server_name"), server.name}},
                                   prefillAgentInput, parent);
    };
    return factory;
}

// ---- IpVisibilityToggle ------------------------------------------------------------

IpVisibilityToggle::IpVisibilityToggle(bool shown, std::function<void()> toggle, QWidget* parent)
    : QToolButton(parent), shown_(shown) {
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    setIconSize(QSize(15, 15));
    setFixedSize(24, 24);
    // The button does not flip its own state. It reports the click, and the owner answers with
    // setShown, as ServerCard::refreshHost does.
    connect(this, &QToolButton::clicked, this, [toggle = std::move(toggle)] { toggle(); });
    followTheme(this, QStringLiteral("look"), [this] { restyle(); });
}

void IpVisibilityToggle::setShown(bool shown) {
    shown_ = shown;
    restyle();
}

void IpVisibilityToggle::restyle() {
    // Icon and tip name what a click will do, not the present state: a shown host gets the crossed
    // eye and the hide text.
    const QString tip = shown_ ? QStringLiteral("隐藏 IP") : QStringLiteral("显示 IP");
    setTranslatedToolTip(this, tip);
    setTranslatedAccessibleName(this, tip);
    setIcon(tintedIconSet(shown_ ? QStringLiteral("eye-off") : QStringLiteral("eye"), textTertiaryOf(this), 15));
}

// ---- actions ------------------------------------------------------------------------

QList<ActionTextButton*> serverActionButtons(const ServerView& server, bool refreshing,
                                             const ServerTileActions& actions, QWidget* parent) {
    // The outer lambda refers to the server only during this call, but the one it returns copies
    // both server and action. A button can thus be clicked after the caller's ServerView is gone.
    const auto bind = [&server](const std::function<void(const ServerView&)>& action) -> std::function<void()> {
        if (!action)
            return {};
        return [action, server] { action(server); };
    };
    // Refresh gets an empty function while this server is refreshing, and the services button gets
    // one when the server lists no services, just as bind gives for an action that was not set.
    // The order here is the order on the card, in the row and in the row's overflow menu.
    return {
        new ActionTextButton(QStringLiteral("刷新"), QStringLiteral("刷新单台状态"),
                             refreshing ? std::function<void()>() : bind(actions.refreshStatus), refreshing, parent),
        new ActionTextButton(QStringLiteral("SSH"), QStringLiteral("SSH"), bind(actions.openSsh), false, parent),
        new ActionTextButton(QStringLiteral("SFTP"), QStringLiteral("SFTP"), bind(actions.openSftp), false, parent),
        new ActionTextButton(QStringLiteral("日志"), QStringLiteral("日志"), bind(actions.openAudit), false, parent),
        new ActionTextButton(QStringLiteral("服务"), QStringLiteral("服务"),
                             server.services.isEmpty() ? std::function<void()>() : bind(actions.openServices), false,
                             parent),
    };
}

// ---- ServerTileFrame ------------------------------------------------------------------

ServerTileFrame::ServerTileFrame(const ServerView& server, bool selected, const ServerTileActions& actions,
                                 QWidget* parent)
    : QWidget(parent), server_(server), selected_(selected), actions_(actions) {
    setCursor(Qt::PointingHandCursor);
    // Tab can reach the tile but a click does not focus it. Once focused, keyPressEvent makes it
    // work like a button.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(server.name);
    followTheme(this, QStringLiteral("tile"), [this] { update(); });
}

void ServerTileFrame::paintEvent(QPaintEvent*) {
    const AppPalette c = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = selected_ ? 1.2 : 1.0;
    painter.setPen(QPen(selected_ ? c.accent : c.border, pen));
    painter.setBrush(c.card);
    // A stroke is centred on its path, so the rectangle moves in by half the pen width, 0.6 pixels
    // for the selected 1.2 pen. Without this the outer half would be cut off at the widget's edge.
    const qreal inset = pen / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 12, 12);
}

void ServerTileFrame::mouseReleaseEvent(QMouseEvent* event) {
    // The release has to fall inside the tile, so pressing and then dragging off it cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && actions_.openDetail)
        actions_.openDetail(server_.id);
}

void ServerTileFrame::keyPressEvent(QKeyEvent* event) {
    // With no openDetail set, even these keys go on to QWidget, which ignores them so that a
    // parent can use them.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        actions_.openDetail) {
        actions_.openDetail(server_.id);
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- ServerCard ------------------------------------------------------------------------
// Painted but for its controls: a keystroke in the search makes a screenful
// of cards anew, and every child widget would paint on its own.

ServerCard::ServerCard(const ServerView& server, bool selected, bool refreshing, bool showIp,
                       const ServerTileActions& actions, QWidget* parent)
    : ServerTileFrame(server, selected, actions, parent), showIp_(showIp) {
    setObjectName(QStringLiteral("server-overview-card"));
    nameFont_ = font();
    nameFont_.setBold(true);
    smallFont_ = smaller(font());
    pillFont_ = serverSmallFont(font(), true);
    // May be null, and resizeEvent then gives its room to the pill and the name.
    menu_ = promptMenu(server, this);
    toggle_ = new IpVisibilityToggle(showIp_, [this] { toggleIp(); }, this);
    actionsBox_ = new QWidget(this);
    actionsBox_->setObjectName(QStringLiteral("server-card-actions"));
    auto* flow = new FlowLayout(actionsBox_, 6, 6);
    flow->setRightAligned(true);
    for (ActionTextButton* button : serverActionButtons(server, refreshing, actions, actionsBox_))
        flow->addWidget(button);
    // Comes last because refreshHost uses toggle_, which has to exist by then. The description
    // holds translated text, so it is built again when the language changes.
    followLanguage(this, QStringLiteral("description"), [this] { refreshHost(); });
}

QString ServerCard::shownHost() const { return showIp_ ? server_.host : maskHost(server_.host); }

// Used for both the painting and the accessible description, so a masked host is masked for screen
// readers too.
QString ServerCard::hostLineText() const {
    return shownHost() + QStringLiteral("   ·   ") + AppStrings::translate(server_.customerName) + QStringLiteral(" / ") +
           AppStrings::translate(server_.projectName);
}

QString ServerCard::scanText() const { return AppStrings::translate(scanLine(server_)); }

// These are the tags that fitted at the last resize, which may be fewer than the server has.
QList<std::pair<QString, QRect>> ServerCard::shownTags() const { return tagBoxes_; }

// The card updates itself before it emits, and the workspace then records the choice so that a
// card made later for this server starts the same way.
void ServerCard::toggleIp() {
    showIp_ = !showIp_;
    refreshHost();
    emit ipShownChanged(showIp_);
}

void ServerCard::refreshHost() {
    // The eye, the description and the painted host line all depend on showIp_, so they are
    // refreshed together here.
    toggle_->setShown(showIp_);
    const auto bar = [](const QString& label, int percent) {
        return AppStrings::translate(label) + QLatin1Char(' ') + QString::number(percent) + QLatin1Char('%');
    };
    // What the painting shows, for screen readers.
    setAccessibleDescription(QStringList{server_.environment, hostLineText(), server_.tags.join(QStringLiteral(", ")),
                                         bar(QStringLiteral("CPU"), server_.cpuPercent),
                                         bar(QStringLiteral("内存"), server_.memoryPercent),
                                         bar(QStringLiteral("磁盘"), server_.diskPercent), scanText()}
                                 .join(QStringLiteral("; ")));
    update();
}

QList<ActionTextButton*> ServerCard::actionButtons() const {
    return actionsBox_->findChildren<ActionTextButton*>(Qt::FindDirectChildrenOnly);
}

// Works out every box that paintEvent draws into, so painting itself measures little. The header
// and host line are placed from the top, the actions and scan line from the bottom, and the tags
// and bars share what remains. At a width of 300, left is 16, right 284 and inner 268.
void ServerCard::resizeEvent(QResizeEvent* event) {
    ServerTileFrame::resizeEvent(event);
    const int left = kCardPadding;
    const int right = width() - kCardPadding;
    const int inner = std::max(0, right - left);
    int y = kCardPadding;
    // Header: dot, name, the pill and the prompt menu on the right.
    constexpr int headerH = 24;
    // The right edge still free in the header. It moves left past the menu and then the pill, and
    // the name gets what remains.
    int end = right;
    if (menu_) {
        const QSize m = menu_->sizeHint();
        menu_->setGeometry(end - m.width(), y + (headerH - m.height()) / 2, m.width(), m.height());
        end -= m.width() + 6;
    }
    const QSize pill = serverPillSize(server_.environment, pillFont_);
    // A long environment name may take at most half the inner width, 134 of 268, which leaves room
    // for the server name.
    const int pillW = std::min(pill.width(), inner / 2);
    pillBox_ = QRect(end - pillW, y + (headerH - pill.height()) / 2, pillW, pill.height());
    end = pillBox_.left() - 8;
    dotBox_ = QRect(left, y + (headerH - 10) / 2, 10, 10);
    nameBox_ = QRect(left + 18, y, std::max(0, end - left - 18), headerH);
    // From here y is the top of the next part: 16 + 24 + 6 = 46 for the host line, then 46 + 24 +
    // 8 = 78 for the tags.
    y += headerH + 6;
    // Host line and its eye.
    constexpr int lineH = 24;
    toggle_->move(right - toggle_->width(), y);
    // The eye is 24 wide and 4 pixels stay free before it, so an inner width of 268 leaves 240 for
    // the host text.
    hostBox_ = QRect(left, y, std::max(0, inner - toggle_->width() - 4), lineH);
    y += lineH + 8;
    // From the bottom: the actions, then the scan line.
    const int actionsH = actionsBox_->layout()->heightForWidth(inner);
    const int actionsY = height() - kCardPadding - actionsH;
    actionsBox_->setGeometry(left, actionsY, inner, actionsH);
    const int scanH = QFontMetrics(smallFont_).height();
    scanBox_ = QRect(left, actionsY - 10 - scanH, inner, scanH);
    // The bars follow the tags; the tags get what room the bars leave, and a
    // tag that does not fit whole is left out (it is in the description).
    const int barH = metricBarHeight(font());
    const int barsH = 3 * (barH + 8);
    // Zero when the bars already need everything above the scan line. No tag is then placed and
    // the bars start right at y.
    const int room = std::max(0, scanBox_.top() - 8 - barsH - y);
    tagBoxes_.clear();
    int x = left;
    int rowTop = y;
    int used = 0;
    for (const QString& tag : server_.tags) {
        QSize chip = tagChipSize(tag, pillFont_);
        chip.setWidth(std::min(chip.width(), inner));
        // A chip wraps only when something already stands before it in its row, so one as wide as
        // the card does not leave an empty row above. With left 16, right 284 and chips 120 wide,
        // two fit at 16 and 142, and the third would start at 268 and so goes to the next row.
        if (x > left && x + chip.width() > right) {
            x = left;
            rowTop += chip.height() + 6;
        }
        // Stops at the first tag that does not fit, so the tags shown are an unbroken run from the
        // start of the list.
        if (rowTop + chip.height() - y > room)
            break;
        tagBoxes_.push_back({tag, QRect(QPoint(x, rowTop), chip)});
        used = rowTop + chip.height() - y;
        x += chip.width() + 6;
    }
    // The 10 pixels below the tags are not counted in room. They come out of the 8 kept above the
    // scan line and the 8 after the last bar, so with room filled completely the last bar still
    // ends 6 pixels above the scan line.
    if (used > 0)
        y += used + 10;
    barsTop_ = y;
}

void ServerCard::paintEvent(QPaintEvent* event) {
    // The frame is drawn first so that the content lies on top of it. Its painter is finished when
    // the call returns, which matters because a widget can have just one active painter at a time.
    ServerTileFrame::paintEvent(event);
    const AppPalette c = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(serverStatusColor(this, server_.status));
    painter.drawEllipse(QRectF(dotBox_).adjusted(0.5, 0.5, -0.5, -0.5));

    painter.setFont(nameFont_);
    painter.setPen(c.textPrimary);
    painter.drawText(nameBox_, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(nameFont_).elidedText(server_.name, Qt::ElideRight, nameBox_.width()));
    paintEnvironmentPill(painter, pillBox_, server_.environment, pillFont_, this);

    painter.setFont(smallFont_);
    painter.setPen(c.textTertiary);
    painter.drawText(hostBox_, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(smallFont_).elidedText(hostLineText(), Qt::ElideRight, hostBox_.width()));
    for (const auto& [tag, box] : tagBoxes_)
        paintTagChip(painter, box, tag, pillFont_, this);

    // Height and the 8 pixel step have to match barsH in resizeEvent, or the bars would run into
    // the scan line.
    const int barH = metricBarHeight(font());
    const int inner = width() - 2 * kCardPadding;
    const std::tuple<const char16_t*, int, QString> bars[] = {
        {u"CPU", server_.cpuPercent, QString()},
        {u"内存", server_.memoryPercent, server_.memoryCapacity},
        {u"磁盘", server_.diskPercent, server_.diskCapacity}};
    int y = barsTop_;
    for (const auto& [label, percent, detail] : bars) {
        paintMetricBar(painter, QRect(kCardPadding, y, inner, barH), QString::fromUtf16(label), percent, detail,
                       font(), this);
        y += barH + 8;
    }

    painter.setFont(smallFont_);
    painter.setPen(c.textMuted);
    painter.drawText(scanBox_, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(smallFont_).elidedText(scanText(), Qt::ElideRight, scanBox_.width()));
}

// ---- ServerListRow ------------------------------------------------------------------------

ServerListRow::ServerListRow(const ServerView& server, bool selected, bool refreshing,
                             const ServerTileActions& actions, QWidget* parent)
    : ServerTileFrame(server, selected, actions, parent) {
    setObjectName(QStringLiteral("server-list-row"));
    setMinimumHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(12);
    row->addWidget(new ServerStatusDot(server.status, 10, this));

    auto* identity = identity_ = new QWidget(this);
    // The starting width. fitToWidth narrows it when even the short form of the row is too wide.
    identity->setFixedWidth(230);
    auto* identityColumn = new QVBoxLayout(identity);
    identityColumn->setContentsMargins(0, 0, 0, 0);
    identityColumn->setSpacing(2);
    identityColumn->addWidget(lineText(server.name, TextTone::Primary, identity, true));
    identityColumn->addWidget(lineText(server.host + QLatin1Char(':') + QString::number(server.port),
                                       TextTone::Tertiary, identity, false, true));
    row->addWidget(identity);

    customer_ = lineText(AppStrings::translate(server.customerName) + QStringLiteral(" / ") +
                             AppStrings::translate(server.projectName),
                         TextTone::Secondary, this);
    customer_->setObjectName(QStringLiteral("server-row-customer"));
    customer_->setMinimumWidth(kCustomerMinWidth);
    // The one column with a stretch factor, so it takes the spare width while the others keep
    // their size.
    row->addWidget(customer_, 1);

    auto* bars = bars_ = new QWidget(this);
    bars->setFixedWidth(230);
    auto* barRow = new QHBoxLayout(bars);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(8);
    barRow->addWidget(new MiniMetricBar(QStringLiteral("CPU"), server.cpuPercent, bars));
    barRow->addWidget(new MiniMetricBar(QStringLiteral("内存"), server.memoryPercent, bars));
    barRow->addWidget(new MiniMetricBar(QStringLiteral("磁盘"), server.diskPercent, bars));
    row->addWidget(bars);

    auto* scan = new ElidedText(server.lastScanLabel, this);
    scan_ = scan;
    scan->setFont(smaller(scan->font()));
    setTextStyle(scan, TextTone::Muted);
    scan->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    scan->setFixedWidth(78);
    // ElidedText ignores its hint; fixed, the row keeps its 78.
    scan->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    scan->setToolTip(server.lastScanLabel);
    row->addWidget(scan);

    auto* actionsBox = actionsBox_ = new QWidget(this);
    actionsBox->setObjectName(QStringLiteral("server-row-actions"));
    auto* actionRow = new QHBoxLayout(actionsBox);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(6);
    for (ActionTextButton* button : serverActionButtons(server, refreshing, actions, actionsBox))
        actionRow->addWidget(button);
    row->addWidget(actionsBox);

    more_ = new QToolButton(this);
    more_->setObjectName(QStringLiteral("server-row-more"));
    more_->setText(QStringLiteral("…"));
    more_->setFixedSize(28, 28);
    more_->setCursor(Qt::PointingHandCursor);
    setTranslatedAccessibleName(more_, QStringLiteral("更多操作"));
    setTranslatedToolTip(more_, QStringLiteral("更多操作"));
    // Hidden until fitToWidth finds that the buttons do not fit.
    more_->hide();
    connect(more_, &QToolButton::clicked, this, &ServerListRow::showMoreMenu);
    row->addWidget(more_);
    if ((menu_ = promptMenu(server, this)))
        row->addWidget(menu_);
}

// Gives the width of the narrowest form: dot, name, customer, overflow button and the menu if
// there is one. The default would count the bars and buttons that happen to be visible, and a
// parent layout could then not make the row narrow enough for fitToWidth to hide them. With no
// menu it comes to 102 plus the two minimum column widths.
QSize ServerListRow::minimumSizeHint() const {
    const int gap = layout()->spacing();
    const QMargins margins = layout()->contentsMargins();
    return {margins.left() + margins.right() + 10 + gap + kIdentityMinWidth + gap + kCustomerMinWidth + gap +
                more_->width() + (menu_ ? gap + menu_->width() : 0),
            kHeight};
}

void ServerListRow::resizeEvent(QResizeEvent* event) {
    ServerTileFrame::resizeEvent(event);
    fitToWidth(width());
}

// Picks one of three forms by width: everything; bars and scan label with the buttons behind the
// overflow button; or neither, with the name column narrowed. All sums use fixed numbers and size
// hints, not current widths, so the choice does not depend on the form shown before.
void ServerListRow::fitToWidth(int width) {
    const int gap = layout()->spacing();
    const QMargins margins = layout()->contentsMargins();
    // Dot, name column and customer column are always there.
    const int base = margins.left() + margins.right() + 10 + gap + 230 + gap + kCustomerMinWidth +
                     (menu_ && menu_->isVisibleTo(this) ? gap + menu_->width() : 0);
    // Gap, bars, gap and scan label: 12 + 230 + 12 + 78 = 332. These numbers repeat the fixed
    // widths set in the constructor and have to change with them.
    const int metrics = gap + 230 + gap + 78;
    const bool actionsFit = base + metrics + gap + actionsBox_->sizeHint().width() <= width;
    // Without a menu, base is 292 + kCustomerMinWidth, so the bars stay in the short form from a
    // width of 664 + kCustomerMinWidth upwards.
    const bool metricsFit = base + metrics + gap + more_->width() <= width;
    actionsBox_->setVisible(actionsFit);
    more_->setVisible(!actionsFit);
    bars_->setVisible(actionsFit || metricsFit);
    scan_->setVisible(actionsFit || metricsFit);
    // Takes the 230 back out of base to see what is left for the name. With no menu that is width
    // - 102 - kCustomerMinWidth, so a row 302 pixels wider than kCustomerMinWidth gives the name
    // 200.
    const int identityRoom = width - (base - 230) - gap - more_->width();
    identity_->setFixedWidth(actionsFit || metricsFit ? 230 : std::clamp(identityRoom, kIdentityMinWidth, 230));
}

// Built from the buttons on each opening, so labels, enabled states and order follow them with no
// second list to maintain.
void ServerListRow::showMoreMenu() {
    QMenu menu(this);
    for (ActionTextButton* button : actionButtons()) {
        QAction* action = menu.addAction(AppStrings::translate(button->sourceLabel()));
        action->setEnabled(button->isEnabled());
        // Clicking the hidden button runs the same handler as a direct click. With the button as
        // receiver, the connection ends if the button is destroyed.
        connect(action, &QAction::triggered, button, &QAbstractButton::click);
    }
    menu.exec(more_->mapToGlobal(QPoint(0, more_->height())));
}

QList<ActionTextButton*> ServerListRow::actionButtons() const {
    // Looks the box up by the object name given in the constructor. The two strings have to match,
    // as the result is used without a null check.
    return findChild<QWidget*>(QStringLiteral("server-row-actions"))
        ->findChildren<ActionTextButton*>(Qt::FindDirectChildrenOnly);
}

// ---- ServerGroupPanel -----------------------------------------------------------------------

ServerGroupPanel::ServerGroupPanel(const ServerCustomerGroup& group, const std::optional<QString>& selectedServerId,
                                   const std::optional<QString>& refreshingServerId,
                                   const ServerTileActions& actions, QWidget* parent)
    : QWidget(parent), summary_(summary(group.servers)) {
    setObjectName(QStringLiteral("server-group-panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* customer = new QLabel(group.customer, this);
    customer->setTextFormat(Qt::PlainText);
    setTextStyle(customer, TextTone::Primary, true);
    header->addWidget(customer, 0);
    header->addWidget(translatedLine(summary_, TextTone::Tertiary, this, true), 1);
    column->addLayout(header);
    for (const ServerView* server : group.servers) {
        // An empty optional equals no id, so with nothing selected or refreshing both flags are
        // false for all rows.
        column->addWidget(new ServerListRow(*server, selectedServerId == server->id, refreshingServerId == server->id,
                                            actions, this));
    }
    followTheme(this, QStringLiteral("group"), [this] { update(); });
}

// Whatever is not healthy counts as needing attention, so the two numbers add up to the total.
// Five servers with three healthy give "5 台 · 正常 3 · 需关注 2".
QString ServerGroupPanel::summary(const QList<const ServerView*>& servers) {
    const auto healthy = std::count_if(servers.begin(), servers.end(),
                                       [](const ServerView* s) { return s->status == ServerStatus::healthy; });
    return QString::number(servers.size()) + QStringLiteral(" 台 · 正常 ") + QString::number(healthy) +
           QStringLiteral(" · 需关注 ") + QString::number(servers.size() - healthy);
}

void ServerGroupPanel::paintEvent(QPaintEvent*) {
    const AppPalette c = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(c.borderSubtle, 1.0));
    painter.setBrush(c.surfaceMuted);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// ---- ServerTileView -----------------------------------------------------------------------------

ServerTileView::ServerTileView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(40);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

// Replaces all tiles, even when the count is unchanged, as the factory may now give other content.
// The scroll position stays unless the mode changes or the new content is too short for it.
void ServerTileView::setTiles(int count, bool grid, Factory factory) {
    const bool modeChanged = grid != grid_;
    count_ = count;
    grid_ = grid;
    factory_ = std::move(factory);
    // The fields are set before this because moving the scroll bar can run layoutTiles at once,
    // through scrollContentsBy, and that reads all three.
    if (modeChanged)
        verticalScrollBar()->setValue(0);
    rebuildTiles();
}

// Deletes tiles without emitting tileDropped. The workspace therefore keeps its list of shown
// hosts, and a refresh does not mask a host the user has just revealed.
void ServerTileView::rebuildTiles() {
    for (auto& [index, tile] : tiles_)
        delete tile;
    tiles_.clear();
    layoutTiles();
}

QWidget* ServerTileView::tileAt(int index) const {
    const auto found = tiles_.find(index);
    return found == tiles_.end() ? nullptr : found->second;
}

// Gives the place within the whole content. layoutTiles subtracts the scroll position. In a grid
// of 3 columns, index 7 lands in row 2, column 1, both counted from 0.
QRect ServerTileView::tileRect(int index) const {
    const int width = viewport()->width();
    if (grid_) {
        const int cols = ServerGridGeometry::columns(width);
        const int tile = ServerGridGeometry::tileWidth(width);
        const int row = index / cols;
        const int col = index % cols;
        return {ServerGridGeometry::kPadding + col * (tile + ServerGridGeometry::kGap),
                row * (ServerGridGeometry::kTileHeight + ServerGridGeometry::kGap), tile,
                ServerGridGeometry::kTileHeight};
    }
    // layoutTiles uses the same step of kHeight + 10 to find the visible rows, so the two have to
    // change together.
    constexpr int gap = 10;
    return {ServerGridGeometry::kPadding, index * (ServerListRow::kHeight + gap),
            std::max(0, width - 2 * ServerGridGeometry::kPadding), ServerListRow::kHeight};
}

int ServerTileView::contentHeight() const {
    if (count_ == 0)
        return 0;
    // QRect::bottom() is the last pixel inside, one less than top plus height, hence the 1.
    return tileRect(count_ - 1).bottom() + 1 + ServerGridGeometry::kPadding;
}

void ServerTileView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    layoutTiles();
}

// The distances are not needed, since layoutTiles places each tile from the scroll bar's value.
void ServerTileView::scrollContentsBy(int, int) { layoutTiles(); }

bool ServerTileView::viewportEvent(QEvent* event) {
    // The tiles paint themselves; the page's ground shows between them.
    if (event->type() == QEvent::Paint)
        return true;
    return QAbstractScrollArea::viewportEvent(event);
}

// Brings the widgets in line with the view: sets the scroll range, drops tiles outside it, makes
// missing ones and moves the rest. Running it again with nothing changed creates and deletes
// nothing, so resize, scroll and setTiles can all call it.
void ServerTileView::layoutTiles() {
    const int viewHeight = viewport()->height();
    verticalScrollBar()->setPageStep(viewHeight);
    verticalScrollBar()->setRange(0, std::max(0, contentHeight() - viewHeight));
    // Read after setRange, which may pull the value back when the content got shorter. That can
    // also run this method again from inside setRange, so the range has to be set before the loops
    // below walk tiles_.
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewHeight;
    // The rows that meet the view.
    int first = 0;
    // With last below first, the loops below drop all tiles and make none. This covers an empty
    // list and a view that has no width yet.
    int last = -1;
    if (count_ > 0 && viewport()->width() > 0) {
        const int perRow = grid_ ? ServerGridGeometry::columns(viewport()->width()) : 1;
        const int pitch = grid_ ? ServerGridGeometry::kTileHeight + ServerGridGeometry::kGap : ServerListRow::kHeight + 10;
        const int firstRow = std::max(0, top / pitch);
        // bottom - 1 is the last visible pixel, so a row that starts just below the view is not
        // made. With a pitch of 100 and a view from 250 to 650, rows 2 to 6 are needed. At 3 per
        // row that means indexes 6 to 20, or fewer if the list ends sooner.
        const int lastRow = std::max(firstRow, (bottom - 1) / pitch);
        first = firstRow * perRow;
        last = std::min(count_ - 1, (lastRow + 1) * perRow - 1);
    }
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        if (it->first < first || it->first > last) {
            // The index is kept because the entry is erased before the signal goes out. A receiver
            // then finds no tile at that index, and the loop already holds its next position.
            const int index = it->first;
            delete it->second;
            it = tiles_.erase(it);
            emit tileDropped(index);
        } else {
            ++it;
        }
    }
    for (int index = first; index <= last; ++index) {
        // Looking up a new index inserts a null pointer, which marks the tile as still to be made.
        // The reference stores the new widget straight into the map.
        QWidget*& tile = tiles_[index];
        if (!tile) {
            tile = factory_(index, viewport());
            // A child added to a parent that is already visible stays hidden until it is shown.
            tile->show();
        }
        tile->setGeometry(tileRect(index).translated(0, -top));
    }
}

// ---- ServerWorkspace -------------------------------------------------------------------------------

namespace {

QWidget* emptyPanel(const QString& icon, const QString& title, const QString& text, QPushButton* button,
                    QWidget* parent) {
    QWidget* panel = emptyStatePanel(icon, title, text, button, parent);
    // The shared box, a little narrower here.
    if (auto* box = panel->findChild<QFrame*>(QStringLiteral("empty-state")))
        box->setMaximumWidth(420);
    return panel;
}

}  // namespace

ServerWorkspace::ServerWorkspace(QWidget* parent)
    : QWidget(parent), stack_(new QStackedLayout(this)), loading_(new LoadingPanel(this)) {
    setObjectName(QStringLiteral("server-workspace"));
    empty_ = emptyPanel(QStringLiteral("server"), QStringLiteral("暂无服务器资产"),
                        QStringLiteral("点击右上角“新增服务器”写入第一台服务器。"), nullptr, this);
    empty_->setObjectName(QStringLiteral("empty-servers"));
    auto* clear = new PageButton(QStringLiteral("清空筛选"), PageButtonKind::Outlined);
    // The callback is read at the click, so setActions may be called after construction.
    connect(clear, &QPushButton::clicked, this, [this] {
        if (onClearFilters_)
            onClearFilters_();
    });
    emptyFiltered_ = emptyPanel(QStringLiteral("filter-off"), QStringLiteral("没有匹配的服务器"),
                                QStringLiteral("调整搜索词、客户、项目、环境或状态筛选后再查看。"), clear, this);
    emptyFiltered_->setObjectName(QStringLiteral("empty-filtered-servers"));
    tiles_ = new ServerTileView(this);
    // Drops come from scrolling or resizing, but also from a change of mode, when inputs_ may
    // already hold a shorter list than the old tiles. The index is therefore checked before use.
    connect(tiles_, &ServerTileView::tileDropped, this, [this](int index) {
        // A card scrolled away forgets its shown host, as a new card starts masked.
        if (index < inputs_.servers.size())
            shownIp_.erase(inputs_.servers[index]->id);
    });
    groups_ = new QScrollArea(this);
    groups_->setFrameShape(QFrame::NoFrame);
    groups_->setWidgetResizable(true);
    groups_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    groups_->viewport()->setAutoFillBackground(false);
    for (QWidget* panel : {static_cast<QWidget*>(loading_), empty_, emptyFiltered_, static_cast<QWidget*>(tiles_),
                           static_cast<QWidget*>(groups_)})
        stack_->addWidget(panel);
    stack_->setCurrentWidget(loading_);
}

// Buttons that already exist keep the actions they were bound to, so this should come before the
// setInputs call that builds them.
void ServerWorkspace::setActions(ServerTileActions actions, std::function<void()> onClearFilters) {
    actions_ = std::move(actions);
    onClearFilters_ = std::move(onClearFilters);
}

QWidget* ServerWorkspace::shownPanel() const { return stack_->currentWidget(); }

// Chooses the panel in order: loading first, then servers if there are any, then one of the empty
// states. inputs_ keeps the server pointers for tiles made on later scrolls, so the servers have
// to stay alive until the next inputs replace them.
void ServerWorkspace::setInputs(const Inputs& inputs) {
    // The first call goes through even if it equals the initial inputs_, because the panel shown
    // until then is just the constructor's choice.
    if (everSet_ && inputs == inputs_)
        return;
    // Compared before inputs_ is overwritten. Changing the view masks all hosts again.
    if (inputs.view != inputs_.view)
        shownIp_.clear();
    everSet_ = true;
    inputs_ = inputs;
    if (inputs_.loading) {
        stack_->setCurrentWidget(loading_);
        // A count of 0 removes the tiles, and the empty factory is then not called.
        tiles_->setTiles(0, true, {});
        return;
    }
    if (!inputs_.servers.isEmpty()) {
        if (inputs_.view == ServerOverviewView::groups) {
            tiles_->setTiles(0, true, {});
            rebuildGroups();
            stack_->setCurrentWidget(groups_);
        } else {
            tiles_->setTiles(int(inputs_.servers.size()), inputs_.view == ServerOverviewView::cards,
                             [this](int index, QWidget* parent) { return makeTile(index, parent); });
            stack_->setCurrentWidget(tiles_);
        }
        return;
    }
    tiles_->setTiles(0, true, {});
    // The filter message with its clear button appears only if there are servers to bring back.
    // With filters active but a total of 0, clearing them would show nothing, so the plain empty
    // panel is used.
    stack_->setCurrentWidget(inputs_.hasActiveFilters && inputs_.totalCount >= 1 ? emptyFiltered_ : empty_);
}

// Called by ServerTileView when an index comes into view, with its viewport as parent. The index
// refers to inputs_.servers, which is why setInputs stores the inputs before it sets the tiles.
QWidget* ServerWorkspace::makeTile(int index, QWidget* parent) {
    const ServerView& server = *inputs_.servers[index];
    const bool selected = inputs_.selectedServerId == server.id;
    const bool refreshing = inputs_.refreshingServerId == server.id;
    if (inputs_.view == ServerOverviewView::list)
        return new ServerListRow(server, selected, refreshing, actions_, parent);
    auto* card = new ServerCard(server, selected, refreshing, shownIp_.contains(server.id), actions_, parent);
    // Captures a copy of the id, not the server, as the signal may come long after this call.
    connect(card, &ServerCard::ipShownChanged, this, [this, id = server.id](bool shown) {
        if (shown)
            shownIp_.insert(id);
        else
            shownIp_.erase(id);
    });
    return card;
}

// Unlike the tile view, this builds a row for every server at once, and rebuilds them all whenever
// new inputs arrive.
void ServerWorkspace::rebuildGroups() {
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(ServerGridGeometry::kPadding, 0, ServerGridGeometry::kPadding,
                               ServerGridGeometry::kPadding);
    column->setSpacing(14);
    for (const ServerCustomerGroup& group : groupsByCustomer(inputs_.servers)) {
        column->addWidget(
            new ServerGroupPanel(group, inputs_.selectedServerId, inputs_.refreshingServerId, actions_, content));
    }
    // Takes up spare height, so a few groups stay at the top instead of being spread over the
    // page.
    column->addStretch(1);
    // setWidget deletes the old content.
    groups_->setWidget(content);
}
