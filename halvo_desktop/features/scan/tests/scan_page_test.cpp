// The scan page: its option, filter, search and choice rules; the page on
// scripted lists (counts, presets, manual scans, empty states, layouts); and
// live scans through the real core against the test sshd.
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "features/agent/cards/quick_prompt_menu.h"

#include "client/state/page_context_bus.h"
#include "client/text/app_localizations.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/scan/scan_page.h"
#include "features/scan/tests/scan_test_records.h"
#include "testing/glyph_check.h"
#include "testing/layout_checks.h"
#include "testing/page_layout_cases.h"
#include "testing/page_test_support.h"
#include "testing/repository_test_support.h"
#include "testsupport.h"
#include "ui/app_appearance.h"
#include "ui/app_text_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"

namespace {

// ---- scripted lists ---------------------------------------------------------------

HalvoJson scriptedLists(bool withHistory = true) {
    // The third server has an empty name, so the page must fall back to its id wherever it shows
    // or filters by name. The two named ones have history when it is asked for.
    HalvoJson scenario = HalvoJson::parse(R"({
      "servers.list": {"result": [
        {"id": "s1", "name": "web-01", "host": "10.0.0.1", "monitor_enabled": true},
        {"id": "s2", "name": "db-02", "host": "10.0.0.2", "monitor_enabled": true},
        {"id": "s3", "name": "", "host": "10.0.0.3"}]},
      "services.list": {"result": []}
    })");
    // The history is chosen so that each filter splits it: two types, two statuses, one failure in
    // three jobs. j2 alone lasts 20004 ms, which makes that number a search term with a single
    // hit.
    if (withHistory) {
        scenario["scan.jobs"] = {{"result", HalvoJson::parse(R"([
          {"id": "j1", "server_id": "s1", "server_name": "web-01", "scan_type": "scheduled", "status": "success",
           "started_at": "2026-12-17T08:00:00Z", "finished_at": "2026-12-17T08:00:01Z", "duration_ms": 842},
          {"id": "j2", "server_id": "s2", "server_name": "db-02", "scan_type": "manual", "status": "failed",
           "started_at": "2026-12-17T07:50:00Z", "finished_at": "2026-12-17T07:50:20Z", "duration_ms": 20004,
           "error_message": "dial tcp 10.0.0.2:22: i/o timeout"},
          {"id": "j3", "server_id": "s1", "server_name": "web-01", "scan_type": "manual", "status": "success",
           "started_at": "2026-12-17T07:40:00Z", "finished_at": "2026-12-17T07:40:01Z", "duration_ms": 1210}])")}};
        // Both snapshots belong to web-01, so a filter on db-02 finds a job and no snapshot. The
        // first works out at 80 % memory and 90 % disk, the second at 50 % for both and with empty
        // load and uptime texts.
        scenario["scan.snapshots"] = {{"result", HalvoJson::parse(R"([
          {"id": "m1", "server_id": "s1", "server_name": "web-01", "cpu_usage": 12.5,
           "memory_total": 8589934592, "memory_used": 6871947674, "disk_total": 107374182400, "disk_used": 96636764160,
           "load_average": "0.42 0.37 0.31", "uptime": "up 12 days, 3 hours", "collected_at": "2026-12-17T08:00:01Z"},
          {"id": "m2", "server_id": "s1", "server_name": "web-01", "cpu_usage": 76.25,
           "memory_total": 8589934592, "memory_used": 4294967296, "disk_total": 107374182400, "disk_used": 53687091200,
           "load_average": "", "uptime": "", "collected_at": "2026-12-17T07:40:01Z"}])")}};
    } else {
        // Empty arrays are successful replies. This gives the empty history, which the page must
        // tell apart from a load that failed.
        scenario["scan.jobs"] = {{"result", HalvoJson::array()}};
        scenario["scan.snapshots"] = {{"result", HalvoJson::array()}};
    }
    return scenario;
}

// The reply to one scan.record call. Its "job" part has the shape of an entry of scan.jobs, so
// tests also reuse it as stored history.
HalvoJson recordReply(const char* id, const char* serverId, const char* name, const char* type, bool withSnapshot) {
    HalvoJson reply{{"job",
                     {{"id", id},
                      {"server_id", serverId},
                      {"server_name", name},
                      {"scan_type", type},
                      {"status", "success"},
                      {"started_at", "2026-12-17T08:30:00Z"},
                      {"finished_at", "2026-12-17T08:30:01Z"},
                      {"duration_ms", 731}}}};
    // The snapshot id is derived from the job id: "new-1" gives "m-new-1". Only the CPU reading is
    // set, so memory, disk and load are absent from this snapshot.
    if (withSnapshot)
        reply["snapshot"] = {{"id", std::string("m-") + id}, {"server_id", serverId}, {"server_name", name},
                             {"cpu_usage", 3.0}, {"collected_at", "2026-12-17T08:30:01Z"}};
    return reply;
}

// Owns a shown page together with the context bus it reports to. Tests change the page only
// through its widgets and public calls, then wait with loaded() or scanned().
struct PageHost {
    explicit PageHost(int width = 1280, int height = 900) {
        // The language is set before the page is built, because the tests compare Chinese texts. A
        // test that wants another language must set it after constructing the host, or this line
        // overwrites it.
        appLanguagePreference().setValue(AppLanguagePreference::Chinese);
        page = std::make_unique<ScanPage>(&bus);
        page->resize(width, height);
        page->show();
        // Waiting for exposure runs the event loop, so the page's first load may already get its
        // replies here. A test that checks the loading state needs a delayed reply.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    // Returns false on timeout instead of failing, so callers wrap it in ASSERT_TRUE and stop
    // before they read half-loaded state.
    bool loaded() { return QTest::qWaitFor([&] { return !page->loading(); }, 20000); }
    // A scan may go through a real SSH connection, hence twice the time limit of a load. It
    // returns at once if no scan is running, so the click must come first.
    bool scanned() { return QTest::qWaitFor([&] { return !page->recording(); }, 40000); }
    // Declared before the page, so it is destroyed after it: the page still reaches the bus while
    // it is being torn down.
    PageContextBus bus;
    std::unique_ptr<ScanPage> page;
};

// Reads the ids from the model in row order, so it covers rows scrolled out of view and keeps
// duplicates. A job that is both the last result and in the history shows up twice.
QStringList shownJobIds(const ScanPage& page) {
    QStringList ids;
    const ScanJobModel* model = page.resultsPanel()->jobModel();
    for (int row = 0; row < model->rowCount(); ++row)
        ids << model->jobAt(row).id;
    return ids;
}

// The painted error of a shown job, its lines joined.
QString paintedError(const ScanPage& page, int row) {
    // The error is painted by the delegate and has no widget to ask. The helper repeats the
    // delegate's own line breaking for the width the card has at this moment, so the result
    // depends on a settled layout.
    const ScanJobList* list = page.resultsPanel()->jobList();
    const ScanJobModel* model = page.resultsPanel()->jobModel();
    const int width = ScanJobDelegate::cardRect(list->visualRect(model->index(row))).width();
    // The lines are joined without a separator, and a break may fall at a space. Callers therefore
    // strip all spaces on both sides before they compare.
    return ScanJobDelegate::errorLines(model->jobAt(row), list->font(), width).join(QString());
}

// Unlike the jobs, snapshots are real card widgets, so their ids come from the cards the panel
// currently shows.
QStringList shownMetricIds(const ScanPage& page) {
    QStringList ids;
    for (const MetricSnapshotCard* card : page.resultsPanel()->shownMetricCards())
        ids << card->metric().id;
    return ids;
}

// Keeps the order of the entries, so a comparison also checks how the box is sorted.
QStringList comboTexts(const QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Acts like a user's pick. setCurrentIndex() alone does not emit activated(), which Qt keeps for
// user interaction, so the signal is emitted by hand. It is also sent when the index was already
// current.
void choose(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
}

}  // namespace

// ---- rules ----------------------------------------------------------------------------

TEST(ScanRules, OptionLists) {
    // The list values and the current choice go in separately because they are treated
    // differently: values are trimmed and lose blanks, while a current value is kept exactly as
    // given. An empty current value adds no entry.
    struct Case {
        const char* name;
        QStringList values;
        QString current;
        QStringList expected;
    };
    const Case cases[] = {
        {"trimmed, without blanks or doubles", {" web ", "web", "", "  ", "db"}, "", {"db", "web"}},
        // Code units: upper case before lower case, ASCII before CJK.
        {"sorted by code units", {"数据库", "beta", "Zeta", "alpha", "Beta"}, "", {"Beta", "Zeta", "alpha", "beta", "数据库"}},
        {"the current value kept", {"manual"}, "deep", {"deep", "manual"}},
        {"a listed current value once", {"manual", "deep"}, "manual", {"deep", "manual"}},
        {"the current value as it is", {"a"}, " b", {" b", "a"}},
        {"nothing", {}, "", {}},
    };
    // In the " b" case the untrimmed current value sorts first because a space comes before every
    // letter in code unit order.
    for (const Case& c : cases)
        EXPECT_EQ(scanOptions(c.values, c.current), c.expected) << c.name;
}

TEST(ScanRules, JobFiltersAndSearch) {
    // The pair differs in each field that a dropdown looks at, so a case can show which of the two
    // a filter lets through. The second has no name, no duration and no error.
    const ScanJobView named = job("j-1", "s-1", "web-01", "manual", "failed", 842, "Permission DENIED");
    const ScanJobView unnamed = job("j-2", "s-2", "", "deep", "success");
    struct Case {
        const char* name;
        ScanFilters filters;
        bool named;
        bool unnamed;
    };
    // The filter fields are given in the order search, server, type, status, and those left out
    // are empty, which means no restriction. {"", "", "deep"} thus filters by type alone.
    const Case cases[] = {
        {"no filters", {}, true, true},
        {"server by name", {"", "web-01"}, true, false},
        {"server by id when the name is empty", {"", "s-2"}, false, true},
        {"the id does not stand for a name", {"", "s-1"}, false, false},
        {"type", {"", "", "deep"}, false, true},
        {"status", {"", "", "", "failed"}, true, false},
        {"type and status together", {"", "", "manual", "success"}, false, false},
        {"search is trimmed and case-blind", {"  permission denied "}, true, false},
        {"search over the duration in ms", {"842"}, true, false},
        {"search over the id", {"J-2"}, false, true},
        {"search over the finish time", {"08:00:01"}, true, true},
        {"search and a dropdown together", {"web", "", "deep"}, false, false},
        {"blank search is no search", {"   "}, true, true},
    };
    for (const Case& c : cases) {
        // Each case is checked against both jobs, so a filter that lets through everything or
        // nothing cannot pass unnoticed.
        EXPECT_EQ(matchesScanJobFilters(named, c.filters), c.named) << c.name;
        EXPECT_EQ(matchesScanJobFilters(unnamed, c.filters), c.unnamed) << c.name;
    }
    // Absent texts and an absent duration are empty, not "0".
    EXPECT_EQ(scanJobSearchText(unnamed),
              QStringLiteral("j-2 s-2  deep success 2026-12-17t08:00:00z 2026-12-17t08:00:01z  "));
}

TEST(ScanRules, MetricFiltersAndSearch) {
    MetricSnapshotView m = metric("m-1", "s-1", "web-01", 12.5);
    // 91 of 200 lies exactly halfway between two whole percents, so the search for "46" proves
    // rounding up where truncation would give 45.
    m.diskTotal = 200;
    m.diskUsed = 91;  // 45.5 % rounds to 46
    m.loadAverage = QStringLiteral("0.42 0.37 0.31");
    MetricSnapshotView bare = metric("m-2", "s-2", "", std::nullopt);
    // A total of zero must yield no percentage at all. A division by it would put a meaningless
    // number into the search text.
    bare.memoryTotal = 0;
    struct Case {
        const char* name;
        ScanFilters filters;
        bool m;
        bool bare;
    };
    // The search sees numbers as the text built for them, not as values. CPU 12.5 is therefore
    // found by "12.5" and not by the numerically equal "12.50".
    const Case cases[] = {
        {"type and status never hide snapshots", {"", "", "deep", "failed"}, true, true},
        {"server by name", {"", "web-01"}, true, false},
        {"server by id when the name is empty", {"", "s-2"}, false, true},
        {"CPU with one decimal", {"12.5"}, true, false},
        {"not two decimals", {"12.50"}, false, false},
        {"memory percent as a whole number", {"33"}, true, false},
        {"disk percent rounded", {"46"}, true, false},
        {"load", {"0.37"}, true, false},
        {"collected at", {"2026-12-17t08"}, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matchesMetricFilters(m, c.filters), c.m) << c.name;
        EXPECT_EQ(matchesMetricFilters(bare, c.filters), c.bare) << c.name;
    }
    // The seven spaces in a row are six empty parts between the server id and the collection time.
    // Absent readings, like the percentage of a zero total, add nothing to search for.
    EXPECT_EQ(metricSearchText(bare), QStringLiteral("m-2 s-2       2026-12-17t08:00:01z"));
}

TEST(ScanRules, ResolvingTheManualServer) {
    // The rule tries the current choice, then the preset, then the first server, and takes an id
    // only if the list contains it.
    const QList<ServerView> servers{server("s1", "web"), server("s2", "db")};
    using Id = std::optional<QString>;
    struct Case {
        const char* name;
        QList<ServerView> servers;
        Id manual;
        Id preset;
        Id expected;
    };
    // In the case "then the preset", the choice "gone" is not in the list and is skipped, so s2
    // wins. With no servers even a set choice gives no result, and callers must handle the empty
    // optional.
    const Case cases[] = {
        {"no servers", {}, QStringLiteral("s1"), QStringLiteral("s1"), std::nullopt},
        {"nothing chosen: the first", servers, std::nullopt, std::nullopt, QStringLiteral("s1")},
        {"the current choice first", servers, QStringLiteral("s2"), QStringLiteral("s1"), QStringLiteral("s2")},
        {"then the preset", servers, QStringLiteral("gone"), QStringLiteral("s2"), QStringLiteral("s2")},
        {"an unlisted preset leaves the first", servers, std::nullopt, QStringLiteral("gone"), QStringLiteral("s1")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveManualScanServerId(c.servers, c.manual, c.preset), c.expected) << c.name;
}

// ---- scripted lists -------------------------------------------------------------------

class ScanPageFakeTest : public ::testing::Test {
protected:
    // Runs after the page in the test body is gone but before the fixture's members are destroyed.
    // Waiting for the child processes here keeps one test's cores from running into the next.
    void TearDown() override { EXPECT_TRUE(QTest::qWaitFor([] { return childProcessCount() == 0; }, 10000)); }

    // Every test starts from the lists with history. Tests that need other replies call
    // setScenario() before they build the page, since the page starts loading as soon as it
    // exists.
    FakeCoreScenario fake{scriptedLists()};
    UseCore core{"HALVO_FAKE_CORE"};
};

TEST_F(ScanPageFakeTest, HeaderCountsAndFilters) {
    fake.setScenario([] {
        HalvoJson s = scriptedLists();
        // The delay keeps the page in its loading state past the wait for the window, so that the
        // checks before loaded() do not race the reply.
        s["scan.jobs"]["delay_ms"] = 400;
        return s;
    }());
    PageHost host;
    ScanPage& page = *host.page;
    EXPECT_EQ(page.headerSource(), QStringLiteral("正在加载扫描缓存..."));
    // Neither a second load nor a scan can be started while the lists are still on their way.
    EXPECT_FALSE(page.refreshButton()->isEnabled());
    EXPECT_FALSE(page.manualPanel()->recordButton()->isEnabled());
    EXPECT_EQ(page.shownBody(), page.loadingPanel());
    // The page announces itself on the bus at construction, without waiting for its data.
    EXPECT_EQ(host.bus.current(), (PageContext{QStringLiteral("scan"), std::nullopt, QStringLiteral("扫描历史"), std::nullopt}));
    ASSERT_TRUE(host.loaded());

    EXPECT_EQ(page.headerSource(), QStringLiteral("3 次扫描 · 失败 1 · 2 条指标快照"));
    // The bar counts jobs and snapshots together: 3 + 2. Once a filter is set it shows the visible
    // part as well, such as "2 / 5".
    EXPECT_EQ(page.filterBar()->countSummary()->sourceText(), QStringLiteral("5 条"));
    EXPECT_FALSE(page.filterBar()->clearFiltersButton()->isEnabled());
    EXPECT_EQ(page.shownBody(), page.resultsPanel());
    EXPECT_EQ(shownJobIds(page), (QStringList{"j1", "j2", "j3"}));
    // Both columns keep the order in which the core sent the lists.
    EXPECT_EQ(shownMetricIds(page), (QStringList{"m1", "m2"}));
    // Servers, then jobs and snapshots: the unnamed server by its id.
    EXPECT_EQ(page.serverOptions(), (QStringList{"db-02", "s3", "web-01"}));
    EXPECT_EQ(page.typeOptions(), (QStringList{"manual", "scheduled"}));
    EXPECT_EQ(page.statusOptions(), (QStringList{"failed", "success"}));

    // A type that matches no job leaves the snapshots.
    emit page.filterBar()->typeDropdown()->valueChosen(QStringLiteral("scheduled"));
    // j1 is scheduled but succeeded, and j2 failed but was manual, so the two filters together
    // match no job although each one alone would match one.
    emit page.filterBar()->statusDropdown()->valueChosen(QStringLiteral("failed"));
    EXPECT_TRUE(shownJobIds(page).isEmpty());
    EXPECT_EQ(shownMetricIds(page), (QStringList{"m1", "m2"}));
    // The results panel stays as long as either column has something to show. The filtered empty
    // panel needs both to be empty.
    EXPECT_EQ(page.shownBody(), page.resultsPanel());
    EXPECT_EQ(page.headerSource(), QStringLiteral("0 / 3 次扫描 · 2 / 2 条指标"));
    EXPECT_EQ(page.filterBar()->countSummary()->sourceText(), QStringLiteral("2 / 5"));
    EXPECT_EQ(page.resultsPanel()->jobsTitle()->count(), 0);
    EXPECT_EQ(page.resultsPanel()->metricsTitle()->count(), 2);

    // A server with neither: the filtered empty panel.
    page.clearScanFilters();
    emit page.filterBar()->serverDropdown()->valueChosen(QStringLiteral("s3"));
    EXPECT_EQ(page.shownBody(), page.emptyFilteredPanel());
    // The choice must survive the empty result, so that the user can see which filter hides
    // everything.
    EXPECT_EQ(page.filterBar()->serverDropdown()->value(), QStringLiteral("s3"));

    // The search alone counts as a filter; 12.5 is the first snapshot's CPU.
    page.clearScanFilters();
    page.filterBar()->field()->setText(QStringLiteral("12.5"));
    EXPECT_EQ(shownMetricIds(page), (QStringList{"m1"}));
    EXPECT_TRUE(shownJobIds(page).isEmpty());
    EXPECT_EQ(page.headerSource(), QStringLiteral("0 / 3 次扫描 · 1 / 2 条指标"));
    EXPECT_TRUE(page.filterBar()->clearFiltersButton()->isEnabled());
    EXPECT_TRUE(page.filterBar()->clearTextButton()->isVisibleTo(page.filterBar()));
    // The duration of j2 in milliseconds, which occurs in no other job.
    page.filterBar()->field()->setText(QStringLiteral("20004"));
    EXPECT_EQ(shownJobIds(page), (QStringList{"j2"}));
    // The button must reset both the stored filter and the text in the field. If only one were
    // cleared, the field would show a search that is not applied, or the reverse.
    page.filterBar()->clearFiltersButton()->click();
    EXPECT_EQ(page.filters().search, QString());
    EXPECT_TRUE(page.filterBar()->field()->text().isEmpty());
    EXPECT_FALSE(page.filterBar()->clearTextButton()->isVisibleTo(page.filterBar()));
    EXPECT_EQ(page.headerSource(), QStringLiteral("3 次扫描 · 失败 1 · 2 条指标快照"));

    // Only the failed job's card paints an error, and it takes room; assistive
    // tools read it in the row's description.
    ScanJobList* list = page.resultsPanel()->jobList();
    const ScanJobModel* model = page.resultsPanel()->jobModel();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(paintedError(page, 0), QString());
    EXPECT_EQ(paintedError(page, 1).remove(QLatin1Char(' ')), QStringLiteral("dialtcp10.0.0.2:22:i/otimeout"));
    // Row heights depend on the content, so a view that assumed uniform rows would cut off the
    // error.
    EXPECT_GT(list->visualRect(model->index(1)).height(), list->visualRect(model->index(0)).height());
    EXPECT_EQ(model->index(1).data(Qt::AccessibleTextRole).toString(), QStringLiteral("db-02 · 失败"));
    EXPECT_TRUE(model->index(1).data(Qt::AccessibleDescriptionRole).toString().endsWith(
        QStringLiteral("耗时 20004 ms\ndial tcp 10.0.0.2:22: i/o timeout")));
    // The one menu offers the scan prompts about the row under the pointer.
    QuickPromptMenu* menu = page.resultsPanel()->jobMenu();
    // All rows share one menu widget, which moves to the row the pointer enters. Each step checks
    // that its ids and its place follow the row, so a prompt never carries the ids of the row
    // visited before.
    for (int row = 0; row < model->rowCount(); ++row) {
        // The signal replaces real mouse movement, which would depend on the window system.
        emit list->entered(model->index(row));
        EXPECT_EQ(menu->prompts(), quickPromptsFor(QStringLiteral("scan")));
        EXPECT_EQ(menu->values(), (QHash<QString, QString>{{"server_id", model->jobAt(row).serverId},
                                                            {"scan_id", model->jobAt(row).id}}));
        EXPECT_EQ(menu->pos(), ScanJobDelegate::menuPosition(list->visualRect(model->index(row)), list->font()));
    }

    // Only the page is destroyed. The bus in the host lives on, so the test can see that the page
    // took its context back.
    host.page.reset();
    EXPECT_EQ(host.bus.current(), PageContext{});
}

TEST_F(ScanPageFakeTest, PresetsAndTheManualChoice) {
    PageHost host;
    ScanPage& page = *host.page;
    // Set before the lists arrive, so it can only be checked against the servers once the load
    // ends. Being unlisted, it then gives way to the first server.
    page.setPresetServerId(QStringLiteral("not-listed"));
    ASSERT_TRUE(host.loaded());
    EXPECT_EQ(page.manualServerId(), QStringLiteral("s1"));
    QComboBox* servers = page.manualPanel()->serverField();
    // The manual box keeps the order of the server list, while the options of the filter bar are
    // sorted. Index 2 here is the unnamed server, shown by its id.
    EXPECT_EQ(comboTexts(servers), (QStringList{"web-01", "db-02", "s3"}));
    EXPECT_EQ(servers->currentText(), QStringLiteral("web-01"));
    EXPECT_EQ(comboTexts(page.manualPanel()->typeField()), (QStringList{"手动", "轻量", "深度"}));

    // A new preset is chosen at once; the same one again changes nothing.
    page.setPresetServerId(QStringLiteral("s2"));
    EXPECT_EQ(page.manualServerId(), QStringLiteral("s2"));
    EXPECT_EQ(servers->currentText(), QStringLiteral("db-02"));
    // A choice by hand after the preset. Passing s2 again must not undo it, because only a change
    // of preset counts.
    choose(servers, 2);
    page.setPresetServerId(QStringLiteral("s2"));
    EXPECT_EQ(page.manualServerId(), QStringLiteral("s3"));
    // Removing the preset leaves the choice alone, but it also makes s2 count as a new preset the
    // next time it is set.
    page.setPresetServerId(std::nullopt);
    EXPECT_EQ(page.manualServerId(), QStringLiteral("s3"));

    // A reload keeps a listed choice.
    page.setPresetServerId(QStringLiteral("s2"));
    page.refreshButton()->click();
    // Loading starts within the click itself, so loaded() below cannot return early on the old
    // state.
    EXPECT_TRUE(page.loading());
    ASSERT_TRUE(host.loaded());
    EXPECT_EQ(page.manualServerId(), QStringLiteral("s2"));
    EXPECT_EQ(page.selectedManualScanServer()->name, QStringLiteral("db-02"));

    // A preset not listed is chosen, but the scan goes to the first server.
    page.setPresetServerId(QStringLiteral("gone"));
    EXPECT_EQ(page.manualServerId(), QStringLiteral("gone"));
    // The stored choice and the server actually scanned can differ. After the preset "gone", the
    // resolution rule skips the unlisted id and falls to s1, which is also what the box shows.
    EXPECT_EQ(page.selectedManualScanServer()->id, QStringLiteral("s1"));
    EXPECT_EQ(servers->currentText(), QStringLiteral("web-01"));
    EXPECT_TRUE(page.manualPanel()->recordButton()->isEnabled());
}

TEST_F(ScanPageFakeTest, AManualScanSetsTheFiltersAndStaysBesideTheHistory) {
    HalvoJson scenario = scriptedLists();
    // The delay leaves time to check the button and the spinner while the scan is running.
    scenario["scan.record"] = {{"result", recordReply("new-1", "s2", "db-02", "deep", true)}, {"delay_ms", 300}};
    fake.setScenario(scenario);
    PageHost host;
    ScanPage& page = *host.page;
    ASSERT_TRUE(host.loaded());
    // Index 1 is db-02 in the manual box, and index 2 of the type box below is "deep".
    choose(page.manualPanel()->serverField(), 1);
    choose(page.manualPanel()->typeField(), 2);
    EXPECT_EQ(page.manualScanType(), QStringLiteral("deep"));
    // This status and the search would both hide the coming result: the new job succeeded, and
    // "web" does not occur in it. The scan has to clear them for its result to be visible.
    emit page.filterBar()->statusDropdown()->valueChosen(QStringLiteral("failed"));
    page.filterBar()->field()->setText(QStringLiteral("web"));

    PageButton* record = page.manualPanel()->recordButton();
    ASSERT_TRUE(record->isEnabled());
    record->click();
    // The state changes within the click, before any reply, so a second click cannot start another
    // scan.
    EXPECT_TRUE(page.recording());
    EXPECT_FALSE(record->isEnabled());
    EXPECT_EQ(record->text(), QStringLiteral("记录中"));
    EXPECT_TRUE(page.manualPanel()->spinner()->isVisible());
    ASSERT_TRUE(host.scanned());
    EXPECT_EQ(record->text(), QStringLiteral("手动扫描"));
    EXPECT_FALSE(page.manualPanel()->spinner()->isVisible());

    // The server filter takes the name, not the id, since that is what named servers are filtered
    // by.
    EXPECT_EQ(page.filters().server, QStringLiteral("db-02"));
    EXPECT_EQ(page.filters().type, QStringLiteral("deep"));
    EXPECT_EQ(page.filters().status, QString());
    EXPECT_EQ(page.filters().search, QString());
    EXPECT_TRUE(page.filterBar()->field()->text().isEmpty());
    EXPECT_EQ(page.filterBar()->serverDropdown()->value(), QStringLiteral("db-02"));
    EXPECT_EQ(page.filterBar()->typeDropdown()->value(), QStringLiteral("deep"));
    EXPECT_EQ(page.filterBar()->statusDropdown()->value(), QString());
    EXPECT_EQ(page.notices()->sourceText(), QStringLiteral("已记录 db-02 的 deep 扫描任务。"));
    // Still so once the layouts have had their turn.
    QTest::qWait(20);
    EXPECT_EQ(shownJobIds(page), (QStringList{"new-1"}));
    EXPECT_EQ(shownMetricIds(page), (QStringList{"m-new-1"}));
    // The last result is counted next to the loaded history: 3 + 1 jobs and 2 + 1 snapshots. The
    // filters just set leave one of each.
    EXPECT_EQ(page.headerSource(), QStringLiteral("1 / 4 次扫描 · 1 / 3 条指标"));
    // The last result is listed, not counted as a failure.
    EXPECT_EQ(page.failedCount(), 1);
    // The options are built from the last result too. "deep" appears in no loaded job, yet it has
    // to be selectable because the filter now holds it.
    EXPECT_EQ(page.typeOptions(), (QStringList{"deep", "manual", "scheduled"}));
    const QStringList requests = [&] {
        QStringList out;
        // Looks at the raw request lines the fake core received, since the page's own state cannot
        // show whether a scan was sent twice.
        for (const std::string& line : fake.requestLines())
            if (line.find("scan.record") != std::string::npos)
                out << QString::fromStdString(line);
        return out;
    }();
    ASSERT_EQ(requests.size(), 1);
    // Compares the serialised text, so the two keys must be adjacent, in this order and without
    // spaces.
    EXPECT_TRUE(requests[0].contains(R"("server_id":"s2","scan_type":"deep")")) << requests[0].toStdString();

    // The page does not reload; "刷新" brings the job in a second time.
    scenario["scan.jobs"]["result"].insert(scenario["scan.jobs"]["result"].begin(),
                                           recordReply("new-1", "s2", "db-02", "deep", false)["job"]);
    fake.setScenario(scenario);
    // The last result survives the reload, so the same job is now listed from both sources: 4
    // loaded jobs + 1. The snapshot list did not change and still gives 2 + 1.
    page.refreshButton()->click();
    ASSERT_TRUE(host.loaded());
    EXPECT_EQ(shownJobIds(page), (QStringList{"new-1", "new-1"}));
    EXPECT_EQ(page.headerSource(), QStringLiteral("2 / 5 次扫描 · 1 / 3 条指标"));
}

TEST_F(ScanPageFakeTest, AnEmptyHistoryStaysEmptyUntilAReload) {
    HalvoJson scenario = scriptedLists(false);
    // This scan brings no snapshot, so the snapshot count stays at zero after it.
    scenario["scan.record"] = {{"result", recordReply("new-1", "s1", "web-01", "manual", false)}};
    fake.setScenario(scenario);
    PageHost host;
    ScanPage& page = *host.page;
    ASSERT_TRUE(host.loaded());
    EXPECT_EQ(page.shownBody(), page.emptyPanel());
    EXPECT_EQ(page.headerSource(), QStringLiteral("0 次扫描 · 失败 0 · 0 条指标快照"));
    page.manualPanel()->recordButton()->click();
    ASSERT_TRUE(host.scanned());
    // The choice between the empty panel and the results follows the loaded history, not the last
    // result. The header does count the new job, so the two differ until the next load.
    EXPECT_EQ(page.shownBody(), page.emptyPanel());
    // The scan set filters, which switches the header to its filtered form even though nothing is
    // hidden.
    EXPECT_EQ(page.headerSource(), QStringLiteral("1 / 1 次扫描 · 0 / 0 条指标"));
    EXPECT_EQ(page.filterBar()->countSummary()->sourceText(), QStringLiteral("1 / 1"));

    scenario["scan.jobs"] = {{"result", HalvoJson::array({recordReply("new-1", "s1", "web-01", "manual", false)["job"]})}};
    fake.setScenario(scenario);
    // The history now holds the job, so the results panel appears, with the last result still
    // listed ahead of it.
    page.loadSnapshot();
    ASSERT_TRUE(host.loaded());
    EXPECT_EQ(page.shownBody(), page.resultsPanel());
    EXPECT_EQ(shownJobIds(page), (QStringList{"new-1", "new-1"}));
}

TEST_F(ScanPageFakeTest, FailuresGoToTheBanner) {
    HalvoJson scenario = scriptedLists();
    // The page turns the code into a sentence of its own. The raw message of the core must not
    // reach the user.
    scenario["scan.record"] = {{"error", {{"code", "busy"}, {"message", "database is locked"}, {"trace_id", "rpc-x"}}}};
    fake.setScenario(scenario);
    PageHost host;
    ScanPage& page = *host.page;
    ASSERT_TRUE(host.loaded());
    EXPECT_FALSE(page.banner()->isVisibleTo(&page));
    // A marker: a successful scan would clear this search, so its survival shows that a failed one
    // leaves the filters alone.
    page.filterBar()->field()->setText(QStringLiteral("web"));
    page.manualPanel()->recordButton()->click();
    ASSERT_TRUE(host.scanned());
    EXPECT_EQ(page.error(), QStringLiteral("本地数据库正忙，请稍后重试。"));
    EXPECT_TRUE(page.banner()->isVisibleTo(&page));
    EXPECT_EQ(page.banner()->messageLabel()->sourceText(), *page.error());
    // Nothing else moved.
    EXPECT_FALSE(page.lastResult());
    EXPECT_EQ(page.filters().search, QStringLiteral("web"));
    EXPECT_TRUE(page.manualPanel()->recordButton()->isEnabled());

    // A failing history load: its message, not the scan's error, and empty lists.
    scenario["scan.jobs"] = {{"error", {{"code", "internal_error"}, {"message", "disk I/O error"}, {"trace_id", "rpc-y"}}}};
    fake.setScenario(scenario);
    page.loadSnapshot();
    ASSERT_TRUE(host.loaded());
    EXPECT_EQ(page.banner()->messageLabel()->sourceText(),
              QStringLiteral("无法连接 halvo-core，当前不展示扫描示例：无法读写本地数据库，请检查数据目录与磁盘。"));
    EXPECT_EQ(page.shownBody(), page.emptyPanel());
    EXPECT_TRUE(page.snapshot()->scanJobs.isEmpty());
}

TEST_F(ScanPageFakeTest, WithoutServersThereIsNothingToScan) {
    HalvoJson scenario = scriptedLists();
    // The history stays in the script, so the lack of servers is what blocks the scan, not an
    // empty page.
    scenario["servers.list"] = {{"result", HalvoJson::array()}};
    fake.setScenario(scenario);
    PageHost host;
    ScanPage& page = *host.page;
    ASSERT_TRUE(host.loaded());
    EXPECT_FALSE(page.manualServerId());
    EXPECT_FALSE(page.manualPanel()->serverField()->isEnabled());
    EXPECT_FALSE(page.manualPanel()->recordButton()->isEnabled());
    // Called directly, because the disabled button would swallow a click. The method has to check
    // for a server itself, and it does so before it enters the recording state.
    page.recordManualScan();
    EXPECT_FALSE(page.recording());
    EXPECT_EQ(page.error(), QStringLiteral("请选择要扫描的服务器。"));
    EXPECT_EQ(page.banner()->messageLabel()->sourceText(), QStringLiteral("请选择要扫描的服务器。"));
    // The error could also appear after a request had been sent. The log proves that the refusal
    // was made locally.
    for (const std::string& line : fake.requestLines())
        EXPECT_EQ(line.find("scan.record"), std::string::npos);
}

TEST_F(ScanPageFakeTest, LayoutsFollowTheWidth) {
    PageHost host(1280);
    ScanPage& page = *host.page;
    ASSERT_TRUE(host.loaded());
    // Delivers the layout events queued by the load, so the first width starts from a laid out
    // page.
    QCoreApplication::sendPostedEvents();
    // Each pair of neighbouring widths straddles one threshold. Less the margins, the columns need
    // 1040 (1096 - 56), the filter bar needs 760 on one line (816 - 56) and the manual panel needs
    // 720 side by side (776 - 56).
    struct Case {
        int width;
        bool twoColumns;
        bool panelStacked;
        bool barWrapped;
    };
    // The page's margins take 56 of the width.
    for (const Case& c : {Case{1280, true, false, false}, Case{1096, true, false, false}, Case{1095, false, false, false},
                          Case{816, false, false, false}, Case{815, false, false, true}, Case{776, false, false, true},
                          Case{775, false, true, true}}) {
        page.resize(c.width, 900);
        // Layouts settle over a few turns of the loop.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return page.resultsPanel()->twoColumns() == c.twoColumns && page.manualPanel()->stacked() == c.panelStacked &&
                   page.filterBar()->wrapped() == c.barWrapped;
        }, 3000)) << c.width;
        // The wait has already compared these three together. Repeating them one by one names the
        // part that is wrong.
        EXPECT_EQ(page.resultsPanel()->twoColumns(), c.twoColumns) << c.width;
        EXPECT_EQ(page.manualPanel()->stacked(), c.panelStacked) << c.width;
        EXPECT_EQ(page.filterBar()->wrapped(), c.barWrapped) << c.width;
        // If some content had a larger minimum width, the window would refuse to shrink this far
        // and the case would test another width than it claims.
        EXPECT_EQ(page.width(), c.width);
        // Moving between the layouts must not lose rows or cards, in particular when the jobs
        // change over between their own column and the single list.
        EXPECT_EQ(shownJobIds(page).size(), 3) << c.width;
        EXPECT_EQ(shownMetricIds(page).size(), 2) << c.width;
    }
    // At the narrowest single row, a longer count still leaves the controls
    // on one line.
    page.resize(816, 900);
    // "web" matches two jobs and both snapshots, so the count grows from "5 条" to "4 / 5" and
    // takes room from the controls beside it.
    page.filterBar()->field()->setText(QStringLiteral("web"));
    const QWidget* server = page.filterBar()->serverDropdown();
    // The button shares the line with the dropdown if its top lies above the dropdown's bottom. On
    // a second line it would start below it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.filterBar()->clearFiltersButton()->y() < server->y() + server->height(); }, 3000));
    EXPECT_EQ(page.filterBar()->countSummary()->sourceText(), QStringLiteral("4 / 5"));
    EXPECT_LT(page.filterBar()->clearFiltersButton()->y(), server->y() + server->height());
    page.clearScanFilters();

    page.resize(1280, 900);
    const ScanJobList* list = page.resultsPanel()->jobList();
    const ScanJobModel* model = page.resultsPanel()->jobModel();
    // Computed anew at each call, because the rectangle changes while the layout settles.
    const auto firstJob = [&] { return ScanJobDelegate::cardRect(list->visualRect(model->index(0))); };
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // The cards are fetched again on every turn, since relayouting may replace them and a list
        // taken earlier could hold stale pointers.
        const QList<MetricSnapshotCard*> cards = page.resultsPanel()->shownMetricCards();
        return page.resultsPanel()->twoColumns() && cards.size() == 2 && model->rowCount() > 0 &&
               firstJob().width() + 4 == 420 && cards[0]->height() == 230;
    }, 3000));
    const QList<MetricSnapshotCard*> metrics = page.resultsPanel()->shownMetricCards();
    ASSERT_EQ(metrics.size(), 2);
    ASSERT_GT(model->rowCount(), 0);
    for (MetricSnapshotCard* card : metrics) {
        // Tiles have a maximum width and one height, whatever they contain, so a row of them stays
        // even.
        EXPECT_LE(card->width(), 420);
        EXPECT_EQ(card->height(), 230);
    }
    EXPECT_EQ(firstJob().width() + 4, 420) << "the job column, less its scroll gap";
    // The two columns have different parents, so both corners are mapped to the page before they
    // are compared. The job's rectangle is relative to the viewport of the list, not to the list
    // itself.
    const QPoint metricAt = metrics[0]->mapTo(&page, QPoint());
    const QPoint jobAt = list->viewport()->mapTo(&page, firstJob().topLeft());
    EXPECT_LT(metricAt.x(), jobAt.x()) << "snapshots beside the jobs";
    EXPECT_EQ(metrics[1]->mapTo(&page, QPoint()).y(), metricAt.y()) << "two tiles in a row";
}

TEST_F(ScanPageFakeTest, ScreenshotsOfBothColumns) {
    // The system language comes from a lambda instead of the machine, so the pictures do not
    // depend on where the test runs.
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    // Next to the test program, so the pictures land in the build output whatever the working
    // directory is.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        AppThemeMode theme;
        AppLanguagePreference language;
        const char* suffix;
        const char* header;
        int width;
    };
    // The width decides the number of columns: 1280 gives two, 900 gives one.
    const Case cases[] = {
        {AppThemeMode::Dark, AppLanguagePreference::Chinese, "zh-dark", "3 次扫描 · 失败 1 · 2 条指标快照", 1280},
        {AppThemeMode::Light, AppLanguagePreference::English, "en-light", "3 scans · 1 failed · 2 metric snapshots", 1280},
        // One list: the jobs' rows below the tiles, scrolled with them.
        {AppThemeMode::Dark, AppLanguagePreference::Chinese, "zh-dark-one-column", "3 次扫描 · 失败 1 · 2 条指标快照", 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        // The theme goes before the page and the language after it. PageHost sets Chinese when it
        // is built, so an English setting made earlier would be lost. It also makes the page
        // switch language while it is open.
        appThemeMode().setValue(c.theme);
        PageHost host(c.width, 860);
        appLanguagePreference().setValue(c.language);
        ScanPage& page = *host.page;
        ASSERT_TRUE(host.loaded());
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.resultsPanel()->twoColumns() == (c.width == 1280); }, 3000));
        // A label with text the font cannot draw would show empty boxes, which a comparison of
        // strings never notices.
        for (QLabel* label : page.findChildren<QLabel*>()) {
            if (label->isVisibleTo(&page) && !label->text().isEmpty()) {
                EXPECT_TRUE(everyGlyphPresent(label->text(), label->font())) << label->text().toStdString();
            }
        }
        // The header is looked up by its translated text, so the English case also proves that the
        // counts are worded in the chosen language.
        bool headerShown = false;
        for (const AppText* text : page.findChildren<AppText*>())
            headerShown = headerShown || text->text() == QString::fromUtf8(c.header);
        EXPECT_TRUE(headerShown);
        const QImage shot = page.grab().toImage();
        // This pixel lies in the page's margin, where nothing but the background is painted. It
        // catches a page that kept the colours of the other theme.
        EXPECT_EQ(shot.pixelColor(3, 3), AppPalette::of(&page).bg);
        EXPECT_TRUE(shot.save(folder + QStringLiteral("/scan-page-%1.png").arg(QLatin1String(c.suffix))));
    }
    // Both settings outlive the page. Left on the last case, they could change the look or the
    // texts of tests that run afterwards.
    appThemeMode().setValue(AppThemeMode::Dark);
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
}

namespace {

// Servers with long names, scans of every kind and status with long errors,
// and several metric snapshots.
HalvoJson busyLists() {
    HalvoJson servers = HalvoJson::array();
    HalvoJson jobs = HalvoJson::array();
    HalvoJson snapshots = HalvoJson::array();
    const char* names[] = {"production-web-frontend-eu-west-01.northwind.internal", "db-primary-02",
                           "蓝海零售订单服务主库服务器（华东二区）", "app-03", "cache-redis-cluster-node-04"};
    // Names, statuses and types are matched by index, so the three arrays must keep the same
    // length as the loop below.
    const char* statuses[] = {"success", "failed", "running", "success", "failed"};
    const char* types[] = {"scheduled", "manual", "deep", "manual", "scheduled"};
    for (int i = 0; i < 5; ++i) {
        // The number also becomes the last digit of the minute in "08:0" + n, so more than nine
        // entries would produce invalid times.
        const std::string n = std::to_string(i + 1);
        servers.push_back({{"id", "s" + n}, {"name", names[i]}, {"host", "10.20.30." + n}, {"monitor_enabled", true}});
        HalvoJson job{{"id", "j" + n}, {"server_id", "s" + n}, {"server_name", names[i]}, {"scan_type", types[i]},
                      {"status", statuses[i]}, {"started_at", "2026-12-17T08:0" + n + ":00Z"},
                      {"finished_at", "2026-12-17T08:0" + n + ":20Z"}, {"duration_ms", 20004}};
        // Only the failed jobs get an error, long enough to wrap over several lines in a narrow
        // card.
        if (std::string(statuses[i]) == "failed")
            job["error_message"] = "dial tcp 10.20.30." + n + ":22: connect: connection refused after 3 attempts; "
                                   "the host key of the server changed since the last scan (ssh: handshake failed)";
        jobs.push_back(job);
        // One snapshot per job, with CPU rising from 12.5 to 62.5 and long load and uptime texts,
        // so the tiles are tested near their fullest.
        snapshots.push_back({{"id", "m" + n}, {"server_id", "s" + n}, {"server_name", names[i]},
                             {"cpu_usage", 12.5 * (i + 1)}, {"memory_total", 8589934592LL},
                             {"memory_used", 6871947674LL}, {"disk_total", 107374182400LL},
                             {"disk_used", 96636764160LL}, {"load_average", "12.42 10.37 9.31"},
                             {"uptime", "up 312 days, 23 hours, 59 minutes"},
                             {"collected_at", "2026-12-17T08:0" + n + ":20Z"}});
    }
    HalvoJson scenario;
    scenario["servers.list"] = {{"result", servers}};
    scenario["services.list"] = {{"result", HalvoJson::array()}};
    scenario["scan.jobs"] = {{"result", jobs}};
    scenario["scan.snapshots"] = {{"result", snapshots}};
    return scenario;
}

}  // namespace

// The page at its share of the dashboard on small and wide windows, in both
// looks, with the longest server chosen: nothing overlaps, every button can
// be pressed, a PNG per case.
TEST_F(ScanPageFakeTest, HoldsBesideTheAgentPanelInBothLooks) {
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    fake.setScenario(busyLists());
    for (const PageLayoutCase& c : pageLayoutCases()) {
        SCOPED_TRACE(c.name().toStdString());
        // Applied before the page is built. PageHost is not used here because it would set the
        // language and the size itself.
        c.apply();
        // On the stack ahead of the page, so it is destroyed after it.
        PageContextBus bus;
        ScanPage page(&bus);
        showForLayoutCheck(page, c.page());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 20000));
        // Loading replaced the content, so the layout has to settle a second time before it is
        // measured.
        showForLayoutCheck(page, c.page());
        EXPECT_EQ(page.filteredScanJobs().size(), 5);
        EXPECT_TRUE(pageHolds(page, c, QStringLiteral("scan")));

        // Entry 0 is the server with the long host name, since the manual box keeps the order of
        // the list. Its width must not push the scan button out of the panel.
        QComboBox* server = page.manualPanel()->serverField();
        server->setCurrentIndex(0);
        emit server->activated(0);
        DarkFilterDropdown* filter = page.filterBar()->serverDropdown();
        // Looked up by text because the filter's options are sorted. findText() gives -1 for a
        // missing entry, and entry 0 is no server, so both are ruled out below.
        const int longest = filter->findText(QStringLiteral("production-web-frontend-eu-west-01.northwind.internal"));
        ASSERT_GT(longest, 0);
        filter->setCurrentIndex(longest);
        // The index change alone does not count as a user's pick, so the filter is applied only
        // with this signal.
        emit filter->activated(longest);
        showForLayoutCheck(page, c.page());
        // Each server has exactly one job, so one row left proves that the filter was applied
        // before the second layout check.
        EXPECT_EQ(page.filteredScanJobs().size(), 1);
        EXPECT_TRUE(pageHolds(page, c, QStringLiteral("scan-filtered")));
    }
    resetPageLook();
}

// ---- the real core and the test sshd -----------------------------------------------

namespace {

class ScanPageCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture needs an SSH server to scan. Failing here with a fatal assertion keeps gtest
        // from running the test body, which would read the empty optional.
        sshd = halvo::testing::FindTestSshd();
        ASSERT_TRUE(sshd) << "no test sshd (run through scripts/test.sh)";
    }
    void TearDown() override { EXPECT_TRUE(QTest::qWaitFor([] { return childProcessCount() == 0; }, 10000)); }

    QString addServer(const QString& name, const QString& host, int port) {
        // A client of its own for each call, closed before returning, so the set-up leaves no core
        // behind that would disturb the count of child processes.
        auto client = resolveCore().createClient();
        CreateServerRequest request;
        request.name = name;
        request.host = host;
        request.port = port;
        request.username = QString::fromStdString(sshd->user);
        request.authType = QStringLiteral("password");
        request.secret = QString::fromStdString(sshd->password);
        Awaited<ServerDto> created;
        client->createServer(request, &receiver, created.handler());
        // The id is copied out before the client is closed. It is what the tests later use as a
        // preset and compare with the stored jobs.
        const QString id = created.value().id;
        client->close();
        return id;
    }
    // Reads the database through a new core instead of the page, so it shows what was really
    // stored and not what the page remembers.
    QList<ScanJobDto> storedJobs() {
        auto client = resolveCore().createClient();
        Awaited<QList<ScanJobDto>> jobs;
        client->listScanJobs(&receiver, jobs.handler());
        QList<ScanJobDto> out = jobs.value();
        client->close();
        return out;
    }

    // Declared first and so destroyed last, after the core selection that works inside it.
    TemporaryCoreEnvironment home;
    UseCore core{"HALVO_REAL_CORE"};
    std::optional<halvo::testing::TestSshd> sshd;
    // The receiver for the replies to the helper calls, kept apart from the page so that it lives
    // for the whole test.
    QObject receiver;
};

}  // namespace

TEST_F(ScanPageCoreTest, LiveScansFailuresAndDeepScans) {
    const QString live = addServer(QStringLiteral("sshd-live"), QString::fromStdString(sshd->host), sshd->port);
    // A loopback address with a port where nothing is expected to listen, so the connection fails
    // fast instead of running into a timeout.
    const QString refused = addServer(QStringLiteral("refused"), QStringLiteral("127.0.0.2"), 1);
    PageHost host;
    ScanPage& page = *host.page;
    page.setPresetServerId(live);
    ASSERT_TRUE(host.loaded());
    EXPECT_EQ(page.manualServerId(), live);
    // The servers were only just added, so the database holds no scan yet.
    EXPECT_EQ(page.shownBody(), page.emptyPanel());

    page.manualPanel()->recordButton()->click();
    ASSERT_TRUE(host.scanned());
    // A scan that could not be recorded leaves no result, and the message then prints the page's
    // error as the reason.
    ASSERT_TRUE(page.lastResult()) << page.error().value_or(QString()).toStdString();
    EXPECT_EQ(page.notices()->sourceText(), QStringLiteral("已记录 sshd-live 的 manual 扫描任务。"));
    const ScanRecordResultView& first = *page.lastResult();
    EXPECT_EQ(first.job.status, QStringLiteral("success")) << first.job.errorMessage.toStdString();
    ASSERT_TRUE(first.snapshot);
    // Checks only that a reading came back, since an idle machine may well report 0 %. Memory in
    // use cannot be zero, so the next check can ask for more.
    EXPECT_TRUE(first.snapshot->cpuUsage);
    EXPECT_GT(first.snapshot->memoryPercent().value_or(0), 0);
    // Its card and its snapshot are built, though the history panel stays
    // until a reload.
    EXPECT_EQ(page.shownBody(), page.emptyPanel());
    EXPECT_EQ(shownJobIds(page), (QStringList{first.job.id}));
    EXPECT_EQ(shownMetricIds(page), (QStringList{first.snapshot->id}));
    page.loadSnapshot();
    ASSERT_TRUE(host.loaded());
    EXPECT_EQ(page.shownBody(), page.resultsPanel());
    // The same pairing as on scripted lists, here with the id the core assigned: once as the last
    // result, once from the database.
    EXPECT_EQ(shownJobIds(page), (QStringList{first.job.id, first.job.id}));
    EXPECT_EQ(shownMetricIds(page), (QStringList{first.snapshot->id, first.snapshot->id}));

    // A server nothing answers for: a failed job, its cause in danger.
    page.setPresetServerId(refused);
    page.manualPanel()->recordButton()->click();
    ASSERT_TRUE(host.scanned());
    ASSERT_TRUE(page.lastResult());
    // An unreachable server is a recorded outcome, not an error of the call. The page therefore
    // gets a result with a failed job, and no snapshot as nothing was read.
    EXPECT_EQ(page.lastResult()->job.status, QStringLiteral("failed"));
    EXPECT_FALSE(page.lastResult()->job.errorMessage.isEmpty());
    EXPECT_FALSE(page.lastResult()->snapshot);
    EXPECT_TRUE(page.notices()->sourceText().startsWith(QStringLiteral("refused 的 manual 扫描失败")))
        << page.notices()->sourceText().toStdString();
    EXPECT_EQ(page.notices()->tone(), NoticeTone::Danger);
    EXPECT_EQ(page.filters().server, QStringLiteral("refused"));
    // Earlier jobs of the other server are hidden by the filter the scan has set, so row 0 below
    // must be the failed one.
    ASSERT_EQ(shownJobIds(page).size(), 1);
    // Comparing the whole message proves that wrapping drops no part of it.
    EXPECT_EQ(paintedError(page, 0).remove(QLatin1Char(' ')),
              QString(page.lastResult()->job.errorMessage).remove(QLatin1Char(' ')));

    // "深度" records a deep job of the same scan.
    page.setPresetServerId(live);
    choose(page.manualPanel()->typeField(), 2);
    page.manualPanel()->recordButton()->click();
    ASSERT_TRUE(host.scanned());
    ASSERT_TRUE(page.lastResult());
    EXPECT_EQ(page.lastResult()->job.scanType, QStringLiteral("deep"));
    EXPECT_EQ(page.lastResult()->job.status, QStringLiteral("success"));
    EXPECT_EQ(page.notices()->sourceText(), QStringLiteral("已记录 sshd-live 的 deep 扫描任务。"));
    QStringList stored;
    for (const ScanJobDto& j : storedJobs())
        stored << j.serverName + QLatin1Char('/') + j.scanType + QLatin1Char('/') + j.status;
    // Sorted here so that the comparison does not depend on the order in which the core lists its
    // jobs.
    stored.sort();
    // Three clicks, three stored jobs: the reload added none, and the failed scan was written like
    // the others.
    EXPECT_EQ(stored, (QStringList{"refused/manual/failed", "sshd-live/deep/success", "sshd-live/manual/success"}));
}

TEST_F(ScanPageCoreTest, AServerDeletedAfterTheLoadAndACoreGoneAfterIt) {
    const QString live = addServer(QStringLiteral("sshd-live"), QString::fromStdString(sshd->host), sshd->port);
    const QString doomed = addServer(QStringLiteral("doomed"), QString::fromStdString(sshd->host), sshd->port);
    PageHost host;
    ScanPage& page = *host.page;
    // One job in the history, so the page lists its results.
    page.setPresetServerId(live);
    ASSERT_TRUE(host.loaded());
    page.manualPanel()->recordButton()->click();
    ASSERT_TRUE(host.scanned());
    ASSERT_TRUE(page.lastResult());
    const QString firstScan = page.lastResult()->job.id;
    page.loadSnapshot();
    ASSERT_TRUE(host.loaded());
    // Chosen while it still exists. The page keeps its loaded list, so it goes on offering the
    // server after the deletion.
    page.setPresetServerId(doomed);
    {
        auto client = resolveCore().createClient();
        Awaited<OperationResultDto> deleted;
        client->deleteServer(DeleteServerRequest{doomed}, &receiver, deleted.handler());
        // Waits for the reply, so the server is really gone before the scan is sent.
        deleted.value();
        client->close();
    }
    page.manualPanel()->recordButton()->click();
    ASSERT_TRUE(host.scanned());
    ASSERT_TRUE(page.error());
    EXPECT_EQ(page.error(), QStringLiteral("记录不存在，可能已被删除。"));
    EXPECT_EQ(page.banner()->messageLabel()->sourceText(), *page.error());
    // A scan that fails as a call replaces nothing, so the result from before is still there.
    EXPECT_EQ(page.lastResult()->job.id, firstScan) << "the last result stays";

    // The core goes away: the scan is the local blocked one.
    {
        // The resolver applies only inside this block. The scan must end in here, as the core is
        // available again after it.
        ScopedCoreResolver none(noCoreResolver());
        page.setPresetServerId(live);
        page.manualPanel()->recordButton()->click();
        ASSERT_TRUE(host.scanned());
    }
    ASSERT_TRUE(page.lastResult());
    // The new outcome clears the error from the deleted server. A missing core is reported as a
    // notice, with a local job standing in for the scan.
    EXPECT_FALSE(page.error());
    EXPECT_EQ(page.notices()->sourceText(), QStringLiteral("本地服务暂未就绪，无法写入真实扫描记录。"));
    EXPECT_EQ(page.lastResult()->job.status, QStringLiteral("blocked"));
    EXPECT_EQ(page.lastResult()->job.serverId, live);
    // The local job took the place of the earlier last result, so there are 2 jobs and not 3: it
    // and the stored one. It has no snapshot, which leaves the single stored one.
    EXPECT_EQ(page.headerSource(), QStringLiteral("2 / 2 次扫描 · 1 / 1 条指标"));
    EXPECT_EQ(page.shownBody(), page.resultsPanel());
    ASSERT_EQ(shownJobIds(page).size(), 2);
    // The local job is listed first and has a constant id, since no core was there to assign one.
    EXPECT_EQ(shownJobIds(page)[0], QStringLiteral("local-manual-scan"));
}

TEST_F(ScanPageCoreTest, LeavingThePageLetsARunningScanFinish) {
    const QString live = addServer(QStringLiteral("sshd-live"), QString::fromStdString(sshd->host), sshd->port);
    // On the heap, so that the test can destroy the page and its bus while the scan is still
    // running.
    auto host = std::make_unique<PageHost>();
    ASSERT_TRUE(host->loaded());
    // The cores of the load must be gone first. Otherwise the count of 1 below could include one
    // of them.
    ASSERT_TRUE(childrenCollected());
    host->page->manualPanel()->recordButton()->click();
    ASSERT_TRUE(host->page->recording());
    ASSERT_EQ(childProcessCount(), 1) << "the scan's core";
    // Destroys the page with its scan in flight. Ending the child process along with it would lose
    // the job.
    host.reset();
    // The scan's core lives on until its job is stored, then ends.
    ASSERT_TRUE(QTest::qWaitFor([] { return childProcessCount() == 0; }, 40000));
    // Reading starts a new core, so it must wait until the count has dropped to zero. The stored
    // "success" shows that the scan ran to its end and was not cut off.
    const QList<ScanJobDto> jobs = storedJobs();
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs[0].serverId, live);
    EXPECT_EQ(jobs[0].status, QStringLiteral("success"));
}

