// Building a ready engine from one configuration.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "agent/records.h"

namespace halvo::agent {

class HTTPDoer;  // agent/http.h

// The factory: "cli" gives the command-line engine, "api_key" an HTTP engine
// of the resolved protocol; a null doer or runner means the default one.
Result<std::unique_ptr<Engine>> Build(std::shared_ptr<HTTPDoer> doer, std::shared_ptr<Runner> runner,
                                      const Config& cfg);

// Refuses an API key, base URL or model holding a control character (C0 or
// DEL): each goes into a request line or header, where a CR or LF would
// start another. The texts name the field as the engine form does.
Status CheckEngineFields(std::string_view api_key, std::string_view base_url, std::string_view model);

// "anthropic" or "openai": the configured protocol, else guessed from the base URL.
std::string ResolveProtocol(const Config& cfg);

}  // namespace halvo::agent
