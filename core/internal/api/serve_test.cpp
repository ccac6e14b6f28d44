#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/serve.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

using halvo::testing::TempDir;

// Feeds `input` to ServeLines and returns the reply lines.
std::vector<Json> Serve(const std::shared_ptr<Service>& svc, const std::string& input, const TaskStarter& start) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    std::thread feeder([&] {
        (void)!::write(in[1], input.data(), input.size());
        ::close(in[1]);
    });
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    });
    LineWriter writer(out[1]);
    EXPECT_TRUE(ServeLines(in[0], writer, svc, start));
    ::close(out[1]);
    feeder.join();
    reader.join();
    ::close(in[0]);
    ::close(out[0]);
    std::vector<Json> lines;
    std::istringstream s(got);
    for (std::string l; std::getline(s, l);) lines.push_back(Json::parse(l));
    return lines;
}

TEST(ServeLines, TaskThatCannotStartIsAnsweredBusy) {
    TempDir dir;
    auto st = store::Store::Open(Context::Background(), dir.str("d.db"));
    ASSERT_TRUE(st);
    ASSERT_TRUE((*st)->Migrate(Context::Background()));
    auto svc = Service::NewService(*st);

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

}  // namespace
}  // namespace halvo::api
