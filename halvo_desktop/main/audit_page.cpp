/*
 * Builds the audit log page: a header, a filter bar, a banner and a stack that shows a loading
 * panel, one of two empty states or the list of cards. reload() fetches a snapshot, buildCards()
 * makes one card per log, refreshOptions() fills the dropdowns, applyFilters() shows or hides
 * cards, and refreshChrome() brings header, counts, banner and shown panel in line. The filter bar
 * reports changes through signals; the page keeps them in filters_, which is what the matching
 * reads. The free functions hold the matching rules, and each card caches its search text for
 * them.
 */
#include "audit_page.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>

#include "app_text.h"
#include "app_text_view.h"
#include "app_theme.h"
#include "app_theme_view.h"
#include "shared_dialogs.h"
#include "shared_panels.h"
#include "widgets/audit_widgets.h"
#include "widgets/clamped_text.h"
#include "widgets/flow_layout.h"
#include "widgets/page_buttons.h"
#include "widgets/page_parts.h"

namespace {

// Indexed by AuditFilterField cast to int, so the order here must stay that of the enum.
const std::array<QString, kAuditFilterCount> kAllLabels{
    QStringLiteral("全部操作者"), QStringLiteral("全部客户"), QStringLiteral("全部项目"),
    QStringLiteral("全部操作"),   QStringLiteral("全部状态"), QStringLiteral("全部风险")};

// The status dot with a soft glow of its colour.
class StatusDot : public QWidget {
public:
    StatusDot(const QString& status, QWidget* parent) : QWidget(parent), status_(status) {
        setFixedSize(17, 17);
        // A repaint is enough for a theme change, because paintEvent() looks the colour up each
        // time.
        followTheme(this, QStringLiteral("dot"), [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = auditStatusColor(status_, this);
        // rect().center() is the whole-number point (8, 8) in a 17 pixel square; adding 0.5 gives
        // the true centre, and a radius of 8.5 reaches the edges.
        QRadialGradient glow(rect().center() + QPointF(0.5, 0.5), 8.5);
        QColor soft = colour;
        soft.setAlphaF(0.35);
        // The glow keeps its full strength up to 0.45 * 8.5, about 3.8 pixels. That lies under the
        // solid dot of radius 4.5, so only the fading part shows around it.
        glow.setColorAt(0.45, soft);
        soft.setAlphaF(0.0);
        glow.setColorAt(1.0, soft);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(rect());
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(4, 4, 9, 9));
    }

private:
    QString status_;
};

QFrame* monoBox(const QString& text, TextTone tone, QWidget* parent) {
    auto* box = new CardFrame(CardTone::Muted, parent, 8.0);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 7, 10, 7);
    auto* content = new ClampedText(text, 2, box);
    setTextStyle(content, tone, false, true);
    layout->addWidget(content);
    return box;
}

}  // namespace

// ---- rules ------------------------------------------------------------------------

bool AuditFilters::active() const {
    // The search is trimmed as in the matching, so typing only spaces does not count as a filter.
    // An empty string in values means no choice for that dropdown.
    return !search.trimmed().isEmpty() ||
           std::ranges::any_of(values, [](const QString& value) { return !value.isEmpty(); });
}

// Returns a reference into log, so the result must not outlive it.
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
    // Reached only by a value outside the enumerators, such as a bad cast from int.
    return log.actorType;
}

// One lower-case string per log, so a search is a single substring test; the query must be lowered
// too. Fields are joined by spaces, so a query can also span two neighbours: status "ok" followed
// by risk "low" is found by "ok low". A missing exit code adds an empty entry, while a code of 0
// adds "0".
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

// A log must pass all the chosen dropdowns. Each comparison is for the whole value and
// case-sensitive, unlike the search text.
bool passesDropdowns(const OperationLogView& log, const AuditFilters& filters) {
    for (int i = 0; i < kAuditFilterCount; ++i) {
        const QString& wanted = filters.values[i];
        if (!wanted.isEmpty() && auditFilterValue(log, AuditFilterField(i)) != wanted)
            return false;
    }
    return true;
}

}  // namespace

// Tests the dropdowns first, so the long search text is built only for logs that pass them.
// applyFilters() follows the same rule with the cards' cached text; a change to one must be made
// in the other.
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
    // The current choice stays on offer even when no log carries it any more, for example after a
    // reload.
    if (!selected.isEmpty())
        options.push_back(selected);
    // std::unique drops only neighbouring duplicates, so the sort has to come first. Values
    // "root", "agent", "root" with "cron" selected become "agent", "cron", "root".
    options.sort();
    options.erase(std::unique(options.begin(), options.end()), options.end());
    return options;
}

// ---- card -------------------------------------------------------------------------------

AuditLogCard::AuditLogCard(const OperationLogView& log, QWidget* parent)
    : CardFrame(CardTone::Card, parent), log_(log), searchText_(auditSearchText(log)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 14);
    column->setSpacing(8);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(new StatusDot(log.status, this));
    auto* operation = new ElidedText({}, this);
    setTextStyle(operation, TextTone::Primary, true, true);
    // The callback holds its own copy of the type, since it can run again on a language change,
    // long after the log parameter is gone.
    followLanguage(operation, QStringLiteral("operation"),
                   [operation, type = log.operationType] { operation->setText(auditOperationLabel(type)); });
    top->addWidget(operation, 1);
    top->addWidget(new AuditStatusBadge(log.status, this));
    top->addWidget(new RiskBadge(log.riskLevel, this));
    column->addLayout(top);

    auto* metaLine = new QWidget(this);
    // The metas sit in a widget of their own, so the flow layout can wrap them independently of
    // the card's column.
    auto* metas = new FlowLayout(metaLine, 14, 4);
    auto* actor = new AuditMeta(QStringLiteral("person"), auditActorLabel(log), metaLine);
    followLanguage(actor, QStringLiteral("actor"), [actor, log] { actor->setText(auditActorLabel(log)); });
    metas->addWidget(actor);
    metas->addWidget(new AuditMeta(QStringLiteral("server"), log.targetLabel(), metaLine));
    metas->addWidget(new AuditMeta(QStringLiteral("clock"), log.startedAt, metaLine));
    // Tests whether a duration is present, not whether it is above zero: 0 is shown as "0 ms". The
    // exit code below works the same way, so a success reads "exit 0".
    if (log.durationMs)
        metas->addWidget(new AuditMeta(QStringLiteral("timer"), QString::number(*log.durationMs) + QStringLiteral(" ms"), metaLine));
    if (log.exitCode)
        metas->addWidget(new AuditMeta(QStringLiteral("output"), QStringLiteral("exit ") + QString::number(*log.exitCode), metaLine));
    column->addWidget(metaLine);

    // The line is left out when both names are empty. With just one of them, the other half gets
    // its placeholder, as in "X / 未绑定项目" for a customer X without a project.
    if (!log.customerName.isEmpty() || !log.projectName.isEmpty()) {
        auto* binding = new AppText(
            (log.customerName.isEmpty() ? QStringLiteral("未绑定客户") : log.customerName) + QStringLiteral(" / ") +
                (log.projectName.isEmpty() ? QStringLiteral("未绑定项目") : log.projectName),
            this);
        setTextStyle(binding, TextTone::Secondary, false, true);
        column->addWidget(binding);
    }
    if (const QString command = commandText(); !command.isEmpty())
        column->addWidget(monoBox(command, TextTone::Primary, this));
    if (!log.reason.isEmpty()) {
        auto* reason = new QLabel(log.reason, this);
        reason->setWordWrap(true);
        // Scales the label's own font, so the reason stays in proportion to it: 10 points become
        // 9.
        QFont small = reason->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        reason->setFont(small);
        setTextStyle(reason, TextTone::Tertiary);
        column->addWidget(reason);
    }
    // One output box at most: stderr wins when there is any, and stdout is then not shown.
    const QString output = log.stderrSummary.isEmpty() ? log.stdoutSummary : log.stderrSummary;
    if (!output.isEmpty())
        column->addWidget(monoBox(output, TextTone::Muted, this));
}

// A log without a command is described by its path operation instead; if that is empty too, the
// constructor adds no command box.
QString AuditLogCard::commandText() const { return log_.command.isEmpty() ? pathOperationText(log_) : log_.command; }

QStringList AuditLogCard::metaTexts() const {
    QStringList texts;
    // findChildren() searches recursively, which is needed here: the metas are children of the
    // line widget, not of the card itself.
    for (const AuditMeta* meta : findChildren<AuditMeta*>())
        texts.push_back(meta->text());
    return texts;
}

// ---- filter bar -------------------------------------------------------------------------

AuditFilterBar::AuditFilterBar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("audit-filter-bar"));
    clearText_ = new IconButton(QStringLiteral("close"), QStringLiteral("清空审计搜索"));
    FieldDecoration decoration;
    decoration.prefixIcon = QStringLiteral("search");
    decoration.suffixView = clearText_;
    DarkField* field =
        darkFieldDecoration(QStringLiteral("搜索服务器、操作者、命令、路径、输出或原因"), decoration, nullptr, this);
    field->setMinimumWidth(300);
    // The decorated field must have a QLineEdit as its input, because field_ is used directly from
    // here on.
    field_ = qobject_cast<QLineEdit*>(field->input());
    field_->setObjectName(QStringLiteral("audit-search-field"));
    clearText_->setVisible(false);

    auto* controls = new QWidget(this);
    auto* flow = new FlowLayout(controls, 8, 8);
    for (int i = 0; i < kAuditFilterCount; ++i) {
        auto* dropdown = new DarkFilterDropdown(kAllLabels[i], {}, {}, false, 220, controls);
        dropdown->setObjectName(QStringLiteral("audit-filter-%1").arg(i));
        dropdowns_[i] = dropdown;
        flow->addWidget(dropdown);
        // i is captured by value, so each dropdown reports its own field after the loop has ended.
        connect(dropdown, &DarkFilterDropdown::valueChosen, this,
                [this, i](const QString& value) { emit filterChosen(AuditFilterField(i), value); });
    }
    count_ = new DarkCountSummary(0, 0, false, QStringLiteral("条"), controls);
    flow->addWidget(count_);
    clearFilters_ = new IconButton(QStringLiteral("clear-all"), QStringLiteral("清空审计筛选"), controls, true);
    // Disabled until refreshChrome() finds an active filter.
    clearFilters_->setEnabled(false);
    flow->addWidget(clearFilters_);

    layout_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
    layout_->setContentsMargins(12, 12, 12, 12);
    layout_->setSpacing(8);
    layout_->addWidget(field, 1, Qt::AlignTop);
    layout_->addWidget(controls, 1, Qt::AlignTop);

    followTheme(this, QStringLiteral("box"), [this] {
        // The selector names this object, which keeps the border and background off the child
        // widgets. It must match the object name set at the top of the constructor.
        setStyleSheet(QStringLiteral("#audit-filter-bar { background: %1; border: 1px solid %2; border-radius: 10px; }")
                          .arg(cssColour(surfaceMutedOf(this)), cssColour(borderSubtleOf(this))));
    });
    // textChanged also fires for setText() and clear() from code, which the page relies on for its
    // initial query. It stays silent when the text does not change.
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        clearText_->setVisible(!text.isEmpty());
        emit searchChanged(text);
    });
    connect(clearText_, &QToolButton::clicked, this, [this] { field_->clear(); });
    // The bar resets nothing itself; the page clears its filters and then writes the empty values
    // back into the bar.
    connect(clearFilters_, &QToolButton::clicked, this, &AuditFilterBar::clearRequested);
}

void AuditFilterBar::resizeEvent(QResizeEvent* event) {
    // The layout is touched only when the width crosses the limit: 1279 pixels stack the search
    // above the dropdowns, 1280 put them side by side.
    const bool single = event->size().width() >= 1280;
    if (single != singleRow_) {
        singleRow_ = single;
        layout_->setDirection(single ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    }
    QFrame::resizeEvent(event);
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
    // This stretch must stay the last item: it pushes a short list to the top, and buildCards()
    // inserts in front of it.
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
        // The lists depend on the choice as well as the logs, since auditOptions() adds the
        // selected value.
        refreshOptions();
        applyFilters();
    });
    connect(filterBar_, &AuditFilterBar::clearRequested, this, &AuditPage::clearFilters);
    connect(clear, &QPushButton::clicked, this, &AuditPage::clearFilters);

    publisher_.pushPageDefault();
    // Set after the connections above, so the text travels through searchChanged into filters_ and
    // already applies when the first snapshot arrives.
    filterBar_->field()->setText(initialQuery_);
    reload();
}

// Withdraws the context that the constructor published through pushPageDefault().
AuditPage::~AuditPage() { publisher_.clearPageContext(); }

void AuditPage::setInitialQuery(const QString& query) {
    // Compared with the last query passed in, not with the field, so a repeated call leaves what
    // the user has typed since.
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
    // Cards keep their own hidden flag while another panel covers the list, so the flag alone
    // would report cards that are not on show.
    if (body_->currentWidget() != listArea_)
        return shown;
    for (AuditLogCard* card : cards_) {
        if (!card->isHidden())
            shown.push_back(card);
    }
    return shown;
}

// The previous snapshot and its cards stay in place until the new one arrives; meanwhile the
// loading panel covers them and the refresh button is disabled.
void AuditPage::reload() {
    loading_ = true;
    error_.reset();
    refreshChrome();
    repository_.loadSnapshot(this, [this](const AuditSnapshot& snapshot) {
        snapshot_ = snapshot;
        // Cleared before buildCards(), which ends in refreshChrome(); with the flag still set, the
        // loading panel would stay up.
        loading_ = false;
        buildCards();
        // Emitted last, so a listener finds the new cards built and filtered.
        emit snapshotApplied();
    });
}

void AuditPage::clearFilters() {
    filters_ = AuditFilters{};
    {
        // One pass for the whole clear, not one per field.
        const QSignalBlocker block(filterBar_);
        // The blocker stops what the bar emits, not what it receives: the field's textChanged
        // still hides the clear icon, but searchChanged does not reach the page.
        filterBar_->field()->clear();
    }
    refreshOptions();
    applyFilters();
}

void AuditPage::buildCards() {
    // Deleting a widget also takes it out of its layout, so only the stretch remains. The list is
    // emptied at once, because its pointers are no longer valid.
    qDeleteAll(cards_);
    cards_.clear();
    auto* listLayout = static_cast<QVBoxLayout*>(list_->layout());
    if (snapshot_) {
        cards_.reserve(snapshot_->logs.size());
        for (const OperationLogView& log : snapshot_->logs) {
            auto* card = new AuditLogCard(log, list_);
            // Index count() - 1 is just before the closing stretch, so cards keep the snapshot's
            // order.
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
        // Done after the options are set, when the list already contains the chosen value.
        if (dropdown->value() != filters_.values[i])
            dropdown->setValue(filters_.values[i]);
    }
}

// Shows and hides the built cards; nothing is rebuilt.
void AuditPage::applyFilters() {
    const QString query = filters_.search.trimmed().toLower();
    shownCount_ = 0;
    for (AuditLogCard* card : cards_) {
        // The same test as matchesAuditFilters(), but with the query prepared once and the search
        // text taken from the card, as this runs on every keystroke.
        const bool shown = passesDropdowns(card->log(), filters_) &&
                           (query.isEmpty() || card->searchText().contains(query));
        // isHidden() is the card's own flag. isVisible() would also be false whenever the list
        // lies behind another panel, and so could not tell whether this card needs a change.
        if (card->isHidden() == shown)
            card->setVisible(shown);
        shownCount_ += shown ? 1 : 0;
    }
    // Must follow the loop, as the header, the count and the choice of panel read shownCount_.
    refreshChrome();
}

void AuditPage::refreshChrome() {
    const bool filtered = filters_.active();
    const int total = snapshot_ ? int(snapshot_->logs.size()) : 0;
    const int failed = snapshot_ ? snapshot_->failedCount() : 0;
    const int high = snapshot_ ? snapshot_->highRiskCount() : 0;
    // Loading hides the numbers. With a filter on, 3 cards shown out of 40 read "3 / 40", followed
    // by the failed and high-risk counts, which cover the whole snapshot and not just the shown
    // cards.
    if (loading_)
        header_->setSourceText(QStringLiteral("正在加载操作日志..."));
    else if (filtered)
        header_->setSourceText(QStringLiteral("%1 / %2 条记录 · 失败 %3 · 高风险 %4").arg(shownCount_).arg(total).arg(failed).arg(high));
    else
        header_->setSourceText(QStringLiteral("%1 条记录 · 失败 %2 · 高风险 %3").arg(total).arg(failed).arg(high));
    refresh_->setEnabled(!loading_);
    filterBar_->countSummary()->setCounts(shownCount_, total, filtered);
    filterBar_->clearFiltersButton()->setEnabled(filtered);

    // A message that came with the snapshot takes precedence over error_; with neither, the banner
    // is hidden.
    const std::optional<QString> bannerText = snapshot_ && snapshot_->message ? snapshot_->message : error_;
    banner_->setVisible(bannerText.has_value());
    if (bannerText)
        banner_->setMessage(*bannerText);

    // The order matters: without any logs shownCount_ is 0 too, so the empty log must be tested
    // before the empty filter result.
    if (loading_)
        body_->setCurrentWidget(loadingPanel_);
    else if (total == 0)
        body_->setCurrentWidget(empty_);
    else if (shownCount_ == 0)
        body_->setCurrentWidget(emptyFiltered_);
    else
        body_->setCurrentWidget(listArea_);
}
