#include "features/audit/audit_page.h"

#include "features/agent/cards/quick_prompt_menu.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/audit/audit_widgets.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"
#include "ui/widgets/clamped_text.h"
#include "ui/widgets/page_buttons.h"
#include "ui/widgets/page_parts.h"

namespace {

const std::array<QString, kAuditFilterCount> kAllLabels{
    QStringLiteral("全部操作者"), QStringLiteral("全部客户"), QStringLiteral("全部项目"),
    QStringLiteral("全部操作"),   QStringLiteral("全部状态"), QStringLiteral("全部风险")};

}  // namespace

// ---- rules ------------------------------------------------------------------------

bool AuditFilters::active() const {
    return !search.trimmed().isEmpty() ||
           std::ranges::any_of(values, [](const QString& value) { return !value.isEmpty(); });
}

const QString& auditFilterValue(const OperationLogView& log, AuditFilterField field) {
    switch (field) {
    case AuditFilterField::Actor:
        return log.actorType;
    case AuditFilterField::Customer:
        return log.customerName;
    case AuditFilterField::Project:
        return log.projectName;
    case AuditFilterField::Operation:
        return log.operationType;
    case AuditFilterField::Status:
        return log.status;
    case AuditFilterField::Risk:
        return log.riskLevel;
    }
    return log.actorType;
}

QString auditSearchText(const OperationLogView& log) {
    return QStringList{log.id,
                       log.actorType,
                       log.actorId,
                       log.agentName,
                       log.actorLabel(),
                       log.taskId,
                       log.serverId,
                       log.serverName,
                       log.targetLabel(),
                       log.customerName,
                       log.projectName,
                       log.operationType,
                       log.command,
                       log.sourcePath,
                       log.targetPath,
                       log.exitCode ? QString::number(*log.exitCode) : QString(),
                       log.stdoutSummary,
                       log.stderrSummary,
                       log.status,
                       log.riskLevel,
                       log.reason,
                       log.startedAt,
                       log.finishedAt}
        .join(QLatin1Char(' '))
        .toLower();
}

namespace {

bool passesDropdowns(const OperationLogView& log, const AuditFilters& filters) {
    for (int i = 0; i < kAuditFilterCount; ++i) {
        const QString& wanted = filters.values[i];
        if (!wanted.isEmpty() && auditFilterValue(log, AuditFilterField(i)) != wanted)
            return false;
    }
    return true;
}

}  // namespace

bool matchesAuditFilters(const OperationLogView& log, const AuditFilters& filters) {
    if (!passesDropdowns(log, filters))
        return false;
    const QString query = filters.search.trimmed().toLower();
    return query.isEmpty() || auditSearchText(log).contains(query);
}

QStringList auditOptions(const QList<OperationLogView>& logs, AuditFilterField field, const QString& selected) {
    QStringList options;
    for (const OperationLogView& log : logs) {
        const QString value = auditFilterValue(log, field).trimmed();
        if (!value.isEmpty())
            options.push_back(value);
    }
    if (!selected.isEmpty())
        options.push_back(selected);
    options.sort();
    options.erase(std::unique(options.begin(), options.end()), options.end());
    return options;
}

// ---- card -------------------------------------------------------------------------------

namespace {

constexpr int kPadX = 16;
constexpr int kPadTop = 12;
constexpr int kPadBottom = 14;
constexpr int kMenu = 20;
constexpr int kMenuGap = 6;
constexpr int kGap = 8;
constexpr int kDot = 17;
constexpr int kBoxPadX = 10;
constexpr int kBoxPadY = 7;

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
    return std::max({kDot, kMenu, QFontMetrics(boldMono(base)).height(),
                     auditPillSize(QStringLiteral("X"), auditPillFont(base)).height()});
}

}  // namespace

AuditLogCard::AuditLogCard(const OperationLogView& log, QWidget* parent)
    : QWidget(parent), log_(log), searchText_(auditSearchText(log)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    menu_ = new QuickPromptMenu(quickPromptsFor(QStringLiteral("audit")),
                                {{QStringLiteral("trace_id"), log.taskId},
                                 {QStringLiteral("operator"), log.actorId},
                                 {QStringLiteral("server_id"), log.serverId},
                                 {QStringLiteral("command"), log.command}},
                                prefillAgentInput, this);
    relabel();
    followTheme(this, QStringLiteral("card"), [this] { update(); });
}

QString AuditLogCard::commandText() const { return log_.command.isEmpty() ? pathOperationText(log_) : log_.command; }
QString AuditLogCard::operationLabel() const { return auditOperationLabel(log_.operationType); }
QString AuditLogCard::statusLabel() const { return auditStatusLabel(log_.status); }
QString AuditLogCard::riskLabel() const { return auditRiskLabel(log_.riskLevel); }

QString AuditLogCard::bindingText() const {
    if (log_.customerName.isEmpty() && log_.projectName.isEmpty())
        return {};
    // Names are shown as stored; only the placeholders are translated.
    return (log_.customerName.isEmpty() ? AppStrings::translate(QStringLiteral("未绑定客户")) : log_.customerName) +
           QStringLiteral(" / ") +
           (log_.projectName.isEmpty() ? AppStrings::translate(QStringLiteral("未绑定项目")) : log_.projectName);
}

QList<AuditLogCard::Meta> AuditLogCard::metas() const {
    QList<Meta> out{{QStringLiteral("person"), auditActorLabel(log_)},
                    {QStringLiteral("server"), log_.targetLabel()},
                    {QStringLiteral("clock"), log_.startedAt}};
    if (log_.durationMs)
        out.push_back({QStringLiteral("timer"), QString::number(*log_.durationMs) + QStringLiteral(" ms")});
    if (log_.exitCode)
        out.push_back({QStringLiteral("output"), QStringLiteral("exit ") + QString::number(*log_.exitCode)});
    return out;
}

QStringList AuditLogCard::metaTexts() const {
    QStringList texts;
    for (const Meta& meta : metas())
        texts.push_back(meta.text);
    return texts;
}

// Painted texts reach assistive tools through the card's name and description.
void AuditLogCard::relabel() {
    geometries_.clear();
    setAccessibleName(operationLabel() + QStringLiteral(" · ") + statusLabel() + QStringLiteral(" · ") + riskLabel());
    QStringList parts = metaTexts();
    for (const QString& part : {bindingText(), commandText(), log_.reason,
                                log_.stderrSummary.isEmpty() ? log_.stdoutSummary : log_.stderrSummary}) {
        if (!part.isEmpty())
            parts.push_back(part);
    }
    setAccessibleDescription(parts.join(QLatin1Char('\n')));
    updateGeometry();
    update();
}

void AuditLogCard::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange)
        relabel();
    QWidget::changeEvent(event);
}

const AuditLogCard::Geometry& AuditLogCard::geometryFor(int width) const {
    for (const Geometry& known : geometries_) {
        if (known.width == width)
            return known;
    }
    Geometry g;
    g.width = width;
    const int inner = std::max(40, width - 2 * kPadX);
    const QFont base = font();
    int y = kPadTop;
    y += rowHeightFor(base) + kGap;

    const QFontMetrics metaMetrics(auditMetaFont(base));
    const int metaHeight = std::max(kAuditMetaIcon, metaMetrics.height());
    int x = 0;
    for (const Meta& meta : metas()) {
        const int w = kAuditMetaIcon + kAuditMetaGap + metaMetrics.horizontalAdvance(meta.text);
        if (x > 0 && x + w > inner) {
            x = 0;
            y += metaHeight + 4;
        }
        g.metaRects.push_back(QRect(kPadX + x, y, w, metaHeight));
        x += w + 14;
    }
    y += metaHeight + kGap;

    if (!bindingText().isEmpty()) {
        g.binding = QRect(kPadX, y, inner, QFontMetrics(plainMono(base)).height());
        y = g.binding.bottom() + 1 + kGap;
    }
    const QFont mono = plainMono(base);
    const auto box = [&](const QString& text, Box& out) {
        out.lines = clampTextLines(text, mono, inner - 2 * kBoxPadX, 2);
        out.rect = QRect(kPadX, y, inner, int(out.lines.size()) * QFontMetrics(mono).lineSpacing() + 2 * kBoxPadY);
        y = out.rect.bottom() + 1 + kGap;
    };
    if (const QString command = commandText(); !command.isEmpty())
        box(command, g.command);
    if (!log_.reason.isEmpty()) {
        const QRect bound = QFontMetrics(smallFont(base)).boundingRect(QRect(0, 0, inner, 100000),
                                                                        Qt::TextWordWrap, log_.reason);
        g.reason = QRect(kPadX, y, inner, bound.height());
        y = g.reason.bottom() + 1 + kGap;
    }
    const QString output = log_.stderrSummary.isEmpty() ? log_.stdoutSummary : log_.stderrSummary;
    if (!output.isEmpty())
        box(output, g.output);
    g.height = y - kGap + kPadBottom;
    if (geometries_.size() >= 4)
        geometries_.removeFirst();
    geometries_.push_back(std::move(g));
    return geometries_.back();
}

int AuditLogCard::heightForWidth(int width) const { return geometryFor(width).height; }

void AuditLogCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    menu_->move(width() - kPadX - kMenu, kPadTop + (rowHeightFor(font()) - kMenu) / 2);
}

// The height comes from heightForWidth; before the card has a width the
// hint lays nothing out, so layouts do not measure it at a width it never gets.
QSize AuditLogCard::sizeHint() const { return {400, width() > 0 ? geometryFor(width()).height : 120}; }

QSize AuditLogCard::minimumSizeHint() const { return {200, 0}; }

void AuditLogCard::paintEvent(QPaintEvent*) {
    const AppPalette c = AppPalette::of(this);
    const Geometry& g = geometryFor(width());
    const QFont base = font();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(c.borderSubtle, 1.0));
    painter.setBrush(c.card);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

    // Row: dot with its glow, operation, status and risk pills.
    const QFont pillFont = auditPillFont(base);
    const int rowHeight = rowHeightFor(base);
    const QColor dot = auditStatusColor(log_.status, this);
    const QPointF centre(kPadX + kDot / 2.0, kPadTop + rowHeight / 2.0);
    QRadialGradient glow(centre, kDot / 2.0);
    QColor soft = dot;
    soft.setAlphaF(0.35);
    glow.setColorAt(0.45, soft);
    soft.setAlphaF(0.0);
    glow.setColorAt(1.0, soft);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(centre, kDot / 2.0, kDot / 2.0);
    painter.setBrush(dot);
    painter.drawEllipse(centre, 4.5, 4.5);
    // The quick-prompt menu sits at the row's right end.
    int right = width() - kPadX - kMenu - kMenuGap;
    for (const auto& [label, colour] : {std::pair{riskLabel(), auditRiskColor(log_.riskLevel, this)},
                                        std::pair{statusLabel(), auditStatusColor(log_.status, this)}}) {
        const QSize size = auditPillSize(label, pillFont);
        const QRect pill(right - size.width(), kPadTop + (rowHeight - size.height()) / 2, size.width(), size.height());
        paintAuditPill(painter, pill, label, colour, pillFont);
        right = pill.left() - 6;
    }
    const QFont opFont = boldMono(base);
    painter.setFont(opFont);
    painter.setPen(c.textPrimary);
    const QRect opRect(kPadX + kDot + 8, kPadTop, std::max(0, right - 8 - (kPadX + kDot + 8)), rowHeight);
    painter.drawText(opRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(opFont).elidedText(operationLabel(), Qt::ElideRight, opRect.width()));

    // Meta line.
    const QFont metaFont = auditMetaFont(base);
    painter.setFont(metaFont);
    const QList<Meta> items = metas();
    for (int i = 0; i < items.size() && i < g.metaRects.size(); ++i) {
        const QRect r = g.metaRects[i];
        painter.drawPixmap(QPoint(r.left(), r.top() + (r.height() - kAuditMetaIcon) / 2),
                           tintedIcon(items[i].icon, c.textTertiary, kAuditMetaIcon, devicePixelRatioF()));
        painter.setPen(c.textTertiary);
        painter.drawText(r.adjusted(kAuditMetaIcon + kAuditMetaGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         items[i].text);
    }

    const QFont mono = plainMono(base);
    if (!g.binding.isNull()) {
        painter.setFont(mono);
        painter.setPen(c.textSecondary);
        painter.drawText(g.binding, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetrics(mono).elidedText(bindingText(), Qt::ElideRight, g.binding.width()));
    }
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
        painter.drawText(g.reason, Qt::TextWordWrap, log_.reason);
    }
    drawBox(g.output, c.textMuted);
}

// ---- filter bar -------------------------------------------------------------------------

namespace {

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
    : QWidget(parent), publisher_(PublishingPage::audit(), bus), initialQuery_(initialQuery) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(14);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = new AppText(QStringLiteral("操作审计"), this);
    setTitleStyle(title);
    titles->addWidget(title);
    header_ = new AppText({}, this);
    setTextStyle(header_, TextTone::Tertiary, false, true);
    titles->addWidget(header_);
    header->addLayout(titles, 1);
    refresh_ = new IconButton(QStringLiteral("refresh"), QStringLiteral("刷新审计日志"), this, true);
    header->addWidget(refresh_, 0, Qt::AlignTop);
    layout->addLayout(header);
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    followTheme(divider, QStringLiteral("divider"), [divider] {
        divider->setStyleSheet(QStringLiteral("background: %1;").arg(cssColour(borderSubtleOf(divider))));
    });
    layout->addWidget(divider);

    filterBar_ = new AuditFilterBar(this);
    layout->addWidget(filterBar_);
    banner_ = new DarkInfoBanner({}, this);
    banner_->setVisible(false);
    layout->addWidget(banner_);

    body_ = new QStackedWidget(this);
    loadingPanel_ = new LoadingPanel(body_);
    empty_ = emptyStatePanel(QStringLiteral("receipt"), QStringLiteral("暂无审计日志"),
                             QStringLiteral("后续 SSH、SFTP、服务操作都会写入这里，CLI 也可通过 audit record 写入记录。"),
                             nullptr, body_);
    auto* clear = new PageButton(QStringLiteral("清空筛选"), PageButtonKind::Outlined, nullptr, QStringLiteral("clear-all"));
    emptyFiltered_ = emptyStatePanel(QStringLiteral("filter-off"), QStringLiteral("没有匹配的审计记录"),
                                     QStringLiteral("调整搜索词、操作类型、状态或风险等级后再查看。"), clear, body_);
    auto* scroll = new QScrollArea(body_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    list_ = new QWidget;
    auto* listLayout = new QVBoxLayout(list_);
    listLayout->setContentsMargins(0, 0, 4, 0);
    listLayout->setSpacing(10);
    listLayout->addStretch(1);
    scroll->setWidget(list_);
    listArea_ = scroll;
    for (QWidget* panel : {static_cast<QWidget*>(loadingPanel_), empty_, emptyFiltered_, listArea_})
        body_->addWidget(panel);
    layout->addWidget(body_, 1);

    connect(refresh_, &QToolButton::clicked, this, &AuditPage::reload);
    connect(filterBar_, &AuditFilterBar::searchChanged, this, [this](const QString& text) {
        filters_.search = text;
        applyFilters();
    });
    connect(filterBar_, &AuditFilterBar::filterChosen, this, [this](AuditFilterField field, const QString& value) {
        filters_.values[int(field)] = value;
        refreshOptions();
        applyFilters();
    });
    connect(filterBar_, &AuditFilterBar::clearRequested, this, &AuditPage::clearFilters);
    connect(clear, &QPushButton::clicked, this, &AuditPage::clearFilters);

    publisher_.pushPageDefault();
    filterBar_->field()->setText(initialQuery_);
    reload();
}

AuditPage::~AuditPage() { publisher_.clearPageContext(); }

void AuditPage::setInitialQuery(const QString& query) {
    if (query == initialQuery_)
        return;
    initialQuery_ = query;
    filterBar_->field()->setText(query);
}

QString AuditPage::headerSource() const { return header_->sourceText(); }

QWidget* AuditPage::shownBody() const { return body_->currentWidget(); }

QWidget* AuditPage::loadingPanel() const { return loadingPanel_; }

QList<AuditLogCard*> AuditPage::shownCards() const {
    QList<AuditLogCard*> shown;
    if (body_->currentWidget() != listArea_)
        return shown;
    for (AuditLogCard* card : cards_) {
        if (!card->isHidden())
            shown.push_back(card);
    }
    return shown;
}

void AuditPage::reload() {
    loading_ = true;
    error_.reset();
    refreshChrome();
    repository_.loadSnapshot(this, [this](const AuditSnapshot& snapshot) {
        snapshot_ = snapshot;
        loading_ = false;
        buildCards();
        emit snapshotApplied();
    });
}

void AuditPage::clearFilters() {
    filters_ = AuditFilters{};
    // One pass for the whole clear, not one per field.
    filterBar_->clearSearch();
    refreshOptions();
    applyFilters();
}

void AuditPage::buildCards() {
    qDeleteAll(cards_);
    cards_.clear();
    auto* listLayout = static_cast<QVBoxLayout*>(list_->layout());
    if (snapshot_) {
        cards_.reserve(snapshot_->logs.size());
        for (const OperationLogView& log : snapshot_->logs) {
            auto* card = new AuditLogCard(log, list_);
            listLayout->insertWidget(listLayout->count() - 1, card);
            cards_.push_back(card);
        }
    }
    refreshOptions();
    applyFilters();
}

void AuditPage::refreshOptions() {
    const QList<OperationLogView> logs = snapshot_ ? snapshot_->logs : QList<OperationLogView>{};
    for (int i = 0; i < kAuditFilterCount; ++i) {
        DarkFilterDropdown* dropdown = filterBar_->dropdown(AuditFilterField(i));
        // A choice rarely changes the lists; rebuilding a box costs more
        // than comparing them.
        QStringList options = auditOptions(logs, AuditFilterField(i), filters_.values[i]);
        if (options != options_[i]) {
            options_[i] = std::move(options);
            dropdown->setOptions(options_[i]);
        }
        if (dropdown->value() != filters_.values[i])
            dropdown->setValue(filters_.values[i]);
    }
}

// Shows and hides the built cards; nothing is rebuilt.
void AuditPage::applyFilters() {
    const QString query = filters_.search.trimmed().toLower();
    shownCount_ = 0;
    for (AuditLogCard* card : cards_) {
        const bool shown = passesDropdowns(card->log(), filters_) &&
                           (query.isEmpty() || card->searchText().contains(query));
        if (card->isHidden() == shown)
            card->setVisible(shown);
        shownCount_ += shown ? 1 : 0;
    }
    refreshChrome();
}

void AuditPage::refreshChrome() {
    const bool filtered = filters_.active();
    const int total = snapshot_ ? int(snapshot_->logs.size()) : 0;
    const int failed = snapshot_ ? snapshot_->failedCount() : 0;
    const int high = snapshot_ ? snapshot_->highRiskCount() : 0;
    if (loading_)
        header_->setSourceText(QStringLiteral("正在加载操作日志..."));
    else if (filtered)
        header_->setSourceText(QStringLiteral("%1 / %2 条记录 · 失败 %3 · 高风险 %4").arg(shownCount_).arg(total).arg(failed).arg(high));
    else
        header_->setSourceText(QStringLiteral("%1 条记录 · 失败 %2 · 高风险 %3").arg(total).arg(failed).arg(high));
    refresh_->setEnabled(!loading_);
    filterBar_->setCounts(shownCount_, total, filtered);

    const std::optional<QString> bannerText = snapshot_ && snapshot_->message ? snapshot_->message : error_;
    banner_->setVisible(bannerText.has_value());
    if (bannerText)
        banner_->setMessage(*bannerText);

    if (loading_)
        body_->setCurrentWidget(loadingPanel_);
    else if (total == 0)
        body_->setCurrentWidget(empty_);
    else if (shownCount_ == 0)
        body_->setCurrentWidget(emptyFiltered_);
    else
        body_->setCurrentWidget(listArea_);
}
