// scan.record: the parser, the script on this machine's /proc, live and
// explicit scans, failed jobs and usage alerts with their de-duplication.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <sstream>

#include "api/scan.h"
#include "api/service.h"
#include "base/text.h"
#include "credential/secret_store.h"
#include "store/alerts.h"
#include "store/scans.h"
#include "store/settings.h"
#include "migrated_store.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

using halvo::testing::OpenMigratedStore;

// In-memory secrets, so a live scan through the fixture can read back the secret given to
// servers.create. Each method takes mu itself, so code that touches the map directly must hold the
// same lock and let go of it before it calls the service again.
class MemorySecrets : public credential::SecretStore {
public:
    Status DeleteSecret(const Context&, std::string_view ref) override {
        std::lock_guard l(mu);
        // Erasing by key ignores a ref that is not there, so deleting twice is also Ok.
        secrets.erase(std::string(ref));
        return Ok();
    }
    Result<std::string> ReadSecret(const Context&, std::string_view ref) override {
        std::lock_guard l(mu);
        auto it = secrets.find(std::string(ref));
        // The text of this error ends up in a job: LiveScanRequestErrors expects "secret not
        // found" as the error message of the failed scan.
        if (it == secrets.end()) return Fail(credential::ErrSecretNotFound());
        return it->second;
    }
    Status SetSecret(const Context&, std::string_view ref, std::string_view secret) override {
        std::lock_guard l(mu);
        secrets[std::string(ref)] = std::string(secret);
        return Ok();
    }
    std::mutex mu;
    std::map<std::string, std::string> secrets;
};

// Answers every command with a fixed outcome and remembers what it ran.
class FakeExecutor : public sshx::Executor {
public:
    // The outcome is copied out under the lock, so a test sets it before the request and reads
    // calls and the last_ fields once the request has returned.
    sshx::ExecOutcome Exec(const Context&, const sshx::Target& target, const std::string& command,
                           int timeout_seconds) const override {
        std::lock_guard l(mu);
        ++calls;
        last_target = target;
        last_command = command;
        last_timeout = timeout_seconds;
        return outcome;
    }
    // Exec is const in the interface, so whatever it records has to be mutable, the mutex
    // included.
    mutable std::mutex mu;
    mutable int calls = 0;
    mutable sshx::Target last_target;
    mutable std::string last_command;
    mutable int last_timeout = 0;
    sshx::ExecOutcome outcome;
};

// Sizes are total first, then used. Memory is 2000000000 / 8000000000 = 25 % and cpu 12.5 %, both
// below the default warning of 75. Disk is 95000000000 / 100000000000 = 95 %, above the critical
// 90, so a scan with this output raises exactly one alert.
constexpr const char* kHealthyOutput =
    "cpu 12.50\nmem 8000000000 2000000000\ndisk 100000000000 95000000000\nload 0.10 0.20 0.30\nuptime up 3 days, 2 hours\n";

// A service over a fresh migrated database, with the secret store and the executor replaced by the
// fakes above. Requests go through Handle in this process, so decoding of the params and error
// codes are tested along with the scan itself.
class ScanFixture : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = OpenMigratedStore(home_.dir().str("scan.db"));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use store_
        // without checking it.
        ASSERT_TRUE(store_);
        secrets_ = std::make_shared<MemorySecrets>();
        exec_ = std::make_shared<FakeExecutor>();
        svc_ = Service::NewServiceWithAdapters(store_, secrets_, exec_);
    }
    // Returns the whole reply, with either "result" or "error" in it. Tests that expect a failure
    // use this one; std::nullopt as params stands for a request that has none.
    Json Call(const std::string& method, RawParams params) {
        return svc_->Handle(Context::Background(), Json(1), method, params);
    }
    // For requests that must succeed: returns only the result. On an error it records a test
    // failure with the full reply and returns null. Inside the fixture this name hides the free
    // Ok() that the secret store returns.
    Json Ok(const std::string& method, const Json& params) {
        auto r = Call(method, params);
        // EXPECT rather than ASSERT, because the fatal form cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(r.contains("result")) << method << " -> " << EncodeJson(r);
        return r.contains("result") ? r["result"] : Json();
    }
    std::string CreateServer(const std::string& name = "web", const std::string& host = "10.0.0.1", int port = 22) {
        return Ok("servers.create", Json{{"name", name}, {"host", host}, {"port", port}, {"username", "ops"},
                                         {"auth_type", "password"}, {"secret", "pw"}, {"monitor_enabled", true}})["id"];
    }
    std::vector<model::Alert> Alerts(const std::string& serverId) {
        model::ListAlertsFilter f;
        f.server_id = serverId;
        return *store::ListAlerts(Context::Background(), *store_, f);
    }
    std::vector<model::ScanJob> Jobs() {
        return *store::ListScanJobs(Context::Background(), *store_, {});
    }
    void SetSetting(const std::string& key, const std::string& value) {
        // A failed ASSERT here leaves only this helper; the calling test is marked failed but goes
        // on.
        ASSERT_TRUE(store::SetRawSetting(Context::Background(), *store_, key, value));
    }

    // Members are destroyed in reverse order, so the home directory, declared first, goes last,
    // after the service and the store that keeps its database file there.
    halvo::testing::IsolatedHome home_;
    std::shared_ptr<store::Store> store_;
    std::shared_ptr<MemorySecrets> secrets_;
    std::shared_ptr<FakeExecutor> exec_;
    std::shared_ptr<Service> svc_;
};

// ---- parser ----

TEST(ScanParser, ReadsEveryMetricDespiteSpacingAndNoise) {
    // An error in one line would fail the whole parse, so the carriage return after 7.25 has to
    // count as blank even though that value is replaced later. The surplus third value of mem and
    // the fourth of load are dropped, and the last line needs no newline.
    auto r = ParseLightweightScanOutput(
        "\n  cpu   7.25  \r\n"
        "mem\t1024 512 extra\n"
        "\n"
        "motd: welcome\n"  // other keys are ignored
        "disk 2048   1024\n"
        "load 1.5  2.5\t3.5 9\n"
        "uptime    12345 seconds  \n"
        "cpu 8.5\n"  // a key that comes again wins
        "CPU 99");   // keys are case-sensitive
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->cpu_usage, 8.5);
    EXPECT_EQ(r->memory_total, 1024);
    EXPECT_EQ(r->memory_used, 512);
    EXPECT_EQ(r->disk_total, 2048);
    EXPECT_EQ(r->disk_used, 1024);
    // The three load values are joined again with single spaces, whatever blanks or tabs stood
    // between them.
    EXPECT_EQ(r->load_average, "1.5 2.5 3.5");
    EXPECT_EQ(r->uptime, "12345 seconds");
    // The parser leaves status and collection time empty, as neither is in the script's output; a
    // live scan has to fill them in afterwards.
    EXPECT_EQ(r->status, "");
    EXPECT_EQ(r->collected_at, "");
}

TEST(ScanParser, PartialOutputKeepsWhatIsThere) {
    // A load line with fewer than three values is skipped, whereas a short cpu, mem or disk line
    // is an error. The uptime alone is enough for the output to count as having metrics.
    auto r = ParseLightweightScanOutput("uptime up 5 minutes\nload 0.1 0.2\n");  // short load line ignored
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->uptime, "up 5 minutes");
    EXPECT_EQ(r->load_average, "");
    EXPECT_FALSE(r->cpu_usage);
    EXPECT_FALSE(r->memory_total);

    r = ParseLightweightScanOutput("cpu 0\n");  // a present 0 is a metric
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cpu_usage, 0.0);
}

// Three kinds of failure: nothing usable in the output, a cpu, mem or disk line with too few
// values, and a value that is not a finite number in range. A short load line and a bare "uptime"
// belong to the first kind, since they are skipped and leave nothing behind.
TEST(ScanParser, Failures) {
    struct Case {
        const char* output;
        const char* message;  // the whole text, or its beginning when it ends in ": "
    } cases[] = {
        {"", "scan output did not contain metrics"},
        {"\n  \n", "scan output did not contain metrics"},
        {"load 1 2\n", "scan output did not contain metrics"},
        {"uptime\n", "scan output did not contain metrics"},
        {"bash: /proc/stat: No such file or directory\nawk: not found\n", "scan output did not contain metrics"},
        {"cpu\n", "scan output cpu line is incomplete"},
        {"mem 100\n", "scan output memory line is incomplete"},
        {"disk 100\n", "scan output disk line is incomplete"},
        {"cpu 12,5\n", "parse cpu usage: "},
        {"cpu nan\n", "parse cpu usage: "},
        {"cpu inf\n", "parse cpu usage: "},
        {"mem abc 100\n", "parse memory total: "},
        {"mem 100 abc\n", "parse memory used: "},
        {"mem 100 1.5\n", "parse memory used: "},
        {"mem 99999999999999999999 1\n", "parse memory total: "},
        {"disk x 1\n", "parse disk total: "},
        {"disk 1 -\n", "parse disk used: "},
        // An error anywhere drops the metrics read before it.
        {"cpu 5\nmem 1 2\ndisk 10 ten\n", "parse disk used: "},
    };
    for (const auto& c : cases) {
        auto r = ParseLightweightScanOutput(c.output);
        ASSERT_FALSE(r) << Quote(c.output);
        const std::string want = c.message;
        const std::string got = r.error().message();
        // After a prefix the message must go on with the reader's own detail, hence the size
        // check: "parse cpu usage: " with nothing behind it would fail the case.
        if (want.ends_with(": ")) {
            EXPECT_TRUE(got.starts_with(want) && got.size() > want.size()) << Quote(c.output) << " -> " << got;
        } else {
            EXPECT_EQ(got, want) << Quote(c.output);
        }
    }
}

TEST(ScanParser, NumberReaderErrorsNameTheValue) {
    auto r = ParseLightweightScanOutput("mem 100 abc");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "parse memory used: parsing \"abc\": invalid syntax");
    // Twenty nines are more than the largest signed 64-bit value, 9223372036854775807, which has
    // nineteen digits. The value is refused with its own message instead of wrapping or being
    // clamped.
    r = ParseLightweightScanOutput("mem 99999999999999999999 1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "parse memory total: parsing \"99999999999999999999\": value out of range");
    auto ok = ParseLightweightScanOutput("mem +100 -1");  // signs as a decimal reader takes them
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->memory_total, 100);
    // The parser checks only that the text is a number, so a negative size passes through it.
    EXPECT_EQ(ok->memory_used, -1);
}

#ifndef _WIN32  // needs a POSIX shell and /proc
// The script as the server's shell runs it, on this machine's /proc.
TEST(ScanScript, RunsOnLinuxAndParses) {
    const auto script = LightweightScanScript();
    // Pins the exact text: 902 bytes in 13 lines, with 12 newlines between them and none at the
    // end. Any edit of the script, even of its blanks, has to change these numbers too.
    EXPECT_EQ(script.size(), 902u);
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 12);
    EXPECT_NE(script.back(), '\n');

    // The login shell differs between accounts. Where /bin/sh is not bash, this run fails as soon
    // as the script uses syntax that only bash knows.
    for (const char* shell : {"/bin/sh", "/bin/bash"}) {
        auto run = halvo::testing::RunProcess({shell, "-c", std::string(script)}, "");
        ASSERT_EQ(run.exit_code, 0) << shell << ": " << run.err;
        std::vector<std::string> keys;
        std::istringstream lines(run.out);
        // Keeps the first word of each line; a line without a blank is kept whole, because substr
        // then runs to the end. The comparison below thus also catches extra lines and a changed
        // order.
        for (std::string line; std::getline(lines, line);) keys.push_back(line.substr(0, line.find(' ')));
        EXPECT_EQ(keys, (std::vector<std::string>{"cpu", "mem", "disk", "load", "uptime"})) << run.out;

        auto m = ParseLightweightScanOutput(run.out);
        ASSERT_TRUE(m) << m.error().message() << "\n" << run.out;
        // Fatal, because the checks below dereference these optionals.
        ASSERT_TRUE(m->cpu_usage && m->memory_total && m->memory_used && m->disk_total && m->disk_used);
        // The real values differ by machine and moment, so only bounds that hold on a working
        // Linux system are checked.
        EXPECT_GE(*m->cpu_usage, 0.0);
        EXPECT_LE(*m->cpu_usage, 100.0);
        EXPECT_GT(*m->memory_total, 0);
        EXPECT_GT(*m->memory_used, 0);
        EXPECT_LE(*m->memory_used, *m->memory_total);
        EXPECT_GT(*m->disk_total, 0);
        EXPECT_LE(*m->disk_used, *m->disk_total);
        // Two blanks mean three load values.
        EXPECT_EQ(std::count(m->load_average.begin(), m->load_average.end(), ' '), 2) << m->load_average;
        EXPECT_TRUE(m->uptime.starts_with("up ") || m->uptime.ends_with(" seconds")) << m->uptime;
    }
}
#endif

// ---- helpers ----

TEST(ScanHelpers, ExplicitFields) {
    // Server id and scan type are set in each case, so the first check below also proves that
    // these two do not count as results: with them alone a live scan runs.
    auto with = [](auto set) {
        model::RecordScanInput in;
        in.server_id = "s";
        in.scan_type = "manual";
        set(in);
        return ScanInputHasExplicitRecordFields(in);
    };
    EXPECT_FALSE(with([](auto&) {}));
    // Strings of blanks count as not given, so such a request still runs a scan instead of storing
    // an empty result.
    EXPECT_FALSE(with([](auto& in) { in.status = " \t"; in.uptime = "  "; }));
    EXPECT_TRUE(with([](auto& in) { in.status = "success"; }));
    EXPECT_TRUE(with([](auto& in) { in.collected_at = "2025-01-01T00:00:00Z"; }));
    EXPECT_TRUE(with([](auto& in) { in.error_message = "x"; }));
    // For numbers it is presence that counts, not the value: a given 0 is a result, as are the
    // zero duration and disk size below.
    EXPECT_TRUE(with([](auto& in) { in.cpu_usage = 0.0; }));
    EXPECT_TRUE(with([](auto& in) { in.duration_ms = 0; }));
    EXPECT_TRUE(with([](auto& in) { in.disk_used = 0; }));
}

TEST(ScanHelpers, DurationBetweenStrings) {
    EXPECT_EQ(DurationBetweenStrings("2025-01-01T10:00:00Z", "2025-01-01T10:00:02Z"), 2000);
    // Fractions of a second count: 2.1 s - 0.9 s = 1.2 s, so 1200 ms.
    EXPECT_EQ(DurationBetweenStrings("2025-01-01T10:00:00.9Z", "2025-01-01T10:00:02.1Z"), 1200);
    // Offsets are applied before subtracting: 12:00 at +02:00 is 10:00 UTC, the same instant as
    // the start.
    EXPECT_EQ(DurationBetweenStrings("2025-01-01T10:00:00Z", "2025-01-01T12:00:00+02:00"), 0);
    EXPECT_EQ(DurationBetweenStrings("2025-01-01T10:00:05Z", "2025-01-01T10:00:00Z"), 0);
    EXPECT_EQ(DurationBetweenStrings("yesterday", "2025-01-01T10:00:00Z"), 0);
    EXPECT_EQ(DurationBetweenStrings("2025-01-01T10:00:00Z", ""), 0);
}

// Blanks around the number are allowed, a percent sign is not. Zero is out and 100 is in. NaN has
// to be refused explicitly: no usage compares as >= NaN, so such a threshold would silently switch
// its alerts off.
TEST(ScanHelpers, ParseUsageThreshold) {
    struct Case {
        const char* text;
        std::optional<double> want;
    } cases[] = {{"80", 80}, {" 80.5 ", 80.5}, {"100", 100}, {"0.1", 0.1}, {"0", std::nullopt},
                 {"-5", std::nullopt}, {"100.01", std::nullopt}, {"150", std::nullopt}, {"", std::nullopt},
                 {"high", std::nullopt}, {"NaN", std::nullopt}, {"80%", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(ParseUsageThreshold(c.text), c.want) << c.text;
}

TEST(ScanHelpers, UsageMessageRounding) {
    EXPECT_EQ(UsageMessage("cpu", 93.44, 90), "cpu usage 93.4% >= 90%");
    EXPECT_EQ(UsageMessage("memory", 95, 90), "memory usage 95.0% >= 90%");
    // The usage keeps one decimal and the threshold none, so the text can differ from the values
    // compared. 80.5 lies exactly halfway and comes out as the even 80, while 80.56 becomes 80.6.
    EXPECT_EQ(UsageMessage("disk", 80.56, 80.5), "disk usage 80.6% >= 80%");
}

TEST_F(ScanFixture, ThresholdsFromSettings) {
    // In the third case critical 90 is below warning 95 and is lifted to 95. In the fourth both
    // values are out of range and fall back to 75 and 90. In the fifth only the unreadable
    // critical falls back, and the warning keeps its 70.5.
    struct Case {
        std::map<std::string, std::string> settings;
        double warning, critical;
    } cases[] = {
        {{}, 75, 90},
        {{{"alerts.usage_warning_percent", "60"}, {"alerts.usage_critical_percent", "80"}}, 60, 80},
        {{{"alerts.usage_warning_percent", "95"}, {"alerts.usage_critical_percent", "90"}}, 95, 95},
        {{{"alerts.usage_warning_percent", "0"}, {"alerts.usage_critical_percent", "150"}}, 75, 90},
        {{{"alerts.usage_warning_percent", " 70.5 "}, {"alerts.usage_critical_percent", "soon"}}, 70.5, 90},
    };
    for (const auto& c : cases) {
        // The cases share one database, so both keys are put back to 75 and 90 first; otherwise a
        // case would see the values of the one before it.
        SetSetting("alerts.usage_warning_percent", "75");
        SetSetting("alerts.usage_critical_percent", "90");
        for (const auto& [k, v] : c.settings) SetSetting(k, v);
        auto t = ReadUsageThresholds(Context::Background(), *store_);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->warning, c.warning);
        EXPECT_EQ(t->critical, c.critical);
    }
}

// ---- explicit results and alerts ----

TEST_F(ScanFixture, ExplicitResultIsStoredAsGivenAndNothingRuns) {
    const auto id = CreateServer();
    // A single metric, even 0, makes the result explicit. Status and scan type are left out and
    // come back as "success" and "manual".
    auto r = Ok("scan.record", Json{{"server_id", id}, {"cpu_usage", 0}});
    EXPECT_EQ(exec_->calls, 0);
    EXPECT_EQ(r["job"]["status"], "success");
    EXPECT_EQ(r["job"]["scan_type"], "manual");
    EXPECT_EQ(r["snapshot"]["cpu_usage"], 0);

    // No metric is given, so no snapshot is made. The duration is left out too and is worked out
    // from the two times: 7 s, so 7000 ms.
    r = Ok("scan.record", Json{{"server_id", id}, {"status", "failed"}, {"error_message", "timeout"},
                               {"started_at", "2025-01-01T00:00:00Z"}, {"finished_at", "2025-01-01T00:00:07Z"}});
    EXPECT_EQ(exec_->calls, 0);
    EXPECT_EQ(r["job"]["duration_ms"], 7000);
    EXPECT_FALSE(r.contains("snapshot"));

    // The store's own checks come back as the request's error.
    auto bad = Call("scan.record", Json{{"cpu_usage", 50}});
    EXPECT_EQ(bad["error"]["code"], "internal_error");
    EXPECT_EQ(bad["error"]["message"], "server id is required");
    // A number sent as a string already fails while the params are decoded, hence bad_request and
    // not the internal_error of the store's checks.
    bad = Call("scan.record", Json{{"server_id", id}, {"cpu_usage", "50"}});
    EXPECT_EQ(bad["error"]["code"], "bad_request");
}

TEST_F(ScanFixture, AlertSeverityAtAndAroundThresholds) {
    struct Case {
        std::int64_t used;  // of 10000, so 7499 is 74.99 %
        const char* severity;
        const char* message;
    } cases[] = {
        {7499, nullptr, nullptr},
        {7500, "warning", "memory usage 75.0% >= 75%"},
        {8999, "warning", "memory usage 90.0% >= 75%"},  // 89.99 rounds up in the text only
        {9000, "critical", "memory usage 90.0% >= 90%"},
        {9500, "critical", "memory usage 95.0% >= 90%"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case needs a server of its own: an alert still open from the case before would
        // suppress the next one of the same type.
        const auto id = CreateServer("s" + std::to_string(n++));
        Ok("scan.record", Json{{"server_id", id}, {"memory_total", 10000}, {"memory_used", c.used},
                               {"collected_at", "2025-02-03T04:05:06Z"}});
        auto alerts = Alerts(id);
        if (!c.severity) {
            EXPECT_TRUE(alerts.empty()) << c.used;
            continue;
        }
        ASSERT_EQ(alerts.size(), 1u) << c.used;
        EXPECT_EQ(alerts[0].type, "memory_usage_high");
        EXPECT_EQ(alerts[0].severity, c.severity);
        EXPECT_EQ(alerts[0].status, "open");
        EXPECT_EQ(alerts[0].message, c.message);
        // Both seen times come from the snapshot's collected_at, not from the clock.
        EXPECT_EQ(alerts[0].first_seen_at, "2025-02-03T04:05:06Z");
        EXPECT_EQ(alerts[0].last_seen_at, "2025-02-03T04:05:06Z");
        // Usage alerts concern the server as a whole, so they name no service.
        EXPECT_EQ(alerts[0].service_id, "");
    }
}

TEST_F(ScanFixture, OneActiveAlertPerKind) {
    const auto id = CreateServer();
    // Memory total is 100, so memUsed is also the percentage. Disk use is fixed at 99 and the
    // total decides: 0 gives no percentage and so no alert, 100 gives 99 %.
    auto scan = [&](double cpu, std::int64_t memUsed, std::int64_t diskTotal) {
        Ok("scan.record", Json{{"server_id", id}, {"cpu_usage", cpu}, {"memory_total", 100},
                               {"memory_used", memUsed}, {"disk_total", diskTotal}, {"disk_used", 99}});
    };
    scan(80, 95, 0);  // disk total 0: no disk alert
    scan(97, 97, 0);  // cpu warning stays a warning; memory already open
    auto alerts = Alerts(id);
    ASSERT_EQ(alerts.size(), 2u);
    std::map<std::string, model::Alert> byType;
    for (const auto& a : alerts) byType[a.type] = a;
    EXPECT_EQ(byType["cpu_usage_high"].severity, "warning");
    EXPECT_EQ(byType["cpu_usage_high"].message, "cpu usage 80.0% >= 75%");
    EXPECT_EQ(byType["memory_usage_high"].severity, "critical");
    EXPECT_EQ(byType["memory_usage_high"].message, "memory usage 95.0% >= 90%");

    // Acknowledged still counts as active; resolved does not.
    ASSERT_TRUE(store::AckAlert(Context::Background(), *store_, byType["cpu_usage_high"].id, "ops"));
    ASSERT_TRUE(store::ResolveAlert(Context::Background(), *store_, byType["memory_usage_high"].id));
    // All three usages are now above critical. The acknowledged cpu alert still blocks a new one,
    // the resolved memory alert does not, and disk has a usable total for the first time. That
    // makes one cpu, one disk and two memory alerts.
    scan(97, 97, 100);
    alerts = Alerts(id);
    std::map<std::string, int> count;
    for (const auto& a : alerts) ++count[a.type];
    EXPECT_EQ(count, (std::map<std::string, int>{{"cpu_usage_high", 1}, {"disk_usage_high", 1}, {"memory_usage_high", 2}}));

    // Another server's alert of the same kind is its own.
    const auto other = CreateServer("db");
    Ok("scan.record", Json{{"server_id", other}, {"cpu_usage", 99}});
    EXPECT_EQ(Alerts(other).size(), 1u);
}

TEST_F(ScanFixture, OnlySuccessfulScansWithMetricsRaiseAlerts) {
    const auto id = CreateServer();
    Ok("scan.record", Json{{"server_id", id}, {"status", "failed"}, {"cpu_usage", 99}});
    Ok("scan.record", Json{{"server_id", id}, {"status", "running"}, {"cpu_usage", 99}});
    // The status is compared exactly: with a capital S it is not a success, and 99 % raises
    // nothing.
    Ok("scan.record", Json{{"server_id", id}, {"status", "Success"}, {"cpu_usage", 99}});
    EXPECT_TRUE(Alerts(id).empty());
    // Without collected_at the snapshot takes the finish time, which is the seen time.
    auto r = Ok("scan.record", Json{{"server_id", id}, {"cpu_usage", 99}, {"finished_at", "2025-05-05T05:05:05Z"}});
    auto alerts = Alerts(id);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first_seen_at, "2025-05-05T05:05:05Z");
}

TEST_F(ScanFixture, AlertFailureFailsTheRequestButKeepsTheScan) {
    const auto id = CreateServer();
    // A trigger stands in for a database that refuses the alert insert.
    ASSERT_TRUE(store_->Exec(Context::Background(),
                             "CREATE TRIGGER refuse_alerts BEFORE INSERT ON alerts "
                             "BEGIN SELECT RAISE(ABORT, 'alerts are read-only'); END"));
    // The scan is stored before its alerts are made and is not rolled back when they fail, so an
    // error reply does not mean that nothing was written.
    auto r = Call("scan.record", Json{{"server_id", id}, {"cpu_usage", 99}});
    EXPECT_EQ(r["error"]["code"], "internal_error");
    EXPECT_NE(r["error"]["message"].get<std::string>().find("alerts are read-only"), std::string::npos) << r;
    EXPECT_EQ(Jobs().size(), 1u);
}

// ---- live scans through a fake executor ----

TEST_F(ScanFixture, LiveScanRunsTheScriptAndStoresMetrics) {
    const auto id = CreateServer("web", "10.1.2.3", 2222);
    exec_->outcome.result.stdout_text = kHealthyOutput;
    // Server id and scan type are no results, so the script runs. Both are trimmed first: the
    // lookup finds the server, and the job below carries them without the blanks.
    auto r = Ok("scan.record", Json{{"server_id", "  " + id + " "}, {"scan_type", " scheduled "}});

    EXPECT_EQ(exec_->calls, 1);
    EXPECT_EQ(exec_->last_command, LightweightScanScript());
    EXPECT_EQ(exec_->last_timeout, 20);
    EXPECT_EQ(exec_->last_target.host, "10.1.2.3");
    EXPECT_EQ(exec_->last_target.port, 2222);
    EXPECT_EQ(exec_->last_target.username, "ops");
    // The secret comes out of the secret store by the server's reference; together with host, port
    // and username it makes up the target.
    EXPECT_EQ(exec_->last_target.secret, "pw");

    const auto& job = r["job"];
    EXPECT_EQ(job["server_id"], id);
    EXPECT_EQ(job["server_name"], "web");
    EXPECT_EQ(job["scan_type"], "scheduled");
    EXPECT_EQ(job["status"], "success");
    EXPECT_EQ(job["error_message"], "");
    // Start and finish are kept in whole seconds, so the duration is a multiple of 1000.
    EXPECT_EQ(job["duration_ms"].get<std::int64_t>() % 1000, 0);
    const auto& snap = r["snapshot"];
    EXPECT_EQ(snap["collected_at"], job["finished_at"]);
    EXPECT_EQ(snap["cpu_usage"], 12.5);
    // Beyond 32 bits, so this also checks that sizes stay 64-bit on the way through parser,
    // database and JSON.
    EXPECT_EQ(snap["memory_total"], 8000000000);
    EXPECT_EQ(snap["memory_used"], 2000000000);
    EXPECT_EQ(snap["load_average"], "0.10 0.20 0.30");
    EXPECT_EQ(snap["uptime"], "up 3 days, 2 hours");

    // Disk at 95 % raises its alert; cpu and memory are below the thresholds.
    auto alerts = Alerts(id);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].type, "disk_usage_high");
    EXPECT_EQ(alerts[0].severity, "critical");
    EXPECT_EQ(alerts[0].first_seen_at, snap["collected_at"]);
}

TEST_F(ScanFixture, ServerSideFailuresAreStoredJobs) {
    // The message is the trimmed stderr if there is any, even before a timeout's own text (second
    // case). Otherwise it is the executor's error, then the exit code. A non-zero exit fails the
    // scan even with healthy output (third case); output is judged by the parser only after a
    // clean exit.
    struct Case {
        Error error;
        int exit_code;
        std::string out, err, message;
    } cases[] = {
        {Error::New("dial tcp 10.0.0.1:22: connection refused"), 0, "", "", "dial tcp 10.0.0.1:22: connection refused"},
        {Context::DeadlineExceeded(), 0, "cpu 5\n", " half done \n", "half done"},
        {Error(), 3, kHealthyOutput, "", "scan command exited with code 3"},
        {Error(), 1, "", "\n sh: awk: not found \n", "sh: awk: not found"},
        {Error(), 0, "mem 100 abc\n", "", "parse memory used: parsing \"abc\": invalid syntax"},
        {Error(), 0, "Permission denied\n", "", "scan output did not contain metrics"},
    };
    const auto id = CreateServer();
    int n = 0;
    for (const auto& c : cases) {
        exec_->outcome = sshx::ExecOutcome{{c.exit_code, c.out, c.err}, c.error};
        // Ok is the point here: the request succeeds although the scan failed, and the failure is
        // found in the job.
        auto r = Ok("scan.record", Json{{"server_id", id}});
        const auto& job = r["job"];
        EXPECT_EQ(job["status"], "failed") << n;
        EXPECT_EQ(job["error_message"], c.message) << n;
        EXPECT_EQ(job["scan_type"], "manual");
        EXPECT_TRUE(job.contains("finished_at") && job.contains("duration_ms")) << job;
        EXPECT_FALSE(r.contains("snapshot")) << n;
        ++n;
    }
    // One job for each case: failed scans are kept, not dropped.
    EXPECT_EQ(Jobs().size(), std::size(cases));
    EXPECT_TRUE(Alerts(id).empty());
}

TEST_F(ScanFixture, LiveScanRequestErrors) {
    // Blank and unknown ids fail the request and store nothing.
    auto r = Call("scan.record", Json{{"server_id", "  "}, {"scan_type", "manual"}});
    EXPECT_EQ(r["error"]["code"], "internal_error");
    EXPECT_EQ(r["error"]["message"], "server id is required");
    // The server is looked up before anything runs or is stored, so an unknown id leaves no failed
    // job behind.
    r = Call("scan.record", Json{{"server_id", "no-such-server"}});
    EXPECT_EQ(r["error"]["code"], "not_found");
    r = Call("scan.record", std::nullopt);
    EXPECT_EQ(r["error"]["code"], "bad_request");
    EXPECT_EQ(r["error"]["message"], "invalid params: unexpected end of JSON input");
    EXPECT_TRUE(Jobs().empty());
    EXPECT_EQ(exec_->calls, 0);

    // A missing secret is the job's failure, not the request's.
    const auto id = CreateServer();
    {
        // The block ends the lock before the next request. ReadSecret takes the same mutex, so
        // holding it any longer would deadlock the scan.
        std::lock_guard l(secrets_->mu);
        secrets_->secrets.clear();
    }
    auto ok = Ok("scan.record", Json{{"server_id", id}, {"scan_type", "scheduled"}});
    EXPECT_EQ(ok["job"]["status"], "failed");
    EXPECT_EQ(ok["job"]["scan_type"], "scheduled");
    EXPECT_EQ(ok["job"]["error_message"], "secret not found");
    EXPECT_FALSE(ok.contains("snapshot"));
    // The secret is read before the connection is made, so the executor is never reached.
    EXPECT_EQ(exec_->calls, 0);
}

// ---- the real SSH layer ----

class ScanLive : public ::testing::Test {
protected:
    // Not in SetUp, so that a test can first look for its SSH server and only then create a
    // database.
    void Open() {
        store_ = OpenMigratedStore(home_.dir().str("live.db"));
        ASSERT_TRUE(store_);
        svc_ = Service::NewService(store_);
    }
    Json Call(const std::string& method, const Json& params) {
        return svc_->Handle(Context::Background(), Json(1), method, params);
    }
    halvo::testing::IsolatedHome home_;
    std::shared_ptr<store::Store> store_;
    std::shared_ptr<Service> svc_;
};

TEST_F(ScanLive, UnreachableServerStoresFailedJobAndNoAlert) {
    Open();
    // A port nobody listens on: refused at once.
    auto s = Call("servers.create", Json{{"name", "gone"}, {"host", "127.0.0.1"}, {"port", 1}, {"username", "ops"},
                                         {"auth_type", "password"}, {"secret", "pw"}, {"monitor_enabled", true}});
    ASSERT_TRUE(s.contains("result")) << s;
    auto r = Call("scan.record", Json{{"server_id", s["result"]["id"]}});
    ASSERT_TRUE(r.contains("result")) << r;
    EXPECT_EQ(r["result"]["job"]["status"], "failed");
    // The wording depends on the platform's network error, so only its presence is checked.
    EXPECT_NE(r["result"]["job"]["error_message"], "");
    EXPECT_FALSE(r["result"].contains("snapshot"));
    EXPECT_TRUE(store::ListAlerts(Context::Background(), *store_, {})->empty());
}

TEST_F(ScanLive, ScansTheTestServer) {
    HALVO_REQUIRE_TEST_SSHD(sshd);
    Open();
    // Low thresholds, so that real usage raises alerts.
    for (auto [k, v] : {std::pair{"alerts.usage_warning_percent", "1"}, {"alerts.usage_critical_percent", "99"}}) {
        ASSERT_TRUE(Call("settings.set", Json{{"key", k}, {"value", v}}).contains("result"));
    }
    auto s = Call("servers.create", Json{{"name", "sshd"}, {"host", sshd.host}, {"port", sshd.port},
                                         {"username", sshd.user}, {"auth_type", "ssh_key"},
                                         {"secret", halvo::testing::ReadFile(sshd.key_ed25519)},
                                         {"monitor_enabled", true}});
    ASSERT_TRUE(s.contains("result")) << s;
    const std::string id = s["result"]["id"];

    auto r = Call("scan.record", Json{{"server_id", id}, {"scan_type", "manual"}});
    ASSERT_TRUE(r.contains("result")) << r;
    const auto& job = r["result"]["job"];
    ASSERT_EQ(job["status"], "success") << job;
    // A full second crosses a whole-second boundary wherever it begins, so even times cut to
    // seconds differ by at least 1000 ms: 10.9 to 11.9 is stored as 10 and 11.
    EXPECT_GE(job["duration_ms"].get<std::int64_t>(), 1000);  // one second of sampling
    EXPECT_EQ(job["duration_ms"].get<std::int64_t>() % 1000, 0);
    const auto& snap = r["result"]["snapshot"];
    EXPECT_GE(snap["cpu_usage"].get<double>(), 0);
    EXPECT_LE(snap["cpu_usage"].get<double>(), 100);
    EXPECT_GT(snap["memory_total"].get<std::int64_t>(), 0);
    EXPECT_LE(snap["memory_used"].get<std::int64_t>(), snap["memory_total"].get<std::int64_t>());
    EXPECT_GT(snap["disk_total"].get<std::int64_t>(), 0);
    const std::string load = snap["load_average"];
    EXPECT_EQ(std::count(load.begin(), load.end(), ' '), 2) << load;
    EXPECT_NE(snap["uptime"], "");
    EXPECT_EQ(snap["collected_at"], job["finished_at"]);

    // Memory in use is above 1 %; a second scan adds no second alert.
    auto second = Call("scan.record", Json{{"server_id", id}});
    ASSERT_EQ(second["result"]["job"]["status"], "success") << second;
    std::map<std::string, int> count;
    const auto alerts = store::ListAlerts(Context::Background(), *store_, {});
    ASSERT_TRUE(alerts);
    for (const auto& a : *alerts) {
        ++count[a.type];
        // A busy test machine can put the CPU sample above the critical line.
        if (a.type != "cpu_usage_high") {
            // Critical is set to 99 here, so memory and disk use between 1 and 99 % give warnings.
            EXPECT_EQ(a.severity, "warning") << a.message;
        }
    }
    EXPECT_EQ(count["memory_usage_high"], 1);
    // Cpu or disk may have raised nothing at all; whatever type did alert must have done so once
    // over both scans.
    for (const auto& [type, n] : count) EXPECT_EQ(n, 1) << type;
}

// ---- the real binary ----

std::map<int, Json> Replies(const std::string& out) {
    // Replies come one to a line and in any order, so they are keyed by their id.
    std::map<int, Json> by;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        auto j = Json::parse(line);
        by[j["id"].get<int>()] = j;
    }
    return by;
}

// Three runs of the core share one database file through HALVO_DB, so each run sees only what the
// one before it really stored. With a test SSH server the scan has to succeed; without one it goes
// to port 1 and has to fail, and both outcomes are checked to the end.
TEST(ScanBinary, ScanAndStatusThroughTheCore) {
    halvo::testing::IsolatedHome home;
    const std::map<std::string, std::string> env{{"HALVO_DB", home.dir().str("core.db")}};
    auto sshd = halvo::testing::FindTestSshd();
    Json create{{"name", "box"}, {"host", "127.0.0.1"}, {"port", 1}, {"username", "ops"},
                {"auth_type", "password"}, {"secret", "pw"}, {"monitor_enabled", true}};
    if (sshd) {
        // Replaces port, username, auth type and secret; name and host stay as they are above.
        create.update(Json{{"port", sshd->port}, {"username", sshd->user}, {"auth_type", "ssh_key"},
                           {"secret", halvo::testing::ReadFile(sshd->key_ed25519)}});
    }
    auto first = halvo::testing::RunCore(EncodeJson(Json{{"id", 1}, {"method", "servers.create"}, {"params", create}}) + "\n", env);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::string id = Replies(first.out)[1]["result"]["id"];

    // Requests of one run may finish in any order: the scan first, on its own.
    auto second = halvo::testing::RunCore(R"({"id":2,"method":"scan.record","params":{"server_id":")" + id + "\"}}\n", env);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    auto scan = Replies(second.out)[2];
    ASSERT_TRUE(scan.contains("result")) << second.out;
    EXPECT_EQ(scan["result"]["job"]["status"], sshd ? "success" : "failed") << scan;

    // Both requests only read, so it does not matter which of them finishes first.
    auto third = halvo::testing::RunCore(R"({"id":3,"method":"servers.status","params":{"id":")" + id + "\"}}\n" +
                                             R"({"id":4,"method":"servers.unhealthy"})" "\n",
                                         env);
    ASSERT_EQ(third.exit_code, 0) << third.err;
    auto replies = Replies(third.out);
    const auto& status = replies[3]["result"];
    // The job was written by an earlier process, so this shows that it reached the file.
    EXPECT_EQ(status["latest_scan_job"]["id"], scan["result"]["job"]["id"]);
    if (!sshd) {
        EXPECT_EQ(status["status"], "offline");
        // A failed latest scan is by itself enough to make the server offline, and so to list it
        // as unhealthy.
        EXPECT_EQ(status["reasons"], Json::array({"latest scan failed"}));
        ASSERT_EQ(replies[4]["result"].size(), 1u);
        EXPECT_EQ(replies[4]["result"][0]["server"]["id"], id);
    } else {
        EXPECT_EQ(status["latest_metric"]["id"], scan["result"]["snapshot"]["id"]);
        // The time of the last scan is the snapshot's collection time.
        EXPECT_EQ(status["last_scan_at"], scan["result"]["snapshot"]["collected_at"]);
    }
}

}  // namespace
}  // namespace halvo::api
