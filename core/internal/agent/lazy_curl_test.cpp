// libcurl stays out of the process until an HTTP engine first sends: the
// core's start-up must not pay for mapping it.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fstream>
#include <sstream>
#endif

#include "agent/engine.h"
#include "fake_chat.h"

namespace halvo::agent {
namespace {

bool CurlMapped() {
#ifdef _WIN32
    return GetModuleHandleA("libcurl-x64.dll") || GetModuleHandleA("libcurl.dll");
#else
    std::ifstream maps("/proc/self/maps");
    std::stringstream ss;
    ss << maps.rdbuf();
    return ss.str().find("libcurl") != std::string::npos;
#endif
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
