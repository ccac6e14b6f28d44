/*
 * Checks how settings, audit records, alerts, scans and agent memories are written, read back,
 * listed and refused, by calling the store functions on a database file. The fixture gives a test
 * its own temporary folder and store, so rows don't carry over between tests, while steps inside
 * one test often depend on rows and counts left by earlier steps. Tests that refer to servers load
 * a small inventory first, because the foreign keys need real parent rows. Raw SQL is used for
 * bulk rows, backdated times and deleted servers. Results are checked as structs, as JSON, where
 * absent fields must be left out, and as row counts that show a refused call wrote nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>

#include "base/json.h"
#include "base/text.h"
#include "base/timeutil.h"
#include "store/alerts.h"
#include "store/audit.h"
#include "store/db.h"
#include "store/memories.h"
#include "store/scans.h"
#include "store/settings.h"
#include "migrated_store.h"
#include "testsupport.h"

namespace halvo::store {
namespace {

using halvo::testing::OpenMigratedStore;
using halvo::testing::TempDir;

const Context kCtx = Context::Background();

// Fixture shared by the record tests. It owns the folder and the store, and its helpers reach the
// database directly, so a test can check rows without trusting the function it is testing.
class Records : public ::testing::Test {
protected:
    // Opens a store in this test's own folder. A fatal failure here makes googletest skip the test
    // body, so the tests can dereference st_ without checking it.
    void SetUp() override {
        st_ = OpenMigratedStore(dir_.str("r.db"));
        ASSERT_TRUE(st_);
    }
    // Runs one or more statements on a connection lent by With. The fatal assert returns from this
    // helper only, so after a failed script the test still carries on with its next line.
    void Sql(const std::string& sql) {
        auto r = st_->With([&](Conn& c) { return c.ExecScript(kCtx, sql); });
        ASSERT_TRUE(r) << r.error().message();
    }
    // Reads the first column of the first row as an integer. The result is dereferenced unchecked,
    // so the query has to be valid and return a row, as SELECT COUNT(*) does. The unary plus turns
    // the lambda into a plain function pointer.
    std::int64_t Count(const std::string& sql) {
        return *st_->QueryRow(kCtx, sql, +[](const Row& r) { return r.Int(0); });
    }
    // Customer c1 "Acme" > project p1 "Web" > server s1 "web-1" with service
    // v1 "nginx"; server s2 "db-1" filed nowhere.
    void Inventory() {
        // Parents are inserted before the rows that refer to them: customer, project, servers,
        // service. The other order would break the foreign keys. The time columns hold just 't',
        // so tests using these rows can't rely on their times.
        Sql(R"(INSERT INTO customers (id, name, created_at, updated_at) VALUES ('c1', 'Acme', 't', 't');
INSERT INTO projects (id, customer_id, name, created_at, updated_at) VALUES ('p1', 'c1', 'Web', 't', 't');
INSERT INTO servers (id, name, host, username, customer_id, project_id, environment, created_at, updated_at)
  VALUES ('s1', 'web-1', '10.0.0.1', 'root', 'c1', 'p1', 'prod', 't', 't');
INSERT INTO servers (id, name, host, username, environment, created_at, updated_at)
  VALUES ('s2', 'db-1', '10.0.0.2', 'root', 'prod', 't', 't');
INSERT INTO services (id, server_id, name, type, created_at, updated_at) VALUES ('v1', 's1', 'nginx', 'web', 't', 't');)");
    }
    Store& st() { return *st_; }

    // Declared before st_ on purpose: members are destroyed in reverse order, so the fixture lets
    // go of the store before the folder holding its file is cleaned up.
    TempDir dir_;
    std::shared_ptr<Store> st_;
};

std::string Message(const Error& e) { return e.message(); }

// True for a UTC time in whole seconds within five seconds of now, on either side. The 20
// characters are those of "2025-03-01T08:00:00Z", so a fraction or an offset such as +02:00 fails
// even when the moment is right.
bool IsNowish(const std::string& t) {
    auto p = ParseRFC3339(t);
    if (!p || t.size() != 20 || t.back() != 'Z') return false;
    return std::chrono::abs(std::chrono::system_clock::now() - *p) < std::chrono::seconds(5);
}

// ---------------------------------------------------------------- settings

TEST_F(Records, SettingsListDefaultsThenStoredValuesInFixedOrder) {
    // The order here is part of what is tested, since the loop below compares by index. Adding or
    // moving a setting means changing this table, the count of 9 further down and the places that
    // read index 1 as scan.interval_seconds.
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"scan.enabled", "true"},
        {"scan.interval_seconds", "300"},
        {"scan.max_concurrency", "3"},
        {"alerts.usage_warning_percent", "75"},
        {"alerts.usage_critical_percent", "90"},
        {"risk.high_command_policy", "confirm"},
        {"agent.confirm_policy", "always"},
        {"ui.theme_mode", "system"},
        {"ui.language", "system"},
    };
    auto list = ListAppSettings(kCtx, st());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), defaults.size());
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        EXPECT_EQ((*list)[i].key, defaults[i].first);
        EXPECT_EQ((*list)[i].value, defaults[i].second);
        // An empty updated_at marks a default that was never stored.
        EXPECT_EQ((*list)[i].updated_at, "");
    }

    // Raw rows (sorted before and after the user keys) never show up.
    ASSERT_TRUE(SetRawSetting(kCtx, st(), "agent.engines", "[]"));
    ASSERT_TRUE(SetRawSetting(kCtx, st(), "zzz", "1"));
    // Both key and value carry outer whitespace, and the result must hold them trimmed.
    auto set = SetAppSetting(kCtx, st(), "  scan.enabled ", "  false\n");
    ASSERT_TRUE(set) << set.error().message();
    EXPECT_EQ(set->key, "scan.enabled");
    EXPECT_EQ(set->value, "false");
    EXPECT_TRUE(IsNowish(set->updated_at)) << set->updated_at;

    list = ListAppSettings(kCtx, st());
    ASSERT_TRUE(list);
    // Still nine entries: the two raw rows are left out, and the stored scan.enabled takes the
    // place of its default instead of adding a line.
    ASSERT_EQ(list->size(), 9u);
    EXPECT_EQ((*list)[0].value, "false");
    EXPECT_EQ((*list)[0].updated_at, set->updated_at);
    // Storing one setting must not disturb its neighbour, which still shows its default and no
    // time.
    EXPECT_EQ((*list)[1].value, "300");
    EXPECT_EQ((*list)[1].updated_at, "");
}

// Runs values just inside and just outside each limit through SetAppSetting. After each call the
// value is read back from the list, so both the answer and the stored state are checked.
TEST_F(Records, SettingValuesAcceptedAndRefused) {
    struct Case {
        std::string key, value;
        bool ok;
    };
    const std::string interval = "scan.interval_seconds must be between 30 and 8640";
    // Order matters, as the cases share one store. Numbers must be plain decimal after trimming,
    // so "+300", "0300" and "300.0" are refused although 300 is in range, and the 20-digit value
    // is refused because it doesn't fit 64 bits. Words are compared with case, so "Dark" and "ZH"
    // fail.
    const std::vector<Case> cases = {
        {"scan.enabled", "true", true},
        {"scan.enabled", " false ", true},
        {"scan.enabled", "True", false},
        {"scan.enabled", "1", false},
        {"scan.interval_seconds", "30", true},
        {"scan.interval_seconds", "8640", true},
        {"scan.interval_seconds", "\t300\n", true},
        {"scan.interval_seconds", "29", false},
        {"scan.interval_seconds", "8641", false},
        {"scan.interval_seconds", "+300", false},
        {"scan.interval_seconds", "0300", false},
        {"scan.interval_seconds", "300a", false},
        {"scan.interval_seconds", "300.0", false},
        {"scan.interval_seconds", "-300", false},
        {"scan.interval_seconds", "", false},
        {"scan.interval_seconds", "3 00", false},
        {"scan.interval_seconds", "99999999999999999999", false},
        {"scan.max_concurrency", "1", true},
        {"scan.max_concurrency", "20", true},
        {"scan.max_concurrency", "0", false},
        {"scan.max_concurrency", "21", false},
        {"alerts.usage_warning_percent", "1", true},
        {"alerts.usage_warning_percent", "99", true},
        {"alerts.usage_warning_percent", "100", false},
        {"alerts.usage_critical_percent", "100", true},
        {"alerts.usage_critical_percent", "101", false},
        {"alerts.usage_critical_percent", "0", false},
        {"risk.high_command_policy", "confirm", true},
        {"risk.high_command_policy", "audit_only", true},
        {"risk.high_command_policy", "block", true},
        {"risk.high_command_policy", "Block", false},
        {"risk.high_command_policy", "allow", false},
        {"agent.confirm_policy", "always", true},
        {"agent.confirm_policy", "smart", true},
        {"agent.confirm_policy", "never", false},
        {"ui.theme_mode", "light", true},
        {"ui.theme_mode", "dark", true},
        {"ui.theme_mode", "system", true},
        {"ui.theme_mode", "Dark", false},
        {"ui.language", "zh", true},
        {"ui.language", "en", true},
        {"ui.language", "system", true},
        {"ui.language", "ZH", false},
        {"ui.language", "zh-CN", false},
    };
    // One message per key whatever the reason for the refusal: "29", "300a" and an overflowing
    // number all give the same range text.
    const std::map<std::string, std::string> messages = {
        {"scan.enabled", "scan.enabled must be true or false"},
        {"scan.interval_seconds", interval},
        {"scan.max_concurrency", "scan.max_concurrency must be between 1 and 20"},
        {"alerts.usage_warning_percent", "alerts.usage_warning_percent must be between 1 and 99"},
        {"alerts.usage_critical_percent", "alerts.usage_critical_percent must be between 1 and 100"},
        {"risk.high_command_policy", "risk.high_command_policy must be confirm, audit_only, or block"},
        {"agent.confirm_policy", "agent.confirm_policy must be always or smart"},
        {"ui.theme_mode", "ui.theme_mode must be light, dark, or system"},
        {"ui.language", "ui.language must be zh, en, or system"},
    };
    // Reads the current value through the public list, so a default is returned when nothing is
    // stored. The "?" can only come back if the key is missing from the list, which then fails the
    // comparison for an accepted value.
    auto stored = [&](const std::string& key) {
        auto list = ListAppSettings(kCtx, st());
        for (const auto& s : *list) {
            if (s.key == key) return s.value;
        }
        return std::string("?");
    };
    for (const auto& c : cases) {
        // Taken before the call because a refused value must leave the last accepted one in place.
        // For example, "\t300\n" stores "300", and the refused "29" after it must still read back
        // "300".
        const std::string before = stored(c.key);
        auto r = SetAppSetting(kCtx, st(), c.key, c.value);
        if (c.ok) {
            ASSERT_TRUE(r) << c.key << "=" << c.value << ": " << r.error().message();
            // What is stored and returned is the trimmed text, so " false " comes back as "false".
            EXPECT_EQ(r->value, std::string(TrimSpace(c.value)));
            EXPECT_EQ(stored(c.key), r->value);
        } else {
            ASSERT_FALSE(r) << c.key << "=" << c.value;
            EXPECT_EQ(Message(r.error()), messages.at(c.key)) << c.value;
            EXPECT_EQ(stored(c.key), before) << "a refused value must not be stored";
        }
    }
}

// Covers keys that SetAppSetting turns down. The blank check comes after trimming, names are
// compared with case, and a key that raw settings accept, such as agent.engines, is refused here.
TEST_F(Records, SettingKeysThatCannotBeSet) {
    struct Case {
        std::string key, message;
    } cases[] = {
        {"", "setting key is required"},
        {" \t\n", "setting key is required"},
        {"SCAN.ENABLED", "setting key \"SCAN.ENABLED\" is not user configurable"},
        {"agent.engines", "setting key \"agent.engines\" is not user configurable"},
        {"a\"b\\c\n", "setting key \"a\\\"b\\\\c\" is not user configurable"},
    };
    // The value "true" would be valid for scan.enabled, so the message must be about the key and
    // not about the value.
    for (const auto& c : cases) {
        auto r = SetAppSetting(kCtx, st(), c.key, "true");
        ASSERT_FALSE(r) << c.key;
        EXPECT_EQ(Message(r.error()), c.message);
    }
    // A tab inside the key survives trimming and appears escaped in the message. In the table
    // above, the trailing newline of the last key is trimmed away first, and the quote and
    // backslash left inside are escaped.
    auto ctl = SetAppSetting(kCtx, st(), "x\ty", "1");
    ASSERT_FALSE(ctl);
    EXPECT_EQ(Message(ctl.error()), "setting key \"x\\ty\" is not user configurable");
    // No refused key may leave a row behind. The table is empty until a set succeeds, as defaults
    // are not stored as rows.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM app_settings"), 0);
}

TEST_F(Records, RawSettingsAreKeptAsGiven) {
    auto missing = GetRawSetting(kCtx, st(), "agent.active_engine");
    ASSERT_TRUE(missing);
    // A missing key is a successful result holding no value, not an error. Callers have to check
    // both levels before they read the text.
    EXPECT_FALSE(missing->has_value());

    // The key is trimmed although the value is not: it is written with spaces and read back
    // without them. An empty value counts as present, which keeps it apart from a key that was
    // never set.
    ASSERT_TRUE(SetRawSetting(kCtx, st(), " agent.active_engine ", ""));
    auto empty = GetRawSetting(kCtx, st(), "agent.active_engine");
    ASSERT_TRUE(empty);
    ASSERT_TRUE(empty->has_value());
    EXPECT_EQ(**empty, "");

    // Neither trimmed nor validated, user keys included.
    ASSERT_TRUE(SetRawSetting(kCtx, st(), "agent.max_rounds", "  12 \n"));
    EXPECT_EQ(**GetRawSetting(kCtx, st(), "agent.max_rounds"), "  12 \n");
    ASSERT_TRUE(SetRawSetting(kCtx, st(), "scan.interval_seconds", "often"));
    // Index 1 is scan.interval_seconds. The list shows a stored raw value as it is, so code that
    // reads settings can meet text that SetAppSetting would have refused.
    EXPECT_EQ((*ListAppSettings(kCtx, st()))[1].value, "often");

    EXPECT_EQ(Message(GetRawSetting(kCtx, st(), "  ").error()), "setting key is required");
    EXPECT_EQ(Message(SetRawSetting(kCtx, st(), "", "x").error()), "setting key is required");
}

// Zero and negative numbers parse too, down to INT64_MIN, so a caller that needs a lower bound
// must check it separately. One number has one accepted spelling: "5" parses, while "05", "+5" and
// "-0" do not, and there is no trimming. One past INT64_MAX gives no value instead of wrapping.
TEST(ParsePositiveInt, OnlyCanonicalDecimal) {
    struct Case {
        std::string in;
        std::optional<std::int64_t> want;
    } cases[] = {
        {"0", 0},
        {"7", 7},
        {"-5", -5},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"-0", std::nullopt},
        {"+5", std::nullopt},
        {"05", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5x", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = ParsePositiveInt(c.in);
        // An empty want means the text must be refused, which keeps a refusal apart from the valid
        // result 0.
        if (c.want) {
            ASSERT_TRUE(r) << c.in;
            EXPECT_EQ(*r, *c.want);
        } else {
            EXPECT_FALSE(r) << c.in;
        }
    }
}

// ---------------------------------------------------------------- audit

TEST_F(Records, AuditRecordDefaults) {
    // Only the operation type is given, so the other fields show the defaults: a user's
    // successful, low-risk action that started and finished now.
    auto r = CreateOperationLog(kCtx, st(), {.operation_type = " ssh.exec "});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->id.size(), 36u);
    EXPECT_EQ(r->operation_type, "ssh.exec");
    EXPECT_EQ(r->actor_type, "user");
    EXPECT_EQ(r->status, "success");
    EXPECT_EQ(r->risk_level, "low");
    EXPECT_TRUE(IsNowish(r->started_at));
    EXPECT_TRUE(IsNowish(r->finished_at));
    // The duration is worked out from the two times on the record, so it must agree with what
    // DurationBetween gives for them.
    EXPECT_EQ(r->duration_ms, DurationBetween(r->started_at, r->finished_at));
    Json j = model::ToJson(*r);
    EXPECT_TRUE(j.contains("duration_ms"));
    EXPECT_TRUE(j.contains("finished_at"));
    // Fields without a value are left out of the JSON altogether, not written as null or empty
    // text.
    EXPECT_FALSE(j.contains("exit_code"));
    EXPECT_FALSE(j.contains("server_id"));
    EXPECT_FALSE(j.contains("customer_name"));

    // A running record gets no finish time by default, and without one there is no duration
    // either. The count below shows that the column holds NULL and not empty text.
    auto running = CreateOperationLog(kCtx, st(), {.operation_type = "sftp.upload", .status = "running"});
    ASSERT_TRUE(running);
    EXPECT_EQ(running->finished_at, "");
    EXPECT_FALSE(running->duration_ms);
    j = model::ToJson(*running);
    EXPECT_FALSE(j.contains("finished_at"));
    EXPECT_FALSE(j.contains("duration_ms"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM operation_logs WHERE finished_at IS NULL"), 1);

    // An exit code of 0 is a real result and must reach the JSON. Testing it for truth instead of
    // presence would drop it.
    auto zero = CreateOperationLog(kCtx, st(), {.operation_type = "x", .exit_code = 0});
    ASSERT_TRUE(zero);
    EXPECT_EQ(model::ToJson(*zero).at("exit_code"), 0);

    auto bad = CreateOperationLog(kCtx, st(), {.operation_type = " \n", .command = "ls"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(Message(bad.error()), "operation type is required");
    // Three rows: the default record, the running one and the one with exit code 0. The blank
    // operation type wrote nothing.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM operation_logs"), 3);
}

// durationBetween, through both records that use it.
TEST_F(Records, DurationsOfAuditRecordsAndScanJobs) {
    // The scan jobs below refer to s1, which must exist for the foreign key.
    Inventory();
    // An empty given value means the duration has to be worked out. In the third row the gap is
    // 1.9 ms and gives 1. In the fourth, 10:00:00+02:00 is 08:00:00Z, so the gap is 2000 ms. If
    // either time can't be parsed, the record is still stored with its text but has no duration.
    struct Case {
        std::string started, finished;
        std::optional<std::int64_t> given, want;
    } cases[] = {
        {"2025-03-01T08:00:00Z", "2025-03-01T08:00:01Z", {}, 1000},
        {"2025-03-01T08:00:00Z", "2025-03-01T08:00:01.5Z", {}, 1500},
        {"2025-03-01T08:00:00.000Z", "2025-03-01T08:00:00.0019Z", {}, 1},  // truncated
        {"2025-03-01T10:00:00+02:00", "2025-03-01T08:00:02Z", {}, 2000},   // zone offsets
        {"2025-03-01T08:00:01Z", "2025-03-01T08:00:00Z", {}, 0},           // never negative
        {"2025-03-01T08:00:00.9Z", "2025-03-01T08:00:00.4Z", {}, 0},
        {"yesterday", "2025-03-01T08:00:00Z", {}, std::nullopt},
        {"2025-03-01T08:00:00Z", "2025-03-01 08:00:05", {}, std::nullopt},
        {"2025-03-01T08:00:00Z", "2025-03-01T09:00:00Z", 0, 0},            // given wins, even 0
        {"2025-03-01T08:00:00Z", "2025-03-01T09:00:00Z", -5, -5},          // a caller's value is kept
    };
    for (const auto& c : cases) {
        const std::string label = c.started + " .. " + c.finished;
        // The start time is padded to show that it is trimmed before it is stored and used for the
        // duration.
        auto log = CreateOperationLog(kCtx, st(), {.operation_type = "t",
                                                   .started_at = " " + c.started + " ",
                                                   .finished_at = c.finished,
                                                   .duration_ms = c.given});
        ASSERT_TRUE(log) << label;
        EXPECT_EQ(log->started_at, c.started);
        EXPECT_EQ(log->duration_ms, c.want) << label;
        // The same times go through RecordScan, so both kinds of record must follow one rule for
        // durations.
        auto scan = RecordScan(kCtx, st(), {.server_id = "s1", .started_at = c.started, .finished_at = c.finished,
                                            .duration_ms = c.given});
        ASSERT_TRUE(scan) << label;
        EXPECT_EQ(scan->job.duration_ms, c.want) << label;
        // The JSON field follows presence and not value: a duration of 0 is written, an unknown
        // one is left out.
        EXPECT_EQ(model::ToJson(scan->job).contains("duration_ms"), c.want.has_value()) << label;
    }
}

// The order of trimming and cutting shows in the row with 1999 d's: trimming drops three leading
// bytes and leaves 2002, and the cut keeps the d's and "x". Cutting first would spend three of the
// 2000 bytes on whitespace and lose the "x" and two d's.
TEST_F(Records, AuditSummariesAreTrimmedThenCutAt2000Bytes) {
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {std::string(1999, 'a'), std::string(1999, 'a')},
        {std::string(2000, 'a'), std::string(2000, 'a')},
        {std::string(2001, 'a'), std::string(2000, 'a')},
        {std::string(3000, 'b'), std::string(2000, 'b')},
        {"\n\n  " + std::string(2000, 'c') + "\n", std::string(2000, 'c')},
        {"\n \n" + std::string(1999, 'd') + "xyz", std::string(1999, 'd') + "x"},
        // Byte cut: a two-byte and a three-byte character split at the limit.
        {std::string(1999, 'e') + "\xC3\xA9", std::string(1999, 'e') + "\xC3"},
        {std::string(1998, 'f') + "\xE4\xB8\xAD!", std::string(1998, 'f') + "\xE4\xB8"},
    };
    for (const auto& c : cases) {
        auto r = CreateOperationLog(kCtx, st(), {.operation_type = "ssh.exec", .stdout_summary = c.in,
                                                 .stderr_summary = c.in});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->stdout_summary, c.want);
        EXPECT_EQ(r->stderr_summary, c.want);
    }

    // A record whose summary was cut mid-character still lists, and its
    // wire form is valid UTF-8 with the dangling byte replaced.
    auto list = ListOperationLogs(kCtx, st(), {});
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), std::size(cases));
    for (const auto& rec : *list) {
        const std::string wire = EncodeJson(model::ToJson(rec));
        // The stored text may end in half a character, but JSON must be valid UTF-8, so the repair
        // has to happen on encoding. The parse below shows that the result is still well-formed
        // JSON.
        EXPECT_TRUE(IsValidUtf8(wire));
        auto back = ParseJson(wire);
        ASSERT_TRUE(back);
    }
    // Guards against a test that checks nothing: if no listed record held the cut text, the loop
    // would skip each one and pass silently.
    bool sawCut = false;
    for (const auto& rec : *list) {
        if (rec.stdout_summary != std::string(1999, 'e') + "\xC3") continue;
        sawCut = true;
        const std::string wire = EncodeJson(model::ToJson(rec));
        EXPECT_NE(wire.find(std::string(1999, 'e') + "\\ufffd\""), std::string::npos);
    }
    EXPECT_TRUE(sawCut);
}

TEST_F(Records, AuditRecordTakesPlacementFromItsServer) {
    Inventory();
    // Only the server is given. Customer and project ids are filled in from the server's row, and
    // the names come back with them.
    auto r = CreateOperationLog(kCtx, st(), {.server_id = " s1 ", .operation_type = "ssh.exec"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->server_id, "s1");
    EXPECT_EQ(r->server_name, "web-1");
    EXPECT_EQ(r->customer_id, "c1");
    EXPECT_EQ(r->customer_name, "Acme");
    EXPECT_EQ(r->project_id, "p1");
    EXPECT_EQ(r->project_name, "Web");

    // A server filed nowhere leaves both empty; a given id is kept.
    auto s2 = CreateOperationLog(kCtx, st(), {.server_id = "s2", .customer_id = "c1", .operation_type = "x"});
    ASSERT_TRUE(s2);
    EXPECT_EQ(s2->customer_id, "c1");
    EXPECT_EQ(s2->project_id, "");
    // An empty project id is left out of the JSON, like other fields without a value.
    EXPECT_FALSE(model::ToJson(*s2).contains("project_id"));

    // An unknown server is the no-rows error and writes nothing...
    auto unknown = CreateOperationLog(kCtx, st(), {.server_id = "nope", .operation_type = "x"});
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(Is(unknown.error(), ErrNoRows()));
    // ...unless both ids were given: then the foreign key refuses the row.
    auto fk = CreateOperationLog(kCtx, st(),
                                 {.server_id = "nope", .customer_id = "c1", .project_id = "p1", .operation_type = "x"});
    ASSERT_FALSE(fk);
    EXPECT_FALSE(Is(fk.error(), ErrNoRows()));
    EXPECT_EQ(Message(fk.error()), "FOREIGN KEY constraint failed");
    // The two rows are the records for s1 and s2. Neither the unknown server nor the foreign key
    // failure added one.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM operation_logs"), 2);

    // Deleting the server clears the reference; the record stays.
    Sql("DELETE FROM servers WHERE id = 's1'");
    auto after = GetOperationLog(kCtx, st(), r->id);
    ASSERT_TRUE(after);
    Json j = model::ToJson(*after);
    EXPECT_FALSE(j.contains("server_id"));
    EXPECT_FALSE(j.contains("server_name"));
    // The customer id was stored on the record itself and the customer still exists, so its name
    // survives the server. The server's id and name both disappear.
    EXPECT_EQ(j.at("customer_name"), "Acme");
}

TEST_F(Records, AuditListFiltersEachField) {
    Inventory();
    // One baseline record plus one record per filter field that differs in
    // exactly that field.
    model::CreateOperationLogInput base{.actor_type = "user", .actor_id = "u1", .agent_name = "",
                                        .task_id = "t1", .operation_type = "ssh.exec", .status = "success",
                                        .risk_level = "low", .started_at = "2025-01-01T00:00:00Z"};
    ASSERT_TRUE(CreateOperationLog(kCtx, st(), base));
    // One filter field under test. The set function writes the same value into a create input and
    // a filter, so the record and the query meant to find it can't drift apart. Each pass below
    // keeps one of the two and throws the other away.
    struct Field {
        std::string name, value;
        std::function<void(model::CreateOperationLogInput&, model::ListOperationLogsFilter&)> set;
    };
    // The server case uses s2, which is filed nowhere. With s1 the record would also take on
    // customer c1 and project p1, and the customer and project filters would then find two records
    // instead of one.
    std::vector<Field> fields = {
        {"server_id", "s2", [](auto& i, auto& f) { i.server_id = f.server_id = "s2"; }},
        {"customer_id", "c1", [](auto& i, auto& f) { i.customer_id = f.customer_id = "c1"; }},
        {"project_id", "p1", [](auto& i, auto& f) { i.project_id = f.project_id = "p1"; }},
        {"actor_type", "agent", [](auto& i, auto& f) { i.actor_type = f.actor_type = "agent"; }},
        {"actor_id", "u2", [](auto& i, auto& f) { i.actor_id = f.actor_id = "u2"; }},
        {"agent_name", "HalvoAgent", [](auto& i, auto& f) { i.agent_name = f.agent_name = "HalvoAgent"; }},
        {"task_id", "t2", [](auto& i, auto& f) { i.task_id = f.task_id = "t2"; }},
        {"operation_type", "sftp.upload", [](auto& i, auto& f) { i.operation_type = f.operation_type = "sftp.upload"; }},
        {"status", "failed", [](auto& i, auto& f) { i.status = f.status = "failed"; }},
        {"risk_level", "high", [](auto& i, auto& f) { i.risk_level = f.risk_level = "high"; }},
    };
    std::map<std::string, std::string> idByField;
    // First pass: stores a copy of the base record with one field changed and remembers its id
    // under the field's name.
    for (auto& fl : fields) {
        auto in = base;
        model::ListOperationLogsFilter ignored;
        fl.set(in, ignored);
        auto r = CreateOperationLog(kCtx, st(), in);
        ASSERT_TRUE(r) << fl.name << ": " << r.error().message();
        idByField[fl.name] = r->id;
    }
    // Second pass: filters by that one field. Exactly one hit shows both that the filter works and
    // that the base record and the other variants are kept out.
    for (auto& fl : fields) {
        model::ListOperationLogsFilter f;
        model::CreateOperationLogInput ignored;
        fl.set(ignored, f);
        auto list = ListOperationLogs(kCtx, st(), f);
        ASSERT_TRUE(list) << fl.name;
        ASSERT_EQ(list->size(), 1u) << fl.name;
        EXPECT_EQ((*list)[0].id, idByField[fl.name]) << fl.name;
    }

    auto all = ListOperationLogs(kCtx, st(), {});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), fields.size() + 1);

    // Values are trimmed, compared exactly and never become SQL.
    EXPECT_EQ(ListOperationLogs(kCtx, st(), {.status = " failed\n"})->size(), 1u);
    EXPECT_TRUE(ListOperationLogs(kCtx, st(), {.status = "FAILED"})->empty());
    EXPECT_TRUE(ListOperationLogs(kCtx, st(), {.status = "x' OR '1'='1"})->empty());
    // Filters are joined with AND. One record is failed and another is high risk, but none is both
    // until the next insert adds one.
    EXPECT_TRUE(ListOperationLogs(kCtx, st(), {.status = "failed", .risk_level = "high"})->empty());

    ASSERT_TRUE(CreateOperationLog(kCtx, st(), {.operation_type = "ssh.exec", .status = "failed", .risk_level = "high"}));
    auto both = ListOperationLogs(kCtx, st(), {.status = "failed", .risk_level = "high"});
    ASSERT_EQ(both->size(), 1u);
    EXPECT_EQ((*both)[0].status, "failed");
    EXPECT_EQ((*both)[0].risk_level, "high");
}

TEST_F(Records, AuditListLimitRuleAndOrder) {
    // 520 records, one second apart, inserted in shuffled time order.
    auto s = st().Transaction(kCtx, [&](Conn& c) -> Status {
        for (int i = 0; i < 520; ++i) {
            // Since 37 and 520 share no factor, n takes each value from 0 to 519 once: 0, 37, 74
            // and so on, wrapping round. Insertion order therefore differs from time order, and a
            // list that forgot to sort would fail.
            const int n = (i * 37) % 520;
            auto at = FormatTime(SysTime(std::chrono::seconds(1740000000 + n)));
            auto r = c.Exec(kCtx,
                            "INSERT INTO operation_logs (id, actor_type, operation_type, status, risk_level, "
                            "started_at) VALUES (?, 'user', 'x', 'success', 'low', ?)",
                            "id-" + std::to_string(n), at);
            // The callback returns a Status, so it passes the error on. Googletest's fatal asserts
            // work only in functions returning void.
            if (!r) return Fail(r.error());
        }
        return Ok();
    });
    ASSERT_TRUE(s);
    // A limit outside 1 to 500 falls back to 100 and is not cut down to the nearest bound: 501
    // gives 100 rows, not 500.
    struct Case {
        std::int64_t limit;
        std::size_t want;
    } cases[] = {{0, 100}, {-1, 100}, {501, 100}, {INT64_MAX, 100}, {1, 1}, {7, 7}, {500, 500}};
    for (const auto& c : cases) {
        auto list = ListOperationLogs(kCtx, st(), {.limit = c.limit});
        ASSERT_TRUE(list);
        // Fatal on purpose, because the next line reads the first element.
        ASSERT_EQ(list->size(), c.want) << c.limit;
        EXPECT_EQ((*list)[0].id, "id-519");
        // Strictly newer, as no two of these records share a start time.
        for (std::size_t i = 1; i < list->size(); ++i) EXPECT_GT((*list)[i - 1].started_at, (*list)[i].started_at);
    }
}

TEST_F(Records, AuditListAgreesWithAPlainFilterForCombinedFilters) {
    // 600 records over few values per column and only 40 distinct start
    // times, so most filters match many rows and most times are shared:
    // whichever index serves a filter, the list must be the matching rows,
    // newest first and, within one second, in the order they were written.
    Inventory();
    // An empty string stands for a column that isn't set, and later for a filter that isn't used.
    // The other server, customer and project ids are those of the inventory, so the foreign keys
    // accept them.
    const std::vector<std::string> servers = {"", "s1", "s2"}, customers = {"", "c1"}, projects = {"", "p1"},
                                    actorTypes = {"user", "agent"}, actorIds = {"", "u1", "u2"},
                                    agents = {"", "HalvoAgent"}, tasks = {"", "t1", "t2", "t3"},
                                    operations = {"ssh.exec", "sftp.upload", "service.restart"},
                                    statuses = {"success", "failed", "blocked"}, risks = {"low", "medium", "high"};
    // A copy of what was written, kept in memory to work out the expected list without the
    // database.
    struct Rec {
        std::string id;
        std::array<std::string, 10> cols;  // in the filter's field order
        std::string startedAt;
    };
    std::vector<Rec> recs;
    // A fixed seed makes each run build the same rows and filters, so a failing round number can
    // be repeated. Adding or removing a pick changes the choices after it.
    std::uint32_t seed = 7;
    // Advances the generator and uses its upper bits, because the low bits of such a generator
    // repeat quickly. The first call turns 7 into 1025555898, whose upper half is 15648; modulo
    // the three servers that is 0, the empty entry.
    auto pick = [&](const std::vector<std::string>& v) {
        seed = seed * 1664525u + 1013904223u;
        return v[(seed >> 16) % v.size()];
    };
    auto s = st().Transaction(kCtx, [&](Conn& c) -> Status {
        for (int i = 0; i < 600; ++i) {
            // Braces evaluate their parts from left to right, so the picks happen in column order
            // and the data doesn't depend on the compiler. The start time takes 40 values, each
            // shared by 15 records: i and i + 40 get the same one.
            Rec r{"id-" + std::to_string(i),
                  {pick(servers), pick(customers), pick(projects), pick(actorTypes), pick(actorIds), pick(agents),
                   pick(tasks), pick(operations), pick(statuses), pick(risks)},
                  FormatTime(SysTime(std::chrono::seconds(1740000000 + (i * 7) % 40)))};
            // Inserted directly, because CreateOperationLog would fill an empty customer or
            // project from server s1, and the row would no longer match the copy in recs. Empty
            // reference ids are written as NULL, since an empty text would need a parent row with
            // that id.
            auto ins = c.Exec(kCtx,
                              "INSERT INTO operation_logs (id, server_id, customer_id, project_id, actor_type, "
                              "actor_id, agent_name, task_id, operation_type, status, risk_level, started_at) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                              r.id, NullIfEmpty{r.cols[0]}, NullIfEmpty{r.cols[1]}, NullIfEmpty{r.cols[2]}, r.cols[3],
                              r.cols[4], r.cols[5], r.cols[6], r.cols[7], r.cols[8], r.cols[9], r.startedAt);
            if (!ins) return Fail(ins.error());
            // Moved only after the insert, which still reads the strings.
            recs.push_back(std::move(r));
        }
        return Ok();
    });
    ASSERT_TRUE(s) << s.error().message();
    // Builds the expected order: newest first by time text, which sorts like time because the
    // format is the same throughout. The sort must be stable, so records with equal times keep the
    // order they were written in; a plain sort could reorder them.
    std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.startedAt > b.startedAt; });

    // The choices for each column, in the same order as Rec::cols and want. The three must stay in
    // step, or a filter would be compared with the wrong column.
    const std::vector<std::string>* values[] = {&servers, &customers, &projects, &actorTypes, &actorIds,
                                                &agents,  &tasks,     &operations, &statuses, &risks};
    for (int round = 0; round < 300; ++round) {
        // No filter, then every single field, then two and three at a time.
        std::array<std::string, 10> want{};
        if (round > 0) {
            // Rounds 1 to 30 set one field, later even rounds draw two and odd rounds three. Fewer
            // may end up in use, as a column can be drawn twice and a drawn value can be empty.
            const int fields = round <= 30 ? 1 : 2 + round % 2;
            for (int k = 0; k < fields; ++k) {
                // Single-field rounds walk the columns in turn, so each gets three tries: column 2
                // in rounds 2, 12 and 22. Later rounds draw the column. The shift leaves at most
                // 65535, so the cast can't turn negative.
                const int col = round <= 30 ? round % 10 : static_cast<int>((seed = seed * 1664525u + 1013904223u) >> 16) % 10;
                want[col] = pick(*values[col]);
            }
        }
        // Each third round, starting with round 0, uses a limit of 7. This checks that the limit
        // keeps the first rows of the ordered matches and not just some seven of them.
        model::ListOperationLogsFilter f{.server_id = want[0], .customer_id = want[1], .project_id = want[2],
                                         .actor_type = want[3], .actor_id = want[4], .agent_name = want[5],
                                         .task_id = want[6], .operation_type = want[7], .status = want[8],
                                         .risk_level = want[9], .limit = round % 3 == 0 ? 7 : 500};
        std::vector<std::string> expected;
        // The plain filter: walks the sorted copy and keeps rows whose used columns are all equal,
        // up to the limit. It is simple enough to check by eye, which makes it the reference for
        // the query.
        for (const auto& r : recs) {
            bool match = true;
            for (int col = 0; col < 10; ++col) match = match && (want[col].empty() || r.cols[col] == want[col]);
            if (match && expected.size() < static_cast<std::size_t>(f.limit)) expected.push_back(r.id);
        }
        auto list = ListOperationLogs(kCtx, st(), f);
        ASSERT_TRUE(list) << list.error().message();
        std::vector<std::string> got;
        for (const auto& o : *list) got.push_back(o.id);
        // Compares ids in order, so a missing row, an extra row and a wrong order among equal
        // times all fail. The round number is enough to work out which filter was used.
        ASSERT_EQ(got, expected) << "round " << round;
    }
}

TEST_F(Records, AuditGetById) {
    auto r = CreateOperationLog(kCtx, st(), {.operation_type = "x"});
    ASSERT_TRUE(r);
    // The id is trimmed before the lookup. A blank id gets its own message, while an unknown one
    // gives the no-rows error, so callers can tell bad input from a missing record.
    auto got = GetOperationLog(kCtx, st(), " " + r->id + " ");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->id, r->id);
    EXPECT_EQ(Message(GetOperationLog(kCtx, st(), " ").error()), "operation log id is required");
    EXPECT_TRUE(Is(GetOperationLog(kCtx, st(), "missing").error(), ErrNoRows()));
}

// ---------------------------------------------------------------- alerts

TEST_F(Records, AlertCreateDefaultsAndValidation) {
    auto a = CreateAlert(kCtx, st(), {.type = " disk_usage_high ", .message = " disk 93% "});
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->type, "disk_usage_high");
    EXPECT_EQ(a->message, "disk 93%");
    EXPECT_EQ(a->status, "open");
    EXPECT_EQ(a->severity, "warning");
    EXPECT_TRUE(IsNowish(a->first_seen_at));
    // Without a given time, both ends of the alert start at the same moment.
    EXPECT_EQ(a->last_seen_at, a->first_seen_at);
    Json j = model::ToJson(*a);
    for (const char* k : {"server_id", "server_name", "service_id", "service_name", "acknowledged_at", "acknowledged_by"}) {
        EXPECT_FALSE(j.contains(k)) << k;
    }

    // The first row leaves both fields blank and expects the message about the type, which fixes
    // the order of the checks.
    struct Case {
        model::CreateAlertInput in;
        std::string message;
    } cases[] = {
        {{.type = " ", .message = " "}, "alert type is required"},
        {{.type = "", .message = "m"}, "alert type is required"},
        {{.type = "t", .message = "\n"}, "alert message is required"},
    };
    for (const auto& c : cases) {
        auto r = CreateAlert(kCtx, st(), c.in);
        ASSERT_FALSE(r);
        EXPECT_EQ(Message(r.error()), c.message);
    }
    // An unknown server is refused by the foreign key here, unlike an audit record, where looking
    // up the server's placement gives the no-rows error first.
    auto fk = CreateAlert(kCtx, st(), {.server_id = "nope", .type = "t", .message = "m"});
    ASSERT_FALSE(fk);
    EXPECT_EQ(Message(fk.error()), "FOREIGN KEY constraint failed");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM alerts"), 1);
}

TEST_F(Records, AlertAckAndResolveInAnyOrder) {
    Inventory();
    auto a = CreateAlert(kCtx, st(), {.server_id = "s1", .service_id = "v1", .type = "t", .severity = "critical",
                                      .message = "m", .first_seen_at = "2025-01-01T00:00:00Z"});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->server_name, "web-1");
    EXPECT_EQ(a->service_name, "nginx");
    // The last time seen follows the given first time, not the clock.
    EXPECT_EQ(a->last_seen_at, "2025-01-01T00:00:00Z");

    auto ack = AckAlert(kCtx, st(), " " + a->id + " ", " ops ");
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->status, "acknowledged");
    EXPECT_TRUE(IsNowish(ack->acknowledged_at));
    EXPECT_EQ(ack->acknowledged_by, "ops");

    // Resolving changes the status but keeps who acknowledged the alert and when. It also leaves
    // last_seen_at alone, so resolving doesn't move the alert up in the list.
    auto res = ResolveAlert(kCtx, st(), a->id);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, "resolved");
    EXPECT_EQ(res->acknowledged_at, ack->acknowledged_at);
    EXPECT_EQ(res->acknowledged_by, "ops");
    EXPECT_EQ(res->last_seen_at, "2025-01-01T00:00:00Z");

    // Acknowledging a resolved alert again, without a name: stored as the
    // empty text and left out of the JSON.
    auto again = AckAlert(kCtx, st(), a->id, "");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, "acknowledged");
    Json j = model::ToJson(*again);
    EXPECT_TRUE(j.contains("acknowledged_at"));
    EXPECT_FALSE(j.contains("acknowledged_by"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM alerts WHERE acknowledged_by = ''"), 1);

    // An update that matches no row must be reported as the no-rows error and must not create an
    // alert, which the count below confirms.
    EXPECT_TRUE(Is(AckAlert(kCtx, st(), "nope", "x").error(), ErrNoRows()));
    EXPECT_TRUE(Is(ResolveAlert(kCtx, st(), "nope").error(), ErrNoRows()));
    EXPECT_TRUE(Is(GetAlert(kCtx, st(), "nope").error(), ErrNoRows()));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM alerts"), 1);
    for (auto r : {AckAlert(kCtx, st(), " ", "x"), ResolveAlert(kCtx, st(), ""), GetAlert(kCtx, st(), "\t")}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(Message(r.error()), "alert id is required");
    }
}

TEST_F(Records, AlertListFiltersOrderAndLimit) {
    Inventory();
    // A second service on the same server, so that one alert can differ from the base alert by its
    // service alone.
    Sql("INSERT INTO services (id, server_id, name, type, created_at, updated_at) VALUES ('v2', 's1', 'redis', 'db', 't', 't')");
    // Uses a non-fatal check, since a lambda that returns a value can't use the fatal asserts. A
    // failed insert gives an empty id, which then fails the comparisons below.
    auto add = [&](model::CreateAlertInput in) {
        auto r = CreateAlert(kCtx, st(), in);
        EXPECT_TRUE(r) << r.error().message();
        return r ? r->id : "";
    };
    const std::string base = add({.server_id = "s1", .service_id = "v1", .type = "cpu", .severity = "warning",
                                  .status = "open", .message = "m", .first_seen_at = "2025-01-01T00:00:00Z"});
    // This alert has no service, because v1 belongs to s1.
    const std::string server = add({.server_id = "s2", .type = "cpu", .severity = "warning", .status = "open",
                                    .message = "m", .first_seen_at = "2025-01-01T00:00:01Z"});
    const std::string service = add({.server_id = "s1", .service_id = "v2", .type = "cpu", .severity = "warning",
                                     .status = "open", .message = "m", .first_seen_at = "2025-01-01T00:00:02Z"});
    const std::string type = add({.server_id = "s1", .service_id = "v1", .type = "disk", .severity = "warning",
                                  .status = "open", .message = "m", .first_seen_at = "2025-01-01T00:00:03Z"});
    const std::string severity = add({.server_id = "s1", .service_id = "v1", .type = "cpu", .severity = "critical",
                                      .status = "open", .message = "m", .first_seen_at = "2025-01-01T00:00:04Z"});
    // First seen at the same time as the base alert but last seen latest of the six. It comes
    // first in the list only if the order goes by last_seen_at; by first_seen_at it would drop to
    // the bottom.
    const std::string status = add({.server_id = "s1", .service_id = "v1", .type = "cpu", .severity = "warning",
                                    .status = "resolved", .message = "m", .first_seen_at = "2025-01-01T00:00:00Z",
                                    .last_seen_at = "2025-01-01T00:00:05Z"});

    auto ids = [&](model::ListAlertsFilter f) {
        std::vector<std::string> out;
        auto list = ListAlerts(kCtx, st(), f);
        EXPECT_TRUE(list);
        for (const auto& a : *list) out.push_back(a.id);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids({}), (V{status, severity, type, service, server, base}));  // newest last_seen_at first
    EXPECT_EQ(ids({.server_id = "s2"}), V{server});
    EXPECT_EQ(ids({.service_id = "v2"}), V{service});
    EXPECT_EQ(ids({.type = " disk "}), V{type});
    EXPECT_EQ(ids({.severity = "critical"}), V{severity});
    EXPECT_EQ(ids({.status = "resolved"}), V{status});
    // Both filters have to hold: this leaves out the alert on s2 and the resolved one on s1.
    EXPECT_EQ(ids({.server_id = "s1", .status = "open"}), (V{severity, type, service, base}));
    EXPECT_EQ(ids({.limit = 2}), (V{status, severity}));
    // A negative limit is treated as no limit given, so the six alerts all come back.
    EXPECT_EQ(ids({.limit = -3}).size(), 6u);
    EXPECT_TRUE(ids({.type = "cpu' --"}).empty());
}

// ---------------------------------------------------------------- scans

TEST_F(Records, RecordScanJobsAndSnapshots) {
    Inventory();
    // A failed scan without measurements stores a job only.
    auto failed = RecordScan(kCtx, st(), {.server_id = " s1 ", .status = "failed", .error_message = " ssh: refused "});
    ASSERT_TRUE(failed) << failed.error().message();
    EXPECT_EQ(failed->job.scan_type, "manual");
    EXPECT_EQ(failed->job.status, "failed");
    EXPECT_EQ(failed->job.error_message, "ssh: refused");
    EXPECT_EQ(failed->job.server_name, "web-1");
    EXPECT_TRUE(IsNowish(failed->job.finished_at));
    // The snapshot is optional, and callers must check for it before reading it.
    EXPECT_FALSE(failed->snapshot);
    EXPECT_FALSE(model::ToJson(*failed).contains("snapshot"));

    // Running, no finish: no finish time, no duration; a snapshot collected at the start.
    auto running = RecordScan(kCtx, st(), {.server_id = "s1", .status = "running",
                                           .started_at = "2025-01-01T00:00:00Z", .memory_total = 1024});
    ASSERT_TRUE(running);
    Json rj = model::ToJson(running->job);
    EXPECT_FALSE(rj.contains("finished_at"));
    EXPECT_FALSE(rj.contains("duration_ms"));
    ASSERT_TRUE(running->snapshot);
    // There is no collection time and no finish time, so the start time is used instead.
    EXPECT_EQ(running->snapshot->collected_at, "2025-01-01T00:00:00Z");

    // Measurements without collected_at: the finish time.
    auto done = RecordScan(kCtx, st(), {.server_id = "s1", .started_at = "2025-01-01T00:00:00Z",
                                        .finished_at = "2025-01-01T00:00:03Z", .disk_used = 0});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->snapshot->collected_at, "2025-01-01T00:00:03Z");
    // A measured 0 is a value: it is enough to create the snapshot, and it is written to the JSON.
    EXPECT_EQ(model::ToJson(*done->snapshot).at("disk_used"), 0);

    // An uptime alone is a payload; the five numbers stay absent.
    auto uptime = RecordScan(kCtx, st(), {.server_id = "s1", .uptime = " up 3 days ", .collected_at = " 2025-02-01T00:00:00Z "});
    ASSERT_TRUE(uptime);
    ASSERT_TRUE(uptime->snapshot);
    EXPECT_EQ(uptime->snapshot->uptime, "up 3 days");
    EXPECT_EQ(uptime->snapshot->collected_at, "2025-02-01T00:00:00Z");
    Json uj = model::ToJson(*uptime->snapshot);
    for (const char* k : {"cpu_usage", "memory_total", "memory_used", "disk_total", "disk_used"}) {
        EXPECT_FALSE(uj.contains(k)) << k;
    }
    EXPECT_EQ(uj.at("server_id"), "s1");
    EXPECT_EQ(uj.at("server_name"), "web-1");

    // A cpu_usage of 0 alone is a payload and is written.
    auto cpu = RecordScan(kCtx, st(), {.server_id = "s1", .cpu_usage = 0.0});
    ASSERT_TRUE(cpu);
    ASSERT_TRUE(cpu->snapshot);
    EXPECT_EQ(EncodeJson(model::ToJson(*cpu->snapshot).at("cpu_usage")), "0");

    // Blank load average and uptime are no payload.
    auto blank = RecordScan(kCtx, st(), {.server_id = "s1", .load_average = "  ", .uptime = "\n"});
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->snapshot);

    EXPECT_EQ(Message(RecordScan(kCtx, st(), {.server_id = " "}).error()), "server id is required");
    // The failed call carries a measurement, so the counts below also show that neither a job nor
    // a snapshot was kept.
    auto fk = RecordScan(kCtx, st(), {.server_id = "nope", .cpu_usage = 1.0});
    ASSERT_FALSE(fk);
    EXPECT_EQ(Message(fk.error()), "FOREIGN KEY constraint failed");
    // Six jobs: failed, running, done, uptime, cpu and blank. Four of them brought a snapshot; the
    // failed and the blank one had nothing measured.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM scan_jobs"), 6);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM server_metric_snapshots"), 4);

    EXPECT_EQ(Message(GetScanJob(kCtx, st(), " ").error()), "scan job id is required");
    EXPECT_EQ(Message(GetMetricSnapshot(kCtx, st(), "").error()), "metric snapshot id is required");
    EXPECT_TRUE(Is(GetScanJob(kCtx, st(), "nope").error(), ErrNoRows()));
    EXPECT_TRUE(Is(GetMetricSnapshot(kCtx, st(), "nope").error(), ErrNoRows()));
}

TEST_F(Records, ScanListsFilterOrderAndOutliveTheirServer) {
    Inventory();
    auto job = [&](model::RecordScanInput in) {
        auto r = RecordScan(kCtx, st(), in);
        EXPECT_TRUE(r) << r.error().message();
        return r ? r->job.id : "";
    };
    // Only the first two jobs carry a measurement, so five jobs make two snapshots. The start
    // times rise by a second from a to e, which fixes the expected order.
    const std::string a = job({.server_id = "s1", .scan_type = "manual", .status = "success",
                               .started_at = "2025-01-01T00:00:01Z", .finished_at = "2025-01-01T00:00:01Z",
                               .cpu_usage = 1.5});
    const std::string b = job({.server_id = "s2", .scan_type = "manual", .status = "success",
                               .started_at = "2025-01-01T00:00:02Z", .finished_at = "2025-01-01T00:00:02Z",
                               .cpu_usage = 2.5});
    const std::string c = job({.server_id = "s1", .scan_type = "scheduled", .status = "success",
                               .started_at = "2025-01-01T00:00:03Z"});
    const std::string d = job({.server_id = "s1", .scan_type = "manual", .status = "failed",
                               .started_at = "2025-01-01T00:00:04Z"});
    const std::string e = job({.server_id = "s1", .scan_type = "scheduled", .status = "failed",
                               .started_at = "2025-01-01T00:00:05Z"});

    auto ids = [&](model::ListScanJobsFilter f) {
        std::vector<std::string> out;
        auto list = ListScanJobs(kCtx, st(), f);
        EXPECT_TRUE(list);
        for (const auto& j : *list) out.push_back(j.id);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids({}), (V{e, d, c, b, a}));
    EXPECT_EQ(ids({.limit = 0}), (V{e, d, c, b, a}));
    EXPECT_EQ(ids({.server_id = "s2"}), V{b});
    EXPECT_EQ(ids({.scan_type = "scheduled"}), (V{e, c}));
    EXPECT_EQ(ids({.status = "failed"}), (V{e, d}));
    EXPECT_EQ(ids({.scan_type = "scheduled", .status = "failed"}), V{e});
    // The limit applies after the filter and the sort, so this is the newest job of s1.
    EXPECT_EQ(ids({.server_id = "s1", .limit = 1}), V{e});

    auto snaps = ListMetricSnapshots(kCtx, st(), {});
    ASSERT_TRUE(snaps);
    ASSERT_EQ(snaps->size(), 2u);
    EXPECT_EQ((*snaps)[0].server_id, "s2");  // newest collected_at first
    EXPECT_EQ((*snaps)[0].server_name, "db-1");
    // The limit of 501 is out of range but is accepted without an error, and the server id is
    // trimmed.
    auto s1 = ListMetricSnapshots(kCtx, st(), {.server_id = " s1 ", .limit = 501});
    ASSERT_EQ(s1->size(), 1u);
    EXPECT_EQ((*s1)[0].cpu_usage, 1.5);
    EXPECT_TRUE(ListMetricSnapshots(kCtx, st(), {.server_id = "s1' OR 1=1 --"})->empty());

    Sql("DELETE FROM servers WHERE id = 's1'");
    auto orphaned = ListScanJobs(kCtx, st(), {});
    ASSERT_TRUE(orphaned);
    // Scan jobs stay after their server is deleted and just lose the reference. The first one
    // listed is e, which belonged to s1.
    ASSERT_EQ(orphaned->size(), 5u);
    Json j = model::ToJson((*orphaned)[0]);
    EXPECT_FALSE(j.contains("server_id"));
    EXPECT_FALSE(j.contains("server_name"));
    // Snapshots go with their server, unlike jobs, so only the one from s2 is left.
    EXPECT_EQ(ListMetricSnapshots(kCtx, st(), {})->size(), 1u);
}

// ---------------------------------------------------------------- memories

TEST_F(Records, MemoryUpsertKeepsOneRowPerServerAndKey) {
    Inventory();
    auto first = UpsertAgentMemory(kCtx, st(), " s1 ", " docker ", " needs sudo ");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->server_id, "s1");
    EXPECT_EQ(first->key, "docker");
    EXPECT_EQ(first->content, "needs sudo");
    EXPECT_EQ(first->created_at, first->updated_at);
    // Backdates the row. Times have whole seconds, so without this both writes could show the same
    // time, and the test couldn't tell a kept created_at from a new one.
    Sql("UPDATE agent_memories SET created_at = '2020-01-01T00:00:00Z', updated_at = '2020-01-01T00:00:00Z'");

    auto second = UpsertAgentMemory(kCtx, st(), "s1", "docker", "rootless now");
    ASSERT_TRUE(second);
    // The same id shows that the row was updated in place and not deleted and inserted again.
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->content, "rootless now");
    EXPECT_EQ(second->created_at, "2020-01-01T00:00:00Z");
    EXPECT_TRUE(IsNowish(second->updated_at));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM agent_memories"), 1);

    // The same key globally is a second memory; deleting it leaves the server's.
    auto global = UpsertAgentMemory(kCtx, st(), "", "docker", "prefer podman");
    ASSERT_TRUE(global);
    EXPECT_NE(global->id, first->id);
    EXPECT_FALSE(model::ToJson(*global).contains("server_id"));
    // A blank server id is trimmed to empty and must find the same global row instead of adding
    // another.
    auto global2 = UpsertAgentMemory(kCtx, st(), "  ", "docker", "prefer docker");
    ASSERT_TRUE(global2);
    EXPECT_EQ(global2->id, global->id);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM agent_memories"), 2);

    auto del = DeleteAgentMemory(kCtx, st(), "", " docker ");
    ASSERT_TRUE(del);
    // The result names the memory by its trimmed key, not by the row's id.
    EXPECT_EQ(del->operation_id, "docker");
    EXPECT_EQ(del->status, "deleted");
    EXPECT_EQ(del->message, "");
    auto left = ListAgentMemories(kCtx, st());
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0].server_id, "s1");

    // Deleting again is a success with another status, so the call can be repeated and callers
    // look at the status, not at an error.
    auto missing = DeleteAgentMemory(kCtx, st(), "", "docker");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->operation_id, "docker");
    EXPECT_EQ(missing->status, "missing");

    struct Case {
        std::string key, content, message;
    } cases[] = {
        {" ", " ", "memory key is required"},
        {"", "x", "memory key is required"},
        {"k", "\n\t", "memory content is required"},
    };
    // The first case leaves both fields blank and expects the message about the key, so the key is
    // checked before the content.
    for (const auto& c : cases) {
        auto r = UpsertAgentMemory(kCtx, st(), "", c.key, c.content);
        ASSERT_FALSE(r);
        EXPECT_EQ(Message(r.error()), c.message);
    }
    EXPECT_EQ(Message(DeleteAgentMemory(kCtx, st(), "s1", " ").error()), "memory key is required");

    auto fk = UpsertAgentMemory(kCtx, st(), "nope", "k", "c");
    ASSERT_FALSE(fk);
    EXPECT_EQ(Message(fk.error()), "FOREIGN KEY constraint failed");

    Sql("DELETE FROM servers WHERE id = 's1'");
    // The global memory was deleted above, and the one for s1 is removed along with its server, so
    // nothing is left.
    EXPECT_TRUE(ListAgentMemories(kCtx, st())->empty());
}

TEST_F(Records, MemoriesListGlobalFirstThenServerThenKey) {
    Inventory();
    // Inserted out of order in both server and key, so neither insertion order nor sorting by key
    // alone gives the expected list.
    struct M {
        std::string server, key;
    } ms[] = {{"s2", "b"}, {"s1", "b"}, {"", "z"}, {"s1", "a"}, {"", "a"}, {"s2", "a"}};
    for (const auto& m : ms) ASSERT_TRUE(UpsertAgentMemory(kCtx, st(), m.server, m.key, "c"));
    auto list = ListAgentMemories(kCtx, st());
    ASSERT_TRUE(list);
    std::vector<std::string> got;
    // A global memory has an empty server id and shows up as "/a", which makes its place at the
    // front easy to see.
    for (const auto& m : *list) got.push_back(m.server_id + "/" + m.key);
    EXPECT_EQ(got, (std::vector<std::string>{"/a", "/z", "s1/a", "s1/b", "s2/a", "s2/b"}));
}

}  // namespace
}  // namespace halvo::store
