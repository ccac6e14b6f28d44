// The real core through its standard handles: request lines may end in
// CR LF (as Windows programs write them); replies are bytes ending in a
// single LF, never CR LF, on every platform.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/json.h"
#include "testsupport.h"

namespace halvo {
namespace {

using halvo::testing::IsolatedHome;
using halvo::testing::RunCore;

TEST(CoreLineEnds, CrLfInLfOnlyOut) {
    IsolatedHome home;
    const std::string db = home.dir().str("core.db");
    // An id holding a carriage return and a line feed comes back escaped.
    auto r = RunCore("{\"id\":1,\"method\":\"health.check\"}\r\n"
                     "{\"id\":\"a\\r\\nb\",\"method\":\"health.check\"}\r\n"
                     "\r\n"
                     "{\"id\":3,\"method\":\"settings.list\"}\r\n",
                     {{"HALVO_DB", db}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;

    int answered = 0;
    std::size_t start = 0;
    for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
        auto reply = ParseJson(std::string_view(r.out).substr(start, nl - start));
        ASSERT_TRUE(reply) << r.out;
        if (!reply->contains("id")) {
            // The empty line (a lone CR) is a bad line, not a request.
            EXPECT_EQ((*reply)["error"]["message"], "unexpected end of JSON input");
            continue;
        }
        ++answered;
        EXPECT_FALSE(reply->contains("error")) << EncodeJson(*reply);
        if ((*reply)["id"] == 1) {
            EXPECT_EQ((*reply)["result"]["db_path"], db);
        }
        if ((*reply)["id"].is_string()) {
            EXPECT_EQ((*reply)["id"], "a\r\nb");
        }
    }
    EXPECT_EQ(answered, 3);
}

}  // namespace
}  // namespace halvo
