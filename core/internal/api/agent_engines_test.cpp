// agent.engine.*: through the real binary (texts, active-id and has_key
// rules, a corrupted list, concurrent cores, the API key never leaking) and
// in process for the probe's bound.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "api/agent.h"
#include "api/service.h"
#include "credential/secret_store.h"
#include "fake_chat.h"
#include "fake_cli.h"
#include "base/text.h"
#include "store/settings.h"
#include "migrated_store.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

using namespace std::chrono_literals;
using halvo::testing::FakeCli;
using halvo::testing::IsolatedHome;
using halvo::testing::OpenMigratedStore;
namespace fs = std::filesystem;

// Each call runs in a process of its own, so what one call leaves for the next must come from the
// database or the vault. The home, the fake tools and the environment are new for each test, and a
// test may edit env_ between calls to change what the next core sees.
class EngineMethods : public ::testing::Test {
protected:
    // env_ is built from home_ and fake_, so both must stay declared above it: members are
    // initialised in declaration order, whatever the order written here.
    EngineMethods() : env_{{"HALVO_DB", home_.dir().str("core.db")}, {"PATH", fake_.SearchPath()}} {}

    // One core process; replies by id.
    std::map<int, Json> Core(const std::vector<Json>& requests) {
        // All requests are written as one block of lines and the core is expected to work through
        // them and exit with 0. A test that needs a state between two requests has to use two
        // calls.
        std::string in;
        for (const auto& r : requests) in += EncodeJson(r) + "\n";
        auto res = halvo::testing::RunCore(in, env_);
        EXPECT_EQ(res.exit_code, 0) << res.err;
        // Only cores started through here add to outputs_; a direct RunCore leaves no trace in it.
        outputs_ += res.out + res.err;
        std::map<int, Json> replies;
        // A line that is not JSON fails the test but does not stop the loop, a line without an id
        // is passed over, and a second reply with the same id would replace the first.
        std::istringstream lines(res.out);
        for (std::string line; std::getline(lines, line);) {
            auto j = ParseJson(line);
            EXPECT_TRUE(j) << line;
            if (j && j->contains("id")) replies[(*j)["id"].get<int>()] = *j;
        }
        return replies;
    }
    // The reply to one request in a core of its own.
    Json Call(const std::string& method, RawParams params = std::nullopt) {
        // Without params the key is left out altogether, which is not the same request as one with
        // null or {}.
        Json req{{"id", 1}, {"method", method}};
        if (params) req["params"] = *params;
        // If no reply came for id 1, the map makes a default Json here, so callers find neither
        // "result" nor "error" in it and report that instead of crashing.
        return Core({req})[1];
    }
    // A failed call is recorded with the method and the full reply, then an empty Json is returned
    // so that the test can go on.
    Json Result(const std::string& method, RawParams params = std::nullopt) {
        Json r = Call(method, std::move(params));
        EXPECT_TRUE(r.contains("result")) << method << ": " << EncodeJson(r);
        return r.contains("result") ? r["result"] : Json();
    }
    // "code: message" of a failed call.
    std::string ErrorOf(const std::string& method, RawParams params = std::nullopt) {
        // A call that succeeds gives "no error: " and the reply, so a comparison with an expected
        // error fails and shows what came back.
        Json r = Call(method, std::move(params));
        if (!r.contains("error")) return "no error: " + EncodeJson(r);
        return r["error"]["code"].get<std::string>() + ": " + r["error"]["message"].get<std::string>();
    }
    std::shared_ptr<store::Store> OpenStore() {
        // Opens the database file the cores use, so a test can plant or read raw settings without
        // going through the methods.
        auto st = store::Store::Open(Context::Background(), env_["HALVO_DB"]);
        EXPECT_TRUE(st);
        return *st;
    }

    IsolatedHome home_;
    FakeCli fake_;
    // Read at each launch, so a change applies from the next core on.
    std::map<std::string, std::string> env_;
    std::string outputs_;  // everything every core printed
};

TEST_F(EngineMethods, FreshDatabaseListsNothing) {
    // Compared as raw text, not as parsed JSON: this fixes the key order, the closing newline, and
    // that empty means [] and "" and not null.
    auto res = halvo::testing::RunCore("{\"id\":1,\"method\":\"agent.engine.list\"}\n", env_);
    EXPECT_EQ(res.out, "{\"id\":1,\"result\":{\"engines\":[],\"active_id\":\"\"}}\n");
}

TEST_F(EngineMethods, SetRefusesInOrder) {
    // Each expected text is only a prefix, so the row with the number 5 need not spell out the
    // decoder's detail. The rows with id "bad" are otherwise valid, so that the character check is
    // what refuses them. The NUL row gives its length, 2, because a plain literal would end before
    // the NUL.
    const std::pair<Json, std::string> cases[] = {
        {Json{{"type", "API_KEY"}, {"model", "m"}}, "internal_error: engine type must be api_key or cli"},
        {Json{{"type", ""}}, "internal_error: engine type must be api_key or cli"},
        {Json{{"type", "api_key"}, {"model", " \t"}, {"cli_path", ""}}, "internal_error: api_key engine requires model"},
        {Json{{"type", "cli"}, {"model", "m"}, {"cli_path", "  "}}, "internal_error: cli engine requires cli_path"},
        {Json{{"type", 5}}, "bad_request: invalid params: "},
        // A control character in a field that goes into a request line or header.
        {Json{{"id", "bad"}, {"type", "api_key"}, {"model", "m"}, {"api_key", "k\r\nX-Injected: 1"}},
         "internal_error: API Key 含有非法字符"},
        {Json{{"id", "bad"}, {"type", "api_key"}, {"model", "m"}, {"api_key", std::string("k\0", 2)}},
         "internal_error: API Key 含有非法字符"},
        {Json{{"id", "bad"}, {"type", "api_key"}, {"model", "m"}, {"api_key", "k\x1b[0m"}},
         "internal_error: API Key 含有非法字符"},
        {Json{{"id", "bad"}, {"type", "api_key"}, {"model", "m"}, {"base_url", "http://x\n"}, {"api_key", "k"}},
         "internal_error: base URL 含有非法字符"},
        {Json{{"id", "bad"}, {"type", "api_key"}, {"model", "m\x7f"}, {"api_key", "k"}}, "internal_error: 模型名称含有非法字符"},
        {Json{{"id", "bad"}, {"type", "api_key"}, {"model", "m\tn"}, {"api_key", "k"}}, "internal_error: 模型名称含有非法字符"},
        {Json{{"id", "bad"}, {"type", "cli"}, {"cli_path", "/bin/true"}, {"base_url", "\r"}},
         "internal_error: base URL 含有非法字符"},
    };
    // All go to one core. The twelve rows get ids 1 to 12, and 99 stays clear of them for the
    // request below that has no params.
    std::vector<Json> reqs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        reqs.push_back(Json{{"id", i + 1}, {"method", "agent.engine.set"}, {"params", cases[i].first}});
    }
    // Missing params are decoded as empty text, so the error speaks of the end of the input and
    // not of a missing field.
    reqs.push_back(Json{{"id", 99}, {"method", "agent.engine.set"}});
    auto replies = Core(reqs);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Json& e = replies[static_cast<int>(i + 1)]["error"];
        EXPECT_TRUE((e["code"].get<std::string>() + ": " + e["message"].get<std::string>()).starts_with(cases[i].second))
            << EncodeJson(e);
    }
    EXPECT_EQ(replies[99]["error"]["message"], "invalid params: unexpected end of JSON input");
    // A refused save must leave no entry behind, not even for the rows that failed late in the
    // checks.
    EXPECT_EQ(Result("agent.engine.list")["engines"].size(), 0u);
    // Several "bad" rows carry a well-formed key and fail on the URL or the model. If the key were
    // stored before those checks, it would be found here.
    EXPECT_FALSE(credential::DefaultStore()->ReadSecret(Context::Background(), EngineKeyRef("bad")));
}

TEST_F(EngineMethods, ActiveIdAndKeyRules) {
    // The vault opened in this process is the one the cores write to, which lets the test look at
    // stored keys directly.
    auto secrets = credential::DefaultStore();
    // A padded id is stored trimmed; the first engine becomes active.
    Json a = Result("agent.engine.set", Json{{"id", " a1 "}, {"label", " A "}, {"type", "api_key"}, {"protocol", "openai"},
                                              {"base_url", "http://x"}, {"model", "m1"}, {"api_key", "k-one"}});
    // Only the id is trimmed: the label keeps its spaces. The reply gives has_key in place of the
    // key, and the missing cli_path comes back as an empty string.
    EXPECT_EQ(EncodeJson(a), R"({"id":"a1","label":" A ","type":"api_key","protocol":"openai","base_url":"http://x",)"
                             R"("model":"m1","cli_path":"","has_key":true})");
    // The name is spelled out and not built with EngineKeyRef, so a change to the naming, which
    // would cut off keys already stored, shows up here.
    EXPECT_EQ(secrets->ReadSecret(Context::Background(), "agent.engine.a1.api_key").value_or(""), "k-one");

    // A blank id gets a new one; a cli engine with a key stores none; the first stays active.
    Json b = Result("agent.engine.set", Json{{"id", "  "}, {"type", "cli"}, {"cli_path", fake_.Path("claude")}, {"api_key", "k-b"}});
    // The new id is needed below. More than 10 characters means at least 7 after "eng_".
    const std::string bid = b["id"];
    EXPECT_TRUE(bid.starts_with("eng_") && bid.size() > 10) << bid;
    EXPECT_FALSE(b["has_key"].get<bool>());
    EXPECT_FALSE(secrets->ReadSecret(Context::Background(), EngineKeyRef(bid)));
    // The list keeps the order in which the engines were first saved.
    Json list = Result("agent.engine.list");
    EXPECT_EQ(list["active_id"], "a1");
    ASSERT_EQ(list["engines"].size(), 2u);
    EXPECT_EQ(list["engines"][0]["id"], "a1");
    EXPECT_EQ(list["engines"][1]["id"], bid);

    // Saved again without a key: has_key stays and the key is unchanged; as
    // "cli" it still carries has_key; it keeps its place in the list.
    a = Result("agent.engine.set", Json{{"id", "a1"}, {"type", "api_key"}, {"model", "m2"}, {"api_key", ""}});
    EXPECT_TRUE(a["has_key"].get<bool>());
    EXPECT_EQ(secrets->ReadSecret(Context::Background(), "agent.engine.a1.api_key").value_or(""), "k-one");
    // The save before sent an empty api_key and this one sends none; both leave has_key set.
    a = Result("agent.engine.set", Json{{"id", "a1"}, {"type", "cli"}, {"cli_path", "/x/claude"}});
    EXPECT_TRUE(a["has_key"].get<bool>());
    EXPECT_EQ(Result("agent.engine.list")["engines"][0]["cli_path"], "/x/claude");

    // Other calls compare the id as sent.
    EXPECT_EQ(ErrorOf("agent.engine.activate", Json{{"id", " a1"}}), "internal_error: engine \" a1\" not found");
    // Case counts as well as spaces.
    EXPECT_EQ(ErrorOf("agent.engine.activate", Json{{"id", "A1"}}), "internal_error: engine \"A1\" not found");
    EXPECT_EQ(Result("agent.engine.activate", Json{{"id", bid}})["active_id"], bid);
    EXPECT_EQ(Result("agent.engine.activate", Json{{"id", "a1"}})["active_id"], "a1");
    // "a1 " matches no engine, and removing an unknown id is not an error: the reply is the
    // unchanged list of two.
    list = Result("agent.engine.remove", Json{{"id", "a1 "}});
    EXPECT_EQ(list["engines"].size(), 2u);

    // Removing the active engine leaves none active and deletes its key,
    // whatever its type now is.
    list = Result("agent.engine.remove", Json{{"id", "a1"}});
    EXPECT_EQ(list["active_id"], "");
    ASSERT_EQ(list["engines"].size(), 1u);
    EXPECT_FALSE(secrets->ReadSecret(Context::Background(), "agent.engine.a1.api_key"));
    EXPECT_EQ(Result("agent.engine.remove", Json{{"id", "nobody"}})["engines"].size(), 1u);
    // The next engine saved, even a changed one, becomes active.
    Result("agent.engine.set", Json{{"id", bid}, {"type", "cli"}, {"cli_path", fake_.Path("codex")}});
    EXPECT_EQ(Result("agent.engine.list")["active_id"], bid);
}

// The fake tools are shell scripts (and the real ones need Node), so what
// runs them is tested where there is a shell.
#ifndef _WIN32
TEST_F(EngineMethods, TestOutcomes) {
    // Saving accepts a path where no file exists, so a wrong path first shows when the engine is
    // tested.
    Result("agent.engine.set", Json{{"id", "c"}, {"type", "cli"}, {"cli_path", fake_.Path("claude")}});
    Result("agent.engine.set", Json{{"id", "none"}, {"type", "cli"}, {"cli_path", home_.dir().str("no-such-tool")}});
    EXPECT_EQ(EncodeJson(Result("agent.engine.test", Json{{"id", "c"}})), R"({"ok":true,"message":"连通正常"})");
    // A cli engine is probed with --version alone, so the test of an engine sends the tool no
    // prompt.
    EXPECT_EQ(fake_.GetCall(fake_.Calls()).argv, (std::vector<std::string>{"claude", "--version"}));
    fake_.SetMode("fail");
    // A failed probe is still a successful call: the failure is in ok and message. Result would
    // fail the test on an error reply.
    EXPECT_EQ(EncodeJson(Result("agent.engine.test", Json{{"id", "c"}})), R"({"ok":false,"message":"exit status 3"})");
    // An unknown id is reported the same way here, whereas activate answers it with an error.
    EXPECT_EQ(EncodeJson(Result("agent.engine.test", Json{{"id", "c "}})),
              R"({"ok":false,"message":"engine \"c \" not found"})");
    Json missing = Result("agent.engine.test", Json{{"id", "none"}});
    EXPECT_FALSE(missing["ok"].get<bool>());
    // The prefix tells a tool that could not be started from one that ran and exited with a
    // failure; what follows it is left open.
    EXPECT_TRUE(missing["message"].get<std::string>().starts_with("start ")) << EncodeJson(missing);
}
#endif  // !_WIN32

TEST_F(EngineMethods, TestAgainstAChatServer) {
    halvo::testing::FakeChatServer chat;
    // The URL ends in a slash and the request path expected below is /v1/chat/completions, so the
    // slash must not be doubled. The second engine names no protocol and has no key; its messages
    // path and error text show that the Anthropic form is then used.
    Result("agent.engine.set", Json{{"id", "o"}, {"type", "api_key"}, {"protocol", "openai"},
                                    {"base_url", chat.url() + "/v1/"}, {"model", "gpt-x"}, {"api_key", "sk-test-1"}});
    Result("agent.engine.set", Json{{"id", "a"}, {"type", "api_key"}, {"base_url", chat.url()}, {"model", "claude-x"}});

    // The server hands out its replies in the order they were pushed, so each one must be queued
    // before the call that uses it.
    chat.Push(halvo::testing::OpenAIJson("OK"));
    EXPECT_EQ(EncodeJson(Result("agent.engine.test", Json{{"id", "o"}})), R"({"ok":true,"message":"连通正常"})");
    chat.Push(halvo::testing::Reply(401, R"({"error":{"message":"invalid api key"}})"));
    EXPECT_EQ(EncodeJson(Result("agent.engine.test", Json{{"id", "o"}})),
              R"({"ok":false,"message":"openai http 401: {\"error\":{\"message\":\"invalid api key\"}}"})");
    // An engine without a stored key sends an empty one and is refused.
    chat.Push(halvo::testing::Reply(401, "unauthorized"));
    EXPECT_EQ(EncodeJson(Result("agent.engine.test", Json{{"id", "a"}})),
              R"({"ok":false,"message":"anthropic http 401: unauthorized"})");

    // Three tests made exactly three requests, so a 401 is not tried again. The check is an ASSERT
    // because the indexes below rely on it.
    auto reqs = chat.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
    EXPECT_EQ(reqs[0].Header("authorization").value_or(""), "Bearer sk-test-1");  // from the vault
    EXPECT_EQ(ParseJson(reqs[0].body).value_or(Json())["model"], "gpt-x");
    EXPECT_EQ(reqs[2].path, "/v1/messages");
}

TEST_F(EngineMethods, CorruptedListFailsEveryChange) {
    Result("agent.engine.list");  // creates and migrates the database
    {
        // The block closes this handle before the next core opens the file. The planted value is
        // JSON cut off in the middle.
        auto st = OpenStore();
        ASSERT_TRUE(store::SetRawSetting(Context::Background(), *st, "agent.engines", "[{\"id\":"));
    }
    const std::string prefix = "internal_error: agent engines decode: ";
    EXPECT_TRUE(ErrorOf("agent.engine.list").starts_with(prefix)) << ErrorOf("agent.engine.list");
    EXPECT_TRUE(ErrorOf("agent.engine.set", Json{{"type", "cli"}, {"cli_path", "/x"}}).starts_with(prefix));
    EXPECT_TRUE(ErrorOf("agent.engine.activate", Json{{"id", "x"}}).starts_with(prefix));
    EXPECT_TRUE(ErrorOf("agent.engine.remove", Json{{"id", "x"}}).starts_with(prefix));
    // A test puts the decode error in its message, so the text is the same but lacks the
    // "internal_error: " code in front.
    Json t = Result("agent.engine.test", Json{{"id", "x"}});
    EXPECT_FALSE(t["ok"].get<bool>());
    EXPECT_TRUE(t["message"].get<std::string>().starts_with("agent engines decode: "));

    // A list of the wrong shape is refused the same way, and left as it was.
    {
        // This value parses as JSON, but has_key is a string where a boolean belongs.
        auto st = OpenStore();
        ASSERT_TRUE(store::SetRawSetting(Context::Background(), *st, "agent.engines", R"([{"id":"a","has_key":"yes"}])"));
    }
    // Saving must stop here: writing a new list over one that could not be read would lose the
    // engines in it.
    EXPECT_TRUE(ErrorOf("agent.engine.set", Json{{"type", "cli"}, {"cli_path", "/x"}}).starts_with(prefix));
    // Read as a raw setting, because the list method refuses this value. The handle stays open
    // while the last core below uses the same file.
    auto st = OpenStore();
    EXPECT_EQ(store::GetRawSetting(Context::Background(), *st, "agent.engines")->value_or(""),
              R"([{"id":"a","has_key":"yes"}])");
    // A blank value is an empty list.
    ASSERT_TRUE(store::SetRawSetting(Context::Background(), *st, "agent.engines", " \n"));
    EXPECT_EQ(Result("agent.engine.list")["engines"].size(), 0u);
}

TEST_F(EngineMethods, ConcurrentSavesLoseNothing) {
    // Creates and migrates the database first, so the cores below compete only over saving.
    Result("agent.engine.list");
    // Six cores with five saves each give 30 engines, e0-0 to e5-4.
    constexpr int kCores = 6, kPerCore = 5;
    std::vector<std::thread> cores;
    // Sized before the threads start, so each writes only its own element and no lock is needed.
    std::vector<std::string> errors(kCores);
    for (int c = 0; c < kCores; ++c) {
        // c is captured by value because the loop goes on changing it while the threads run.
        cores.emplace_back([&, c] {
            std::string in;
            for (int i = 0; i < kPerCore; ++i) {
                in += EncodeJson(Json{{"id", i + 1},
                                      {"method", "agent.engine.set"},
                                      {"params", {{"id", fmt::format("e{}-{}", c, i)}, {"type", "cli"}, {"cli_path", "/x"}}}}) +
                      "\n";
            }
            // RunCore is called directly because Core appends to outputs_, which the threads would
            // then change at the same time. env_ is only read here.
            auto res = halvo::testing::RunCore(in, env_);
            // Failures are kept as text and checked after the join, on the main thread.
            if (res.exit_code != 0 || res.out.find("\"error\"") != std::string::npos) errors[c] = res.out + res.err;
        });
    }
    for (auto& t : cores) t.join();
    for (const auto& e : errors) EXPECT_EQ(e, "");
    Json list = Result("agent.engine.list");
    // The set counts different ids and the list counts entries. Both must be 30: a lost save
    // lowers both, a doubled entry raises only the second.
    std::set<std::string> ids;
    for (const auto& e : list["engines"]) ids.insert(e["id"].get<std::string>());
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCores * kPerCore));
    EXPECT_EQ(list["engines"].size(), static_cast<std::size_t>(kCores * kPerCore));
}

TEST_F(EngineMethods, ApiKeyNeverLeaves) {
    // Long and unusual enough that finding it in a file or in the output cannot be chance.
    const std::string canary = "sk-canary-7f3a9c21e5d84b06";
    halvo::testing::FakeChatServer chat;
    const Json engine{{"id", "k"}, {"type", "api_key"}, {"protocol", "openai"}, {"base_url", chat.url() + "/v1"},
                      {"model", "m"}, {"api_key", canary}};
    // Saved twice, so that both adding an engine and replacing one are covered with a key in the
    // request.
    Result("agent.engine.set", engine);
    Result("agent.engine.set", engine);
    Result("agent.engine.list");
    // The refusal comes first and the success second, so the search below covers the output of
    // both outcomes.
    chat.Push(halvo::testing::Reply(401, "denied"));
    chat.Push(halvo::testing::OpenAIJson("OK"));
    EXPECT_FALSE(Result("agent.engine.test", Json{{"id", "k"}})["ok"].get<bool>());
    EXPECT_TRUE(Result("agent.engine.test", Json{{"id", "k"}})["ok"].get<bool>());
    ASSERT_EQ(chat.Requests().size(), 2u);
    // Proves that the key was really stored and used; without this, the searches below would also
    // pass for a key that had been dropped.
    EXPECT_EQ(chat.Requests()[1].Header("authorization").value_or(""), "Bearer " + canary);
    EXPECT_EQ(outputs_.find(canary), std::string::npos);
    // Searches the bytes of each regular file under the home. The count guards against a walk that
    // finds nothing and so passes without having looked.
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(home_.dir().path())) {
        if (!e.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(halvo::testing::ReadFile(e.path()).find(canary), std::string::npos) << e.path();
    }
    EXPECT_GE(files, 3u);  // the database, its WAL, the vault's files
}

// The fake tools are shell scripts (and the real ones need Node), so what
// runs them is tested where there is a shell.
#ifndef _WIN32
TEST_F(EngineMethods, ScanLocalListsTheFakes) {
    // Both fakes are on the search path. The order is fixed too: claude first, then codex.
    Json r = Result("agent.engine.scan_local");
    ASSERT_EQ(r["discovered"].size(), 2u) << EncodeJson(r);
    EXPECT_EQ(EncodeJson(r["discovered"][0]), EncodeJson(Json{{"name", "claude"}, {"path", fake_.Path("claude")},
                                                              {"version", "0.0.0-fake (Claude Code)"}, {"kind", "claude"}}));
    EXPECT_EQ(r["discovered"][1]["version"], "codex-cli 0.0.0-fake");

    // With the fakes off the search path the scan finds nothing, which is an empty list and not an
    // error.
    env_["PATH"] = "/usr/bin:/bin";
    EXPECT_EQ(EncodeJson(Result("agent.engine.scan_local")), R"({"discovered":[]})");
    // A path given by variable is found although its folder is not on the search path. Only this
    // one is set, so claude stays missing.
    env_["CODEX_CLI_PATH"] = fake_.Path("codex");
    r = Result("agent.engine.scan_local");
    ASSERT_EQ(r["discovered"].size(), 1u);
    EXPECT_EQ(r["discovered"][0]["path"], fake_.Path("codex"));
}

// The real tools, pinned in package.json and installed into the build
// folder (never globally, never on the search path): only --version runs.
TEST_F(EngineMethods, ScanLocalFindsTheRealTools) {
    // A macro set at build time, so the tools are looked for in the folder this binary was built
    // with.
    const std::string modules = HALVO_NODE_MODULES;
    const std::string claude = modules + "/.bin/claude", codex = modules + "/.bin/codex";
    if (!fs::exists(claude) || !fs::exists(codex)) {
        // Only the presence of the variable counts, not its value: with it, missing tools are a
        // failure instead of a skip.
        if (std::getenv("HALVO_REQUIRE_NODE")) FAIL() << "Claude Code and Codex are not installed in " << modules;
        GTEST_SKIP() << "Claude Code and Codex are not installed in " << modules << " (scripts/test.sh runs npm ci)";
    }
    env_["PATH"] = "/usr/bin:/bin";  // node is there; the tools are not
    env_["CLAUDE_CLI_PATH"] = claude;
    // The spaces around the path must be trimmed, as the path expected below has none.
    env_["CODEX_CLI_PATH"] = " " + codex + " ";
    // Asks the tool itself, with the same short PATH, so no version number has to be kept up to
    // date here.
    auto ownVersion = [&](const std::string& tool) {
        auto r = halvo::testing::RunProcess({tool, "--version"}, "", {{"PATH", "/usr/bin:/bin"}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return TrimSpaceCopy(r.out);
    };
    Json r = Result("agent.engine.scan_local");
    ASSERT_EQ(r["discovered"].size(), 2u) << EncodeJson(r);
    EXPECT_EQ(r["discovered"][0]["name"], "claude");
    EXPECT_EQ(r["discovered"][0]["path"], claude);
    EXPECT_EQ(r["discovered"][0]["kind"], "claude");
    EXPECT_EQ(r["discovered"][0]["version"], ownVersion(claude));
    EXPECT_TRUE(r["discovered"][0]["version"].get<std::string>().ends_with("(Claude Code)")) << EncodeJson(r);
    EXPECT_EQ(r["discovered"][1]["name"], "codex");
    EXPECT_EQ(r["discovered"][1]["path"], codex);
    EXPECT_EQ(r["discovered"][1]["kind"], "codex");
    EXPECT_EQ(r["discovered"][1]["version"], ownVersion(codex));
    EXPECT_TRUE(r["discovered"][1]["version"].get<std::string>().starts_with("codex-cli ")) << EncodeJson(r);
}

// The probe of an engine test is bounded (30 s in the core; lowered here).
TEST(EngineTestBound, HangingToolTimesOut) {
    // Runs the service in this process, because the bound is lowered through a field of the
    // service object.
    IsolatedHome home;
    FakeCli fake;
    fake.SetMode("hang");
    auto st = OpenMigratedStore(home.dir().str("d.db"));
    ASSERT_TRUE(st);
    auto svc = Service::NewService(st);
    // Must be set before the test call below, which would otherwise wait for the full default.
    svc->Engines().probe_timeout = 300ms;
    model::SetAgentEngineInput in;
    in.id = "h";
    in.type = "cli";
    in.cli_path = fake.Path("claude");
    ASSERT_TRUE(SetAgentEngine(*svc, Context::Background(), in));
    // 3 s is ten times the lowered bound, which leaves room for a slow machine, and a tenth of the
    // default, so an ignored setting would still be noticed.
    const auto start = std::chrono::steady_clock::now();
    auto r = TestAgentEngine(*svc, Context::Background(), "h");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(r.ok);
    // The message gives the bound in force, 300 ms written as 0.3s.
    EXPECT_EQ(r.message, "engine test timed out after 0.3s");
    // Taken from a new EngineAdapters, since the one in svc was changed above.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(EngineAdapters{}.probe_timeout).count(), 30);
}
#endif  // !_WIN32

}  // namespace
}  // namespace halvo::api
