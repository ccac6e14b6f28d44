// The customers and audit pages on scripted lists, dark Chinese and light
// English, saved as PNGs in the test's build folder (screenshots/) for a
// person to look at.
#include <QAbstractItemView>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include "client/state/page_context_bus.h"
#include "client/text/app_localizations.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/audit/audit_page.h"
#include "features/cmdb/cmdb_page.h"
#include "testing/glyph_check.h"
#include "testing/page_test_support.h"
#include "ui/app_appearance.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"

namespace {

// Scripts one set of customers, projects and audit entries and renders both pages from it, once
// per look. The helpers build only the JSON; the test joins them into one scenario before the fake
// core is set up, because each page loads its own lists through that core. In each round theme and
// language are set first, then a page is built, shown, awaited until it stops loading, checked and
// grabbed. Both settings are shared beyond the pages, so the test ends by setting them once more.
HalvoJson auditLogs() {
    // Builds one row from the six fields that the rows share, then adds the ones special to it.
    // The start time is the same in each row, so only the other fields tell the rows apart.
    auto log = [](const char* id, const char* actor, const char* operation, const char* status, const char* risk,
                  HalvoJson more) {
        HalvoJson out{{"id", id},          {"actor_type", actor}, {"operation_type", operation},
                      {"status", status},  {"risk_level", risk},  {"started_at", "2026-12-17T06:58:12Z"}};
        // A key in more would replace a shared field of the same name. For a5 the loop runs zero
        // times, which leaves a row with just the six shared fields.
        for (auto it = more.begin(); it != more.end(); ++it)
            out[it.key()] = it.value();
        return out;
    };
    // Each row has another status, and optional fields are left out on purpose: a3 gives a
    // server_id but no server_name, a2 an agent_name but no actor_id. The test expects exactly
    // five rows.
    return HalvoJson::array({
        log("a1", "user", "ssh.exec", "success", "low",
            {{"actor_id", "ops.lead"}, {"server_name", "web-01"}, {"customer_name", "蓝海零售"},
             {"project_name", "电商主站"}, {"command", "systemctl status nginx --no-pager"}, {"exit_code", 0},
             {"duration_ms", 842}, {"stdout_summary", "● nginx.service - A high performance web server\n   Active: active (running)"}}),
        log("a2", "agent", "service.restart", "failed", "medium",
            {{"agent_name", "HalvoAgent"}, {"server_name", "db-02"}, {"customer_name", "蓝海零售"},
             {"command", "systemctl restart postgresql"}, {"exit_code", 1}, {"duration_ms", 3120},
             {"reason", "重启数据库以加载新配置"}, {"stderr_summary", "Job for postgresql.service failed."}}),
        log("a3", "user", "sftp.upload", "running", "low",
            {{"actor_id", "ops.lead"}, {"server_id", "srv-7f3a"}, {"source_path", "C:/deploy/app-2.4.tar.gz"},
             {"target_path", "/srv/releases/app-2.4.tar.gz"}}),
        log("a4", "system", "sftp.delete", "blocked", "high",
            {{"server_name", "web-01"}, {"target_path", "/etc/nginx/nginx.conf"},
             {"reason", "高风险文件操作已拦截；使用 confirm_risk 明确确认后才允许继续。"}}),
        log("a5", "user", "scan.manual", "pending", "low", {}),
    });
}

// The first customer gets three projects and the second gets one. Empty and long texts are mixed,
// since the test measures the chips of the first section.
HalvoJson cmdbLists() {
    HalvoJson scenario;
    scenario["customers.list"] = {{"result", HalvoJson::array({
        {{"id", "c1"}, {"name", "蓝海零售"}, {"contact", "王敏 · ops@bluesea.cn"}, {"note", "华东区零售客户，夜间变更窗口 22:00–02:00。"}},
        {{"id", "c2"}, {"name", "Northwind Labs"}, {"contact", "dana@northwind.io"}, {"note", ""}},
    })}};
    scenario["projects.list"] = {{"result", HalvoJson::array({
        {{"id", "p1"}, {"customer_id", "c1"}, {"customer_name", "蓝海零售"}, {"name", "电商主站"},
         {"description", "主站前端与订单服务，双机热备。"}},
        {{"id", "p2"}, {"customer_id", "c1"}, {"customer_name", "蓝海零售"}, {"name", "会员中心"},
         {"description", ""}},
        {{"id", "p3"}, {"customer_id", "c1"}, {"customer_name", "蓝海零售"}, {"name", "仓储系统 WMS"},
         {"description", "仓库管理系统，包含拣货、盘点和出入库接口，以及与 ERP 的夜间对账同步任务。"}},
        {{"id", "p4"}, {"customer_id", "c2"}, {"customer_name", "Northwind Labs"}, {"name", "Data pipeline"},
         {"description", "Kafka + Spark jobs"}},
    })}};
    return scenario;
}

}  // namespace

TEST(CmdbAuditScreenshots, BothPagesInDarkChineseAndLightEnglish) {
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("en-US")}; });
    HalvoJson scenario = cmdbLists();
    scenario["audit.list"] = {{"result", auditLogs()}};
    // The scenario must be complete here, with audit.list already added, because both pages are
    // served from it.
    FakeCoreScenario fake(scenario);
    UseCore core("HALVO_FAKE_CORE");
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    // mkpath also succeeds when the folder exists, so a second run works. Saving an image does not
    // create folders, hence the hard stop.
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        AppThemeMode theme;
        AppLanguagePreference language;
        const char* suffix;
    };
    const Case cases[] = {
        {AppThemeMode::Dark, AppLanguagePreference::Chinese, "zh-dark"},
        {AppThemeMode::Light, AppLanguagePreference::English, "en-light"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        // Set before the pages of this round are built, so they come up in this look from the
        // start.
        appThemeMode().setValue(c.theme);
        appLanguagePreference().setValue(c.language);
        // Declared before the pages that hold a pointer to it, so it is destroyed after them.
        PageContextBus bus;

        AuditPage audit(&bus);
        audit.resize(1400, 1100);
        audit.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&audit));
        // Waiting runs the event loop, which lets the answer arrive. The checks below would read
        // an unfilled page without it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !audit.loading(); }, 20000));
        EXPECT_EQ(audit.shownLogs().size(), 5);
        EXPECT_TRUE(audit.filterBar()->singleRow());
        EXPECT_FALSE(audit.filterBar()->clearFiltersButton()->visibleRegion().isEmpty());
        // Delivers events still in the queue, such as layout requests, so the grab shows the
        // settled page.
        QCoreApplication::sendPostedEvents();
        const QImage auditShot = audit.grab().toImage();
        // A point this close to the corner should show bare background, so it tells whether the
        // page painted itself in the current theme.
        EXPECT_EQ(auditShot.pixelColor(3, 3), AppPalette::of(&audit).bg);
        EXPECT_TRUE(auditShot.save(folder + QStringLiteral("/audit-%1.png").arg(QLatin1String(c.suffix))));
        for (int i = 0; i < kAuditFilterCount; ++i) {
            DarkFilterDropdown* dropdown = audit.filterBar()->dropdown(AuditFilterField(i));
            EXPECT_TRUE(everyGlyphPresent(dropdown->itemText(0), dropdown->font())) << dropdown->itemText(0).toStdString();
        }
        DarkFilterDropdown* status = audit.filterBar()->dropdown(AuditFilterField::Status);
        // The open list is a window of its own and would be missing from a grab of the page, so it
        // is opened and grabbed separately.
        status->showPopup();
        ASSERT_TRUE(QTest::qWaitFor([&] { return status->view()->isVisible(); }, 5000));
        EXPECT_TRUE(status->view()->window()->grab().toImage().save(
            folder + QStringLiteral("/audit-status-dropdown-%1.png").arg(QLatin1String(c.suffix))));
        status->hidePopup();

        CmdbPage cmdb(&bus);
        cmdb.resize(1200, 800);
        cmdb.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&cmdb));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !cmdb.loading(); }, 20000));
        EXPECT_EQ(cmdb.shownSections().size(), 2);
        EXPECT_TRUE(cmdb.searchBar()->singleRow());
        // A chip lower than the height it asks for at width 260 would cut off wrapped text. The
        // long description of p3 is the hard case.
        for (const ProjectChip* chip : cmdb.shownSections().first()->shownChips())
            EXPECT_GE(chip->height(), chip->heightForWidth(260)) << chip->project().name.toStdString();
        QCoreApplication::sendPostedEvents();
        const QImage cmdbShot = cmdb.grab().toImage();
        EXPECT_EQ(cmdbShot.pixelColor(3, 3), AppPalette::of(&cmdb).bg);
        EXPECT_TRUE(cmdbShot.save(folder + QStringLiteral("/cmdb-%1.png").arg(QLatin1String(c.suffix))));
    }
    // The last round leaves light and English behind, which later tests in the same process would
    // otherwise start with.
    appThemeMode().setValue(AppThemeMode::Dark);
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
}
