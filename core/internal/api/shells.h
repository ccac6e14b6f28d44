// Interactive shells, the api half: the table of open shells,
// the five ssh.shell.* methods and the forwarder of ssh.shell.output.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "api/dispatcher.h"
#include "api/service.h"
#include "base/json.h"
#include "model/model.h"
#include "sshx/shell.h"

namespace halvo::api {

struct SSHShellOpenInput {
    std::string server_id{};
    std::int64_t cols = 0;
    std::int64_t rows = 0;
    std::int64_t timeout_seconds = 0;
    static void Read(FieldReader& r, SSHShellOpenInput& in);
};

struct SSHShellOpenResult {
    std::string session_id{};
    std::string server_id{};
    std::string server_name{};
    std::string host{};
    std::int64_t port = 0;
    std::string username{};
    std::string output{};
};
Json ToJson(const SSHShellOpenResult& r);

struct SSHShellWriteInput {
    std::string session_id{};
    std::string input{};
    static void Read(FieldReader& r, SSHShellWriteInput& in);
};

struct SSHShellReadInput {
    std::string session_id{};
    static void Read(FieldReader& r, SSHShellReadInput& in);
};

struct SSHShellReadResult {
    std::string output{};
    bool closed = false;
    std::string error{};
};
Json ToJson(const SSHShellReadResult& r);

struct SSHShellResizeInput {
    std::string session_id{};
    std::int64_t cols = 0;
    std::int64_t rows = 0;
    static void Read(FieldReader& r, SSHShellResizeInput& in);
};

struct SSHShellCloseInput {
    std::string session_id{};
    static void Read(FieldReader& r, SSHShellCloseInput& in);
};

// The open shells by session id, under their own lock.
// The lock guards the map only; no shell is opened, written or closed under it.
class ShellTable {
public:
    // Puts the shell in under a new session id and returns the id: a trace
    // id ("rpc-" + Unix ns in base 36), moved on by a nanosecond when the
    // clock has not moved since the last one, so that two shells opened in
    // the same tick never share an id.
    std::string Add(std::shared_ptr<sshx::Shell> shell);
    // Exact lookup; null when absent.
    std::shared_ptr<sshx::Shell> Find(const std::string& id);
    // Removes and returns the shell under the id (null when absent).
    std::shared_ptr<sshx::Shell> Remove(const std::string& id);
    // Removes the id only while it still holds this shell.
    void RemoveIf(const std::string& id, const sshx::Shell* shell);
    std::size_t Size();
    // Closes and drops every shell (service shutdown).
    void CloseAll();

private:
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<sshx::Shell>> shells_;
};

// A session id for a new shell: NewTraceID's form, strictly increasing
// within the process.
std::string NewShellID();

Result<SSHShellOpenResult> OpenSSHShell(Service& svc, const Context& ctx, const SSHShellOpenInput& in);
Result<model::OperationResult> WriteSSHShell(Service& svc, const std::string& sessionId, const std::string& input);
Result<SSHShellReadResult> ReadSSHShell(Service& svc, const std::string& sessionId);
Result<model::OperationResult> ResizeSSHShell(Service& svc, const std::string& sessionId, std::int64_t cols,
                                              std::int64_t rows);
Result<model::OperationResult> CloseSSHShell(Service& svc, const std::string& sessionId);
// Trimmed lookup: "ssh shell session id is required", "ssh shell session not found".
Result<std::shared_ptr<sshx::Shell>> ShellForID(Service& svc, const std::string& sessionId);
// Largest output of one ssh.shell.output event; longer output (merged while
// the sink was slow) is cut into several, never inside a character.
inline constexpr std::size_t kMaxShellEventBytes = 64 * 1024;
// Starts the forwarder of ssh.shell.output when the service has an event
// sink: every chunk in order, then one closing event (closed true, output
// empty, the end error or empty), always the last for the session; then
// drops the id from the table.
void ForwardShellOutput(Service& svc, const std::string& sessionId, std::shared_ptr<sshx::Shell> shell);

void RegisterShellMethods(MethodTable& t);

}  // namespace halvo::api
