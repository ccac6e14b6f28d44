// libcurl stays out of the process until an HTTP engine first sends: the
// core's start-up must not pay for mapping it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent/engine.h"
#include "fake_chat.h"

namespace halvo::agent {
namespace {

bool CurlMapped() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream ss;
    ss << maps.rdbuf();
    return ss.str().find("libcurl") != std::string::npos;
}

TEST(DefaultDoer, LoadsLibcurlOnFirstSend) {
    testing::FakeChatServer fake;
    fake.Push(testing::AnthropicJson("ok"));
    Config cfg;
    cfg.type = "api_key";
    cfg.base_url = fake.url();
    auto engine = Build(nullptr, nullptr, cfg);
    ASSERT_TRUE(engine.has_value());
    EXPECT_FALSE(CurlMapped());
    ASSERT_TRUE((*engine)->Probe(Context::Background()).has_value());
    EXPECT_TRUE(CurlMapped());
}

}  // namespace
}  // namespace halvo::agent
