/*
 * Tests agent sessions at two levels: whole requests sent through a core run, and the table,
 * transcript writer and mailbox called directly. The tests that touch files begin with an
 * IsolatedHome, whose "agent" folder is the default sessions folder here. Files written by hand
 * stand for transcripts of earlier processes, and a second table or a second core run stands for a
 * restart. Replies are looked up by request id, since requests of one run may overlap. Written
 * lines are compared as exact text where field order matters.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "api/agent_session.h"
#include "base/json.h"
#include "base/text.h"
#include "base/timeutil.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

namespace fs = std::filesystem;
using halvo::testing::IsolatedHome;
using halvo::testing::ReadFile;
using halvo::testing::RunCore;
using halvo::testing::WriteFile;
using model::AgentSessionEvent;

// Nothing cancels this context, so a mailbox wait under it ends only when the slot changes.
const Context kCtx = Context::Background();

// The replies of one core run, by request id.
std::map<int, Json> Replies(const std::string& out) {
    std::map<int, Json> replies;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // Output that is not JSON throws here and so fails the test.
        Json j = Json::parse(line);
        replies[j["id"].get<int>()] = j;
    }
    return replies;
}

// `params` is spliced in as raw JSON, so a test can send null or unusual escapes. An empty string
// leaves the field out altogether, which the core treats as a case of its own.
std::string Request(int id, const std::string& method, const std::string& params = "") {
    std::string r = R"({"id":)" + std::to_string(id) + R"(,"method":")" + method + "\"";
    if (!params.empty()) r += R"(,"params":)" + params;
    return r + "}\n";
}

// The keys come in the order the object holds them, so comparing the result checks field order as
// well as presence.
std::vector<std::string> Keys(const Json& obj) {
    std::vector<std::string> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
    return out;
}

#ifndef _WIN32
// The mask drops the file type bits and leaves the permissions.
unsigned Mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}
#endif

// Stricter than ReadTranscript: a line that is not valid JSON throws instead of being skipped,
// which is how torn writes are noticed.
std::vector<Json> Lines(const fs::path& p) {
    std::vector<Json> out;
    std::istringstream in(ReadFile(p));
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
}

// A failed ASSERT in a helper returns from the helper only; the calling test is marked as failed
// but goes on.
void SetModTime(const fs::path& p, const std::string& rfc3339) {
    auto t = ParseRFC3339(rfc3339);
    ASSERT_TRUE(t);
    fs::last_write_time(p, std::chrono::file_clock::from_sys(*t));
}

// Spelled in the field order the core writes, so an event that was read and encoded again can be
// compared byte for byte.
const std::string kEvent1 = R"({"seq":1,"type":"user_message","role":"user","text":"hi","at":"2025-03-01T08:00:00Z"})";
// Arguments are a map: read back with their keys ascending.
const std::string kCall =
    R"({"seq":3,"type":"tool_call","tool":"run_command","arguments":{"server_id":"s1","command":"ls"},"at":"t"})";
const std::string kCallSorted =
    R"({"seq":3,"type":"tool_call","tool":"run_command","arguments":{"command":"ls","server_id":"s1"},"at":"t"})";
const std::string kEvent2 =
    R"({"seq":2,"type":"tool_result","step_id":"step_1","status":"ok","content":"done","at":"2025-03-01T08:00:01Z"})";

TEST(AgentSessionMethods, StartAndReadThroughTheCore) {
    IsolatedHome home;
    const fs::path agent = home.dir().path() / "agent";
    // A sibling of the sessions folder, so that the id "../outside/x" used further down would
    // reach a real file if it were ever turned into a path.
    fs::create_directories(home.dir().path() / "outside");
    WriteFile(home.dir().path() / "outside" / "x.jsonl", kEvent1 + "\n");

    const std::string db = home.dir().str("t.db");
    // Starts 2, 3 and 4 cover absent parameters, a padded title and an explicit null. Request 7
    // leaves out parameters that history cannot do without. The remaining starts are there to make
    // ids collide if they can. In the raw string, the \n of the title reaches the core as a JSON
    // escape, so trimming has a real line feed to remove.
    auto run = RunCore(Request(1, "agent.session.list") + Request(2, "agent.session.start") +
                           Request(3, "agent.session.start", R"({"title":"  部署 nginx \n"})") +
                           Request(4, "agent.session.start", "null") + Request(5, "agent.memories.list") +
                           Request(6, "agent.session.history", R"({"session_id":"sess_1"})") +
                           Request(7, "agent.session.history") + Request(8, "agent.session.start") +
                           Request(9, "agent.session.start") + Request(10, "agent.session.start") +
                           Request(11, "agent.session.start") + Request(12, "agent.session.start"),
                       {{"HALVO_DB", db}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto r = Replies(run.out);
    EXPECT_EQ(r[1]["result"], Json::array()) << "a missing folder lists nothing";

    const std::regex idForm("sess_[0-9]+");
    std::set<std::string> ids;
    // These are the ids of the eight start requests; the set below has eight members only if no
    // two replies share a session id.
    for (int id : {2, 3, 4, 8, 9, 10, 11, 12}) {
        const Json& info = r[id]["result"];
        ASSERT_TRUE(info.is_object()) << EncodeJson(r[id]);
        EXPECT_EQ(Keys(info), (std::vector<std::string>{"session_id", "title", "updated_at", "message_count"}));
        EXPECT_TRUE(std::regex_match(info["session_id"].get<std::string>(), idForm)) << info["session_id"];
        EXPECT_TRUE(ParseRFC3339(info["updated_at"].get<std::string>()));
        EXPECT_TRUE(info["updated_at"].get<std::string>().ends_with("Z"));
        EXPECT_EQ(info["message_count"], 0);
        ids.insert(info["session_id"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), 8u) << "starts that run at once get distinct ids";
    EXPECT_EQ(r[2]["result"]["title"], "");
    EXPECT_EQ(r[3]["result"]["title"], "部署 nginx");
    EXPECT_EQ(r[4]["result"]["title"], "");
    EXPECT_EQ(r[5]["result"], Json::array());
    EXPECT_EQ(r[6]["result"], Json::array()) << "an id that never existed";
    EXPECT_EQ(r[7]["error"]["code"], "bad_request");
    EXPECT_EQ(r[7]["error"]["message"], "invalid params: unexpected end of JSON input");

    // The folder exists, owner-only, and holds no transcript before the first event.
    ASSERT_TRUE(fs::is_directory(agent));
#ifndef _WIN32
    EXPECT_EQ(Mode(agent), 0700u);  // modes are POSIX's
#endif
    EXPECT_TRUE(fs::is_empty(agent));

    // Only ids of [A-Za-z0-9_-] name a transcript: anything else reads as
    // none, even where a file of that name exists, and cannot be sent to.
    fs::create_directories(agent / "sub");
    // An empty `file` means that nothing is written in the sessions folder for that case, because
    // its target is the file outside.
    struct Unsafe {
        std::string json_id;  // as written in the request
        std::string file;     // what the id would have opened
    };
    // Each file is what plain joining of the id and ".jsonl" would open: ".." gives "...jsonl",
    // and the empty id gives ".jsonl". The id with a NUL is paired with "a", the name left when a
    // path is cut at its first NUL.
    const std::vector<Unsafe> unsafe = {
        {R"("sub/x")", "sub/x.jsonl"},       {R"("a\\b")", "a\\b.jsonl"},
        {R"("a:b")", "a:b.jsonl"},           {R"("../outside/x")", ""},
        {R"("a\u0000b")", "a"},             {R"("..")", "...jsonl"},
        {R"("a.b")", "a.b.jsonl"},           {R"(" plain")", " plain.jsonl"},
        {R"("")", ".jsonl"},                 {R"("a\nb")", "a\nb.jsonl"},
        {R"("会话")", "会话.jsonl"},
    };
    // The control case: an acceptable id in the same folder. It shows that the empty histories
    // below come from the id check and not from a wrong folder.
    WriteFile(agent / "plain.jsonl", kEvent1 + "\n" + kCall + "\n");
    std::string requests;
    int id = 0;
    for (const auto& u : unsafe) {
        if (!u.file.empty()) WriteFile(agent / u.file, kEvent1 + "\n");
        // With eleven cases, history takes ids 1 to 11 and send takes 101 to 111, which leaves 50
        // and 51 free for the control requests. More than 49 cases would run into them.
        requests += Request(++id, "agent.session.history", R"({"session_id":)" + u.json_id + "}");
        requests += Request(100 + id, "agent.message.send", R"({"session_id":)" + u.json_id + R"(,"text":"hi"})");
    }
    requests += Request(50, "agent.session.history", R"({"session_id":"plain"})");
    requests += Request(51, "agent.message.send", R"({"session_id":"plain","text":"hi"})");
    // A new core run has an empty table, so "plain" is known only by its file.
    run = RunCore(requests, {{"HALVO_DB", db}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    r = Replies(run.out);
    // The same id is answered in two ways: history reports nothing to read, while sending is an
    // error.
    for (int i = 1; i <= id; ++i) {
        SCOPED_TRACE(unsafe[static_cast<std::size_t>(i - 1)].json_id);
        EXPECT_EQ(r[i]["result"], Json::array());
        EXPECT_EQ(r[100 + i]["error"]["code"], "bad_request");
        EXPECT_EQ(r[100 + i]["error"]["message"], "会话编号不合法");
    }
    // The second event was written with server_id first and comes back with its argument keys
    // sorted.
    ASSERT_EQ(r[50]["result"].size(), 2u) << EncodeJson(r[50]);
    EXPECT_EQ(EncodeJson(r[50]["result"][0]), kEvent1);
    EXPECT_EQ(EncodeJson(r[50]["result"][1]), kCallSorted);
    // A safe id of an earlier process is merely gone.
    EXPECT_EQ(r[51]["error"]["code"], "not_found");
    EXPECT_EQ(r[51]["error"]["message"], "会话不存在");
}

TEST(AgentSessionMethods, ListCountsEveryReadableEventNewestFirst) {
    IsolatedHome home;
    const fs::path agent = home.dir().path() / "agent";
    // A folder whose name ends like a transcript must not be listed, and the file inside it shows
    // that the listing does not descend.
    fs::create_directories(agent / "x.jsonl");
    WriteFile(agent / "x.jsonl" / "sess_9.jsonl", kEvent1 + "\n");
    // Left out for its extension; later it also serves as a sessions folder that is really a file.
    WriteFile(agent / "notes.txt", kEvent1 + "\n");
    // A malformed line, a line that is JSON but no event, and a blank one
    // between two good ones.
    WriteFile(agent / "sess_1.jsonl",
              kEvent1 + "\n{\"seq\":2,\"type\n[1,2]\n{\"seq\":\"3\"}\n   \n" + kEvent2 + "\n");
    // A line over 4 MiB is skipped and the reading goes on after it.
    WriteFile(agent / "sess_2.jsonl", kEvent1 + "\n{\"seq\":2,\"type\":\"tool_result\",\"content\":\"" +
                                          std::string(kTranscriptLineLimit, 'x') + "\"}\n" + kEvent2 + "\r\n");
    // A half-written last line and CRLF endings.
    WriteFile(agent / "sess_3.jsonl", kEvent1 + "\r\n{\"seq\":2,\"ty");
    // An empty transcript is still listed, with a count of zero.
    WriteFile(agent / "sess_4.jsonl", "");
    // Set after all the writes, since writing would change the times again. By time the order is
    // 2, 3, 1, 4, which differs from id order in both directions, so only a sort by time can
    // produce it.
    SetModTime(agent / "sess_1.jsonl", "2025-01-01T00:00:00Z");
    SetModTime(agent / "sess_2.jsonl", "2025-03-01T10:20:30Z");
    SetModTime(agent / "sess_3.jsonl", "2025-02-01T00:00:00Z");
    SetModTime(agent / "sess_4.jsonl", "2024-12-31T23:59:59Z");

    auto run = RunCore(Request(1, "agent.session.list") +
                           Request(2, "agent.session.history", R"({"session_id":"sess_1"})") +
                           Request(3, "agent.session.history", R"({"session_id":"sess_2"})") +
                           Request(4, "agent.session.history", R"({"session_id":"x"})"),
                       {{"HALVO_DB", home.dir().str("t.db")}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto r = Replies(run.out);
    // Of the six lines in sess_1 only the first and last are events, hence 2. The half line in
    // sess_3 does not parse, hence 1. Titles are empty because this run started none of these
    // sessions.
    const Json want = Json::parse(R"([
        {"session_id":"sess_2","title":"","updated_at":"2025-03-01T10:20:30Z","message_count":2},
        {"session_id":"sess_3","title":"","updated_at":"2025-02-01T00:00:00Z","message_count":1},
        {"session_id":"sess_1","title":"","updated_at":"2025-01-01T00:00:00Z","message_count":2},
        {"session_id":"sess_4","title":"","updated_at":"2024-12-31T23:59:59Z","message_count":0}])");
    EXPECT_EQ(r[1]["result"], want) << EncodeJson(r[1]);
    // The histories hold exactly the events that were counted, so the bad lines were skipped and
    // the good line after them was reached.
    for (int id : {2, 3}) {
        ASSERT_EQ(r[id]["result"].size(), 2u) << EncodeJson(r[id]);
        EXPECT_EQ(EncodeJson(r[id]["result"][0]), kEvent1);
        EXPECT_EQ(EncodeJson(r[id]["result"][1]), kEvent2);
    }
    // The folder named like a transcript cannot be read as one.
    EXPECT_EQ(r[4]["error"]["code"], "internal_error") << EncodeJson(r[4]);

    // A sessions folder that is a file cannot be listed.
    const std::string notes = (agent / "notes.txt").string();
    // HALVO_AGENT_DIR takes the place of the default folder for this run only.
    run = RunCore(Request(1, "agent.session.list"), {{"HALVO_DB", home.dir().str("t.db")}, {"HALVO_AGENT_DIR", notes}});
    r = Replies(run.out);
    EXPECT_EQ(r[1]["error"]["code"], "internal_error");
    EXPECT_EQ(r[1]["error"]["message"], "open " + notes + ": not a directory");
}

// A session table whose clock stands still, so that every start falls in
// one tick.
struct FrozenTable {
    static constexpr long long kTick = 1'700'000'000'000'000'000;
    AgentSessions table{[] { return kTick; }};
};

// Spells out the id expected for a number, so the tests below can name ids relative to kTick.
std::string Id(long long n) { return "sess_" + std::to_string(n); }

TEST(AgentSessionTable, IdsAreNeverSharedWithinATickOrWithAFileOnDisk) {
    IsolatedHome home;
    FrozenTable f;
    auto first = f.table.StartAgentSession(kCtx, "a");
    auto second = f.table.StartAgentSession(kCtx, "b");
    ASSERT_TRUE(first && second);
    // The last number starts at zero, so the first start gets the clock's own value. For the
    // second the clock is no longer ahead, so it gets the last number plus one.
    EXPECT_EQ(first->session_id, Id(FrozenTable::kTick));
    EXPECT_EQ(second->session_id, Id(FrozenTable::kTick + 1));
    EXPECT_EQ(f.table.Find(first->session_id)->title, "a");
    EXPECT_EQ(f.table.Find(second->session_id)->title, "b");

    // Transcripts of an earlier process keep their numbers.
    const fs::path agent = home.dir().path() / "agent";
    // Written after the second start, exactly where the next two numbers will fall. The third
    // start draws +2 and +3, finds both names taken, the empty file included, and settles on +4.
    WriteFile(agent / (Id(FrozenTable::kTick + 2) + ".jsonl"), kEvent1 + "\n");
    WriteFile(agent / (Id(FrozenTable::kTick + 3) + ".jsonl"), "");
    auto third = f.table.StartAgentSession(kCtx, "");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->session_id, Id(FrozenTable::kTick + 4));

    // Eight starts at once get eight ids, all in the table.
    std::vector<std::future<Result<model::AgentSessionInfo>>> starts;
    // The async launch policy forces real threads; the default policy could run each start lazily
    // inside get(), one after another.
    for (int i = 0; i < 8; ++i) {
        starts.push_back(std::async(std::launch::async, [&] { return f.table.StartAgentSession(kCtx, "t"); }));
    }
    std::set<std::string> ids;
    for (auto& s : starts) {
        auto info = s.get();
        ASSERT_TRUE(info) << info.error().message();
        ids.insert(info->session_id);
        // By the time a start returns, its session must already be in the table.
        EXPECT_NE(f.table.Find(info->session_id), nullptr);
    }
    EXPECT_EQ(ids.size(), 8u);
    // Numbers only go up, so these starts use +5 to +12 and can never return to the ones held by
    // files.
    EXPECT_FALSE(ids.count(Id(FrozenTable::kTick + 2)) || ids.count(Id(FrozenTable::kTick + 3)));
}

TEST(AgentSessionTable, TitlesAreKeptOnlyByTheProcessThatStarted) {
    IsolatedHome home;
    // Two tables over one folder stand for two processes: they share the files but not the titles.
    AgentSessions before;
    auto info = before.StartAgentSession(kCtx, " 排查磁盘 ");
    ASSERT_TRUE(info);
    auto session = before.Find(info->session_id);
    ASSERT_TRUE(session);
    EXPECT_FALSE(fs::exists(session->path)) << "no file before the first event";
    // `seq` and `at` are left out here, because the writer fills them in.
    ASSERT_TRUE(WriteTranscript(*session, {.type = "user_message", .role = "user", .text = "df -h"}));

    auto listed = before.ListAgentSessions(kCtx);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].title, "排查磁盘");
    EXPECT_EQ((*listed)[0].message_count, 1);

    AgentSessions after;  // a new process
    listed = after.ListAgentSessions(kCtx);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].session_id, info->session_id);
    EXPECT_EQ((*listed)[0].title, "");
    // The second table does not hold this session, so the path is built from the sessions folder
    // and the id.
    auto history = after.AgentSessionHistory(kCtx, info->session_id);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0].text, "df -h");
}

#ifndef _WIN32  // umask and modes are POSIX's
TEST(AgentSessionTable, FolderAndFilesAreOwnerOnlyWhateverTheUmask) {
    IsolatedHome home;
    // A mask of 0 removes nothing, so the narrow modes have to be asked for. 0277 even takes the
    // owner's write bit: a folder created as 0700 would end up as 0500, and a file created as 0600
    // as 0400.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        const fs::path dir = home.dir().path() / ("agent-" + std::to_string(mask)) / "sessions";
        halvo::testing::SetEnv("HALVO_AGENT_DIR", dir);
        // The mask belongs to the whole process. Results are only stored while it is changed and
        // are asserted after it is restored, because a failing ASSERT would return with the mask
        // still in place.
        const mode_t old = ::umask(mask);
        AgentSessions table;
        auto info = table.StartAgentSession(kCtx, "");
        // After a failed start there is no session to write to; Ok() fills the gap, and the
        // assertion on `info` reports the failure.
        Status written = info ? WriteTranscript(*table.Find(info->session_id), {.type = "user_message"}) : Ok();
        ::umask(old);
        ASSERT_TRUE(info) << info.error().message();
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(Mode(dir), 0700u) << "umask " << mask;
        EXPECT_EQ(Mode(dir / (info->session_id + ".jsonl")), 0600u) << "umask " << mask;
    }
    // A folder that is there already is left as it is.
    const fs::path shared = home.dir().path() / "shared";
    fs::create_directories(shared);
    // Set explicitly, because the mode create_directories leaves depends on the umask.
    fs::permissions(shared, fs::perms(0755));
    halvo::testing::SetEnv("HALVO_AGENT_DIR", shared);
    ASSERT_TRUE(AgentSessions().StartAgentSession(kCtx, ""));
    EXPECT_EQ(Mode(shared), 0755u);
}

#endif

TEST(AgentSessionTable, ConcurrentAppendsEachGetOneNumberAndOneWholeLine) {
    IsolatedHome home;
    AgentSessions table;
    auto info = table.StartAgentSession(kCtx, "");
    ASSERT_TRUE(info);
    auto session = table.Find(info->session_id);
    constexpr int kThreads = 8, kEach = 10;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value, since the loop changes it while the threads are running.
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Large enough that interleaved writes would tear lines.
                const std::string content(64 * 1024 + t * 1000 + i, static_cast<char>('a' + t));
                // The longest content is 65536 + 7000 + 9 = 72545 bytes, well under the limit, so
                // nothing is cut.
                EXPECT_TRUE(WriteTranscript(*session, {.type = "tool_result", .status = "ok", .content = content}));
            }
        });
    }
    for (auto& w : writers) w.join();

    std::set<std::int64_t> seqs;
    const auto lines = Lines(session->path);  // throws on a torn line
    // Eighty different numbers with 1 as the lowest and 80 as the highest leave no room for a gap
    // or a repeat.
    for (const Json& line : lines) seqs.insert(line["seq"].get<std::int64_t>());
    EXPECT_EQ(lines.size(), std::size_t{kThreads * kEach});
    EXPECT_EQ(seqs.size(), std::size_t{kThreads * kEach});
    EXPECT_EQ(*seqs.begin(), 1);
    EXPECT_EQ(*seqs.rbegin(), kThreads * kEach);
    EXPECT_EQ(session->seq, kThreads * kEach);
}

TEST(AgentSessionTable, LinesKeepFieldOrderAndLeaveOutEmptyFields) {
    IsolatedHome home;
    AgentSessions table;
    auto session = table.Find(table.StartAgentSession(kCtx, "")->session_id);
    // The arguments are given with server_id first, so the expected text also shows that their
    // keys are written sorted.
    ASSERT_TRUE(WriteTranscript(*session, {.type = "tool_call",
                                           .tool = "run_command",
                                           .arguments = Json::parse(R"({"server_id":"s1","command":"df -h"})"),
                                           .step_id = "step_1",
                                           .risk_level = "low",
                                           .at = "2025-03-01T08:00:00Z"}));
    // An empty arguments object counts as an empty field and must be left out like the others.
    ASSERT_TRUE(WriteTranscript(*session, {.type = "assistant_message", .arguments = Json::object()}));
    const auto lines = ReadFile(session->path);
    const std::string first = lines.substr(0, lines.find('\n'));
    EXPECT_EQ(first,
              R"({"seq":1,"type":"tool_call","tool":"run_command","arguments":{"command":"df -h","server_id":"s1"},)"
              R"("step_id":"step_1","risk_level":"low","at":"2025-03-01T08:00:00Z"})");
    // at() throws if the second line is missing, where plain indexing would be undefined.
    const Json second = Lines(session->path).at(1);
    EXPECT_EQ(Keys(second), (std::vector<std::string>{"seq", "type", "at"}));
    EXPECT_TRUE(ParseRFC3339(second["at"].get<std::string>())) << "the time is stamped when missing";
}

TEST(AgentSessionTable, FailedWriteUsesUpItsNumber) {
    IsolatedHome home;
    AgentSessions table;
    auto session = table.Find(table.StartAgentSession(kCtx, "")->session_id);
    const fs::path dir = fs::path(session->path).parent_path();
    // With the folder gone the append has to fail, as WriteTranscript does not create the folder
    // again.
    fs::remove_all(dir);
    Status failed = WriteTranscript(*session, {.type = "user_message", .text = "lost"});
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find(session->path), std::string::npos) << failed.error().message();
    fs::create_directories(dir);
    ASSERT_TRUE(WriteTranscript(*session, {.type = "user_message", .text = "kept"}));
    const auto lines = Lines(session->path);
    ASSERT_EQ(lines.size(), 1u);
    // The lost event took number 1, so the only line in the file carries 2, and the gap shows that
    // something is missing.
    EXPECT_EQ(lines[0]["seq"], 2);
}

TEST(AgentSessionTable, HugeToolResultIsCutOnACharacterBoundaryInTheFileOnly) {
    IsolatedHome home;
    AgentSessions table;
    auto session = table.Find(table.StartAgentSession(kCtx, "")->session_id);
    const std::size_t limit = kTranscriptContentLimit;
    const std::string cut(kTranscriptCutMarker);
    // An empty `want` means that the content must come back unchanged.
    struct Case {
        const char* name;
        std::string type;
        std::string content;
        std::string want;  // content of the written line
    };
    const std::string twoByte = "é";
    std::string odd = "x";  // 2-byte characters from offset 1: the limit falls inside one
    while (odd.size() < limit + 100) odd += twoByte;
    // The limit is 1048576 bytes. In `odd` the characters start at odd offsets, so one of them
    // covers bytes 1048575 and 1048576; the cut backs up to its start and keeps limit - 1 bytes.
    // The last case is over the limit as well, but only tool results are cut.
    const std::vector<Case> cases = {
        {"at the limit", "tool_result", std::string(limit, 'a'), std::string(limit, 'a')},
        {"one byte over", "tool_result", std::string(limit + 1, 'a'), std::string(limit, 'a') + cut},
        {"inside a character", "tool_result", odd, odd.substr(0, limit - 1) + cut},
        {"not a tool result", "assistant_message", std::string(limit + 1, 'a'), ""},
    };
    for (const auto& c : cases) {
        AgentSessionEvent ev{.type = c.type, .content = c.content};
        ASSERT_TRUE(WriteTranscript(*session, ev)) << c.name;
        EXPECT_EQ(ev.content, c.content) << c.name << ": the caller's event keeps the whole content";
    }
    auto history = table.AgentSessionHistory(kCtx, session->id);
    ASSERT_TRUE(history) << history.error().message();
    ASSERT_EQ(history->size(), cases.size());
    // Events come back in the order they were written, so the index ties each one to its case.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& got = (*history)[i].content;
        const std::string want = cases[i].want.empty() ? cases[i].content : cases[i].want;
        EXPECT_EQ(got.size(), want.size()) << cases[i].name;
        // Compared as a bool, so that a mismatch does not print a megabyte of text; the sizes
        // above give the first hint.
        EXPECT_TRUE(got == want) << cases[i].name;
        EXPECT_TRUE(IsValidUtf8(got)) << cases[i].name;
    }
}

TEST(DecisionMailbox, HoldsOneDecisionAndEndsWaitsOnCancel) {
    DecisionMailbox box;
    EXPECT_FALSE(box.TryTake());
    ASSERT_TRUE(box.Put({.step_id = "step_1", .approved = true}, kCtx));

    // A second put waits until the run has taken the first.
    auto second = std::async(std::launch::async, [&] { return box.Put({.step_id = "step_2"}, kCtx); });
    // The 100 ms span several wait slices, so the second put has looked at the full slot more than
    // once and is still waiting.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    auto first = box.Take(kCtx);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->step_id, "step_1");
    EXPECT_TRUE(first->approved);
    // Waiting for the second put here guarantees that its decision is in the slot before TryTake
    // looks.
    EXPECT_TRUE(second.get());
    auto stale = box.TryTake();
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->step_id, "step_2");

    // A decision sent from another task reaches a waiting run.
    auto waiting = std::async(std::launch::async, [&] { return box.Take(kCtx); });
    ASSERT_TRUE(box.Put({.step_id = "step_3", .confirm_risk = true}, kCtx));
    auto got = waiting.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->step_id, "step_3");
    EXPECT_TRUE(got->confirm_risk);

    // Cancelling the run ends its wait without a decision.
    AgentSession session;
    // A copy of the session's context that shares its cancellation, as the check of run.Done()
    // below confirms.
    const Context run = session.NewRunContext();
    auto cancelled = std::async(std::launch::async, [&] { return session.decisions.Take(run); });
    // If Take has not started yet, it sees the ended context at its first look, so the test does
    // not depend on timing.
    session.CancelRun();
    ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(cancelled.get());
    EXPECT_TRUE(run.Done());
    // A put into a full slot gives up when its context ends.
    ASSERT_TRUE(session.decisions.Put({.step_id = "step_4"}, kCtx));
    // The slot is full and the context has already ended, so the put returns without waiting and
    // leaves step_4 where it is.
    EXPECT_FALSE(session.decisions.Put({.step_id = "step_5"}, run));
    EXPECT_EQ(session.decisions.TryTake()->step_id, "step_4");
}

}  // namespace
}  // namespace halvo::api
