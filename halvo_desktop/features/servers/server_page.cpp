/*
 * Draws a list of servers with search, status chips, dropdown filters and a detail drawer. A
 * snapshot enters through setInputs, which derives search texts, counts and filter options from a
 * new list, and redraw then pushes everything to the widgets. Filter, view and drawer changes are
 * kept in members here and end in the same redraw, while work on a server leaves as a signal
 * carrying its id. The second constructor ties the page to a ServersState and connects some of
 * those signals to it. The filtered list holds pointers into the current result, so a replaced
 * result must be followed by a redraw before those pointers are used again.
 */
#include "features/servers/server_page.h"

#include <algorithm>

#include <QAction>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/servers/server_detail_drawer.h"
#include "features/servers/server_widgets.h"
#include "features/servers/servers_state.h"
#include "ui/accessible_buttons.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/page_buttons.h"
#include "ui/widgets/page_parts.h"

// ---- filters ---------------------------------------------------------------------------

QString serverStatusLabel(ServerStatus status) {
    switch (status) {
    case ServerStatus::healthy:
        return QStringLiteral("正常");
    case ServerStatus::warning:
        return QStringLiteral("注意");
    case ServerStatus::critical:
        return QStringLiteral("异常");
    // Offline leaves the switch for the final return, so a value outside the enum also reads as
    // offline and each path returns a label.
    case ServerStatus::offline:
        break;
    }
    return QStringLiteral("离线");
}

QString serverSearchText(const ServerView& server) {
    QStringList parts{server.name,        server.host,        server.username,
                      server.customerName, server.projectName, server.environment,
                      server.uptimeLabel,  serverStatusLabel(server.status)};
    parts += server.tags;
    for (const ServiceView& service : server.services)
        parts << service.name << service.type << service.portText;
    return parts.join(QLatin1Char(' ')).toLower();
}

bool ServerFilters::hasActive() const {
    return !query().isEmpty() || !customer.isEmpty() || !project.isEmpty() || !environment.isEmpty() ||
           !status.isEmpty();
}

// The filters combine with AND, and an empty one lets every server through. The dropdown and
// status values must equal the server's field exactly, case included; only the search is a
// substring test. searchText has to be the text built from this same server.
bool ServerFilters::matches(const ServerView& server, const QString& searchText) const {
    if (!customer.isEmpty() && customer != server.customerName)
        return false;
    if (!project.isEmpty() && project != server.projectName)
        return false;
    if (!environment.isEmpty() && environment != server.environment)
        return false;
    if (!status.isEmpty() && status != serverStatusLabel(server.status))
        return false;
    const QString q = query();
    return q.isEmpty() || searchText.contains(q);
}

// Trims the values, drops blanks and duplicates, and sorts what remains. For example "b", " a",
// "b" and "" with the current value "c" give "a", "b", "c".
QStringList serverFilterOptions(const QStringList& values, const QString& current) {
    QStringList options;
    QSet<QString> seen;
    for (const QString& value : values) {
        const QString trimmed = value.trimmed();
        if (!trimmed.isEmpty() && !seen.contains(trimmed)) {
            seen.insert(trimmed);
            options.push_back(trimmed);
        }
    }
    // A current value that no server carries is still added, so that a dropdown can go on showing
    // it; an empty one means no choice and adds nothing.
    if (!current.isEmpty() && !seen.contains(current))
        options.push_back(current);
    // QString's < compares UTF-16 code units.
    std::sort(options.begin(), options.end());
    return options;
}

// ---- DarkStatusFilterChip ----------------------------------------------------------------

DarkStatusFilterChip::DarkStatusFilterChip(const QString& label, QColor (*dot)(const QObject*), QWidget* parent)
    : QAbstractButton(parent), label_(label), dot_(dot) {
    // Checked while selected, so assistive tools tell which status is shown.
    setCheckable(true);
    markOneOfChoice(this);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(32);
    // A squeezed chip would cut its count; the strip wraps instead.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    // The accessible name contains the count and the translated label, so setCount and a language
    // change both have to set it again.
    setAccessibleName(shownText());
    // Colours are looked up in paintEvent, so a theme change needs a repaint and nothing more.
    followTheme(this, QStringLiteral("chip"), [this] { update(); });
}

// Translates at the moment of use and leaves label_ in the source language. The accessible name,
// the width and the painted text all come from here, so they agree.
QString DarkStatusFilterChip::shownText() const {
    return AppStrings::translate(label_) + QStringLiteral("  ") + QString::number(count_);
}

void DarkStatusFilterChip::setCount(int count) {
    if (count == count_)
        return;
    count_ = count;
    setAccessibleName(shownText());
    // Another digit changes the width the chip needs. Its size policy is fixed, so the layout must
    // ask for the size hint again or the text would be cut.
    updateGeometry();
    update();
}

void DarkStatusFilterChip::setSelected(bool selected) {
    if (selected == selected_)
        return;
    selected_ = selected;
    setChecked(selected);
    update();
}

// The 40 covers what paintEvent takes around the text: 26 on the left for the dot and 12 on the
// right, with 2 to spare. A text 50 wide gives a chip 90 wide, of which 52 are left for it.
QSize DarkStatusFilterChip::sizeHint() const { return {fontMetrics().horizontalAdvance(shownText()) + 40, 32}; }

void DarkStatusFilterChip::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        setAccessibleName(shownText());
        updateGeometry();
    }
    QAbstractButton::changeEvent(event);
}

void DarkStatusFilterChip::paintEvent(QPaintEvent*) {
    const AppPalette c = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(hasFocus() ? c.borderFocus : c.borderSubtle, 1.0));
    painter.setBrush(selected_ ? c.border : (underMouse() ? c.surfaceHover : c.card));
    // The half-pixel inset puts the one-pixel outline on whole pixels and keeps it inside the
    // widget. With a height of 32 the box is 31 high, and the radius of 15.5 makes the ends full
    // half circles.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot_(this));
    // Centred on the height: at 32 the dot spans 12 to 20 both ways, which leaves 6 before the
    // text at 26.
    painter.drawEllipse(QRectF(12, height() / 2.0 - 4, 8, 8));
    painter.setPen(selected_ ? c.textPrimary : c.textSecondary);
    painter.drawText(rect().adjusted(26, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     shownText());
}

// ---- PrototypeViewMode ---------------------------------------------------------------------

PrototypeViewMode::PrototypeViewMode(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("view-switch"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(2);
    // setView and segment() index the buttons by int(view), so these entries must stand in the
    // order of the enum's values.
    const std::pair<const char16_t*, ServerOverviewView> modes[] = {{u"卡片", ServerOverviewView::cards},
                                                                   {u"列表", ServerOverviewView::list},
                                                                   {u"分组", ServerOverviewView::groups}};
    for (const auto& [label, mode] : modes) {
        auto* segment = new QPushButton(this);
        segment->setCheckable(true);
        markOneOfChoice(segment);
        segment->setCursor(Qt::PointingHandCursor);
        segment->setFixedHeight(28);
        followLanguage(segment, QStringLiteral("text"),
                       [segment, text = QString::fromUtf16(label)] { segment->setText(AppStrings::translate(text)); });
        // The segments are updated before the signal goes out, so a listener finds the switch
        // already showing the new view. A listener may call setView again without a loop, because
        // setChecked does not emit clicked.
        connect(segment, &QPushButton::clicked, this, [this, mode = mode] {
            setView(mode);
            emit viewChosen(mode);
        });
        segments_.push_back(segment);
        row->addWidget(segment);
    }
    followTheme(this, QStringLiteral("look"), [this] {
        const AppPalette c = AppPalette::of(this);
        setStyleSheet(QStringLiteral("#view-switch { background: %1; border: 1px solid %2; border-radius: 9px; }"
                                     "#view-switch QPushButton { background: transparent; border: none; border-radius: 7px;"
                                     " padding: 0 12px; color: %3; }"
                                     "#view-switch QPushButton:checked { background: %4; color: %5; font-weight: bold; }"
                                     "#view-switch QPushButton:focus { border: 1px solid %6; }")
                          .arg(cssColour(c.card), cssColour(c.borderSubtle), cssColour(c.textTertiary),
                               cssColour(c.surfaceHover), cssColour(c.textPrimary), cssColour(c.borderFocus)));
    });
    // A subclass of plain QWidget paints its style sheet background and border only with this
    // attribute set.
    setAttribute(Qt::WA_StyledBackground);
    setView(view_);
}

void PrototypeViewMode::setView(ServerOverviewView view) {
    view_ = view;
    // Every segment gets its state outright, so one that was already checked and clicked again
    // ends up checked whatever the click did to it.
    for (int i = 0; i < segments_.size(); ++i)
        segments_[i]->setChecked(i == int(view));
}

// value() yields null for a view without a segment instead of reading past the list.
QAbstractButton* PrototypeViewMode::segment(ServerOverviewView view) const { return segments_.value(int(view)); }

// ---- ServerPage ------------------------------------------------------------------------------

namespace {

// Half-black over the workspace; a click closes the drawer.
class Scrim : public QWidget {
public:
    Scrim(std::function<void()> onClick, QWidget* parent) : QWidget(parent), onClick_(std::move(onClick)) {
        setAccessibleName(QStringLiteral("scrim"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 128));
    }
    // Only the left button closes. The base handler is not called, so the event stays accepted and
    // presses with other buttons end here too. Closing hides the scrim but does not delete it, so
    // it is still alive when the callback returns.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            onClick_();
    }

private:
    std::function<void()> onClick_;
};

// Functions instead of fixed colours: a chip calls its dot function on each paint with itself as
// context, so the dot follows the theme in use.
QColor dotTertiary(const QObject* context) { return textTertiaryOf(context); }
QColor dotHealthy(const QObject* context) { return accentSoftOf(context); }
QColor dotWarn(const QObject* context) { return warnOf(context); }
QColor dotDanger(const QObject* context) { return dangerOf(context); }

}  // namespace

ServerPage::ServerPage(PageContextBus* bus, QWidget* parent)
    : QWidget(parent), publisher_(PublishingPage::servers(), bus) {
    setObjectName(QStringLiteral("servers-page"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 18, 0, 0);
    column->setSpacing(12);
    column->addWidget(buildTopBar());
    column->addWidget(buildFilterBar());
    banner_ = new DarkInfoBanner(QString(), this);
    banner_->hide();
    auto* bannerRow = new QHBoxLayout;
    bannerRow->setContentsMargins(ServerGridGeometry::kPadding, 0, ServerGridGeometry::kPadding, 0);
    bannerRow->addWidget(banner_);
    column->addLayout(bannerRow);

    stage_ = new QWidget(this);
    // The stage has no layout, because the drawer and scrim must lie over the workspace. Its
    // resize events, caught by eventFilter, are what keeps the three in place.
    stage_->installEventFilter(this);
    workspace_ = new ServerWorkspace(stage_);
    ServerTileActions actions;
    actions.openDetail = [this](const QString& id) { selectServerForDetail(id); };
    actions.refreshStatus = [this](const ServerView& s) { emit refreshStatusRequested(s.id); };
    actions.openSsh = [this](const ServerView& s) { emit openSshRequested(s.id); };
    actions.openSftp = [this](const ServerView& s) { emit openSftpRequested(s.id); };
    actions.openAudit = [this](const ServerView& s) { emit openAuditRequested(s.id); };
    actions.openServices = [this](const ServerView& s) {
        // The tile action opens the first service in the list; a server without services emits
        // nothing.
        if (!s.services.isEmpty())
            emit openServiceRequested(s.id, s.services.first().name);
    };
    workspace_->setActions(std::move(actions), [this] { clearFilters(); });
    scrim_ = new Scrim([this] { closeDrawer(); }, stage_);
    scrim_->hide();
    column->addWidget(stage_, 1);

    publisher_.pushPageDefault();
    // Needs both bars, the banner, the workspace and the scrim to exist, so it comes last. With no
    // result yet it draws an empty list and zero counts.
    redraw();
}

ServerPage::ServerPage(ServersState* state, PageContextBus* bus, QWidget* parent) : ServerPage(bus, parent) {
    state_ = state;
    connect(state, &ServersState::changed, this, &ServerPage::showState);
    connect(this, &ServerPage::reloadRequested, state, [state] { state->load(true); });
    connect(this, &ServerPage::selectServerRequested, state, [state](const QString& id) { state->select(id); });
    // Dialogs sit over the window, which outlives this page.
    connect(this, &ServerPage::addServerRequested, state, [this] { state_->showAddServerDialog(window()); });
    // Wraps an action on a server into a slot that takes an id. The server is looked up when the
    // signal arrives, so the action gets the state's present record, and an id that is no longer
    // known does nothing.
    const auto withServer = [this](auto action) {
        return [this, action](const QString& id) {
            if (std::optional<ServerView> server = state_->serverWithId(id))
                action(*server);
        };
    };
    connect(this, &ServerPage::refreshStatusRequested, state,
            withServer([this](const ServerView& s) { state_->refreshStatus(s); }));
    connect(this, &ServerPage::deleteServerRequested, state,
            withServer([this](const ServerView& s) { state_->deleteServer(window(), s); }));
    connect(this, &ServerPage::editServerRequested, state,
            withServer([this](const ServerView& s) { state_->showEditServerDialog(window(), s); }));
    // Takes over what the state already holds; otherwise the page would stay empty until the next
    // change.
    showState();
}

// Withdraws what this page published, so that no context is left pointing at a page that is gone.
ServerPage::~ServerPage() { publisher_.clearPageContext(); }

// Gathers the state into one snapshot, passed in the field order of ServerPageInputs. The selected
// server is reduced to its id, which is looked up again in the list when needed.
void ServerPage::showState() {
    const std::optional<ServerView> server = state_->selected();
    setInputs({state_->result(), state_->loading(), state_->error(),
               server ? std::optional(server->id) : std::nullopt, state_->refreshingId(), state_->canEditServers()});
}

QWidget* ServerPage::buildTopBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("server-top-bar"));
    auto* lines = new QVBoxLayout(bar);
    lines->setContentsMargins(ServerGridGeometry::kPadding, 0, ServerGridGeometry::kPadding, 0);
    lines->setSpacing(10);
    auto* row = topLine_ = new QHBoxLayout;
    row->setSpacing(10);
    lines->addLayout(row);
    // Empty at first: fitToWidth moves the search field here when the header gets too narrow.
    searchLine_ = new QHBoxLayout;
    lines->addLayout(searchLine_);
    auto* title = new AppText(QStringLiteral("服务器"), bar);
    title_ = title;
    setTitleStyle(title);
    setTextStyle(title, TextTone::Primary);
    row->addWidget(title);
    count_ = new AppText(QString(), bar);
    count_->setObjectName(QStringLiteral("server-count"));
    setTextStyle(count_, TextTone::Tertiary);
    row->addWidget(count_, 0, Qt::AlignBottom);
    row->addStretch(1);

    search_ = new QLineEdit(bar);
    search_->setObjectName(QStringLiteral("server-search-field"));
    search_->setMinimumWidth(190);
    search_->setMaximumWidth(264);
    search_->setFixedHeight(36);
    search_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTranslatedPlaceholder(search_, QStringLiteral("搜索名称 / IP / 标签 / 客户"));
    setTranslatedAccessibleName(search_, QStringLiteral("搜索名称 / IP / 标签 / 客户"));
    auto* lens = search_->addAction(QIcon(), QLineEdit::LeadingPosition);
    searchClear_ = search_->addAction(QIcon(), QLineEdit::TrailingPosition);
    searchClear_->setVisible(false);
    // The lens is a button to assistive tools: named, it moves to the field.
    followLanguage(search_, QStringLiteral("lens"),
                   [lens] { lens->setText(AppStrings::translate(QStringLiteral("搜索"))); });
    connect(lens, &QAction::triggered, search_, [this] { search_->setFocus(Qt::OtherFocusReason); });
    followLanguage(search_, QStringLiteral("clear"), [this] {
        searchClear_->setText(AppStrings::translate(QStringLiteral("清空搜索")));
        searchClear_->setToolTip(searchClear_->text());
    });
    // Clearing the field fires textChanged, so the filter and the redraw follow the same path as
    // typing.
    connect(searchClear_, &QAction::triggered, this, [this] { search_->clear(); });
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        searchClear_->setVisible(!text.isEmpty());
        filters_.search = text;
        redraw();
    });
    followTheme(search_, QStringLiteral("look"), [this, lens] {
        const AppPalette c = AppPalette::of(search_);
        lens->setIcon(tintedIconSet(QStringLiteral("search"), c.textTertiary, 16));
        searchClear_->setIcon(tintedIconSet(QStringLiteral("close"), c.textTertiary, 16));
        search_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                              " border-radius: 9px; padding: 0 6px; }"
                                              "QLineEdit:focus { border: 1px solid %4; }")
                                   .arg(cssColour(c.card), cssColour(c.textPrimary), cssColour(c.borderSubtle),
                                        cssColour(c.accent)));
    });
    row->addWidget(search_);

    add_ = new IconButton(QStringLiteral("add"), QStringLiteral("新增服务器"), bar, true);
    add_->setObjectName(QStringLiteral("server-add"));
    // Hidden until redraw finds that the inputs allow editing.
    add_->hide();
    connect(add_, &QToolButton::clicked, this, &ServerPage::addServerRequested);
    row->addWidget(add_);
    reload_ = new PageButton(QStringLiteral("刷新"), PageButtonKind::Outlined, bar, QStringLiteral("refresh"));
    connect(reload_, &QPushButton::clicked, this, &ServerPage::reloadRequested);
    row->addWidget(reload_);
    return bar;
}

QWidget* ServerPage::buildFilterBar() {
    auto* bar = new QWidget(this);
    auto* lines = new QVBoxLayout(bar);
    lines->setContentsMargins(ServerGridGeometry::kPadding, 0, ServerGridGeometry::kPadding, 0);
    lines->setSpacing(4);
    auto* outer = filterLine_ = new QHBoxLayout;
    outer->setSpacing(12);
    lines->addLayout(outer);
    // A second line for the tools and the view switch, filled by fitToWidth when they no longer
    // fit beside the chips.
    toolsLine_ = new QHBoxLayout;
    toolsLine_->setSpacing(12);
    lines->addLayout(toolsLine_);

    // The chips wrap to a second line rather than hide behind the tools.
    auto* strip = chipStrip_ = new QWidget(bar);
    strip->setObjectName(QStringLiteral("server-filters"));
    auto* row = new FlowLayout(strip, 8, 8);
    row->setContentsMargins(0, 4, 0, 4);

    // The order is shared with statusCounts_: the total first, then the statuses in enum order.
    // The labels must also equal those of serverStatusLabel, since the status filter compares the
    // texts.
    const std::pair<const char16_t*, QColor (*)(const QObject*)> chips[] = {
        {u"全部", dotTertiary}, {u"正常", dotHealthy}, {u"注意", dotWarn}, {u"异常", dotDanger}, {u"离线", dotTertiary}};
    for (const auto& [label, dot] : chips) {
        auto* chip = new DarkStatusFilterChip(QString::fromUtf16(label), dot, strip);
        // "全部" is the empty filter.
        const QString value = chips_.isEmpty() ? QString() : chip->label();
        // The value is the untranslated label, so a chosen status still matches after the language
        // changes.
        connect(chip, &QAbstractButton::clicked, this, [this, value] { setFilter(&ServerFilters::status, value); });
        chips_.push_back(chip);
        row->addWidget(chip);
    }
    outer->addWidget(strip, 1);

    filterTools_ = new QWidget(bar);
    auto* tools = new QHBoxLayout(filterTools_);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(8);
    customer_ = new DarkFilterDropdown(QStringLiteral("全部客户"), QString(), {}, false, 200, filterTools_);
    project_ = new DarkFilterDropdown(QStringLiteral("全部项目"), QString(), {}, false, 200, filterTools_);
    environment_ = new DarkFilterDropdown(QStringLiteral("全部环境"), QString(), {}, false, 160, filterTools_);
    const std::pair<DarkFilterDropdown*, QString ServerFilters::*> dropdowns[] = {
        {customer_, &ServerFilters::customer}, {project_, &ServerFilters::project},
        {environment_, &ServerFilters::environment}};
    for (const auto& [dropdown, field] : dropdowns) {
        // The member pointer tells setFilter which field to write, so one handler serves all
        // three. It is copied into the lambda because the loop variable is gone by the time a
        // value is chosen.
        connect(dropdown, &DarkFilterDropdown::valueChosen, this,
                [this, field = field](const QString& value) { setFilter(field, value); });
        tools->addWidget(dropdown);
    }
    // Takes the place of the three dropdowns when fitToWidth folds them away.
    filterMenu_ = new PageButton(QStringLiteral("筛选"), PageButtonKind::Outlined, filterTools_);
    filterMenu_->setObjectName(QStringLiteral("server-filter-menu"));
    filterMenu_->hide();
    connect(filterMenu_, &QPushButton::clicked, this, &ServerPage::showFilterMenu);
    tools->addWidget(filterMenu_);
    matchCount_ = new QLabel(filterTools_);
    matchCount_->setObjectName(QStringLiteral("server-match-count"));
    setTextStyle(matchCount_, TextTone::Tertiary);
    tools->addWidget(matchCount_);
    clearFilters_ = new IconButton(QStringLiteral("filter-off"), QStringLiteral("清空筛选"), filterTools_);
    connect(clearFilters_, &QToolButton::clicked, this, [this] { clearFilters(); });
    tools->addWidget(clearFilters_);
    outer->addWidget(filterTools_);

    viewSwitch_ = new PrototypeViewMode(bar);
    connect(viewSwitch_, &PrototypeViewMode::viewChosen, this, [this](ServerOverviewView view) { setView(view); });
    outer->addWidget(viewSwitch_, 0, Qt::AlignVCenter);
    return bar;
}

// Offers the three dropdowns as submenus. The values come from the "options" property that redraw
// keeps on each dropdown, so the menu lists the same choices, including a chosen value that no
// server has any more.
void ServerPage::showFilterMenu() {
    QMenu menu(this);
    const std::tuple<const char16_t*, DarkFilterDropdown*, QString ServerFilters::*> groups[] = {
        {u"全部客户", customer_, &ServerFilters::customer},
        {u"全部项目", project_, &ServerFilters::project},
        {u"全部环境", environment_, &ServerFilters::environment}};
    for (const auto& [allLabel, dropdown, field] : groups) {
        const QString current = filters_.*field;
        QMenu* sub = menu.addMenu(current.isEmpty() ? AppStrings::translate(QString::fromUtf16(allLabel)) : current);
        // The empty value leads the list: it is shown under the "all" label and choosing it
        // removes the filter.
        QStringList values{QString()};
        values += dropdown->property("options").toStringList();
        for (const QString& value : values) {
            QAction* action = sub->addAction(value.isEmpty() ? AppStrings::translate(QString::fromUtf16(allLabel)) : value);
            action->setCheckable(true);
            action->setChecked(value == current);
            connect(action, &QAction::triggered, this, [this, field = field, value] { setFilter(field, value); });
        }
    }
    // exec blocks until the menu closes, which is why a menu on the stack is enough. It opens at
    // the button's lower left corner.
    menu.exec(filterMenu_->mapToGlobal(QPoint(0, filterMenu_->height())));
}

void ServerPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitToWidth();
}

// Decides from size hints which parts move to a second line. Runs on a resize and after each
// redraw, because counts and chosen values change the widths even when the page does not.
void ServerPage::fitToWidth() {
    if (!topLine_)
        return;
    const int room = width() - 2 * ServerGridGeometry::kPadding;
    // Header: title, count, search at its least, add and refresh.
    const int headerNeed = title_->sizeHint().width() + count_->sizeHint().width() + search_->minimumWidth() +
                           add_->sizeHint().width() + reload_->sizeHint().width() + 4 * 10 + 24;
    // Uses the least width of the search field, not its present one, so the answer does not depend
    // on where the field sits now and cannot flip back and forth. The add button counts even while
    // hidden. If the parts sum to 486, the gaps and slack of 64 make 550, and a room of 540 sends
    // the field below.
    const bool searchBelow = headerNeed > room;
    // indexOf is -1 when the field is not on the second line, so this compares the wanted place
    // with the actual one and touches the layouts only on a change.
    if (searchBelow != (searchLine_->indexOf(search_) >= 0)) {
        if (searchBelow) {
            topLine_->removeWidget(search_);
            // On its own line the field may fill the whole width; the limit of 264 returns when it
            // moves back up.
            search_->setMaximumWidth(QWIDGETSIZE_MAX);
            searchLine_->addWidget(search_);
        } else {
            searchLine_->removeWidget(search_);
            search_->setMaximumWidth(264);
            // Inserted before the add button, as appending would put the field after the refresh
            // button.
            topLine_->insertWidget(topLine_->indexOf(add_), search_);
        }
    }

    // Filters: the chips, the dropdowns with the count, the view switch.
    int dropdownsWidth = 0;
    for (DarkFilterDropdown* dropdown : {customer_, project_, environment_})
        dropdownsWidth += dropdown->sizeHint().width() + 8;
    // The dropdowns are counted at full width even when folded. Measuring the folded state instead
    // would make them seem to fit, unfold, and fold again at the next call.
    const int toolsWidth = dropdownsWidth + matchCount_->sizeHint().width() + clearFilters_->sizeHint().width() + 8;
    const int switchWidth = viewSwitch_->sizeHint().width();
    int chipsWidth = 0;
    for (DarkStatusFilterChip* chip : chips_)
        chipsWidth += chip->sizeHint().width() + 8;
    // The 24 is the two gaps of 12 between chips, tools and switch. With chips 400, tools 600 and
    // switch 160 the sum is 1184: a room of 1000 moves the tools below.
    const bool toolsBelow = chipsWidth + toolsWidth + switchWidth + 24 > room;
    // Folds only when the tools and switch overflow even a line of their own. In the same example
    // they need 784, so a room of 1000 keeps the dropdowns and a room of 700 folds them.
    const bool folded = toolsBelow && toolsWidth + switchWidth + 24 > room;
    for (DarkFilterDropdown* dropdown : {customer_, project_, environment_})
        dropdown->setVisible(!folded);
    filterMenu_->setVisible(folded);
    // The tools and the switch always move together, so the place of the switch tells for both,
    // and nothing is rearranged when it is already right.
    if (toolsBelow != (toolsLine_->indexOf(viewSwitch_) >= 0)) {
        QBoxLayout* from = toolsBelow ? filterLine_ : toolsLine_;
        QBoxLayout* to = toolsBelow ? toolsLine_ : filterLine_;
        from->removeWidget(filterTools_);
        from->removeWidget(viewSwitch_);
        if (toolsBelow) {
            // Empties the line first, so that it holds one stretch however often the tools have
            // moved. Deleting a layout item does not delete a widget.
            while (QLayoutItem* item = toolsLine_->takeAt(0))
                delete item;
            to->addWidget(filterTools_);
            to->addStretch(1);
        } else {
            // The widgets were removed above, so what is left is the stretch that pushed the
            // switch to the right edge; taking it out leaves the second line empty.
            while (QLayoutItem* item = toolsLine_->takeAt(0))
                delete item;
            to->addWidget(filterTools_);
        }
        to->addWidget(viewSwitch_, 0, Qt::AlignVCenter);
    }
}

// Without a result a shared empty list stands in, so callers can hold a reference either way. A
// reference into the result lasts only until the inputs are replaced.
const QList<ServerView>& ServerPage::servers() const {
    static const QList<ServerView> none;
    return inputs_.result ? inputs_.result->servers : none;
}

void ServerPage::setInputs(const ServerPageInputs& inputs) {
    // Compared before the assignment below, which would make the two equal. Changes such as
    // loading or the selection skip the costly part and only redraw.
    const bool newList = inputs.result != inputs_.result;
    inputs_ = inputs;
    if (newList) {
        ++generation_;
        const QList<ServerView>& all = servers();
        searchTexts_.clear();
        searchTexts_.reserve(all.size());
        std::fill(std::begin(statusCounts_), std::end(statusCounts_), 0);
        // Slot 0 is the total and slot 1 + status counts one status, in step with the chips. For
        // 12 servers slot 0 is 12 and the other slots add up to 12.
        statusCounts_[0] = int(all.size());
        QStringList customers, projects, environments;
        for (const ServerView& server : all) {
            searchTexts_.push_back(serverSearchText(server));
            ++statusCounts_[1 + int(server.status)];
            customers.push_back(server.customerName);
            projects.push_back(server.projectName);
            environments.push_back(server.environment);
        }
        // Built without a current value, so the cached options depend on the list alone; redraw
        // adds the chosen one when it is missing.
        customerOptions_ = serverFilterOptions(customers, {});
        projectOptions_ = serverFilterOptions(projects, {});
        environmentOptions_ = serverFilterOptions(environments, {});
    }
    // Comes right after the new list is in place, because filtered_ may still point into the
    // previous one until it is rebuilt here.
    redraw();
    pushContext();
}

void ServerPage::pushContext() {
    const ServerView* selected = nullptr;
    if (inputs_.selectedServerId) {
        for (const ServerView& server : servers()) {
            if (server.id == *inputs_.selectedServerId) {
                selected = &server;
                break;
            }
        }
    }
    if (!selected) {
        publisher_.pushPageDefault();
        return;
    }
    publisher_.pushPageContext(
        QStringList{selected->name, selected->host, selected->environment}.join(QStringLiteral(" · ")), selected->id,
        AppRoute::make(QStringLiteral("servers"), selected->id));
}

void ServerPage::setFilter(QString ServerFilters::*field, const QString& value) {
    if (field == &ServerFilters::search) {
        // The field reports back through textChanged.
        search_->setText(value);
        return;
    }
    filters_.*field = value;
    redraw();
}

void ServerPage::setView(ServerOverviewView view) {
    view_ = view;
    redraw();
}

void ServerPage::selectServerForDetail(const QString& chosen) {
    // A copy: the caller's id may belong to a tile that the emit's reload replaces.
    const QString id = chosen;
    // Listeners may load new inputs and redraw during the emit. The drawer's id is set afterwards,
    // and the last redraw works on whatever inputs are then in place.
    emit selectServerRequested(id);
    // Kept apart from the selected id in the inputs, so the drawer can be closed while the
    // selection stays.
    detailServerId_ = id;
    redraw();
}

// Resets the search together with the status and dropdown filters; the chosen view is not a filter
// and stays.
void ServerPage::clearFilters() {
    filters_ = ServerFilters{};
    // One redraw: the field's change is absorbed here.
    const QSignalBlocker quiet(search_);
    search_->clear();
    // The blocked textChanged would have hidden the clear icon, so it is done by hand.
    searchClear_->setVisible(false);
    redraw();
}

void ServerPage::closeDrawer() {
    detailServerId_.reset();
    redraw();
    publisher_.pushPageDefault();
}

// Brings all widgets in line with the inputs, filters, view and drawer id. It may run at any time
// after construction, and handlers only change a member and call it instead of updating widgets
// themselves.
void ServerPage::redraw() {
    const QList<ServerView>& all = servers();
    filtered_.clear();
    for (qsizetype i = 0; i < all.size(); ++i) {
        // searchTexts_ runs parallel to the server list, so the same index belongs to the same
        // server.
        if (filters_.matches(all[i], searchTexts_.value(i)))
            filtered_.push_back(&all[i]);
    }
    const bool active = filters_.hasActive();

    // Top bar.
    const int online = inputs_.result ? inputs_.result->onlineCount() : 0;
    count_->setSourceText(QString::number(all.size()) + QStringLiteral(" 台 · 在线 ") + QString::number(online));
    add_->setVisible(inputs_.canEditServers);
    add_->setEnabled(!inputs_.loading);
    reload_->setEnabled(!inputs_.loading);

    // Filter bar: counts over every server, whatever is filtered.
    for (int i = 0; i < chips_.size(); ++i) {
        chips_[i]->setCount(statusCounts_[i]);
        chips_[i]->setSelected(i == 0 ? filters_.status.isEmpty() : filters_.status == chips_[i]->label());
    }
    const std::tuple<DarkFilterDropdown*, const QStringList&, const QString&> dropdowns[] = {
        {customer_, customerOptions_, filters_.customer},
        {project_, projectOptions_, filters_.project},
        {environment_, environmentOptions_, filters_.environment}};
    for (const auto& [dropdown, base, current] : dropdowns) {
        // The chosen value stays listed after its last server went.
        const QStringList options =
            current.isEmpty() || base.contains(current) ? base : serverFilterOptions(base, current);
        // Options are set only when they differ, so an unchanged dropdown is left alone on each
        // keystroke. The property remembers the last list given and also feeds showFilterMenu.
        if (dropdown->property("options").toStringList() != options) {
            dropdown->setProperty("options", options);
            dropdown->setOptions(options);
        }
        if (dropdown->value() != current)
            dropdown->setValue(current);
    }
    matchCount_->setText(QString::number(filtered_.size()) + QStringLiteral(" / ") + QString::number(all.size()));
    clearFilters_->setEnabled(active);
    viewSwitch_->setView(view_);
    // Has to follow the new counts, options and values, since the widths it measures depend on
    // them.
    fitToWidth();

    // Banner: the dashboard's error, else the list's message.
    const std::optional<QString> message =
        inputs_.errorText ? inputs_.errorText : (inputs_.result ? inputs_.result->message : std::nullopt);
    // An error text wins over the message that came with the list; with neither, the banner is
    // hidden.
    banner_->setVisible(message.has_value());
    if (message)
        banner_->setMessage(*message);

    ServerWorkspace::Inputs work;
    work.servers = filtered_;
    work.totalCount = int(all.size());
    work.selectedServerId = inputs_.selectedServerId;
    work.refreshingServerId = inputs_.refreshingServerId;
    work.loading = inputs_.loading;
    work.view = view_;
    work.hasActiveFilters = active;
    // Raised by setInputs for a new list and left alone by filter and view changes, so the two
    // cases can be told apart.
    work.generation = generation_;
    workspace_->setInputs(work);

    redrawDrawer();
}

// Looks for the server among the filtered ones, so a filter that excludes it takes the drawer
// away. The id is kept, and the drawer returns once the filter lets the server through again.
void ServerPage::redrawDrawer() {
    const ServerView* server = nullptr;
    if (detailServerId_) {
        for (const ServerView* s : filtered_) {
            if (s->id == *detailServerId_) {
                server = s;
                break;
            }
        }
    }
    if (!server) {
        delete drawer_;
        // The pointer must be cleared, because the next redraw tests it to decide whether a drawer
        // exists.
        drawer_ = nullptr;
        scrim_->hide();
        return;
    }
    // Built again only when what it shows changed, so its scroll stays.
    if (!drawer_ || !(drawer_->server() == *server) || drawer_->property("canEdit").toBool() != inputs_.canEditServers) {
        delete drawer_;
        DarkServerDetailDrawer::Actions actions;
        // The drawer outlives this call and possibly the list that server points into, so its
        // actions capture a copy of the id.
        const QString id = server->id;
        actions.onClose = [this] { closeDrawer(); };
        // Without the right to edit, onEdit stays empty. The actions are fixed when the drawer is
        // built, which is why a change of this right also rebuilds it.
        if (inputs_.canEditServers)
            actions.onEdit = [this, id] { emit editServerRequested(id); };
        actions.onDelete = [this, id] { emit deleteServerRequested(id); };
        actions.onScan = [this, id] { emit openScanRequested(id); };
        actions.onSsh = [this, id] { emit openSshRequested(id); };
        actions.onSftp = [this, id] { emit openSftpRequested(id); };
        actions.onAudit = [this, id] { emit openAuditRequested(id); };
        actions.onOpenService = [this, id](const ServiceView& service) { emit openServiceRequested(id, service.name); };
        drawer_ = new DarkServerDetailDrawer(*server, std::move(actions), stage_);
        // Records the right the drawer was built with, for the comparison at the next redraw.
        drawer_->setProperty("canEdit", inputs_.canEditServers);
        auto* shadow = new QGraphicsDropShadowEffect(drawer_);
        shadow->setBlurRadius(36);
        shadow->setOffset(0, 12);
        shadow->setColor(QColor(0, 0, 0, 110));
        drawer_->setGraphicsEffect(shadow);
    }
    scrim_->show();
    // Raised before the drawer, so the order from below is workspace, scrim, drawer; the other way
    // round the scrim would cover the drawer and take its clicks.
    scrim_->raise();
    drawer_->show();
    drawer_->raise();
    placeDrawer();
}

// Lays out the stage by hand: workspace and scrim fill it, and the drawer is centred above them.
// Called when the stage is resized and when a drawer is shown, since a newly built one has no
// place yet.
void ServerPage::placeDrawer() {
    const QRect area = stage_->rect();
    workspace_->setGeometry(area);
    scrim_->setGeometry(area);
    if (!drawer_)
        return;
    constexpr int margin = 32;
    // At most 560 by 720, with 32 free on each side, and never negative on a tiny stage. A stage
    // of 1000 by 600 gives a width of 560 and a height of 536, placed at 220, 32.
    const int w = std::min(560, std::max(0, area.width() - 2 * margin));
    const int h = std::min(720, std::max(0, area.height() - 2 * margin));
    drawer_->setGeometry(area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2, w, h);
}

bool ServerPage::eventFilter(QObject* watched, QEvent* event) {
    // The resize event arrives after the stage has its new size, so placeDrawer reads the right
    // rectangle. The event is not consumed and goes on to the stage as usual.
    if (watched == stage_ && event->type() == QEvent::Resize)
        placeDrawer();
    return QWidget::eventFilter(watched, event);
}
