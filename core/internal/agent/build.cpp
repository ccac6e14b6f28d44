#include "agent/engine.h"

namespace halvo::agent {

// Placeholder until the HTTP engines are in: every configuration is refused.
Result<std::unique_ptr<Engine>> Build(std::shared_ptr<HTTPDoer>, std::shared_ptr<Runner>, const Config& cfg) {
    return Failf("unknown engine type \"{}\"", cfg.type);
}

std::string ResolveProtocol(const Config& cfg) {
    return cfg.protocol == "openai" ? "openai" : "anthropic";
}

}  // namespace halvo::agent
