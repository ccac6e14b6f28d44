/*
 * Chooses and creates the engine a Config asks for: type "cli" runs a local tool, "api_key" talks
 * HTTP in the protocol ResolveProtocol settles on, and another type is an error. A null runner or
 * doer is replaced by the default one.
 */
#include "agent/engine.h"

#include "agent/cli.h"
#include "agent/http.h"
#include "agent/http_engines.h"
#include "base/text.h"

namespace halvo::agent {

Result<std::unique_ptr<Engine>> Build(std::shared_ptr<HTTPDoer> doer, std::shared_ptr<Runner> runner,
                                      const Config& cfg) {
    if (cfg.type == "cli") return NewCliEngine(cfg, runner ? std::move(runner) : DefaultRunner());
    if (cfg.type != "api_key") return Failf("unknown engine type {}", Quote(cfg.type));
    if (!doer) doer = DefaultHTTPDoer();
    if (ResolveProtocol(cfg) == "openai") return NewOpenAIEngine(cfg, std::move(doer));
    return NewAnthropicEngine(cfg, std::move(doer));
}

// Stops at the first field with a control character, so one message is returned even if several
// are bad.
Status CheckEngineFields(std::string_view api_key, std::string_view base_url, std::string_view model) {
    if (HasControlChar(api_key)) return Fail("API Key 含有非法字符");
    if (HasControlChar(base_url)) return Fail("base URL 含有非法字符");
    if (HasControlChar(model)) return Fail("模型名称含有非法字符");
    return Ok();
}

std::string ResolveProtocol(const Config& cfg) {
    if (cfg.protocol == "anthropic" || cfg.protocol == "openai") return cfg.protocol;
    const std::string url = ToLowerAscii(cfg.base_url);
    // Checked before "openai", so a URL containing both words resolves to "anthropic".
    if (url.find("anthropic") != std::string::npos) return "anthropic";
    if (url.find("openai") != std::string::npos) return "openai";
    return "anthropic";
}

}  // namespace halvo::agent
