// The readers of tool results: payloads, result texts, terminal echoes, the
// three rich cards and the deep links.
#include <gtest/gtest.h>

#include <QTest>

#include "features/agent/cards/tool_payload.h"

namespace {

// Builds the event that toolResultBody and resultEchoWrites read. The content stays raw text here,
// so a row can hold JSON, broken JSON or a plain sentence, and the reader under test has to tell
// them apart. The command is empty unless a row gives one, and the other fields keep their
// defaults.
AgentEventDto resultOf(const QString& status, const QString& content, const QString& command = {}) {
    AgentEventDto e;
    e.type = QStringLiteral("tool_result");
    e.status = status;
    e.content = content;
    e.command = command;
    return e;
}

// The fromJson readers take a parsed value, while the payload and deep link readers take text.
// Only the card tests therefore go through this helper.
HalvoJson json(const char* text) { return HalvoJson::parse(text); }

}  // namespace

// Pins the split between an object, whose known keys are picked out, and everything else, which is
// kept whole as raw text.
TEST(ToolPayload, ParseTable) {
    struct Case {
        const char* content;
        // The fields in order are stdout, stderr, message and raw text. Raw text is filled only
        // when the content is not a JSON object.
        AgentToolPayload expected;
    };
    // Null counts as absent, and other values that are not strings become their JSON text: 5 gives
    // "5", true gives "true" and a nested object gives its compact dump. An object with none of
    // the known keys, such as {"id":"s1"}, gives an entirely empty payload and not raw text. Text
    // that fails to parse, such as "{broken", is kept unchanged.
    const Case cases[] = {
        {"", {}},
        {R"({"stdout":"a\n","stderr":"b","message":"m"})", {"a\n", "b", "m", ""}},
        {R"({"stdout":null,"stderr":5,"message":true})", {"", "5", "true", ""}},
        {R"({"stdout":{"x":1}})", {R"({"x":1})", "", "", ""}},
        {R"({"id":"s1"})", {}},
        {R"(["a","b"])", {"", "", "", R"(["a","b"])"}},
        {R"("text")", {"", "", "", R"("text")"}},
        {"42", {"", "", "", "42"}},
        {"exit status 1: 权限不足", {"", "", "", "exit status 1: 权限不足"}},
        {"{broken", {"", "", "", "{broken"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // Compares the whole payload, so text that lands in the wrong field fails the row as
        // surely as missing text does.
        EXPECT_EQ(parseToolPayload(QString::fromUtf8(c.content)), c.expected);
    }
}

TEST(ToolPayload, ResultBodyTable) {
    // One hundred units over the limit, so the body must be the first 1200 and the ellipsis.
    const QString longText(1300, QLatin1Char('x'));
    // A pair that the 1200-unit cut would split.
    const QString pairAtCut = QString(1199, QLatin1Char('y')) + QStringLiteral("😀") + QStringLiteral("zz");
    struct Case {
        const char* name;
        AgentEventDto event;
        QString expected;
    };
    // The order of choice is output first, then the message, then raw text. With none of them the
    // status decides: "ok" shows the no-output marker, while "error" shows an empty body. In the
    // pair row, 1199 letters and a two-unit emoji reach unit 1201, so a cut at exactly 1200 would
    // leave half a character; the cut steps back to 1199.
    const Case cases[] = {
        {"stdout and stderr joined", resultOf("error", R"({"stdout":"a","stderr":"b","message":"m"})"), "a\nb"},
        {"stderr alone", resultOf("error", R"({"stderr":"denied"})"), "denied"},
        {"message without output", resultOf("error", R"({"message":"blocked by policy","stdout":""})"),
         "blocked by policy"},
        {"a record shows the no-output marker", resultOf("ok", R"({"id":"s1","name":"web"})"), "(无输出)"},
        {"a failed record shows nothing", resultOf("error", R"({"id":"s1"})"), ""},
        {"rejection text", resultOf("rejected", "用户拒绝执行该步骤"), "用户拒绝执行该步骤"},
        {"a list as raw text", resultOf("ok", R"([{"id":"a"}])"), R"([{"id":"a"}])"},
        {"cut at 1200", resultOf("ok", longText), QString(1200, QLatin1Char('x')) + "…"},
        {"the cut keeps a pair whole", resultOf("ok", pairAtCut), QString(1199, QLatin1Char('y')) + "…"},
        {"null stdout is absent", resultOf("ok", R"({"stdout":null})"), "(无输出)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toolResultBody(c.event), c.expected);
    }
}

// The expected value is a list of separate terminal writes: the output text first, then the prompt
// as a write of its own. Both the number of writes and their order are therefore checked.
TEST(ToolPayload, ResultEchoWritesTable) {
    const QString prompt = QStringLiteral("me@web:~$ ");
    // The final "y" lies beyond the 8000 cut, so it would show up in the result if the end of the
    // text were kept.
    const QString nineThousand = QString(8999, QLatin1Char('x')) + QStringLiteral("y");
    // The emoji takes units 8000 and 8001, so the cut falls between its halves once more text
    // follows.
    const QString pairAtCut = QString(7999, QLatin1Char('p')) + QStringLiteral("😀");
    // Going through a JSON object lets the dump escape line breaks and quotes. Both keys are
    // always written, so an unused stderr arrives as an empty string and must add neither text nor
    // a line break.
    auto out = [](const QString& stdoutText, const QString& stderrText = {}) {
        HalvoJson object = HalvoJson::object();
        object["stdout"] = stdoutText.toStdString();
        object["stderr"] = stderrText.toStdString();
        return QString::fromStdString(object.dump());
    };
    struct Case {
        const char* name;
        AgentEventDto event;
        // Three states matter: no value, an empty string and a real prompt. The first two must
        // both lead to no prompt write.
        std::optional<QString> prompt;
        QStringList expected;
    };
    // A terminal needs CR as well as LF to return to the first column, so "a\nb\n" becomes
    // "a\r\nb\r\n", while an existing CRLF stays as it is. Stdout "a" and stderr "b" get one break
    // between them, whether or not stdout brought its own. The truncation mark starts on a new
    // line and is followed by the prompt as usual.
    const Case cases[] = {
        {"bare LF becomes CRLF, then the prompt", resultOf("ok", out("a\nb\n")), prompt, {"a\r\nb\r\n", prompt}},
        {"CRLF is not doubled", resultOf("ok", out("a\r\nb\r\n")), prompt, {"a\r\nb\r\n", prompt}},
        {"a line end is added", resultOf("ok", out("a")), std::nullopt, {"a\r\n"}},
        {"stdout a, stderr b", resultOf("error", out("a", "b")), prompt, {"a\r\nb\r\n", prompt}},
        {"stdout ending in LF gets no extra break", resultOf("error", out("a\n", "b")), prompt, {"a\r\nb\r\n", prompt}},
        {"stderr alone", resultOf("error", out("", "b")), std::nullopt, {"b\r\n"}},
        {"message when no output", resultOf("error", R"({"message":"blocked"})"), prompt, {"blocked\r\n", prompt}},
        {"raw content", resultOf("error", "dial tcp: refused"), prompt, {"dial tcp: refused\r\n", prompt}},
        {"ok with nothing: grey marker, no prompt", resultOf("ok", R"({"stdout":""})"), prompt,
         {"\x1b[90m(无输出)\x1b[0m\r\n"}},
        {"error with nothing: nothing at all", resultOf("error", R"({"stdout":""})"), prompt, {}},
        {"an empty prompt is not written", resultOf("ok", out("a")), QString(), {"a\r\n"}},
        {"9000 characters: 8000 and the mark", resultOf("ok", out(nineThousand)), prompt,
         {QString(8000, QLatin1Char('x')) + "\r\n…(已截断)\r\n", prompt}},
        {"the 8000 cut keeps a pair whole", resultOf("ok", out(pairAtCut + "tail")), std::nullopt,
         {QString(7999, QLatin1Char('p')) + "\r\n…(已截断)\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resultEchoWrites(c.event, c.prompt), c.expected);
    }
    // The echoed command ends in CRLF too, so the output written after it begins on a fresh line.
    EXPECT_EQ(commandEchoText(QStringLiteral("uptime")), QStringLiteral("uptime\r\n"));
}

// Checks how a card is read from several JSON shapes: a flat summary, alternative key names, and a
// scan result with its snapshot nested under "data".
TEST(ToolPayload, MetricCardTable) {
    struct Case {
        const char* name;
        const char* json;
        QString cardName;
        std::optional<QString> status;
        // Fractions from 0 to 1, although the JSON carries percentages: 42.5 becomes 0.425. No
        // value means that the reading was absent or unusable, which is not the same as 0.
        std::optional<double> cpu, memory, disk;
        int alerts;
    };
    // The name is the first usable one of server.name, server.host, server_name, name and
    // server_id; null and empty are passed over. Unusable readings are passed over likewise:
    // "high" gives way to cpu_percent "12", so 0.12. Snapshot memory and disk are used divided by
    // total: 50 of 200 is 0.25, 900 of 600 is 1.5 and is held at 1.0, and a total of 0 gives no
    // value. Two entries in active_alerts count as 2; with an empty list, alert_count 3.9 is cut
    // to 3.
    const Case cases[] = {
        {"status summary", R"({"server":{"name":"web","host":"10.0.0.1"},"status":"warning","cpu_usage":42.5,
           "memory_usage":"80","disk_usage":91,"active_alerts":[{},{}]})",
         "web", "warning", 0.425, 0.8, 0.91, 2},
        {"server name null: its host", R"({"server":{"name":null,"host":"10.0.0.1"}})", "10.0.0.1", {}, {}, {}, {}, 0},
        {"server name empty: the outer names", R"({"server":{"name":""},"server_name":"outer","name":"n"})", "outer",
         {}, {}, {}, {}, 0},
        {"null server_name skipped", R"({"server_name":null,"name":"n","server_id":"id"})", "n", {}, {}, {}, {}, 0},
        {"server id last", R"({"server_id":"srv-1"})", "srv-1", {}, {}, {}, {}, 0},
        {"other keys and a bad text", R"({"cpu_usage":"high","cpu_percent":"12","mem":7,"disk_percent":null,"disk":"5.5"})",
         "", {}, 0.12, 0.07, 0.055, 0},
        {"no alerts list: the count, truncated", R"({"active_alerts":[],"alert_count":3.9})", "", {}, {}, {}, {}, 3},
        {"alert count as text is not read", R"({"alert_count":"4"})", "", {}, {}, {}, {}, 0},
        {"scan result: snapshot fractions clamped",
         R"({"data":{"job":{},"snapshot":{"server_id":"s1","server_name":"db","cpu_usage":"55","memory_used":900,
           "memory_total":600,"disk_used":"50","disk_total":200}},"id":"job-1"})",
         "db", {}, 0.55, 1.0, 0.25, 0},
        {"snapshot with zero total and no status", R"({"data":{"snapshot":{"server_id":"s1","memory_used":1,"memory_total":0}}})",
         "s1", {}, {}, {}, {}, 0},
        {"scan result without snapshot: the outer object", R"({"data":{"job":{}},"id":"job-1"})", "", {}, {}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto card = MetricCard::fromJson(json(c.json), nullptr);
        // Stops the test at the first row without a card, because the checks below dereference it.
        ASSERT_TRUE(card);
        EXPECT_EQ(card->name, c.cardName);
        EXPECT_EQ(card->status, c.status);
        // Two missing values match, and a missing one never matches a present one. The tolerance
        // is there because dividing by 100 need not give exactly the double written in the table.
        auto near = [](std::optional<double> a, std::optional<double> b) {
            return a.has_value() == b.has_value() && (!a || std::abs(*a - *b) < 1e-9);
        };
        // Prints -1 for a missing value, which cannot be mistaken for a real fraction.
        EXPECT_TRUE(near(card->cpu, c.cpu)) << card->cpu.value_or(-1);
        EXPECT_TRUE(near(card->memory, c.memory)) << card->memory.value_or(-1);
        EXPECT_TRUE(near(card->disk, c.disk)) << card->disk.value_or(-1);
        EXPECT_EQ(card->alertCount, c.alerts);
    }
    int opened = 0;
    // Even an empty snapshot yields a card, and the callback handed in is kept as onOpen. The
    // lambda refers to the local counter, so the card must not outlive this test.
    const auto tappable = MetricCard::fromJson(json(R"({"data":{"snapshot":{}}})"), [&] { ++opened; });
    ASSERT_TRUE(tappable && tappable->onOpen);
    tappable->onOpen();
    EXPECT_EQ(opened, 1);
    // An array is not a record, so there is no card at all, in contrast to an object with no known
    // keys, which still gives one.
    EXPECT_FALSE(MetricCard::fromJson(json("[1]"), nullptr));
}

TEST(ToolPayload, CommandAndLogTailCards) {
    struct Case {
        const char* json;
        // No value means that no numeric code was given, which must stay distinct from 0, the code
        // of a successful command.
        std::optional<std::int64_t> exit;
        QString out, err;
    };
    // A fractional code is cut, so 2.7 gives 2. A code sent as text is not converted: "1" leaves
    // the exit code without a value.
    const Case cases[] = {
        {R"({"exit_code":0,"stdout":"a\n","stderr":""})", 0, "a\n", ""},
        {R"({"exit_code":2.7,"stdout":null,"stderr":"bad"})", 2, "", "bad"},
        {R"({"exit_code":"1"})", std::nullopt, "", ""},
        {R"({"stdout":"x"})", std::nullopt, "x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // The command comes from the argument, since these results do not carry it themselves.
        const auto card = CommandCard::fromJson(json(c.json), QStringLiteral("uptime"));
        ASSERT_TRUE(card);
        EXPECT_EQ(card->command, QStringLiteral("uptime"));
        EXPECT_EQ(card->exitCode, c.exit);
        EXPECT_EQ(card->stdoutText, c.out);
        EXPECT_EQ(card->stderrText, c.err);
    }

    // Covers two fallbacks at once: a null service_name gives way to name, and the path is taken
    // from the command. The single quotes are what keep "my app.log" together despite its space.
    const auto tail = LogTailCard::fromJson(
        json(R"({"service_name":null,"name":"nginx","stdout":"l1\nl2","command":"tail -n 200 '/var/log/my app.log'"})"),
        nullptr);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->name, QStringLiteral("nginx"));
    EXPECT_EQ(tail->stdoutText, QStringLiteral("l1\nl2"));
    EXPECT_EQ(tail->path, QStringLiteral("/var/log/my app.log"));
    const auto bare = LogTailCard::fromJson(json(R"({"service_name":"db"})"), nullptr);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->name, QStringLiteral("db"));
    // Without a command there is nothing to take a path from, yet the card itself is still made.
    EXPECT_FALSE(bare->path);

    // A path is found only after "-n" and a number. Repeated spaces are accepted, and an unquoted
    // path ends at the next space, so "| head" is left out. "tail -f" and "-n x" give no path.
    const struct {
        const char* command;
        std::optional<QString> path;
    } paths[] = {
        {"tail -n 100 '/var/log/nginx/error.log'", QStringLiteral("/var/log/nginx/error.log")},
        {"sudo tail  -n  5   /srv/app.log | head", QStringLiteral("/srv/app.log")},
        {"tail -n 100 \"/var/log/a b.log\"", QStringLiteral("\"/var/log/a")},
        {"tail -f /var/log/x", std::nullopt},
        {"tail -n x /var/log/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : paths)
        EXPECT_EQ(extractPathFromCommand(QString::fromUtf8(c.command)), c.path) << c.command;
}

TEST(ToolPayload, DeepLinkTable) {
    struct Case {
        const char* tool;
        const char* content;
        // No value marks a row that must give no link; its section and id are then unused.
        std::optional<QString> label;
        QString section, id;
    };
    // The label shows the name, or the id when the name is null, empty or absent, but a name
    // without an id gives no link. A numeric id becomes text, so 7 gives "7". Service and SFTP
    // operations must also report success. For SFTP the path itself is the id, with remote_path
    // tried before target_path; a scan tries id before scan_id. Unlisted tools and content that is
    // not a JSON object give nothing.
    const Case cases[] = {
        {"create_server", R"({"id":"s1","name":"web"})", "查看服务器 web", "servers", "s1"},
        {"update_server", R"({"id":"s1"})", "查看服务器 s1", "servers", "s1"},
        {"create_server", R"({"id":"s1","name":null})", "查看服务器 s1", "servers", "s1"},
        {"create_server", R"({"id":null,"name":"web"})", std::nullopt, "", ""},
        {"create_customer", R"({"id":"c1","name":"Acme"})", "查看客户 Acme", "cmdb", "c1"},
        {"update_customer", R"({"id":7})", "查看客户 7", "cmdb", "7"},
        {"create_project", R"({"id":"p1","name":"Shop"})", "查看项目 Shop", "cmdb", "p1"},
        {"update_project", R"({"id":"p1","name":""})", "查看项目 p1", "cmdb", "p1"},
        {"create_service", R"({"id":"v1","name":"nginx"})", "查看服务 nginx", "services", "v1"},
        {"update_service", R"({"id":"v1","name":"nginx"})", "查看服务 nginx", "services", "v1"},
        {"run_service_operation", R"({"status":"success","service_id":"v1","service_name":"nginx"})",
         "查看服务状态 nginx", "services", "v1"},
        {"run_service_operation", R"({"status":"success","service_id":"v1"})", "查看服务状态 v1", "services", "v1"},
        {"run_service_operation", R"({"status":"success","service_id":""})", std::nullopt, "", ""},
        {"run_service_operation", R"({"status":"failed","service_id":"v1"})", std::nullopt, "", ""},
        {"sftp_operation", R"({"status":"success","remote_path":"/srv/a","target_path":"C:\\x"})", "打开 SFTP /srv/a",
         "sftp", "/srv/a"},
        {"sftp_operation", R"({"status":"success","remote_path":null,"target_path":"logs"})", "打开 SFTP logs", "sftp",
         "logs"},
        {"sftp_operation", R"({"status":"failed","target_path":"/srv/a"})", std::nullopt, "", ""},
        {"sftp_operation", R"({"status":"success"})", std::nullopt, "", ""},
        {"scan_server", R"({"data":{},"id":"job-1"})", "查看扫描 #job-1", "scan", "job-1"},
        {"scan_server", R"({"scan_id":"job-2"})", "查看扫描 #job-2", "scan", "job-2"},
        {"scan_server", R"({"id":"","scan_id":null})", std::nullopt, "", ""},
        {"list_servers", R"({"id":"s1"})", std::nullopt, "", ""},
        {"create_server", R"([{"id":"s1"}])", std::nullopt, "", ""},
        {"create_server", "plain text", std::nullopt, "", ""},
        {"create_server", R"({"id":"s1")", std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.content);
        const auto link = buildDeepLinkForTool(QString::fromUtf8(c.tool), QString::fromUtf8(c.content));
        // Must hold before the lines below, which dereference both the link and the expected
        // label.
        ASSERT_EQ(link.has_value(), c.label.has_value());
        if (!link)
            continue;
        EXPECT_EQ(link->label, *c.label);
        EXPECT_EQ(link->route.section, c.section);
        EXPECT_EQ(link->route.id, c.id);
        // The nonce differs from link to link, so only its sign can be checked here.
        EXPECT_GT(link->route.nonce, 0);
    }
    const auto first = buildDeepLinkForTool(QStringLiteral("create_server"), QStringLiteral(R"({"id":"s1"})"));
    // Puts a few milliseconds between the two builds, so that a nonce that follows the clock has
    // time to move on.
    QTest::qWait(3);
    const auto second = buildDeepLinkForTool(QStringLiteral("create_server"), QStringLiteral(R"({"id":"s1"})"));
    ASSERT_TRUE(first && second);
    // Section and id are equal in both, so the nonce has to make the difference. With equal
    // routes, a second click on the same record could not be told from the first.
    EXPECT_NE(first->route, second->route) << "two links to one record are different routes";
}
