// The command-line engine (a local Claude Code or Codex tool) and the
// default process runner.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/records.h"

namespace halvo::agent {

// The most of each output stream of a run that is kept; the rest is read and
// dropped, and the kept text ends with kCutMarker.
inline constexpr std::size_t kMaxRunOutput = 8u << 20;

std::unique_ptr<Engine> NewCliEngine(const Config& cfg, std::shared_ptr<Runner> runner);
// The runner of the platform: posix_spawn on POSIX, CreateProcessW with a
// job object on Windows.
std::shared_ptr<Runner> DefaultRunner();

// "codex" when the lower-cased file name of the path contains "codex", else "claude".
std::string CliKind(const std::string& cliPath);

// The whole conversation as one prompt for a tool that answers with JSON.
std::string BuildCLIPrompt(const std::string& system, const std::vector<Message>& messages,
                           const std::vector<ToolSpec>& tools);

// The answer a tool is asked for.
struct CliPayload {
    std::string text;
    struct Call {
        std::string name;
        std::optional<JsonMap> arguments;
    };
    std::vector<Call> tool_calls;
};
// The payload in a tool's output: the whole output, else the text from the
// first "{" to the last "}"; nullopt when neither is one.
std::optional<CliPayload> DecodeCLIPayload(const std::string& output);
// A payload becomes text and calls "cli_0", "cli_1", ...; anything else is
// plain assistant text.
ChatResponse ParseCLIOutput(const std::string& output);

}  // namespace halvo::agent
