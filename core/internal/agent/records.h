// The provider-neutral records that cross the chat engine interface, and the
// interfaces an engine is built from. Engines are built afresh for every run
// and keep no state between calls.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"

namespace halvo::agent {

// Tool arguments and schemas are maps: nlohmann::json keeps object keys in
// ascending order, which is how they are written to providers and files.
using JsonMap = nlohmann::json;

// One engine's settings; the API key only ever comes from the secret store.
struct Config {
    std::string id;
    std::string label;
    std::string type;      // "api_key" or "cli"
    std::string protocol;  // "anthropic", "openai", or empty/other: derived
    std::string base_url;
    std::string model;
    std::string cli_path;
    std::string api_key;
};

struct ToolCall {
    std::string id;
    std::string name;
    std::optional<JsonMap> arguments;  // absent when a command-line answer gave none
};

struct ToolResult {
    std::string call_id;
    std::string content;
    bool is_error = false;
};

struct Message {
    std::string role;  // "user", "assistant" or "tool"; engines skip any other
    std::string text;
    std::vector<ToolCall> tool_calls;
    std::vector<ToolResult> tool_results;
};

struct ToolSpec {
    std::string name;
    std::string description;
    JsonMap schema;
};

struct ChatRequest {
    std::string system;
    std::vector<Message> messages;
    std::vector<ToolSpec> tools;
    // Called with each piece of assistant text as it arrives, on the calling
    // thread, before Chat returns. Present: the HTTP engines stream.
    std::function<void(const std::string&)> on_delta;
};

struct ChatResponse {
    std::string text;
    std::vector<ToolCall> tool_calls;
    std::string stop;  // "tool_use" or "end_turn", or the provider's own reason
};

class Engine {
public:
    virtual ~Engine() = default;
    // One model turn. Cancelling ctx aborts the request or kills the child.
    virtual Result<ChatResponse> Chat(const Context& ctx, const ChatRequest& req) = 0;
    virtual std::string Name() const = 0;
    // A minimal exchange proving the engine is reachable and accepted.
    virtual Status Probe(const Context& ctx) = 0;
};

// The two process operations of the command-line engine and the discovery.
struct RunOutput {
    std::string stdout_text;
    std::string stderr_text;
};
class Runner {
public:
    virtual ~Runner() = default;
    // Full path of an executable found on PATH; nullopt when not found.
    virtual std::optional<std::string> LookPath(const std::string& name) = 0;
    // Runs the program with `stdin_text` on its standard input. On failure the
    // error is returned together with whatever was captured.
    virtual std::pair<RunOutput, Status> Run(const Context& ctx, const std::string& program,
                                             const std::vector<std::string>& args,
                                             const std::string& stdin_text) = 0;
};

}  // namespace halvo::agent
