#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/serve.h"
#include "model/inventory.h"
#include "store/inventory.h"
#include "migrated_store.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

using halvo::testing::OpenMigratedStore;
using halvo::testing::TempDir;

// Feeds `input` to ServeLines and returns what it wrote.
std::string ServeText(const std::shared_ptr<Service>& svc, const std::string& input, const TaskStarter& start) {
    int in[2], out[2];
    EXPECT_TRUE(halvo::testing::MakePipe(in));
    EXPECT_TRUE(halvo::testing::MakePipe(out));
    std::thread feeder([&] {
        (void)!::write(in[1], input.data(), input.size());
        ::close(in[1]);
    });
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        for (long n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    });
    LineWriter writer(out[1]);
    EXPECT_TRUE(ServeLines(in[0], writer, svc, start));
    ::close(out[1]);
    feeder.join();
    reader.join();
    ::close(in[0]);
    ::close(out[0]);
    return got;
}

// The same, as reply lines.
std::vector<Json> Serve(const std::shared_ptr<Service>& svc, const std::string& input, const TaskStarter& start) {
    std::vector<Json> lines;
    std::istringstream s(ServeText(svc, input, start));
    for (std::string l; std::getline(s, l);) lines.push_back(Json::parse(l));
    return lines;
}

// A service on a fresh, migrated database.
class ServeLines : public ::testing::Test {
protected:
    void SetUp() override {
        st_ = OpenMigratedStore(dir_.str("d.db"));
        ASSERT_TRUE(st_);
        svc = Service::NewService(st_);
    }
    TempDir dir_;
    std::shared_ptr<store::Store> st_;
    std::shared_ptr<Service> svc;
};

TEST_F(ServeLines, TaskThatCannotStartIsAnsweredBusy) {

    // Every second task is refused, as when the system has no thread left.
    int calls = 0;
    TaskStarter flaky = [&](std::function<void()> task) {
        if (++calls % 2 == 0) return false;
        return StartDetachedThread(std::move(task));
    };
    std::string input;
    for (int i = 1; i <= 6; ++i) input += R"({"id":)" + std::to_string(i) + R"(,"method":"health.check"})" "\n";
    input += R"({"method":"health.check"})" "\n";  // no id: the busy reply has none either
    auto lines = Serve(svc, input, flaky);
    ASSERT_EQ(lines.size(), 7u);
    int busy = 0, ok = 0;
    for (const auto& l : lines) {
        if (l.contains("result")) {
            ++ok;
            continue;
        }
        ASSERT_TRUE(l.contains("error")) << l.dump();
        EXPECT_EQ(l["error"]["code"], "busy");
        EXPECT_EQ(l["error"]["message"], "core is overloaded, try again");
        EXPECT_FALSE(l["error"]["trace_id"].get<std::string>().empty());
        if (l.contains("id")) {
            EXPECT_EQ(static_cast<int>(l["id"].get<double>()) % 2, 0) << l.dump();
        }
        ++busy;
    }
    EXPECT_EQ(ok, 4);
    EXPECT_EQ(busy, 3);
}

TEST_F(ServeLines, LongListGoesOutInPiecesAsTheSameLine) {
    // Several pieces' worth of servers, with texts that need escaping.
    for (int i = 0; i < 300; ++i) {
        model::CreateServerInput in;
        in.name = "srv-" + std::to_string(1000 + i) + " <\u2028>";
        in.host = "10.0.0." + std::to_string(i % 250);
        in.username = "deploy";
        in.tags = {"web", "\"q\""};
        in.note = std::string(200, 'n');
        ASSERT_TRUE(store::CreateServer(Context::Background(), *st_, in));
    }

    // Byte for byte what the whole reply would be, for each kind of id.
    for (const char* id : {"1", "\"req-7\"", "2.5", ""}) {
        SCOPED_TRACE(id);
        const std::string request = *id ? std::string(R"({"id":)") + id + R"(,"method":"servers.list"})"
                                         : std::string(R"({"method":"servers.list"})");
        const std::string text = ServeText(svc, request + "\n", StartDetachedThread);
        std::optional<Json> reqId;  // as the request reader keeps it: numbers as doubles
        if (*id) reqId = Json::parse(id).is_number() ? Json(Json::parse(id).get<double>()) : Json::parse(id);
        const Json whole = svc->Handle(Context::Background(), reqId, "servers.list", std::nullopt);
        ASSERT_GT(text.size(), 2 * kWireChunk);
        EXPECT_EQ(text, EncodeJson(whole) + "\n");
        EXPECT_EQ(Json::parse(text)["result"].size(), 300u);
    }
}

TEST(StreamedReply, HoldsTheLineUntilItEndsAndEndsAFailureWithItsError) {
    int fds[2];
    ASSERT_TRUE(halvo::testing::MakePipe(fds));
    LineWriter out(fds[1]);
    const std::optional<Json> id = Json(7);
    std::thread other;
    {
        StreamedReply reply(out, id);
        EXPECT_FALSE(reply.Started());
        reply.Put("[1");
        EXPECT_TRUE(reply.Started());
        // Another line asked for now must wait for this one's end.
        other = std::thread([&] { out.Encode(Json{{"method", "sftp.progress"}}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // time for it to try
        reply.Put(",2]");
        reply.Finish(Json{{"id", 7}, {"error", {{"code", "internal_error"}, {"message", "disk I/O error"}}}});
    }
    other.join();
    // A reply that never started writes nothing of its own.
    StreamedReply(out, id).Finish(Json{{"id", 7}, {"result", 1}});
    ::close(fds[1]);
    std::string got;
    char buf[256];
    for (long n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(got,
              R"({"id":7,"result":[1,2],"error":{"code":"internal_error","message":"disk I/O error"}})" "\n"
              R"({"method":"sftp.progress"})" "\n");
}

}  // namespace
}  // namespace halvo::api
