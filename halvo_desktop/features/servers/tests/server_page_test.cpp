// The servers page over synthetic lists: filters and search, options and
// counts, the drawer, the workspace's panels and tiles, and a screenshot.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/dashboard_screen.h"
#include "client/state/app_values.h"
#include "client/state/page_context_bus.h"
#include "client/text/app_localizations.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/servers/server_detail_drawer.h"
#include "features/servers/server_page.h"
#include "features/servers/server_widgets.h"
#include "features/servers/server_workspace.h"
#include "testing/glyph_check.h"
#include "testing/layout_checks.h"
#include "ui/app_appearance.h"
#include "ui/app_text_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/clamped_text.h"
#include "ui/widgets/page_buttons.h"

namespace {

// Builds a server that looks successfully scanned. Tags, services, capacities and percentages stay
// unset, and tests add them where they matter. The shared user "ops" lets a search for "root"
// single out the one server that overrides it.
ServerView server(const QString& id, const QString& name, const QString& host, ServerStatus status,
                  const QString& customer = QStringLiteral("未分配客户"),
                  const QString& project = QStringLiteral("未分配项目"), const QString& environment = QStringLiteral("dev")) {
    ServerView s;
    s.id = id;
    s.name = name;
    s.host = host;
    s.port = 22;
    s.username = QStringLiteral("ops");
    s.customerName = customer;
    s.projectName = project;
    s.environment = environment;
    s.status = status;
    s.uptimeLabel = QStringLiteral("运行 3 days");
    s.uptime = QStringLiteral("3 days");
    s.lastScanLabel = QStringLiteral("2026-12-17 08:00");
    s.connectionResult = QStringLiteral("连接成功");
    s.logs = {QStringLiteral("最近扫描 manual：success")};
    return s;
}

// Status and texts have to agree here: the warning status goes with the waiting-for-scan labels
// and an empty uptime. Customer and project keep the unassigned defaults, which gives the fleet
// its one unassigned server.
ServerView neverScanned(const QString& id, const QString& name) {
    ServerView s = server(id, name, QStringLiteral("10.9.0.1"), ServerStatus::warning);
    s.uptimeLabel = QStringLiteral("待扫描");
    s.uptime.clear();
    s.lastScanLabel = QStringLiteral("未扫描");
    s.connectionResult = QStringLiteral("未扫描");
    s.logs = {QStringLiteral("等待扫描数据")};
    return s;
}

// Commands and the note stay empty, so a service made here shows no command chips until a test
// fills some in.
ServiceView service(const QString& name, const QString& type, const QString& port) {
    ServiceView v;
    v.name = name;
    v.type = type;
    v.portText = port;
    return v;
}

// Five servers across two customers, every status, tags and services.
QList<ServerView> fleet() {
    // The one server with all three percentages and both capacities, so the meters in the
    // screenshots have something to show.
    ServerView a = server("s1", "web-01", "10.0.0.11", ServerStatus::healthy, "Acme", "Shop", "prod");
    a.tags = {"nginx", "edge"};
    a.cpuPercent = 35;
    a.memoryPercent = 73;
    a.diskPercent = 88;
    a.memoryCapacity = "5.8 GB / 8 GB";
    a.diskCapacity = "88 GB / 100 GB";
    a.services = {service("nginx", "web", "443")};
    ServerView b = server("s2", "db-01", "10.0.0.12", ServerStatus::warning, "Acme", "Billing", "prod");
    b.tags = {"mysql"};
    b.cpuPercent = 80;
    ServerView c = server("s3", "cache-01", "cache.internal", ServerStatus::critical, "Blue Sky", "Shop", "test");
    // With this service, "cache" occurs in the server's name, host and service type, while "6379"
    // occurs in the port alone.
    c.services = {service("redis", "cache", "6379")};
    ServerView d = neverScanned("s4", "new-box");
    ServerView e = server("s5", "old-01", "192.168.1.5", ServerStatus::offline, "Blue Sky", "Archive", "stg");
    e.username = "root";
    // The order is relied on: tests reach servers by index, as in fleet()[1] for s2, and the first
    // one becomes the selected server in PageHost::feed.
    return {a, b, c, d, e};
}

// Wraps the list in a shared constant snapshot, so new data means a new result instead of a change
// to the old one. The message is what the page's banner shows when there is no error text.
std::shared_ptr<const LoadServersResult> resultOf(QList<ServerView> servers,
                                                  std::optional<QString> message = std::nullopt) {
    return std::make_shared<const LoadServersResult>(LoadServersResult{std::move(servers), std::move(message)});
}

// Keeps the order of the list, so comparing ids checks the sequence as well as the membership.
QStringList idsOf(const QList<const ServerView*>& servers) {
    QStringList ids;
    for (const ServerView* s : servers)
        ids << s->id;
    return ids;
}

// A page on a bus in a shown host, fed like the dashboard feeds it.
struct PageHost {
    // The language is set before the page is built, and the page is fed before the host is shown.
    // Waiting for exposure makes later visibility and geometry checks work on a window that is
    // really up. EXPECT is used because a fatal assertion contains a return, which a constructor
    // does not allow.
    explicit PageHost(QList<ServerView> servers = fleet(), QSize size = {1400, 900},
                      AppLanguagePreference language = AppLanguagePreference::Chinese) {
        appLanguagePreference().setValue(language);
        page = new ServerPage(&bus, &host);
        host.resize(size);
        page->resize(size);
        feed(resultOf(std::move(servers)));
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    // Selects the first server, or none when the list is empty. The inputs stay in the struct, so
    // a test can change one field and call setInputs again without rebuilding the rest.
    void feed(std::shared_ptr<const LoadServersResult> result) {
        inputs.result = std::move(result);
        inputs.selectedServerId = inputs.result->servers.isEmpty()
                                      ? std::nullopt
                                      : std::optional(inputs.result->servers.first().id);
        page->setInputs(inputs);
    }
    void search(const QString& text) { page->searchField()->setText(text); }

    // The order matters at destruction: members go in reverse, so the host deletes its child page
    // while the bus the page was given still exists. The page pointer itself owns nothing.
    PageContextBus bus;
    QWidget host;
    ServerPage* page;
    ServerPageInputs inputs;
};

}  // namespace

// Runs the filter on its own, without a page: each case is applied to the five servers of the
// fleet, and the ids that pass are compared in fleet order.
TEST(ServerPageFilters, FiltersAndSearchAloneAndTogether) {
    struct Case {
        const char* name;
        ServerFilters filters;
        QStringList ids;
    };
    // The arguments are positional: search, customer, project, environment, status. An empty
    // string leaves that filter off.
    const auto f = [](QString search, QString customer = {}, QString project = {}, QString env = {},
                      QString status = {}) { return ServerFilters{search, customer, project, env, status}; };
    const Case cases[] = {
        {"nothing", f({}), {"s1", "s2", "s3", "s4", "s5"}},
        {"customer", f({}, "Acme"), {"s1", "s2"}},
        {"unassigned customer", f({}, "未分配客户"), {"s4"}},
        {"project across customers", f({}, {}, "Shop"), {"s1", "s3"}},
        {"project of another customer", f({}, "Acme", "Archive"), {}},
        {"environment", f({}, {}, {}, "prod"), {"s1", "s2"}},
        {"environment exactly, not contained", f({}, {}, {}, "pro"), {}},
        {"status", f({}, {}, {}, {}, "离线"), {"s5"}},
        {"all four", f({}, "Acme", "Shop", "prod", "正常"), {"s1"}},
        {"search name", f("cache"), {"s3"}},
        {"search host, trimmed and any case", f("  10.0.0.1  "), {"s1", "s2"}},
        {"search upper case", f("WEB-01"), {"s1"}},
        {"search tag", f("mysql"), {"s2"}},
        {"search service port", f("6379"), {"s3"}},
        {"search service type", f("cache"), {"s3"}},
        {"search user", f("root"), {"s5"}},
        {"search across name and host", f("web-01 10.0.0.11"), {"s1"}},
        {"search never scanned", f("待扫描"), {"s4"}},
        {"search status word", f("离线"), {"s5"}},
        {"search with a filter", f("01", "Blue Sky"), {"s3", "s5"}},
        {"search blanks only", f("   "), {"s1", "s2", "s3", "s4", "s5"}},
    };
    const QList<ServerView> servers = fleet();
    for (const Case& c : cases) {
        QStringList ids;
        for (const ServerView& s : servers) {
            if (c.filters.matches(s, serverSearchText(s)))
                ids << s.id;
        }
        EXPECT_EQ(ids, c.ids) << c.name;
    }
    // The search is trimmed before it counts as active, so three blanks are no filter while " x "
    // is one. A status alone is enough too.
    EXPECT_FALSE(f("   ").hasActive());
    EXPECT_TRUE(f(" x ").hasActive());
    EXPECT_TRUE(f({}, {}, {}, {}, "正常").hasActive());
}

// Status filters are keyed by the Chinese word whatever the display language. Translation touches
// the chip's label, so a chip reading "Offline" still sets "离线" as the filter value.
TEST(ServerPageFilters, EnglishDisplaySearchesTheChineseTextsButChipsStillFilter) {
    PageHost h;
    // PageHost's constructor sets Chinese, so the switch has to come after it. It therefore also
    // tests a page that is already built.
    appLanguagePreference().setValue(AppLanguagePreference::English);
    h.search("offline");
    EXPECT_TRUE(h.page->filteredServers().isEmpty()) << "the English word of a status is not searched";
    EXPECT_EQ(h.page->workspace()->shownPanel(), h.page->workspace()->emptyFilteredPanel());
    h.search("离线");
    EXPECT_EQ(idsOf(h.page->filteredServers()), QStringList{"s5"});
    h.search({});
    h.page->statusChips()[4]->click();
    EXPECT_EQ(h.page->filters().status, QStringLiteral("离线"));
    EXPECT_EQ(idsOf(h.page->filteredServers()), QStringList{"s5"});
    EXPECT_EQ(h.page->statusChips()[4]->shownText(), QStringLiteral("Offline  1"));
    // The preference is global to the process, so it is put back for the tests that follow.
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
}

TEST(ServerPageFilters, OptionsAreTrimmedUniqueSortedAndKeepTheCurrentValue) {
    // After trimming, the input is b, a, two blanks, b, B, a. The blanks are dropped and the
    // repeats merged, but "B" and "b" stay apart because the comparison is case-sensitive.
    EXPECT_EQ(serverFilterOptions({" b ", "a", "", "  ", "b", "B", "a "}, {}), (QStringList{"B", "a", "b"}));
    // The current value is kept although no server has it, and it is sorted in with the others.
    // Without that a dropdown could not show a choice whose servers are gone.
    EXPECT_EQ(serverFilterOptions({"b", "a"}, "gone"), (QStringList{"a", "b", "gone"}));
    EXPECT_EQ(serverFilterOptions({"b", "a"}, "a"), (QStringList{"a", "b"}));
    // Code units: an upper-case Latin letter before a lower-case one before Chinese.
    EXPECT_EQ(serverFilterOptions({"未分配客户", "acme", "Zeta"}, {}), (QStringList{"Zeta", "acme", "未分配客户"}));

    PageHost h;
    auto* customers = h.page->customerDropdown();
    // Four entries: the one for all customers, then Acme, Blue Sky and the unassigned name that s4
    // carries.
    ASSERT_EQ(customers->count(), 4);
    EXPECT_EQ(customers->itemText(0), QStringLiteral("全部客户"));
    EXPECT_EQ(customers->itemText(1), QStringLiteral("Acme"));
    EXPECT_EQ(customers->itemText(3), QStringLiteral("未分配客户"));
    // Choosing a customer does not narrow the projects.
    h.page->setFilter(&ServerFilters::customer, "Blue Sky");
    // One entry for all projects plus Shop, Billing, Archive and the unassigned one. Shop is used
    // by two customers but listed once.
    EXPECT_EQ(h.page->projectDropdown()->count(), 1 + 4);
    const auto counts = [&] {
        QList<int> n;
        for (DarkStatusFilterChip* chip : h.page->statusChips())
            n << chip->count();
        return n;
    };
    // The total first, then one count for each status: 5 = 1 + 2 + 1 + 1. The 2 comes from the two
    // warning servers, s2 and s4.
    const QList<int> all{5, 1, 2, 1, 1};
    EXPECT_EQ(counts(), all);
    h.search("web");
    EXPECT_EQ(counts(), all) << "counts ignore the search and the other filters";
    h.search({});

    // The chosen customer's last servers go: the value stays and nothing matches.
    QList<ServerView> rest = fleet();
    // The higher index goes first, so that index 2 still means s3 when it is removed. This takes
    // away both Blue Sky servers and leaves three, hence "0 / 3" below.
    rest.removeAt(4);
    rest.removeAt(2);
    h.feed(resultOf(rest));
    EXPECT_EQ(customers->value(), QStringLiteral("Blue Sky"));
    EXPECT_NE(customers->findText(QStringLiteral("Blue Sky")), -1);
    EXPECT_EQ(h.page->matchCount()->text(), QStringLiteral("0 / 3"));
    EXPECT_EQ(h.page->workspace()->shownPanel(), h.page->workspace()->emptyFilteredPanel());
}

// Two rules meet here: the page's clear button follows the trimmed search, while the clear action
// inside the field follows the raw text. Three blanks therefore leave the first disabled and the
// second visible.
TEST(ServerPageFilters, BlankSearchIsNoFilterButKeepsTheFieldsClearButton) {
    PageHost h;
    EXPECT_FALSE(h.page->clearFiltersButton()->isEnabled());
    EXPECT_FALSE(h.page->searchClearAction()->isVisible());
    h.search("   ");
    EXPECT_FALSE(h.page->clearFiltersButton()->isEnabled());
    EXPECT_TRUE(h.page->searchClearAction()->isVisible());
    EXPECT_EQ(h.page->matchCount()->text(), QStringLiteral("5 / 5"));
    h.page->searchClearAction()->trigger();
    EXPECT_TRUE(h.page->searchField()->text().isEmpty());

    // Clearing empties search and every filter, keeps the view.
    h.search("web");
    // The field to change is passed as a pointer to member, so one setter serves the different
    // filters.
    h.page->setFilter(&ServerFilters::environment, "prod");
    h.page->setView(ServerOverviewView::list);
    EXPECT_TRUE(h.page->clearFiltersButton()->isEnabled());
    h.page->clearFiltersButton()->click();
    EXPECT_FALSE(h.page->filters().hasActive());
    EXPECT_TRUE(h.page->searchField()->text().isEmpty());
    EXPECT_FALSE(h.page->searchClearAction()->isVisible());
    EXPECT_EQ(h.page->view(), ServerOverviewView::list);
    EXPECT_EQ(h.page->filteredServers().size(), 5);
}

TEST(ServerPageTopBar, CountsButtonsAndContext) {
    PageHost h;
    // Online means not offline: 5 - 1 = 4, so the critical and the warning servers are counted as
    // online.
    EXPECT_EQ(h.page->countText()->text(), QStringLiteral("5 台 · 在线 4"));
    EXPECT_FALSE(h.page->addButton()->isVisible()) << "no server dialog yet";
    // Two inputs act on the add button separately: canEditServers decides whether it is visible,
    // loading whether it is enabled.
    h.inputs.canEditServers = true;
    h.inputs.loading = true;
    h.page->setInputs(h.inputs);
    EXPECT_TRUE(h.page->addButton()->isVisible());
    EXPECT_FALSE(h.page->addButton()->isEnabled());
    EXPECT_FALSE(h.page->reloadButton()->isEnabled());
    // The result is still set at this point, so loading takes precedence over showing the tiles.
    EXPECT_EQ(h.page->workspace()->shownPanel(), h.page->workspace()->loadingPanel());
    h.inputs.loading = false;
    h.page->setInputs(h.inputs);
    EXPECT_TRUE(h.page->reloadButton()->isEnabled());

    // Without a drawer, the context on the bus describes the server selected in the inputs, s1
    // from feed(), as name, host and environment.
    const PageContext context = h.bus.current();
    EXPECT_EQ(context.title, QStringLiteral("web-01 · 10.0.0.11 · prod"));
    EXPECT_EQ(context.selectedId, QStringLiteral("s1"));
    // Opening a drawer selects through the dashboard; closing pushes the default.
    QStringList selected;
    // Connected just before the drawer is opened, so the list records the one request made by that
    // call.
    QObject::connect(h.page, &ServerPage::selectServerRequested, [&](const QString& id) { selected << id; });
    h.page->selectServerForDetail("s3");
    EXPECT_EQ(selected, QStringList{"s3"});
    ASSERT_NE(h.page->drawer(), nullptr);
    // Qt does not deliver mouse events to a widget with this attribute, so it is cleared before
    // the click. The point (5, 5) lies within the 32 pixel margin, outside the drawer.
    h.page->scrim()->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    QTest::mouseClick(h.page->scrim(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(h.page->drawer(), nullptr);
    EXPECT_EQ(h.bus.current().title, QStringLiteral("服务器列表"));
    EXPECT_FALSE(h.bus.current().selectedId.has_value());

    // Without servers and without a result.
    h.inputs = {};
    h.page->setInputs(h.inputs);
    EXPECT_EQ(h.page->countText()->text(), QStringLiteral("0 台 · 在线 0"));
    EXPECT_EQ(h.bus.current().title, QStringLiteral("服务器列表"));
}

// The result keeps its message when the error is added, so the last check shows which of the two
// the banner prefers.
TEST(ServerPageBanner, ErrorBeforeLoadMessage) {
    PageHost h;
    // isVisibleTo asks whether the banner would show inside the page, so the answer does not
    // depend on the state of the window around it.
    EXPECT_FALSE(h.page->messageBanner()->isVisibleTo(h.page));
    h.inputs.result = resultOf(fleet(), QStringLiteral("扫描任务加载失败：x"));
    h.page->setInputs(h.inputs);
    EXPECT_TRUE(h.page->messageBanner()->isVisibleTo(h.page));
    EXPECT_EQ(h.page->messageBanner()->messageLabel()->sourceText(), QStringLiteral("扫描任务加载失败：x"));
    h.inputs.errorText = QStringLiteral("server is busy");
    h.page->setInputs(h.inputs);
    EXPECT_EQ(h.page->messageBanner()->messageLabel()->sourceText(), QStringLiteral("server is busy"));
}

// The page remembers the id of the server opened for detail, and the drawer is derived from that
// id and the filtered list. Filtering the server out hides the drawer but keeps the id, so lifting
// the filter brings it back. Deleting the server removes drawer and scrim.
TEST(ServerDrawer, FollowsTheFilterAndTheList) {
    PageHost h;
    h.page->selectServerForDetail("s2");
    ASSERT_NE(h.page->drawer(), nullptr);
    EXPECT_EQ(h.page->drawer()->objectName(), QStringLiteral("server-detail-drawer"));
    // Centred with 32 of margin, at most 560 x 720.
    const QRect box = h.page->drawer()->geometry();
    const QRect stage = h.page->drawer()->parentWidget()->rect();
    // The 64 is the margin of 32 above and below. From a stage height of 784 on, the cap of 720
    // applies.
    EXPECT_EQ(box.size(), QSize(560, std::min(720, stage.height() - 64)));
    EXPECT_EQ(box.center().x(), stage.center().x());

    h.search("cache");
    EXPECT_EQ(h.page->drawer(), nullptr) << "hidden while its server is filtered out";
    EXPECT_EQ(h.page->detailServerId(), QStringLiteral("s2"));
    h.search({});
    ASSERT_NE(h.page->drawer(), nullptr) << "back when the filter is lifted";

    // A reload shows the fresh view of the same server.
    QList<ServerView> updated = fleet();
    // Index 1 is s2, the server whose drawer is open, so the new percentage must reach the drawer
    // through the reload.
    updated[1].cpuPercent = 12;
    h.feed(resultOf(updated));
    ASSERT_NE(h.page->drawer(), nullptr);
    EXPECT_EQ(h.page->drawer()->server().cpuPercent, 12);

    // Deleted: gone.
    updated.removeAt(1);
    h.feed(resultOf(updated));
    EXPECT_EQ(h.page->drawer(), nullptr);
    EXPECT_FALSE(h.page->scrim()->isVisible());
}

// Builds the drawer directly, without a page, from a server with as much missing as possible.
// Empty values must turn into "-" or "0%", and the command chips must follow which commands are
// set.
TEST(ServerDrawer, NeverScannedServicesAndAddress) {
    ServerView s = neverScanned("s9", "fresh");
    s.username.clear();
    ServiceView only = service("api", "web", "8080");
    only.statusCommand = "systemctl status api";
    ServiceView full = service("worker", "job", "-");
    full.statusCommand = "a";
    full.startCommand = "b";
    full.stopCommand = "c";
    // Far longer than a chip can show, which forces the text to be shortened and makes the tooltip
    // the place to read it whole.
    full.restartCommand = QString(300, QLatin1Char('r'));
    full.note = "night shift";
    ServiceView bare = service("bare", "custom", "-");
    s.services = {only, full, bare};
    QStringList opened;
    DarkServerDetailDrawer::Actions actions;
    actions.onOpenService = [&](const ServiceView& v) { opened << v.name; };
    DarkServerDetailDrawer drawer(s, actions);
    drawer.resize(560, 720);

    // With an empty user the address keeps its "@", while the fact list below shows "-" for the
    // same value.
    EXPECT_EQ(DarkServerDetailDrawer::sshAddress(s), QStringLiteral("@10.9.0.1:22"));
    const auto facts = drawer.facts(QStringLiteral("基础信息"));
    // Facts are read by position, so a fact added or moved ahead of these two in the section
    // changes the indexes here.
    EXPECT_EQ(facts[5], std::make_pair(QStringLiteral("系统"), QStringLiteral("待扫描")));
    EXPECT_EQ(facts[6], std::make_pair(QStringLiteral("SSH 用户"), QStringLiteral("-")));
    const auto run = drawer.facts(QStringLiteral("运行信息"));
    const QList<std::pair<QString, QString>> expected{
        {"最近扫描", "未扫描"}, {"最近连接", "未扫描"}, {"Uptime", "-"},
        {"系统负载", "-"},     {"内存容量", "-"},     {"磁盘容量", "-"}};
    EXPECT_EQ(run, expected);
    const auto bars = drawer.findChildren<MetricBar*>();
    ASSERT_EQ(bars.size(), 3);
    // The helper sets no percentages, and missing readings are drawn as zero.
    for (MetricBar* bar : bars)
        EXPECT_EQ(bar->valueText(), QStringLiteral("0%"));
    const auto timeline = drawer.findChildren<QWidget*>(QStringLiteral("timeline-item"));
    // One log line in the server gives one timeline item.
    ASSERT_EQ(timeline.size(), 1);
    ASSERT_NE(timeline[0]->findChild<AppText*>(), nullptr);
    EXPECT_EQ(timeline[0]->findChild<AppText*>()->sourceText(), QStringLiteral("等待扫描数据"));

    const auto chipRows = drawer.findChildren<QWidget*>(QStringLiteral("command-chips"));
    // Three services, two rows: "bare" has no command and so gets none. The rows follow the order
    // of the services, which lets the checks below use index 0 for "api" and 1 for "worker".
    ASSERT_EQ(chipRows.size(), 2) << "a service without commands has no chip row";
    const auto firstChips = chipRows[0]->findChildren<QLabel*>(QStringLiteral("command-chip"));
    ASSERT_EQ(firstChips.size(), 1);
    EXPECT_EQ(firstChips[0]->accessibleName(), QStringLiteral("状态 systemctl status api"));
    const auto secondChips = chipRows[1]->findChildren<QLabel*>(QStringLiteral("command-chip"));
    ASSERT_EQ(secondChips.size(), 4);
    // The restart command is the last of the four chips. Its width is capped, its text ends in an
    // ellipsis, and the tooltip still holds the 300 characters.
    EXPECT_LE(secondChips[3]->maximumWidth(), 155);
    EXPECT_EQ(secondChips[3]->toolTip(), full.restartCommand) << "the whole command in the tooltip";
    EXPECT_TRUE(secondChips[3]->text().endsWith(QChar(0x2026)));

    const auto manage = drawer.findChildren<IconButton*>();
    // The drawer may hold other icon buttons, so the manage buttons are picked by accessible name
    // and counted. The count guards against a loop that clicks nothing.
    int managed = 0;
    for (IconButton* b : manage) {
        if (b->accessibleName() == QStringLiteral("管理服务")) {
            b->click();
            ++managed;
        }
    }
    EXPECT_EQ(managed, 3);
    EXPECT_EQ(opened, (QStringList{"api", "worker", "bare"}));

    // No services: the empty text; no edit action without a dialog.
    ServerView none = neverScanned("s8", "empty");
    // Empty actions stand for a drawer whose owner offers no callbacks.
    DarkServerDetailDrawer empty(none, {});
    auto* text = empty.findChild<AppText*>(QStringLiteral("empty-detail-text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("暂无服务清单"));
}

// Each part between dots becomes "***", so "db.internal" keeps two parts. If a part is empty, as
// in "a..b" or "trail.", the whole host shrinks to a single "***". A host without dots does too,
// and an empty one stays empty.
TEST(ServerWorkspaceParts, MaskHostTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"10.0.0.1", "***.***.***.***"}, {"db.internal", "***.***"}, {"localhost", "***"},
        {".lead", "***"},                {"trail.", "***"},          {"a..b", "***"},
        {"", ""},                        {"::1", "***"},
    };
    for (const auto& [host, masked] : cases)
        EXPECT_EQ(maskHost(host), QString::fromUtf8(masked)) << host;
}

// Groups are ordered by customer, while the servers inside a group keep their order from the list:
// B holds 1, 3 and 5 although 2 and 4 stand between them.
TEST(ServerWorkspaceParts, GroupsSortByCustomerAndSummarise) {
    QList<ServerView> servers{server("1", "a", "h", ServerStatus::healthy, "B"),
                              server("2", "b", "h", ServerStatus::warning, "未分配客户"),
                              server("3", "c", "h", ServerStatus::offline, "B"),
                              server("4", "d", "h", ServerStatus::critical, "A"),
                              server("5", "e", "h", ServerStatus::healthy, "B")};
    // The groups hold pointers into this list, so it must outlive them and must not change while
    // they are in use.
    QList<const ServerView*> pointers;
    for (const ServerView& s : servers)
        pointers << &s;
    const QList<ServerCustomerGroup> groups = groupsByCustomer(pointers);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].customer, QStringLiteral("A"));
    EXPECT_EQ(groups[1].customer, QStringLiteral("B"));
    EXPECT_EQ(groups[2].customer, QStringLiteral("未分配客户"));
    EXPECT_EQ(idsOf(groups[1].servers), (QStringList{"1", "3", "5"}));
    QList<const ServerView*> three{&servers[0], &servers[1], &servers[2]};
    // The three are healthy, warning and offline. The summary counts what is not healthy as
    // needing attention, offline included, so it reads 1 and 2.
    EXPECT_EQ(ServerGroupPanel::summary(three), QStringLiteral("3 台 · 正常 1 · 需关注 2"));
}

TEST(ServerWorkspaceParts, GridColumnsAndTileWidths) {
    struct Case {
        int width;
        int columns;
        int tile;
    };
    // Inner width is the width less 44; columns = ceil(inner / 534).
    const Case cases[] = {{300, 1, 256}, {578, 1, 534}, {579, 2, 260}, {1112, 2, 527}, {1113, 3, 347}, {1900, 4, 453}};
    // The cases sit on both sides of a column change. Width 578 leaves 534 inside and one column;
    // 579 leaves 535, so ceil(535 / 534) = 2. The tile widths fit a gap of 14, rounded down: (535
    // - 14) / 2 gives 260, and (1069 - 28) / 3 gives 347.
    for (const Case& c : cases) {
        EXPECT_EQ(ServerGridGeometry::columns(c.width), c.columns) << c.width;
        EXPECT_EQ(ServerGridGeometry::tileWidth(c.width), c.tile) << c.width;
    }
}

// Goes through the panels first and then the tiles' actions. An empty inventory wins over an
// active filter, and the no-match panel appears once there are servers to filter.
TEST(ServerWorkspaceParts, PanelsActionsAndSpinner) {
    PageHost h(QList<ServerView>{});
    ServerWorkspace* w = h.page->workspace();
    EXPECT_EQ(w->shownPanel(), w->emptyServersPanel());
    h.search("nothing");
    EXPECT_EQ(w->shownPanel(), w->emptyServersPanel()) << "no servers at all: the empty inventory whatever the filters";

    // The search for "nothing" is still in place, so it has to go first, or the new list would
    // show the no-match panel instead of tiles.
    h.page->clearFilters();
    h.feed(resultOf(fleet()));
    EXPECT_EQ(w->shownPanel(), w->tileView());
    h.search("nothing");
    EXPECT_EQ(w->shownPanel(), w->emptyFilteredPanel());
    h.page->clearFilters();

    // One server, s3, is marked as refreshing. The loop checks that its refresh button alone is
    // busy, disabled and spinning, in the card view and in the list view.
    h.inputs.refreshingServerId = "s3";
    h.page->setInputs(h.inputs);
    for (ServerOverviewView view : {ServerOverviewView::cards, ServerOverviewView::list}) {
        h.page->setView(view);
        // Lets the posted layout work of the view switch run before tiles are looked up by index.
        QCoreApplication::processEvents();
        for (int i = 0; i < 5; ++i) {
            QWidget* tile = w->tileView()->tileAt(i);
            ASSERT_NE(tile, nullptr) << i;
            // Cards and rows share this frame class, which carries the server and the selection.
            // The buttons need the concrete type, so the cast has to follow the view that is set.
            auto* frame = static_cast<ServerTileFrame*>(tile);
            const auto buttons = view == ServerOverviewView::cards ? static_cast<ServerCard*>(tile)->actionButtons()
                                                                   : static_cast<ServerListRow*>(tile)->actionButtons();
            ASSERT_EQ(buttons.size(), 5);
            const bool refreshing = frame->server().id == "s3";
            EXPECT_EQ(buttons[0]->busy(), refreshing) << i;
            EXPECT_EQ(buttons[0]->isEnabled(), !refreshing) << i;
            EXPECT_EQ(buttons[0]->spinner() != nullptr, refreshing) << i;
            EXPECT_EQ(buttons[4]->sourceLabel(), QStringLiteral("服务"));
            // The services button depends on the list of services, so in this fleet it is enabled
            // for s1 and s3. A running refresh does not affect it.
            EXPECT_EQ(buttons[4]->isEnabled(), !frame->server().services.isEmpty()) << i;
            // s1 is the selection that feed() made, and it must survive the view switches.
            EXPECT_EQ(frame->selected(), frame->server().id == "s1") << i;
        }
    }

    // Actions reach the page's signals with the server's id.
    h.page->setView(ServerOverviewView::cards);
    QStringList events;
    QObject::connect(h.page, &ServerPage::openSshRequested, [&](const QString& id) { events << "ssh " + id; });
    QObject::connect(h.page, &ServerPage::openServiceRequested,
                     [&](const QString& id, const QString& name) { events << "service " + id + " " + name; });
    // The first card is s1, which has one service. Its services button therefore reports that
    // service by name, "nginx".
    auto* card = static_cast<ServerCard*>(w->tileView()->tileAt(0));
    card->actionButtons()[1]->click();
    card->actionButtons()[4]->click();
    EXPECT_EQ(events, (QStringList{"ssh s1", "service s1 nginx"}));
    // A click on the card's free space opens its drawer.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, 150));
    ASSERT_NE(h.page->drawer(), nullptr);
    EXPECT_EQ(h.page->drawer()->server().id, QStringLiteral("s1"));
}

// Whether the address is shown belongs to a single card, not to the page. A redraw that keeps the
// card keeps the choice, and switching to another view and back starts masked again.
TEST(ServerWorkspaceParts, HostsMaskedOnEveryNewCardAndViewSwitch) {
    PageHost h;
    ServerWorkspace* w = h.page->workspace();
    auto* card = static_cast<ServerCard*>(w->tileView()->tileAt(0));
    EXPECT_EQ(card->objectName(), QStringLiteral("server-overview-card"));
    EXPECT_EQ(card->hostLineText(), QStringLiteral("***.***.***.***   ·   Acme / Shop"));
    EXPECT_EQ(card->ipToggle()->toolTip(), QStringLiteral("显示 IP"));
    card->ipToggle()->click();
    EXPECT_EQ(card->hostLineText(), QStringLiteral("10.0.0.11   ·   Acme / Shop"));
    EXPECT_EQ(card->ipToggle()->toolTip(), QStringLiteral("隐藏 IP"));
    // A redraw with the same card kept in view keeps it shown...
    h.search(" ");
    // The card is fetched again instead of trusting the old pointer, because the tile view decides
    // which widgets live on. The same is done after the view switch.
    card = static_cast<ServerCard*>(w->tileView()->tileAt(0));
    EXPECT_TRUE(card->showIp());
    // ...a view switch masks it again.
    h.page->setView(ServerOverviewView::list);
    h.page->setView(ServerOverviewView::cards);
    card = static_cast<ServerCard*>(w->tileView()->tileAt(0));
    EXPECT_FALSE(card->showIp());
    // Rows show the host in the clear.
    h.page->setView(ServerOverviewView::list);
    auto* row = w->tileView()->tileAt(0);
    bool clear = false;
    // The row has no accessor for its host, so the texts inside it are searched for the unmasked
    // host with its port.
    for (ClampedText* text : row->findChildren<ClampedText*>())
        clear = clear || text->text() == QStringLiteral("10.0.0.11:22");
    EXPECT_TRUE(clear);
}

// A tile widget exists only while its row is in or near the visible area. Code that calls tileAt()
// must therefore expect null for indexes scrolled out of view, as index 0 is after the jump below.
TEST(ServerWorkspaceParts, TilesExistOnlyForTheVisibleRange) {
    QList<ServerView> many;
    for (int i = 0; i < 1000; ++i)
        many << server(QString::number(i), QStringLiteral("srv-%1").arg(i), "10.1.0.1", ServerStatus::healthy);
    PageHost h(many, {1400, 900});
    ServerTileView* tiles = h.page->workspace()->tileView();
    const int visible = tiles->liveTileCount();
    EXPECT_GT(visible, 0);
    // The bound is three rows of cards, derived from the viewport's real width because the scroll
    // bar may take some of it.
    EXPECT_LE(visible, 3 * ServerGridGeometry::columns(tiles->viewport()->width()));
    tiles->verticalScrollBar()->setValue(tiles->verticalScrollBar()->maximum());
    EXPECT_NE(tiles->tileAt(999), nullptr) << "the last card after a jump to the end";
    EXPECT_EQ(tiles->tileAt(0), nullptr);
    // One more row than at the top is allowed, since at another scroll position a row can be cut
    // off at either edge.
    EXPECT_LE(tiles->liveTileCount(), visible + ServerGridGeometry::columns(tiles->viewport()->width()));
    // QRect::bottom() is the last pixel inside the rectangle, so 1 is added to get the height; 22
    // is the space below the last row.
    EXPECT_EQ(tiles->contentHeight(), tiles->tileRect(999).bottom() + 1 + 22);

    // Many tags still leave the actions inside the card.
    QList<ServerView> tagged = fleet();
    // s1 already has two tags, so it ends up with 42. The bounds below follow from that: more than
    // 2 are shown and fewer than 42.
    for (int i = 0; i < 40; ++i)
        tagged[0].tags << QStringLiteral("tag-%1").arg(i);
    h.feed(resultOf(tagged));
    auto* card = static_cast<ServerCard*>(tiles->tileAt(0));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->height(), 288);
    EXPECT_GT(card->shownTags().size(), 2);
    EXPECT_LT(card->shownTags().size(), 42) << "tags that do not fit are cut";
    for (const auto& [tag, box] : card->shownTags())
        EXPECT_LT(box.bottom(), card->actionsBox()->y()) << tag.toStdString();
    // The last tag is cut from the drawing but must stay in the accessible description.
    EXPECT_TRUE(card->accessibleDescription().contains(QStringLiteral("tag-39")));
    const QRect actions = card->actionsBox()->geometry();
    EXPECT_LE(actions.bottom(), card->height() - 1);
    // Each button's corner is mapped into the card's coordinates, as the buttons sit in a nested
    // box.
    for (ActionTextButton* button : card->actionButtons())
        EXPECT_TRUE(card->rect().contains(button->mapTo(card, button->rect().bottomRight())));
}

TEST(ServerPageShot, CardsOfTwoCustomersWithAnOpenDrawer) {
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    // The theme mode is global as well, so it is set back to System at the end of the test.
    appThemeMode().setValue(AppThemeMode::Dark);
    PageHost h(fleet(), {1440, 900});
    // The host is a bare widget, so it gets the app's background colour here. Otherwise the
    // grabbed image would show the default window colour around the page.
    h.host.setAutoFillBackground(true);
    QPalette ground = h.host.palette();
    ground.setColor(QPalette::Window, AppPalette::of(&h.host).bg);
    h.host.setPalette(ground);
    h.page->selectServerForDetail("s1");
    QCoreApplication::processEvents();
    // Looks for characters that the label's font cannot draw, which would end up as boxes in the
    // screenshot. Hidden and empty labels are passed over.
    for (QLabel* label : h.page->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) {
            EXPECT_TRUE(everyGlyphPresent(label->text(), label->font())) << label->text().toStdString();
        }
    }
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(h.host.grab().save(folder + QStringLiteral("/servers-page.png")));
    // Without the drawer too, to see the cards whole.
    h.page->scrim()->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // The point (3, 3) is outside the drawer, so the click lands on the scrim and closes it.
    QTest::mouseClick(h.page->scrim(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(h.host.grab().save(folder + QStringLiteral("/servers-page-cards.png")));
    h.page->setView(ServerOverviewView::groups);
    EXPECT_TRUE(h.host.grab().save(folder + QStringLiteral("/servers-page-groups.png")));
    appThemeMode().setValue(AppThemeMode::System);
}

// The page at the width the dashboard leaves it beside the open agent panel,
// on the smallest window and on a wide one, in both languages and all views.
TEST(ServerPageLayout, NothingOverlapsBesideTheAgentPanel) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::pair<AppLanguagePreference, const char*> languages[] = {
        {AppLanguagePreference::Chinese, "zh"}, {AppLanguagePreference::English, "en"}};
    // The panel at its first width, and dragged as wide as it goes.
    const std::tuple<QSize, double, const char*> windows[] = {
        {QSize(1024, 700), AgentPanelLayout::kInitialPanel, ""},
        {QSize(1920, 1080), AgentPanelLayout::kInitialPanel, ""},
        {QSize(1920, 1080), AgentPanelLayout::kMaxPanel, "-widepanel"}};
    for (const auto& [window, chosen, panelTag] : windows) {
        // The chosen width is limited by what this window allows, so the widest setting may come
        // out narrower than kMaxPanel.
        const double panel = AgentPanelLayout::panelWidth(chosen, AgentPanelLayout::maxPanel(window.width()));
        // What remains for the page is the window's width less the rail, the drag handle and the
        // panel, with the panel's fractional width rounded to whole pixels.
        const QSize main(window.width() - AgentPanelLayout::kRail - AgentPanelLayout::kHandle - qRound(panel),
                         window.height());
        for (const auto& [language, tag] : languages) {
            // A new host for each language, so the page is built in that language instead of being
            // switched to it.
            PageHost h(fleet(), main, language);
            // Makes the add button visible, so the layout check covers the top bar with that
            // button in it.
            h.inputs.canEditServers = true;
            h.page->setInputs(h.inputs);
            h.page->scrim()->setAttribute(Qt::WA_TransparentForMouseEvents, false);
            QTest::mouseClick(h.page->scrim(), Qt::LeftButton, {}, QPoint(3, 3));
            for (const auto& [view, name] : {std::pair{ServerOverviewView::cards, "cards"},
                                             std::pair{ServerOverviewView::list, "list"},
                                             std::pair{ServerOverviewView::groups, "groups"}}) {
                h.page->setView(view);
                showForLayoutCheck(h.host, main);
                const QString shot = QStringLiteral("%1/servers-%2x%3%4-%5-%6.png")
                                         .arg(folder)
                                         .arg(window.width())
                                         .arg(window.height())
                                         .arg(QString::fromLatin1(panelTag), QString::fromLatin1(tag),
                                              QString::fromLatin1(name));
                EXPECT_TRUE(h.host.grab().save(shot));
                // The agent's quick-prompt button keeps its own size.
                LayoutCheckOptions options;
                for (QWidget* prompt : h.host.findChildren<QWidget*>()) {
                    // The accessible name is translated, so the comparison has to go through the
                    // same translation to match in both languages.
                    if (prompt->accessibleName() == AppStrings::translate(QStringLiteral("Agent 快捷操作")))
                        options.ignored << prompt;
                }
                EXPECT_TRUE(layoutHolds(h.host, options)) << shot.toStdString();
            }
            // Below 600 pixels the menu button stands in for the filter dropdowns. The limit
            // applies to the page's own width, not to that of the window.
            const bool narrow = main.width() < 600;
            EXPECT_EQ(h.page->findChild<QWidget*>(QStringLiteral("server-filter-menu"))->isVisible(), narrow) << tag;
        }
    }
    // The last language in the loop was English, and the setting outlives the page.
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
}

namespace {

// Acts on the next popup menu as soon as it is up (QMenu::exec runs its own loop).
void whenPopup(std::function<void(QMenu*)> act) {
    // Must be called before the click that opens the menu, because that click does not return
    // until the menu closes. The timer fires inside the menu's own loop, looks every 10 ms, and
    // keeps trying while no menu is up.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Stopped before act runs, so act is called once even if it runs events itself. The timer
        // is deleted later because this code is still inside its own signal.
        timer->stop();
        timer->deleteLater();
        act(menu);
    });
    timer->start(10);
}

// Returns the texts of the actions whose enabled state equals the flag, in menu order, so calling
// it twice splits a menu into its usable and its greyed-out entries.
QStringList enabledTexts(const QList<QAction*>& actions, bool enabled) {
    QStringList texts;
    for (const QAction* action : actions) {
        if (action->isEnabled() == enabled)
            texts << action->text();
    }
    return texts;
}

}  // namespace

// A narrow row hands its actions to a "…" menu with the buttons' own rules,
// and always keeps the customer / project column.
TEST(ServerListRowWidth, NarrowRowsKeepEveryActionInAMenu) {
    const ServerView db = fleet()[1];  // no services: "服务" disabled
    QStringList calls;
    ServerTileActions actions;
    actions.refreshStatus = [&](const ServerView& s) { calls << "refresh " + s.id; };
    actions.openSsh = [&](const ServerView& s) { calls << "ssh " + s.id; };
    actions.openSftp = [&](const ServerView& s) { calls << "sftp " + s.id; };
    actions.openAudit = [&](const ServerView& s) { calls << "audit " + s.id; };
    actions.openServices = [&](const ServerView& s) { calls << "services " + s.id; };
    QWidget host;
    auto* row = new ServerListRow(db, false, false, actions, &host);
    auto* box = row->findChild<QWidget*>(QStringLiteral("server-row-actions"));
    auto* customer = row->findChild<ClampedText*>(QStringLiteral("server-row-customer"));
    ASSERT_TRUE(box && customer);
    showForLayoutCheck(host, QSize(1300, 120));
    // Wide, narrow and wide again: the second wide pass shows that the row gives the buttons back
    // after it has used the menu.
    for (const auto& [width, narrow] : {std::pair{1300, false}, std::pair{420, true}, std::pair{1300, false}}) {
        row->setGeometry(0, 0, width, ServerListRow::kHeight);
        QApplication::processEvents();
        EXPECT_EQ(box->isVisible(), !narrow) << width;
        EXPECT_EQ(row->moreButton()->isVisible(), narrow) << width;
        EXPECT_TRUE(customer->isVisible()) << width;
        EXPECT_TRUE(noOverlappingControls(*row)) << width;
        // The row must not ask for more than 420 even while its buttons are shown, or a layout
        // could not make it narrow enough to switch.
        EXPECT_LE(row->minimumSizeHint().width(), 420);
    }
    EXPECT_EQ(customer->text(), QStringLiteral("Acme / Billing"));

    row->setGeometry(0, 0, 420, ServerListRow::kHeight);
    QApplication::processEvents();
    QStringList shown, disabled;
    // Capturing locals by reference works because click() below returns only after the menu has
    // closed, when the callback is done with them.
    whenPopup([&](QMenu* menu) {
        shown = enabledTexts(menu->actions(), true);
        disabled = enabledTexts(menu->actions(), false);
        for (QAction* action : menu->actions()) {
            if (action->text() == QStringLiteral("SSH"))
                action->trigger();
        }
        // Triggering an action from code does not close the popup, so it is closed here to end the
        // menu's loop and let click() return.
        menu->close();
    });
    row->moreButton()->click();
    EXPECT_EQ(shown, (QStringList{"刷新", "SSH", "SFTP", "日志"}));
    EXPECT_EQ(disabled, QStringList{"服务"});
    EXPECT_EQ(calls, QStringList{"ssh s2"});
}

// On a narrow page the customer, project and environment filters sit in the
// "筛选" menu and filter as the dropdowns do.
TEST(ServerPageLayout, FilterMenuChoosesLikeTheDropdowns) {
    // 480 is below the 600 at which the filters move into the menu.
    PageHost h(fleet(), {480, 700});
    auto* menuButton = h.page->findChild<QPushButton*>(QStringLiteral("server-filter-menu"));
    ASSERT_TRUE(menuButton);
    showForLayoutCheck(h.host, {480, 700});
    ASSERT_TRUE(menuButton->isVisible());
    QStringList customers;
    whenPopup([&](QMenu* menu) {
        ASSERT_EQ(menu->actions().size(), 3);
        // The first of the three entries opens the customer choices. Its submenu is read and
        // triggered directly, without being popped up.
        QMenu* customerMenu = menu->actions()[0]->menu();
        for (QAction* action : customerMenu->actions()) {
            customers << action->text();
            if (action->text() == QStringLiteral("Blue Sky"))
                action->trigger();
        }
        menu->close();
    });
    menuButton->click();
    EXPECT_EQ(customers, (QStringList{"全部客户", "Acme", "Blue Sky", "未分配客户"}));
    // s3 and s5 are the Blue Sky servers, the same result as choosing that customer in the
    // dropdown.
    EXPECT_EQ(idsOf(h.page->filteredServers()), (QStringList{"s3", "s5"}));

    // Wide again, the dropdowns show the same choice.
    h.host.resize(1300, 700);
    // The page is not in a layout of the host, so it has to be resized along with it.
    h.page->resize(1300, 700);
    QApplication::processEvents();
    EXPECT_FALSE(menuButton->isVisible());
    // The first dropdown found is the customer one, so this check depends on the order in which
    // the page creates them.
    EXPECT_EQ(h.page->findChildren<DarkFilterDropdown*>().first()->value(), QStringLiteral("Blue Sky"));
}
