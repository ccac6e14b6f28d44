// servers.status and servers.unhealthy: each rule of the summary, its order
// of reasons and the request errors.
#include <gtest/gtest.h>

#include <functional>

#include "api/health.h"
#include "api/service.h"
#include "store/alerts.h"
#include "store/inventory.h"
#include "store/scans.h"
#include "store/settings.h"
#include "migrated_store.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

using halvo::testing::OpenMigratedStore;

// Seeds a migrated database through the store functions and reads it back through Service::Handle,
// so the tests compare the JSON a client would get. The members are public because the seed
// lambdas in Rules reach them through a plain Health reference, which protected access would not
// allow.
class Health : public ::testing::Test {
public:
    void SetUp() override {
        store_ = OpenMigratedStore(dir_.str("health.db"));
        ASSERT_TRUE(store_);
        svc_ = Service::NewService(store_);
    }
    // Returns the new server's id. A failed create is recorded with EXPECT, because ASSERT cannot
    // be used in a function that returns a value, and the id is then empty.
    std::string Server(const std::string& name, bool monitored = true) {
        model::CreateServerInput in;
        in.name = name;
        in.host = "10.0.0.1";
        in.username = "ops";
        in.monitor_enabled = monitored;
        auto s = store::CreateServer(ctx_, *store_, in);
        EXPECT_TRUE(s) << s.error().message();
        return s ? s->id : "";
    }
    // A stored scan; fill sets the outcome and measurements.
    void Scan(const std::string& id, const std::string& startedAt,
              const std::function<void(model::RecordScanInput&)>& fill = {}) {
        model::RecordScanInput in;
        in.server_id = id;
        in.started_at = startedAt;
        // By default a scan ends the moment it starts. fill runs after the defaults are set, so it
        // can replace any of them, the times included.
        in.finished_at = startedAt;
        if (fill) fill(in);
        auto r = store::RecordScan(ctx_, *store_, in);
        // A fatal assertion here leaves only this helper; the calling test goes on and is marked
        // as failed.
        ASSERT_TRUE(r) << r.error().message();
    }
    // seen: the alert's last_seen_at; empty for now.
    std::string Alert(const std::string& id, const std::string& severity, const std::string& message,
                      const std::string& seen = "") {
        model::CreateAlertInput in;
        in.server_id = id;
        in.last_seen_at = seen;
        in.type = "custom";
        in.severity = severity;
        in.message = message;
        auto a = store::CreateAlert(ctx_, *store_, in);
        EXPECT_TRUE(a) << a.error().message();
        return a ? a->id : "";
    }
    Json Call(const std::string& method, RawParams params = std::nullopt) {
        return svc_->Handle(ctx_, Json(1), method, params);
    }
    Json Status(const std::string& id) {
        auto r = Call("servers.status", Json{{"id", id}});
        // An error reply is printed in full and recorded, but the test continues with whatever the
        // missing result yields.
        EXPECT_TRUE(r.contains("result")) << r;
        return r["result"];
    }

    Context ctx_ = Context::Background();
    // Declared before the store and the service, so the directory object is destroyed after both
    // of them.
    halvo::testing::TempDir dir_;
    std::shared_ptr<store::Store> store_;
    std::shared_ptr<Service> svc_;
};

// Each row seeds a server of its own and states the exact status and the exact reasons in order.
// All rows share one database, so a seed may touch only the id it is given.
TEST_F(Health, Rules) {
    struct Case {
        const char* name;
        std::function<void(Health&, const std::string&)> seed;
        bool monitored;
        const char* status;
        std::vector<std::string> reasons;
    } cases[] = {
        {"healthy", [](Health& h, const std::string& id) { h.Scan(id, "2025-01-01T00:00:00Z", [](auto& in) { in.cpu_usage = 10; }); },
         true, "healthy", {}},
        {"monitor off outranks everything",
         [](Health& h, const std::string& id) {
             // The alert and the failed scan would each add a reason of their own. Neither shows
             // up, since a disabled monitor ends the judging before they are looked at.
             h.Alert(id, "critical", "disk on fire");
             h.Scan(id, "2025-01-01T00:00:00Z", [](auto& in) { in.status = "failed"; });
         },
         false, "offline", {"monitor disabled"}},
        {"never scanned", [](Health&, const std::string&) {}, true, "warning", {"no scan cache"}},
        {"critical alert reached before the failed scan",
         [](Health& h, const std::string& id) {
             // Alerts are judged before the scan job, so "critical" is set first. The failed scan
             // has the same rank and adds only its reason.
             h.Alert(id, "critical", "raid degraded");
             h.Scan(id, "2025-01-01T00:00:00Z", [](auto& in) { in.status = "failed"; });
         },
         true, "critical", {"critical alert: raid degraded", "latest scan failed"}},
        {"failed scan reached before critical usage",
         [](Health& h, const std::string& id) {
             // The failed second scan sets no measurements, so 95 from the first remains the
             // latest cpu figure. Both rules fire, and "offline" stays because the scan is judged
             // before usage.
             h.Scan(id, "2025-01-01T00:00:00Z", [](auto& in) { in.cpu_usage = 95; });
             h.Scan(id, "2025-01-02T00:00:00Z", [](auto& in) { in.status = "failed"; });
         },
         true, "offline", {"latest scan failed", "cpu usage 95.0% >= 90%"}},
        {"cpu rounds in the reason",
         [](Health& h, const std::string& id) { h.Scan(id, "2025-01-01T00:00:00Z", [](auto& in) { in.cpu_usage = 92.345; }); },
         true, "critical", {"cpu usage 92.3% >= 90%"}},
        {"alert kinds and duplicates",
         [](Health& h, const std::string& id) {
             // Without a stored scan, "no scan cache" would join the expected reasons.
             h.Scan(id, "2025-01-01T00:00:00Z");
             // Newest last_seen_at first; times apart, so no tie decides.
             h.Alert(id, "warning", "slow", "2025-01-01T00:02:00Z");
             // The newest alert is listed first, so the order is slow, slow, note. The second
             // "slow" repeats a reason already held, which leaves two reasons from three alerts.
             h.Alert(id, "warning", "slow", "2025-01-01T00:03:00Z");
             h.Alert(id, "info", "note", "2025-01-01T00:01:00Z");
         },
         true, "warning", {"warning alert: slow", "active alert: note"}},
        {"usage in order cpu, memory, disk, warning kept below critical",
         [](Health& h, const std::string& id) {
             // A cpu usage of 80 lies between 75 and 90 and gives a warning; memory at 950 of 1000
             // is 95 percent and raises the status to critical. The cpu reason keeps its place in
             // front.
             h.Scan(id, "2025-01-01T00:00:00Z", [](auto& in) {
                 in.cpu_usage = 80;
                 in.memory_total = 1000;
                 in.memory_used = 950;
                 in.disk_total = 0;  // no disk figure at all
                 in.disk_used = 0;
             });
         },
         true, "critical", {"cpu usage 80.0% >= 75%", "memory usage 95.0% >= 90%"}},
        {"resolved alerts do not count, acknowledged ones do",
         [](Health& h, const std::string& id) {
             h.Scan(id, "2025-01-01T00:00:00Z");
             // Alert returns the id of the alert it creates, which is resolved at once. If it
             // still counted, the status would be critical instead of warning.
             ASSERT_TRUE(store::ResolveAlert(h.ctx_, *h.store_, h.Alert(id, "critical", "old")));
             ASSERT_TRUE(store::AckAlert(h.ctx_, *h.store_, h.Alert(id, "warning", "seen"), "ops"));
         },
         true, "warning", {"warning alert: seen"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Puts the row's name into each failure message, as all rows run through the same checks.
        SCOPED_TRACE(c.name);
        // The counter gives the names s0, s1 and so on, one new server for each row.
        const auto id = Server("s" + std::to_string(n++), c.monitored);
        c.seed(*this, id);
        auto s = Status(id);
        EXPECT_EQ(s["status"], c.status);
        // The whole array is compared, so a missing, extra or misplaced reason fails the row.
        EXPECT_EQ(s["reasons"], Json(c.reasons));
        EXPECT_TRUE(s["reasons"].is_array());
        // A server without alerts must still send an empty array and not null.
        EXPECT_TRUE(s["active_alerts"].is_array());
        for (const auto& a : s["active_alerts"]) EXPECT_NE(a["status"], "resolved");
    }
}

TEST_F(Health, SummaryFields) {
    const auto none = Server("none");
    auto s = Status(none);
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    // The vector fixes both the set of keys and their order. For a server without scans, the usage
    // figures, the job and the metric are left out, while an empty last_scan_at and an empty alert
    // list are still sent.
    EXPECT_EQ(keys, (std::vector<std::string>{"server", "status", "reasons", "last_scan_at", "active_alerts"}));
    EXPECT_EQ(s["last_scan_at"], "");
    EXPECT_EQ(s["server"]["name"], "none");

    // Usage comes from the newest snapshot even when a later job failed.
    const auto id = Server("full");
    Alert(id, "warning", "w");
    // The expected figures follow from these values: 100 of 400 is 25 percent and 125 of 1000 is
    // 12.5. collected_at lies 30 seconds after the scan's own times, so the test can tell which of
    // them is reported.
    Scan(id, "2025-01-01T00:00:00Z", [](auto& in) {
        in.cpu_usage = 10;
        in.memory_total = 400;
        in.memory_used = 100;
        in.disk_total = 1000;
        in.disk_used = 125;
        in.collected_at = "2025-01-01T00:00:30Z";
    });
    // This job is a day newer than the snapshot, yet its times must not become last_scan_at.
    Scan(id, "2025-01-02T00:00:00Z", [](auto& in) { in.status = "failed"; in.error_message = "timeout"; });
    s = Status(id);
    keys.clear();
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"server", "status", "reasons", "last_scan_at", "cpu_usage", "memory_usage",
                                              "disk_usage", "latest_scan_job", "latest_metric", "active_alerts"}));
    EXPECT_EQ(s["cpu_usage"], 10);
    EXPECT_EQ(s["memory_usage"], 25);
    EXPECT_EQ(s["disk_usage"], 12.5);
    EXPECT_EQ(s["last_scan_at"], "2025-01-01T00:00:30Z");  // the snapshot's time wins
    EXPECT_EQ(s["latest_scan_job"]["error_message"], "timeout");
    EXPECT_EQ(s["active_alerts"].size(), 1u);

    // Without a snapshot: the job's finish time, else its start.
    const auto jobOnly = Server("job-only");
    // The nine seconds between start and finish show that the finish time is preferred.
    Scan(jobOnly, "2025-03-01T00:00:00Z", [](auto& in) { in.finished_at = "2025-03-01T00:00:09Z"; });
    EXPECT_EQ(Status(jobOnly)["last_scan_at"], "2025-03-01T00:00:09Z");
    const auto running = Server("running");
    // With an empty finish time only the start is left to report.
    Scan(running, "2025-03-01T00:00:00Z", [](auto& in) { in.status = "running"; in.finished_at = ""; });
    s = Status(running);
    EXPECT_EQ(s["last_scan_at"], "2025-03-01T00:00:00Z");
    EXPECT_FALSE(s.contains("latest_metric"));
}

// The stored usage stays at 85 throughout and only the settings change, so each new result comes
// from thresholds read anew on every call.
TEST_F(Health, ThresholdsComeFromSettings) {
    const auto id = Server("web");
    Scan(id, "2025-01-01T00:00:00Z", [](auto& in) { in.cpu_usage = 85; });
    EXPECT_EQ(Status(id)["reasons"], Json::array({"cpu usage 85.0% >= 75%"}));
    ASSERT_TRUE(store::SetAppSetting(ctx_, *store_, "alerts.usage_critical_percent", "80"));
    // Now 85 reaches the critical bound of 80, and the reason names that bound instead of the
    // warning one.
    EXPECT_EQ(Status(id)["reasons"], Json::array({"cpu usage 85.0% >= 80%"}));
    ASSERT_TRUE(store::SetAppSetting(ctx_, *store_, "alerts.usage_warning_percent", "90"));  // above critical
    auto s = Status(id);
    // With critical at 80, StatusForUsage would call 85 critical. The result here therefore needs
    // ReadUsageThresholds to return two bounds that both lie above 85 for this pair of settings.
    EXPECT_EQ(s["status"], "healthy");
    EXPECT_EQ(s["reasons"], Json::array());
}

TEST_F(Health, Unhealthy) {
    // With no servers at all the result is an empty array, not null.
    EXPECT_EQ(Call("servers.unhealthy")["result"], Json::array());
    const auto a = Server("a");
    // One finished scan without usage figures or alerts is enough to be healthy, so neither a nor
    // b may appear in the list.
    Scan(a, "2025-01-01T00:00:00Z");
    const auto b = Server("b");
    Scan(b, "2025-01-01T00:00:00Z");
    EXPECT_EQ(Call("servers.unhealthy", Json(5))["result"], Json::array());  // params not read

    // c is listed because its monitor is off, and d because it was never scanned. They are
    // expected in the order they were created.
    const auto c = Server("c", false);
    const auto d = Server("d");
    auto list = Call("servers.unhealthy")["result"];
    // Fatal on purpose, because the lines below index both entries.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["server"]["id"], c);
    EXPECT_EQ(list[0]["status"], "offline");
    EXPECT_EQ(list[1]["server"]["id"], d);
    EXPECT_EQ(list[1]["status"], "warning");
}

TEST_F(Health, RequestErrors) {
    auto r = Call("servers.status", Json{{"id", "   "}});
    // A blank id fails with an error that carries no code, so the general one is sent. An id that
    // is well formed but unknown gives not_found instead.
    EXPECT_EQ(r["error"]["code"], "internal_error");
    EXPECT_EQ(r["error"]["message"], "server id is required");
    r = Call("servers.status", Json{{"id", "missing"}});
    EXPECT_EQ(r["error"]["code"], "not_found");
    EXPECT_EQ(r["error"]["message"], "sql: no rows in result set");
    // Params are missing altogether here, so decoding fails before any id is looked at.
    r = Call("servers.status");
    EXPECT_EQ(r["error"]["code"], "bad_request");

    const auto id = Server("web");  // the id is trimmed
    EXPECT_EQ(Status(" " + id + "\t")["server"]["id"], id);

    // A store failure fails both methods with its text.
    ASSERT_TRUE(store_->Exec(ctx_, "DROP TABLE alerts"));
    // The server itself can still be found, but reading its alerts now fails. This has to stay at
    // the end of the test, as no status can be built without that table.
    r = Call("servers.status", Json{{"id", id}});
    EXPECT_EQ(r["error"]["code"], "internal_error");
    // The only server cannot be judged, so the call returns an error and not an empty list.
    r = Call("servers.unhealthy");
    EXPECT_EQ(r["error"]["code"], "internal_error");
}

// Follows one summary through the steps: rank 1 rises to 2 and then to 3. "offline" is not higher
// and adds just its reason "c", while the repeated "a" and the empty reason add nothing.
TEST(HealthSteps, WithServerStatus) {
    model::ServerStatusSummary s;
    s.status = "healthy";
    WithServerStatus(s, "warning", "a");
    WithServerStatus(s, "critical", "b");
    WithServerStatus(s, "offline", "c");  // same rank: the first stays
    WithServerStatus(s, "warning", "a");
    WithServerStatus(s, "warning", "");
    EXPECT_EQ(s.status, "critical");
    EXPECT_EQ(s.reasons, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(StatusSeverity("offline"), 3);
    // Capital letters do not match, so this gets the lowest rank.
    EXPECT_EQ(StatusSeverity("Critical"), 1);
}

}  // namespace
}  // namespace halvo::api
