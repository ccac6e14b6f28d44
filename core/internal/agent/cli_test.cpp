// The command-line engine: the prompt, reading answers back, and whole turns
// through the fake tools with the real process runner.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/cli.h"
#include "base/text.h"
#include "fake_cli.h"

namespace halvo::agent {
namespace {

// The least a command-line engine needs. Tests pass an empty path to reach the "empty CLIPath"
// errors.
Config CliConfig(const std::string& path) {
    Config c;
    c.label = "L";
    c.type = "cli";
    c.cli_path = path;
    return c;
}

using halvo::testing::FakeCli;

// Pins the prompt byte for byte, since the tools see nothing else of the conversation. A change of
// wording in BuildCLIPrompt or kInstruction has to be repeated here.
TEST(CliPrompt, GoldenConversation) {
    // The keys are deliberately out of order: type, required, properties. The expected text has
    // them as properties, required, type, which shows that schemas are printed with sorted keys.
    const std::vector<ToolSpec> tools = {
        {"run", "运行命令", JsonMap::parse(R"({"type":"object","required":["cmd"],"properties":{"cmd":{"type":"string"}}})")},
        {"noop", "什么也不做", JsonMap::parse(R"({"type":"object","properties":{},"required":[]})")},
    };
    // Covers each role once or more, plus two things that must not reach the prompt: the result c9
    // attached to a user message and the message with role "system". Both carry the text 不写入,
    // which is absent from the expected string. The assistant's empty text still gives its own
    // line.
    std::vector<Message> history = {
        {"user", "看看磁盘", {}, {}},
        {"assistant", "", {{"c1", "run", JsonMap::parse(R"({"cmd":"df -h","n":[]})")}, {"c2", "noop", JsonMap::object()}}, {}},
        {"tool", "", {}, {{"c1", "{\"exit_code\":0}", false}, {"c2", "出错了", true}}},
        {"user", "继续", {}, {{"c9", "不写入", false}}},
        {"system", "不写入", {}, {}},
    };
    const std::string want =
        "你是运维 Agent 的推理内核。只输出一个 JSON 对象，不要任何额外文字、解释或 Markdown 代码块。\n"
        "格式：{\"text\":\"给用户的话(可空)\",\"tool_calls\":[{\"name\":\"工具名\",\"arguments\":{...}}]}\n"
        "若无需调用工具，返回空的 tool_calls 数组。"
        "\n\n# 系统说明\n你是助手。"
        "\n\n# 可用工具\n"
        "- run: 运行命令 参数schema={\"properties\":{\"cmd\":{\"type\":\"string\"}},\"required\":[\"cmd\"],\"type\":\"object\"}\n"
        "- noop: 什么也不做 参数schema={\"properties\":{},\"required\":[],\"type\":\"object\"}\n"
        "\n\n# 对话历史\n"
        "用户: 看看磁盘\n"
        "助手: \n"
        "  [调用 run {\"cmd\":\"df -h\",\"n\":[]}]\n"
        "  [调用 noop {}]\n"
        "工具结果: {\"exit_code\":0}\n"
        "工具结果: 出错了\n"
        "用户: 继续\n"
        "\n请输出下一步的 JSON。";
    EXPECT_EQ(BuildCLIPrompt("你是助手。", history, tools), want);
    // The fixed instruction is 281 bytes.
    EXPECT_EQ(want.find("\n\n# 系统说明"), 281u);

    // Without tools the tool section is left out entirely.
    EXPECT_EQ(BuildCLIPrompt("S", {}, {}),
              want.substr(0, 281) + "\n\n# 系统说明\nS\n\n# 对话历史\n\n请输出下一步的 JSON。");
}

// Runs ParseCLIOutput over outputs from clean JSON to plain prose. The rule behind the table: what
// is a valid payload is taken apart, and anything else comes back as trimmed text with stop
// "end_turn".
TEST(CliOutput, Decoding) {
    struct Case {
        const char* name;
        std::string output;
        std::string text;
        std::vector<std::pair<std::string, std::string>> calls;  // name, compact arguments ("-" when absent)
        std::string stop;
    };
    // Fields of the wrong type reject the payload as a whole. {"text":5} fails first as the full
    // output and again from brace to brace, which is the same span, so the raw JSON becomes the
    // text. {} on the other hand is valid and gives empty text.
    const Case cases[] = {
        {"plain object", R"({"text":"好的","tool_calls":[]})", "好的", {}, "end_turn"},
        {"prose around json", "Sure!\n{\"text\":\"hi\",\"tool_calls\":[{\"name\":\"a\",\"arguments\":{\"x\":1}}]}\nDone.",
         "hi", {{"a", R"({"x":1})"}}, "tool_use"},
        {"plain prose", "  just words \n", "just words", {}, "end_turn"},
        {"empty object", "{}", "", {}, "end_turn"},
        {"empty text and calls", R"({"text":"","tool_calls":[]})", "", {}, "end_turn"},
        {"text of wrong type", R"({"text":5})", R"({"text":5})", {}, "end_turn"},
        {"calls not a list", R"({"tool_calls":{}})", R"({"tool_calls":{}})", {}, "end_turn"},
        {"call not an object", R"({"tool_calls":["a"]})", R"({"tool_calls":["a"]})", {}, "end_turn"},
        {"two calls", R"({"text":"t","tool_calls":[{"name":"a","arguments":{}},{"name":"b","arguments":{"k":"v"}}]})",
         "t", {{"a", "{}"}, {"b", R"({"k":"v"})"}}, "tool_use"},
        {"call without arguments", R"({"tool_calls":[{"name":"list_servers"}]})", "", {{"list_servers", "-"}}, "tool_use"},
        {"text kept unchanged", R"({"text":"  padded  "})", "  padded  ", {}, "end_turn"},
        {"brace order wrong", "} then {", "} then {", {}, "end_turn"},
        {"broken json between braces", "x {not json} y", "x {not json} y", {}, "end_turn"},
        {"empty output", "", "", {}, "end_turn"},
    };
    for (const auto& c : cases) {
        // Adds the case name to failures, which would otherwise all point to the same lines.
        SCOPED_TRACE(c.name);
        const ChatResponse r = ParseCLIOutput(c.output);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.stop, c.stop);
        // Must be an ASSERT: the loop below indexes both lists by the expected size.
        ASSERT_EQ(r.tool_calls.size(), c.calls.size());
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(r.tool_calls[i].id, "cli_" + std::to_string(i));
            EXPECT_EQ(r.tool_calls[i].name, c.calls[i].first);
            // Keeps absent arguments apart from an empty object: the first shows as "-", the
            // second as "{}".
            EXPECT_EQ(r.tool_calls[i].arguments ? r.tool_calls[i].arguments->dump() : "-", c.calls[i].second);
        }
    }
}

// The folder must not matter: /home/u/codex-tools/claude is "claude" although its path contains
// "codex". Case does not matter either, and an empty path falls to "claude".
TEST(CliKind, FromFileNameOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/local/bin/claude", "claude"},
        {"/opt/CODEX.CMD", "codex"},
        {"/home/u/codex-tools/claude", "claude"},
        {"/x/my-codex-wrapper", "codex"},
        {"codex", "codex"},
        {"", "claude"},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(CliKind(path), kind) << path;
}

// The fake tools are shell scripts, so these run where there is a shell; the
// Windows runner has its own tests (exec_runner_windows_test.cpp).
#ifndef _WIN32
class CliEngineOnFakes : public ::testing::Test {
protected:
    // The callback counts its calls in deltas_, so a test can show that this engine does not
    // stream. It captures the fixture, so a request must not outlive the test.
    ChatRequest Request() {
        ChatRequest req;
        req.system = "SYS";
        req.messages = {{"user", "hello", {}, {}}};
        req.on_delta = [this](const std::string&) { ++deltas_; };
        return req;
    }
    // The null runner makes NewCliEngine take DefaultRunner, so these tests start real processes.
    Result<ChatResponse> Chat(const std::string& path) {
        auto engine = NewCliEngine(CliConfig(path), nullptr);
        return engine->Chat(Context::Background(), Request());
    }
    // Searches the folder that TMPDIR names at the time of the call, the same one the engine uses.
    // With the fixture's own folder, files of other programs or parallel tests cannot disturb the
    // result.
    static std::vector<std::string> CodexFiles() {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
            if (e.path().filename().string().starts_with("halvo-codex-")) out.push_back(e.path().string());
        }
        return out;
    }
    void SetUp() override {
        // Codex's file goes to TMPDIR; a folder of our own shows what is left.
        old_tmp_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
        // Must follow the saving of the old value, or TearDown would put back the test's own
        // folder.
        halvo::testing::SetEnv("TMPDIR", tmp_.str());
    }
    void TearDown() override {
        // A variable that was not set before is removed again, since unset and empty are not the
        // same.
        if (old_tmp_) halvo::testing::SetEnv("TMPDIR", *old_tmp_);
        else halvo::testing::UnsetEnv("TMPDIR");
    }
    FakeCli fake_;
    halvo::testing::TempDir tmp_;
    std::optional<std::string> old_tmp_;
    int deltas_ = 0;
};

TEST_F(CliEngineOnFakes, ClaudeForm) {
    // The words before the object force the second attempt in DecodeCLIPayload, from the first "{"
    // to the last "}".
    fake_.Queue(R"(Here: {"text":"看","tool_calls":[{"name":"list_servers","arguments":{}}]})");
    auto r = Chat(fake_.Path("claude"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->text, "看");
    ASSERT_EQ(r->tool_calls.size(), 1u);
    EXPECT_EQ(r->tool_calls[0].id, "cli_0");
    EXPECT_EQ(r->stop, "tool_use");
    // The request had a callback, yet it was not called: the answer came in one piece.
    EXPECT_EQ(deltas_, 0);
    auto call = fake_.GetCall(1);
    // The prompt is absent from the arguments; it travels on standard input, as the next check
    // shows.
    EXPECT_EQ(call.argv, (std::vector<std::string>{"claude", "-p"}));
    EXPECT_EQ(call.stdin_text, BuildCLIPrompt("SYS", Request().messages, {}));
    // The tool starts in the caller's working directory.
    EXPECT_EQ(call.cwd, std::filesystem::current_path().string());
}

TEST_F(CliEngineOnFakes, CodexFormReadsOnlyItsOutputFile) {
    // The upper-case name also checks that CliKind ignores case on the way to a real run.
    const std::string codex = fake_.AddTool("CODEX.CMD");
    fake_.Queue(R"({"text":"from file","tool_calls":[]})");
    auto r = Chat(codex);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->text, "from file");  // not the decoy on standard output
    EXPECT_TRUE(r->tool_calls.empty());
    auto call = fake_.GetCall(1);
    // The program name plus nine arguments. It is an ASSERT because the lines below index up to 9:
    // the output path is at 8, right after "-o", and the "-" for standard input is last.
    ASSERT_EQ(call.argv.size(), 10u);
    const std::string out = call.argv[8];
    EXPECT_EQ(std::vector<std::string>(call.argv.begin() + 1, call.argv.begin() + 8),
              (std::vector<std::string>{"exec", "--skip-git-repo-check", "--color", "never", "-s", "read-only", "-o"}));
    EXPECT_EQ(call.argv[9], "-");
    EXPECT_EQ(std::filesystem::path(out).parent_path(), tmp_.path());
    EXPECT_TRUE(std::filesystem::path(out).filename().string().starts_with("halvo-codex-"));
    EXPECT_TRUE(out.ends_with(".json"));
    // The mode the tool saw while running: readable and writable by the owner alone, since the
    // answer may hold private text.
    EXPECT_EQ(call.outmode, "600");
    EXPECT_EQ(call.stdin_text, BuildCLIPrompt("SYS", Request().messages, {}));
    // By now Chat has returned, so the temporary file object is gone and its file with it.
    EXPECT_TRUE(CodexFiles().empty());
}

// Goes through the ways a Codex turn can fail and checks after each run that the temporary file
// was removed: no answer written, a failing exit, a deadline, and last a folder where it cannot be
// created.
TEST_F(CliEngineOnFakes, CodexFailuresLeaveNoFile) {
    fake_.SetMode("empty");
    auto r = Chat(fake_.Path("codex"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "codex produced no final message");
    EXPECT_TRUE(CodexFiles().empty());

    fake_.SetMode("fail");
    r = Chat(fake_.Path("codex"));
    ASSERT_FALSE(r);
    // The exit status comes from the runner's error and "bad" from the tool's standard error;
    // RunError joins them.
    EXPECT_EQ(r.error().message(), "cli run: exit status 3: bad");
    EXPECT_TRUE(CodexFiles().empty());

    // A cancelled turn removes it as well.
    fake_.SetMode("hang");
    auto engine = NewCliEngine(CliConfig(fake_.Path("codex")), nullptr);
    // The hanging tool would not end by itself, so the 300 ms deadline is what ends the run.
    r = engine->Chat(Context::Background().WithTimeout(std::chrono::milliseconds(300)), Request());
    ASSERT_FALSE(r);
    // The tool had written nothing to standard error, so the message stops after the last colon
    // and space.
    EXPECT_EQ(r.error().message(), "cli run: context deadline exceeded: ");
    // The wrapped cause must still be recognisable, because callers tell a timeout by identity and
    // not by its text.
    EXPECT_TRUE(Is(r.error(), Context::DeadlineExceeded()));
    EXPECT_TRUE(CodexFiles().empty());

    // No usable temp folder: the turn fails before anything runs.
    halvo::testing::SetEnv("TMPDIR", tmp_.str("missing"));
    // Earlier parts of this test already ran tools, so the count is compared with this value and
    // not with zero. An unchanged count shows that the file is created before the tool is started.
    const int calls = fake_.Calls();
    r = Chat(fake_.Path("codex"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("codex output file: ")) << r.error().message();
    EXPECT_EQ(fake_.Calls(), calls);
}

TEST_F(CliEngineOnFakes, ErrorsAndProbe) {
    fake_.SetMode("fail");
    auto r = Chat(fake_.Path("claude"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cli run: exit status 3: bad");

    auto engine = NewCliEngine(CliConfig(fake_.Path("claude")), nullptr);
    auto p = engine->Probe(Context::Background());
    ASSERT_FALSE(p);
    // Probe passes the runner's error on unchanged: neither the "cli run: " prefix nor the "bad"
    // that Chat reports above.
    EXPECT_EQ(p.error().message(), "exit status 3");

    fake_.SetMode("ok");
    // The same engine succeeds after its failure, so a failed probe leaves no lasting mark on it.
    EXPECT_TRUE(engine->Probe(Context::Background()));
    // Calls are numbered from 1, so the total count is also the number of the latest one.
    EXPECT_EQ(fake_.GetCall(fake_.Calls()).argv, (std::vector<std::string>{"claude", "--version"}));

    auto empty = NewCliEngine(CliConfig(""), nullptr);
    // An empty path is refused before the runner is used, with the same message from both methods.
    EXPECT_EQ(empty->Probe(Context::Background()).error().message(), "cli engine: empty CLIPath");
    EXPECT_EQ(empty->Chat(Context::Background(), Request()).error().message(), "cli engine: empty CLIPath");

    // A tool that cannot be started fails in the run itself, so it too gets the "cli run: "
    // prefix.
    r = Chat(tmp_.str("no-such-tool"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("cli run: start ")) << r.error().message();
}

// Checks large transfers in one turn. The system text alone is 2 << 20 = 2097152 bytes, so the
// runner cannot hand over the prompt in one write to a pipe and has to go on while the tool runs.
TEST_F(CliEngineOnFakes, BigAnswer) {
    fake_.SetMode("big");
    fake_.Queue(R"({"text":"done","tool_calls":[]})");
    ChatRequest req = Request();
    req.system.assign(2 << 20, 's');  // a prompt larger than any pipe buffer
    auto engine = NewCliEngine(CliConfig(fake_.Path("claude")), nullptr);
    auto r = engine->Chat(Context::Background(), req);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->text, "done");
    // Compares sizes and not contents, so a failure prints two numbers instead of megabytes of
    // text.
    EXPECT_EQ(fake_.GetCall(1).stdin_text.size(), BuildCLIPrompt(req.system, req.messages, {}).size());
}

// Checks the limit in all three places where tool text is kept: standard output, standard error
// and Codex's answer file. Each must hold exactly 8 << 20 = 8388608 bytes of the text, followed by
// the marker.
TEST_F(CliEngineOnFakes, OutputOver8MiBIsCut) {
    const std::string marker(kCutMarker);
    // 128 MiB on standard output before the answer: plain text, cut.
    fake_.SetMode("flood");
    auto r = Chat(fake_.Path("claude"));
    ASSERT_TRUE(r) << r.error().message().substr(0, 200);
    // A plain comparison inside EXPECT_TRUE: EXPECT_EQ would print both strings of over 8 MiB on a
    // failure. The size is printed instead.
    EXPECT_TRUE(r->text == std::string(kMaxRunOutput, 'x') + marker) << r->text.size();

    fake_.SetMode("floodfail");
    r = Chat(fake_.Path("claude"));
    ASSERT_FALSE(r);
    // Standard error is cut before RunError adds it to the message, so the whole message is the
    // limit plus prefix and marker.
    EXPECT_TRUE(r.error().message() == "cli run: exit status 3: " + std::string(kMaxRunOutput, 'x') + marker)
        << r.error().message().size();

    // Codex's answer file is read the same way.
    fake_.SetMode("ok");
    // 100 bytes over the limit: those are dropped and the marker follows the first 8388608. Having
    // no braces, the text is no payload and comes back as plain text.
    fake_.Queue(std::string(kMaxRunOutput + 100, 'z'));
    r = Chat(fake_.Path("codex"));
    ASSERT_TRUE(r) << r.error().message().substr(0, 200);
    EXPECT_TRUE(r->text == std::string(kMaxRunOutput, 'z') + marker) << r->text.size();
}

#endif  // !_WIN32

}  // namespace
}  // namespace halvo::agent
