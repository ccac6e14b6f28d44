/*
 * Lays out, paints and wires the audit page's list of record cards. One geometry function measures
 * a card from a record, a font and a width. The delegate uses that result both for the row height
 * and for painting, so text and boxes stay where they were measured. User input goes to
 * AuditPageState, whose changed signal leads back to render(), and render() compares old and new
 * values before it touches the dropdowns or the model. A single menu is shared by the rows and is
 * moved and refilled whenever the row it serves changes.
 */
#include "features/audit/audit_page.h"

#include "features/agent/cards/quick_prompt_menu.h"

#include <QBoxLayout>
#include <QCursor>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/audit/audit_widgets.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"
#include "ui/widgets/clamped_text.h"
#include "ui/widgets/list_page_scaffold.h"
#include "ui/widgets/page_buttons.h"
#include "ui/widgets/page_parts.h"

namespace {

// The order follows AuditFilterField, because the filter bar pairs label i with field i. Swapping
// two entries would caption a dropdown with another field's name.
const std::array<QString, kAuditFilterCount> kAllLabels{
    QStringLiteral("全部操作者"), QStringLiteral("全部客户"), QStringLiteral("全部项目"),
    QStringLiteral("全部操作"),   QStringLiteral("全部状态"), QStringLiteral("全部风险")};

}  // namespace

// ---- card -------------------------------------------------------------------------------

namespace {

constexpr int kPadX = 16;
constexpr int kPadTop = 12;
constexpr int kPadBottom = 14;
constexpr int kMenu = QuickPromptMenu::kButtonSize;
constexpr int kMenuGap = 6;
constexpr int kGap = 8;
constexpr int kDot = 17;
constexpr int kBoxPadX = 10;
constexpr int kBoxPadY = 7;

// Takes the family from monospaceFont() but the size from the base font, so the card scales with
// the list. The base must be sized in points, since pointSizeF() gives -1 for a font sized in
// pixels.
QFont boldMono(const QFont& base) {
    QFont font = monospaceFont();
    font.setPointSizeF(base.pointSizeF());
    font.setBold(true);
    return font;
}

QFont plainMono(const QFont& base) {
    QFont font = boldMono(base);
    font.setBold(false);
    return font;
}

QFont smallFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.9);
    return font;
}

// The first row: dot, operation, pills and the quick-prompt menu.
int rowHeightFor(const QFont& base) {
    // The tallest of the four parts sets the row, and the parts are then centred in it. The pill
    // is measured with a one-letter label because just its height is used here. geometryOf,
    // menuPosition and paint share this value, so a new part in the row has to be added here as
    // well.
    return std::max({kDot, kMenu, QFontMetrics(boldMono(base)).height(),
                     auditPillSize(QStringLiteral("X"), auditPillFont(base)).height()});
}

}  // namespace

namespace {

struct Meta {
    QString icon;
    QString text;
};

// The single source of the meta line's items and their order. geometryOf makes one rectangle per
// item and paint matches them by index, so both must call this for the same record.
QList<Meta> metasOf(const OperationLogView& log) {
    // Without a server the record acted on this computer, said in the display language.
    const bool local = log.serverName.isEmpty() && log.serverId.isEmpty();
    QList<Meta> out{{QStringLiteral("person"), auditActorLabel(log)},
                    {QStringLiteral("server"), local ? AppStrings::translate(log.targetLabel()) : log.targetLabel()},
                    {QStringLiteral("clock"), log.startedAt}};
    // Tests whether a duration is present, not whether it is above zero: a stored 0 still shows as
    // "0 ms". The exit code below works the same way, so a success reads "exit 0".
    if (log.durationMs)
        out.push_back({QStringLiteral("timer"), QString::number(*log.durationMs) + QStringLiteral(" ms")});
    if (log.exitCode)
        out.push_back({QStringLiteral("output"), QStringLiteral("exit ") + QString::number(*log.exitCode)});
    return out;
}

// Error output wins: stdout is used just when the stderr summary is empty, and the two are not
// combined.
QString outputText(const OperationLogView& log) {
    return log.stderrSummary.isEmpty() ? log.stdoutSummary : log.stderrSummary;
}

// The lines are already broken and clamped when the card is measured, so painting does not wrap
// the text again.
struct Box {
    QRect rect;
    QStringList lines;
};

// Where everything goes in a card of one width, from its top-left.
struct Geometry {
    // A rectangle that stays null means the record lacks that part. paint tests for this, so
    // geometryOf must leave the rectangle untouched when there is no text.
    int height = 0;
    QList<QRect> metaRects;
    QRect binding;
    Box command;
    QRect reason;
    Box output;
};

// Works down the card with y as the top of the next free block. Each block moves y past its own
// height plus one gap, so optional blocks can drop out without leaving a hole.
Geometry geometryOf(const OperationLogView& log, const QFont& base, int width) {
    Geometry g;
    // The floor of 40 keeps the text width positive while the view is very narrow: a width of 50
    // would leave 18, and 40 is used instead.
    const int inner = std::max(40, width - 2 * kPadX);
    int y = kPadTop;
    y += rowHeightFor(base) + kGap;

    const QFontMetrics metaMetrics(auditMetaFont(base));
    const int metaHeight = std::max(kAuditMetaIcon, metaMetrics.height());
    int x = 0;
    for (const Meta& meta : metasOf(log)) {
        const int w = kAuditMetaIcon + kAuditMetaGap + metaMetrics.horizontalAdvance(meta.text);
        // Wraps to a new line when the item would pass the right edge. The x > 0 test keeps an
        // item wider than the whole line from wrapping again and leaving an empty line. With inner
        // 300 and widths 120, 150 and 90, the second item starts at 134 and ends at 284, then the
        // third would start at 298 and so moves down.
        if (x > 0 && x + w > inner) {
            x = 0;
            y += metaHeight + 4;
        }
        g.metaRects.push_back(QRect(kPadX + x, y, w, metaHeight));
        x += w + 14;
    }
    // Closes the last meta line, which the loop leaves open. There are at least three items, so
    // there is always a line to close.
    y += metaHeight + kGap;

    if (!auditBindingText(log).isEmpty()) {
        g.binding = QRect(kPadX, y, inner, QFontMetrics(plainMono(base)).height());
        // QRect::bottom() is top + height - 1, so the extra 1 gives the first free pixel row. The
        // blocks below do the same.
        y = g.binding.bottom() + 1 + kGap;
    }
    const QFont mono = plainMono(base);
    // Shared by command and output: clamps the text to two lines and sizes the box from the lines
    // that result. With a line spacing of 18, two lines give 2 * 18 + 2 * 7 = 50 pixels.
    const auto box = [&](const QString& text, Box& out) {
        out.lines = clampTextLines(text, mono, inner - 2 * kBoxPadX, 2);
        out.rect = QRect(kPadX, y, inner, int(out.lines.size()) * QFontMetrics(mono).lineSpacing() + 2 * kBoxPadY);
        y = out.rect.bottom() + 1 + kGap;
    };
    if (const QString command = auditCommandText(log); !command.isEmpty())
        box(command, g.command);
    if (!log.reason.isEmpty()) {
        // The reason is not clamped. It is measured against a practically unlimited height, with
        // the font and wrap flag that paint uses, so the card grows to hold the full text.
        const QRect bound =
            QFontMetrics(smallFont(base)).boundingRect(QRect(0, 0, inner, 100000), Qt::TextWordWrap, log.reason);
        g.reason = QRect(kPadX, y, inner, bound.height());
        y = g.reason.bottom() + 1 + kGap;
    }
    if (const QString output = outputText(log); !output.isEmpty())
        box(output, g.output);
    // The last block has already added a gap that nothing follows, so it is taken off and the
    // bottom padding put in its place.
    g.height = y - kGap + kPadBottom;
    return g;
}

}  // namespace

QString auditCommandText(const OperationLogView& log) {
    return log.command.isEmpty() ? pathOperationText(log) : log.command;
}

QStringList auditMetaTexts(const OperationLogView& log) {
    QStringList texts;
    for (const Meta& meta : metasOf(log))
        texts.push_back(meta.text);
    return texts;
}

QString auditBindingText(const OperationLogView& log) {
    // Empty when both names are missing, which drops the line from the card. With just one
    // missing, a placeholder fills its side, so customer "A" without a project reads "A / " and
    // the translated placeholder.
    if (log.customerName.isEmpty() && log.projectName.isEmpty())
        return {};
    // Names are shown as stored; only the placeholders are translated.
    return (log.customerName.isEmpty() ? AppStrings::translate(QStringLiteral("未绑定客户")) : log.customerName) +
           QStringLiteral(" / ") +
           (log.projectName.isEmpty() ? AppStrings::translate(QStringLiteral("未绑定项目")) : log.projectName);
}

QString auditRecordName(const OperationLogView& log) {
    return auditOperationLabel(log.operationType) + QStringLiteral(" · ") + auditStatusLabel(log.status) +
           QStringLiteral(" · ") + auditRiskLabel(log.riskLevel);
}

QString auditRecordDescription(const OperationLogView& log) {
    QStringList parts = auditMetaTexts(log);
    // Empty parts are skipped so the joined text has no blank lines. The order is the card's order
    // from top to bottom, and outputText makes the same choice between stderr and stdout as the
    // painted box.
    for (const QString& part : {auditBindingText(log), auditCommandText(log), log.reason, outputText(log)}) {
        if (!part.isEmpty())
            parts.push_back(part);
    }
    return parts.join(QLatin1Char('\n'));
}

// ---- list -------------------------------------------------------------------------------

AuditLogModel::AuditLogModel(QObject* parent)
    : CardListModel(&auditRecordName, &auditRecordDescription, parent) {}

// Binds the shared cache to geometryOf. It is defined here because Geometry is local to this file,
// which is also why the destructor is defaulted below, where Cache is complete.
struct AuditRowDelegate::Cache : CardGeometryCache<OperationLogView, Geometry> {
    Cache() : CardGeometryCache(&geometryOf) {}
};

AuditRowDelegate::AuditRowDelegate(QObject* parent) : CardDelegate(parent), cache_(std::make_unique<Cache>()) {}

AuditRowDelegate::~AuditRowDelegate() = default;

void AuditRowDelegate::clearCache() { cache_->clear(); }

QPoint AuditRowDelegate::menuPosition(const QRect& row, const QFont& font) {
    const QRect card = cardRect(row);
    // right() is the last pixel inside the card, hence the + 1. paint keeps the same strip free
    // with kPadX and kMenu, so a change here needs the matching change there, or the menu covers
    // the pills.
    return {card.right() + 1 - kPadX - kMenu, card.top() + kPadTop + (rowHeightFor(font) - kMenu) / 2};
}

QSize AuditRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The cast is unchecked: the view must use an AuditLogModel directly, since a proxy model in
    // between would make it invalid.
    const auto* model = static_cast<const AuditLogModel*>(index.model());
    return rowSize(option, cache_->of(model->logAt(index.row()), option.font, cardWidth(option)).height);
}

void AuditRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const OperationLogView& log = static_cast<const AuditLogModel*>(index.model())->logAt(index.row());
    const QWidget* widget = option.widget;
    const AppPalette c = AppPalette::of(widget);
    QPainter& painter = *p;
    const QRect card = beginCard(painter, option);
    // Looked up with the width of the painted card, while sizeHint asks with cardWidth(option).
    // The two must agree, or the content is laid out for another height than the row has.
    const Geometry& g = cache_->of(log, option.font, card.width());
    const QFont base = option.font;
    const int width = card.width();

    // Row: dot with its glow, operation, status and risk pills.
    const QFont pillFont = auditPillFont(base);
    const int rowHeight = rowHeightFor(base);
    const QColor dot = auditStatusColor(log.status, widget);
    const QPointF centre(kPadX + kDot / 2.0, kPadTop + rowHeight / 2.0);
    QRadialGradient glow(centre, kDot / 2.0);
    QColor soft = dot;
    soft.setAlphaF(0.35);
    // The glow fades from 0.45 of its radius, about 3.8 pixels, to nothing at 8.5. The solid dot
    // has a radius of 4.5 and is drawn afterwards, so it hides the point where the fade starts.
    glow.setColorAt(0.45, soft);
    soft.setAlphaF(0.0);
    glow.setColorAt(1.0, soft);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(centre, kDot / 2.0, kDot / 2.0);
    painter.setBrush(dot);
    painter.drawEllipse(centre, 4.5, 4.5);
    // The quick-prompt menu sits at the row's right end.
    int right = width - kPadX - kMenu - kMenuGap;
    // Pills are placed from right to left, so risk ends up outermost with status to its left. Risk
    // 50 and status 60 wide take right - 50 to right, then right - 116 to right - 56.
    for (const auto& [label, colour] :
         {std::pair{auditRiskLabel(log.riskLevel), auditRiskColor(log.riskLevel, widget)},
          std::pair{auditStatusLabel(log.status), auditStatusColor(log.status, widget)}}) {
        const QSize size = auditPillSize(label, pillFont);
        const QRect pill(right - size.width(), kPadTop + (rowHeight - size.height()) / 2, size.width(), size.height());
        paintAuditPill(painter, pill, label, colour, pillFont);
        right = pill.left() - 6;
    }
    const QFont opFont = boldMono(base);
    painter.setFont(opFont);
    painter.setPen(c.textPrimary);
    // The operation gets what the pills leave over. If right has come down to 400, the text runs
    // from 41 for 351 pixels; on a narrow card the width stops at 0 instead of turning negative.
    const QRect opRect(kPadX + kDot + 8, kPadTop, std::max(0, right - 8 - (kPadX + kDot + 8)), rowHeight);
    painter.drawText(opRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(opFont).elidedText(auditOperationLabel(log.operationType), Qt::ElideRight,
                                                     opRect.width()));

    // Meta line.
    painter.setFont(auditMetaFont(base));
    const QList<Meta> items = metasOf(log);
    // The icons are requested for the screen's pixel ratio so they stay sharp on scaled displays;
    // without a widget 1.0 is assumed.
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    for (int i = 0; i < items.size() && i < g.metaRects.size(); ++i) {
        const QRect r = g.metaRects[i];
        painter.drawPixmap(QPoint(r.left(), r.top() + (r.height() - kAuditMetaIcon) / 2),
                           tintedIcon(items[i].icon, c.textTertiary, kAuditMetaIcon, ratio));
        painter.setPen(c.textTertiary);
        painter.drawText(r.adjusted(kAuditMetaIcon + kAuditMetaGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         items[i].text);
    }

    const QFont mono = plainMono(base);
    if (!g.binding.isNull()) {
        painter.setFont(mono);
        painter.setPen(c.textSecondary);
        painter.drawText(g.binding, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetrics(mono).elidedText(auditBindingText(log), Qt::ElideRight, g.binding.width()));
    }
    // Skips a part the record lacks, so the calls below need no test of their own. The half-pixel
    // inset centres the one-pixel border on pixels and keeps it inside the measured rectangle.
    const auto drawBox = [&](const Box& box, const QColor& ink) {
        if (box.rect.isNull())
            return;
        painter.setPen(QPen(c.borderSubtle, 1.0));
        painter.setBrush(c.surfaceMuted);
        painter.drawRoundedRect(QRectF(box.rect).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.setFont(mono);
        painter.setPen(ink);
        const int line = QFontMetrics(mono).lineSpacing();
        for (int i = 0; i < box.lines.size(); ++i)
            painter.drawText(QRect(box.rect.left() + kBoxPadX, box.rect.top() + kBoxPadY + i * line,
                                   box.rect.width() - 2 * kBoxPadX, line),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, box.lines[i]);
    };
    drawBox(g.command, c.textPrimary);
    if (!g.reason.isNull()) {
        painter.setFont(smallFont(base));
        painter.setPen(c.textTertiary);
        painter.drawText(g.reason, Qt::TextWordWrap, log.reason);
    }
    drawBox(g.output, c.textMuted);
    // Matches the painter state opened by beginCard, as paint makes no save of its own. A return
    // added above this line would have to restore as well.
    painter.restore();
}

// ---- filter bar -------------------------------------------------------------------------

namespace {

// A function, because the base class needs the finished setup before the body of the
// AuditFilterBar constructor runs.
SearchFilterBar::Setup auditBarSetup() {
    SearchFilterBar::Setup setup;
    setup.name = QStringLiteral("audit-filter-bar");
    setup.hint = QStringLiteral("搜索服务器、操作者、命令、路径、输出或原因");
    setup.fieldName = QStringLiteral("audit-search-field");
    setup.clearSearch = QStringLiteral("清空审计搜索");
    setup.clearFilters = QStringLiteral("清空审计筛选");
    setup.unit = QStringLiteral("条");
    setup.rowWidth = 1280;
    setup.fieldMinWidth = 300;
    return setup;
}

}  // namespace

AuditFilterBar::AuditFilterBar(QWidget* parent) : SearchFilterBar(auditBarSetup(), parent) {
    for (int i = 0; i < kAuditFilterCount; ++i) {
        // Starts without choices; AuditPage::render() fills them from the state. The index i
        // serves as label, array slot and AuditFilterField at once, and the handler captures it by
        // value so each dropdown reports its own field.
        auto* dropdown = new DarkFilterDropdown(kAllLabels[i], {}, {}, false, 220);
        dropdown->setObjectName(QStringLiteral("audit-filter-%1").arg(i));
        dropdowns_[i] = dropdown;
        addControl(dropdown);
        connect(dropdown, &DarkFilterDropdown::valueChosen, this,
                [this, i](const QString& value) { emit filterChosen(AuditFilterField(i), value); });
    }
}

// ---- page ---------------------------------------------------------------------------------

AuditPage::AuditPage(PageContextBus* bus, QWidget* parent, const QString& initialQuery)
    : QWidget(parent),
      publisher_(PublishingPage::audit(), bus),
      state_(new AuditPageState(this)),
      initialQuery_(initialQuery) {
    // The core starts first and answers while the page is built.
    state_->reload();
    ListPageScaffold::Setup setup;
    setup.title = QStringLiteral("操作审计");
    setup.monoSubtitle = true;
    setup.actionAlignment = Qt::AlignTop;
    setup.dividerColour = &borderSubtleOf;
    setup.empty = {QStringLiteral("receipt"), QStringLiteral("暂无审计日志"),
                   QStringLiteral("后续 SSH、SFTP、服务操作都会写入这里，CLI 也可通过 audit record 写入记录。")};
    setup.emptyFiltered = {QStringLiteral("filter-off"), QStringLiteral("没有匹配的审计记录"),
                           QStringLiteral("调整搜索词、操作类型、状态或风险等级后再查看。")};
    scaffold_ = new ListPageScaffold(setup, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold_);
    refresh_ = new IconButton(QStringLiteral("refresh"), QStringLiteral("刷新审计日志"), this, true);
    scaffold_->setRefreshButton(refresh_);
    filterBar_ = new AuditFilterBar(this);
    scaffold_->addBar(filterBar_);

    list_ = new AuditLogList(this);
    model_ = new AuditLogModel(list_);
    list_->setModel(model_);
    delegate_ = new AuditRowDelegate(list_);
    list_->setItemDelegate(delegate_);
    // The hover region is the viewport: the menu follows the row under the pointer.
    menu_ = new QuickPromptMenu(quickPromptsFor(QStringLiteral("audit")), {}, prefillAgentInput, list_->viewport());
    // The delegate is told of a row button just when the menu has one, with its real width.
    if (menu_->button())
        delegate_->setRowButton(QStringLiteral("Agent 快捷操作"), menu_->button()->width());
    scaffold_->setList(list_);

    connect(scaffold_, &ListPageScaffold::refreshRequested, this, &AuditPage::reload);
    connect(filterBar_, &AuditFilterBar::searchChanged, state_, &AuditPageState::setSearch);
    connect(filterBar_, &AuditFilterBar::filterChosen, state_, &AuditPageState::setFilter);
    connect(filterBar_, &AuditFilterBar::clearRequested, this, &AuditPage::clearFilters);
    connect(scaffold_, &ListPageScaffold::clearFiltersRequested, this, &AuditPage::clearFilters);
    connect(list_, &QAbstractItemView::entered, this, [this](const QModelIndex& index) {
        menuRow_ = index.row();
        placeMenu();
    });
    connect(list_, &AuditLogList::rowsMoved, this, &AuditPage::placeMenu);
    // The row is set and the menu placed before it opens, so it opens over the pressed row and
    // with that record's values, even if the pointer last entered another row.
    connect(delegate_, &CardDelegate::rowButtonPressed, this, [this](int row) {
        menuRow_ = row;
        placeMenu();
        menu_->open();
    });
    connect(state_, &AuditPageState::changed, this, &AuditPage::render);
    connect(state_, &AuditPageState::snapshotApplied, this, &AuditPage::snapshotApplied);

    publisher_.pushPageDefault();
    // Set after the connections so the search can travel from the field to the state. An empty
    // query changes nothing in the field, so the render() below is needed for the first display.
    filterBar_->field()->setText(initialQuery_);
    render();
}

AuditPage::~AuditPage() { publisher_.clearPageContext(); }

void AuditPage::setInitialQuery(const QString& query) {
    // Compares with the last query handed in, not with the field. If the page was opened with
    // "ssh" and the user typed "ssh web", passing "ssh" again leaves the typed text alone.
    if (query == initialQuery_)
        return;
    initialQuery_ = query;
    filterBar_->field()->setText(query);
}

QString AuditPage::headerSource() const { return scaffold_->subtitleSource(); }

DarkInfoBanner* AuditPage::banner() const { return scaffold_->banner(); }

QWidget* AuditPage::shownBody() const { return scaffold_->shownBody(); }

QWidget* AuditPage::loadingPanel() const { return scaffold_->loadingPanel(); }

QWidget* AuditPage::emptyPanel() const { return scaffold_->emptyPanel(); }

QWidget* AuditPage::emptyFilteredPanel() const { return scaffold_->emptyFilteredPanel(); }

QList<OperationLogView> AuditPage::shownLogs() const {
    QList<OperationLogView> shown;
    // The model can hold rows while the loading or an empty panel is in front, so the visible body
    // decides.
    if (scaffold_->shownBody() != list_)
        return shown;
    for (int row = 0; row < model_->rowCount(); ++row)
        shown.push_back(model_->logAt(row));
    return shown;
}

void AuditPage::reload() { state_->reload(); }

void AuditPage::clearFilters() {
    // The field is emptied here because render() writes the dropdown values back but not the
    // search text. Clearing the state alone would leave the old words in the field.
    filterBar_->clearSearch();
    state_->clearFilters();
}

void AuditPage::placeMenu() {
    // With no rows, menuRow_ is 0 and so is the count; the values are emptied and no record is
    // read. The test also covers a row number left over from a longer list.
    if (menuRow_ >= model_->rowCount()) {
        menu_->setValues({});
        return;
    }
    const OperationLogView& log = model_->logAt(menuRow_);
    menu_->setValues({{QStringLiteral("trace_id"), log.taskId},
                      {QStringLiteral("operator"), log.actorId},
                      {QStringLiteral("server_id"), log.serverId},
                      {QStringLiteral("command"), log.command}});
    // visualRect() is in viewport coordinates and the viewport is the menu's parent, so the
    // position needs no mapping.
    menu_->move(AuditRowDelegate::menuPosition(list_->visualRect(model_->index(menuRow_)), list_->font()));
}

void AuditPage::render() {
    for (int i = 0; i < kAuditFilterCount; ++i) {
        DarkFilterDropdown* dropdown = filterBar_->dropdown(AuditFilterField(i));
        // A choice rarely changes the lists; rebuilding a box costs more
        // than comparing them.
        const QStringList& options = state_->options(AuditFilterField(i));
        // Choices are set before the value below, because auditOptions keeps the chosen value
        // among them and the dropdown should know it before it is selected.
        if (options != options_[i]) {
            options_[i] = options;
            dropdown->setOptions(options_[i]);
        }
        const QString& chosen = state_->filters().values[i];
        if (dropdown->value() != chosen)
            dropdown->setValue(chosen);
    }
    // A change of the loading flag or the header alone leaves the model untouched. Before the
    // first answer both sides are empty with a count of 0, so this block is skipped.
    if (shownRows_ != state_->rows() || shownSnapshot_ != state_->snapshotCount()) {
        // Cached geometry belongs to the old records, so it goes before the model gets new ones.
        // Filtering within one snapshot keeps it.
        if (shownSnapshot_ != state_->snapshotCount())
            delegate_->clearCache();
        shownRows_ = state_->rows();
        shownSnapshot_ = state_->snapshotCount();
        model_->setRows(&state_->logs(), shownRows_);
        // New rows can slide under a pointer that has not moved, so the row is looked up from the
        // cursor instead of waiting for entered. With no row there, the menu falls back to the
        // first.
        const QModelIndex under = list_->indexAt(list_->viewport()->mapFromGlobal(QCursor::pos()));
        menuRow_ = under.isValid() ? under.row() : 0;
        placeMenu();
    }

    scaffold_->setSubtitle(state_->headerText());
    filterBar_->setCounts(state_->shownCount(), state_->totalCount(), state_->filters().active());
    scaffold_->setMessage(state_->message());
    scaffold_->showBody(state_->loading(), state_->totalCount(), state_->shownCount());
}
