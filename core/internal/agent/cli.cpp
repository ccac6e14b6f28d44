// The command-line engine: one run of a local Claude Code or Codex tool per
// model turn, the conversation as one prompt on its standard input, the
// answer read back as one JSON object.
#include "agent/cli.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <fmt/format.h>

#include "base/text.h"

namespace halvo::agent {

namespace {

namespace fs = std::filesystem;

// Describes the object that ParsePayload accepts, so keep the two in step. The prompt test
// compares this text byte for byte, including its length.
constexpr std::string_view kInstruction =
    "你是运维 Agent 的推理内核。只输出一个 JSON 对象，不要任何额外文字、解释或 Markdown 代码块。\n"
    "格式：{\"text\":\"给用户的话(可空)\",\"tool_calls\":[{\"name\":\"工具名\",\"arguments\":{...}}]}\n"
    "若无需调用工具，返回空的 tool_calls 数组。";

// Compact, keys in ascending order; bytes that are not UTF-8 become U+FFFD
// instead of failing the turn.
std::string Compact(const JsonMap& v) { return v.dump(-1, ' ', false, JsonMap::error_handler_t::replace); }

// A path without a separator is returned whole, and one ending in a separator gives an empty name.
// On Windows both kinds of slash count.
std::string FileName(const std::string& path) {
#ifdef _WIN32
    const auto slash = path.find_last_of("/\\");
#else
    const auto slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The error of a failed run with what the tool said on standard error.
Error RunError(const Error& err, const std::string& stderrText) {
    // The original error stays attached as the cause, so callers can still ask whether it was,
    // say, a passed deadline. With nothing on standard error the message ends in ": ".
    return Error::WithCause(fmt::format("cli run: {}: {}", err.message(), TrimSpace(stderrText)), err);
}

// An empty file made only for us (owner-only), removed when this goes.
class TempOutputFile {
public:
    static Result<TempOutputFile> Create() {
        std::error_code ec;
        const fs::path dir = fs::temp_directory_path(ec);
        if (ec) return Fail(Error::New(ec.message()));
        TempOutputFile f;
#ifdef _WIN32
        std::random_device rd;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path p = dir / fmt::format("halvo-codex-{:08x}{:08x}.json", rd(), rd());
            // _O_EXCL makes the open fail if the name is taken, so an existing file is never
            // reused. Just that failure leads to another random name; other errors end the search
            // at once.
            const int fd = ::_wopen(p.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return Fail(Error::New(std::strerror(errno)));
            }
            ::_close(fd);
            f.path_ = p;
            return f;
        }
        return Fail("could not create a unique file name");
#else
        std::string tmpl = (dir / "halvo-codex-XXXXXX.json").string();
        // Replaces the X's inside tmpl, which is why the string must be writable; 5 is the length
        // of the ".json" suffix. O_CLOEXEC keeps the descriptor out of a child started meanwhile.
        // It is closed right away because the tool writes by path.
        const int fd = ::mkostemps(tmpl.data(), 5, O_CLOEXEC);  // mode 0600
        if (fd < 0) return Fail(Error::New(std::strerror(errno)));
        ::close(fd);
        f.path_ = tmpl;
        return f;
#endif
    }
    TempOutputFile() = default;
    // Empties the source's path, so that one object alone removes the file. Create's return into a
    // Result depends on this.
    TempOutputFile(TempOutputFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    TempOutputFile& operator=(TempOutputFile&&) = delete;
    ~TempOutputFile() {
        if (path_.empty()) return;
        // The error_code form does not throw, which matters in a destructor, and a file already
        // gone is no problem.
        std::error_code ec;
        fs::remove(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The file's first kMaxRunOutput bytes, cut like the tool's printed output.
std::optional<std::string> ReadOutputFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    BoundedText text(kMaxRunOutput);
    char buf[65536];
    // The last, short read sets the fail state yet still delivers bytes, hence the gcount test. A
    // file of 70000 bytes gives 65536, then 4464, then 0, which ends the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        if (!text.Append(std::string_view(buf, static_cast<std::size_t>(in.gcount())))) break;
    }
    // Reaching the end is normal and sets other flags; bad means a real read error, and then the
    // partial text is not used.
    if (in.bad()) return std::nullopt;
    return text.Take();
}

// All or nothing: a field of the wrong type rejects the whole payload, while a missing or null
// field keeps its default. Unknown keys are ignored, so {} is a valid, empty payload.
std::optional<CliPayload> ParsePayload(std::string_view text) {
    // With exceptions off, broken JSON gives a discarded value, which is not an object and so ends
    // as nullopt on the next line.
    JsonMap v = JsonMap::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!v.is_object()) return std::nullopt;
    CliPayload p;
    if (auto it = v.find("text"); it != v.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        p.text = it->get<std::string>();
    }
    if (auto it = v.find("tool_calls"); it != v.end() && !it->is_null()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& entry : *it) {
            if (!entry.is_object()) return std::nullopt;
            CliPayload::Call call;
            if (auto n = entry.find("name"); n != entry.end() && !n->is_null()) {
                if (!n->is_string()) return std::nullopt;
                call.name = n->get<std::string>();
            }
            // Absent or null arguments stay nullopt, which later code can tell from an explicit
            // {}.
            if (auto a = entry.find("arguments"); a != entry.end() && !a->is_null()) {
                if (!a->is_object()) return std::nullopt;
                call.arguments = *a;
            }
            p.tool_calls.push_back(std::move(call));
        }
    }
    return p;
}

// Keeps no conversation between turns: each Chat sends the full history again. The request's
// on_delta is not called, since the answer is read after the tool has ended.
class CliEngine final : public Engine {
public:
    CliEngine(Config cfg, std::shared_ptr<Runner> runner) : cfg_(std::move(cfg)), runner_(std::move(runner)) {}

    Result<ChatResponse> Chat(const Context& ctx, const ChatRequest& req) override {
        const std::string prompt = BuildCLIPrompt(req.system, req.messages, req.tools);
        if (cfg_.cli_path.empty()) return Fail("cli engine: empty CLIPath");
        // The tools hand over their answer differently: Codex writes it to a file, the other kind
        // prints it on standard output.
        if (CliKind(cfg_.cli_path) == "codex") return ChatCodex(ctx, prompt);
        auto [out, err] = runner_->Run(ctx, cfg_.cli_path, {"-p"}, prompt);
        if (!err) return Fail(RunError(err.error(), out.stderr_text));
        return ParseCLIOutput(out.stdout_text);
    }

    std::string Name() const override { return cfg_.label; }

    // Returns the status of a "--version" run as it is, without the "cli run" prefix or the
    // standard error text that Chat adds.
    Status Probe(const Context& ctx) override {
        if (cfg_.cli_path.empty()) return Fail("cli engine: empty CLIPath");
        auto [out, err] = runner_->Run(ctx, cfg_.cli_path, {"--version"}, "");
        return err;
    }

private:
    Result<ChatResponse> ChatCodex(const Context& ctx, const std::string& prompt) {
        // This object must live until the file has been read; its destructor then removes the file
        // on every way out, failed runs included.
        auto file = TempOutputFile::Create();
        if (!file) return FailWrap("codex output file", file.error());
        const std::string outPath = file->path().string();
        // The closing "-" makes Codex read the prompt from standard input, and "-o" names the file
        // for its final message. Its standard output is not used for the answer.
        auto [out, err] = runner_->Run(
            ctx, cfg_.cli_path,
            {"exec", "--skip-git-repo-check", "--color", "never", "-s", "read-only", "-o", outPath, "-"}, prompt);
        if (!err) return Fail(RunError(err.error(), out.stderr_text));
        auto content = ReadOutputFile(file->path());
        // A run can succeed and still leave the file empty, so this is an error of its own and not
        // an empty answer.
        if (!content || TrimSpace(*content).empty()) return Fail("codex produced no final message");
        return ParseCLIOutput(*content);
    }

    Config cfg_;
    std::shared_ptr<Runner> runner_;
};

}  // namespace

std::string CliKind(const std::string& cliPath) {
    return ToLowerAscii(FileName(cliPath)).find("codex") != std::string::npos ? "codex" : "claude";
}

std::string BuildCLIPrompt(const std::string& system, const std::vector<Message>& messages,
                           const std::vector<ToolSpec>& tools) {
    std::string b(kInstruction);
    b += "\n\n# 系统说明\n";
    b += system;
    if (!tools.empty()) {
        b += "\n\n# 可用工具\n";
        for (const auto& t : tools) b += fmt::format("- {}: {} 参数schema={}\n", t.name, t.description, Compact(t.schema));
    }
    b += "\n\n# 对话历史\n";
    // Roles other than these three are skipped, and tool results are written for "tool" messages
    // alone; those attached to a user message do not appear.
    for (const auto& m : messages) {
        if (m.role == "user") {
            b += "用户: " + m.text + "\n";
        } else if (m.role == "assistant") {
            b += "助手: " + m.text + "\n";
            for (const auto& c : m.tool_calls) {
                b += fmt::format("  [调用 {} {}]\n", c.name, c.arguments ? Compact(*c.arguments) : "null");
            }
        } else if (m.role == "tool") {
            for (const auto& r : m.tool_results) b += "工具结果: " + r.content + "\n";
        }
    }
    b += "\n请输出下一步的 JSON。";
    return b;
}

std::optional<CliPayload> DecodeCLIPayload(const std::string& output) {
    // The trimmed whole is tried first, so clean output does not depend on the search for braces
    // below.
    if (auto p = ParsePayload(TrimSpace(output))) return p;
    const auto open = output.find('{');
    const auto close = output.rfind('}');
    // In "} then {" the first "{" is at 7 and the last "}" at 0; without the order test the length
    // below would wrap around to a huge number.
    if (open == std::string::npos || close == std::string::npos || open >= close) return std::nullopt;
    return ParsePayload(std::string_view(output).substr(open, close - open + 1));
}

ChatResponse ParseCLIOutput(const std::string& output) {
    ChatResponse resp;
    auto payload = DecodeCLIPayload(output);
    if (!payload) {
        // Not a failure: a tool that answers in prose still gives the user a reply, and the turn
        // ends.
        resp.text = TrimSpaceCopy(output);
        resp.stop = "end_turn";
        return resp;
    }
    resp.text = std::move(payload->text);
    for (std::size_t i = 0; i < payload->tool_calls.size(); ++i) {
        auto& c = payload->tool_calls[i];
        // The tool supplies no ids, so the position serves as one. Numbering restarts at cli_0
        // with each answer, so an id is unique within its answer, not across turns.
        resp.tool_calls.push_back(ToolCall{fmt::format("cli_{}", i), std::move(c.name), std::move(c.arguments)});
    }
    resp.stop = resp.tool_calls.empty() ? "end_turn" : "tool_use";
    return resp;
}

std::unique_ptr<Engine> NewCliEngine(const Config& cfg, std::shared_ptr<Runner> runner) {
    return std::make_unique<CliEngine>(cfg, runner ? std::move(runner) : DefaultRunner());
}

}  // namespace halvo::agent
