// Requests and results of the audited remote operations: ssh.exec,
// services.operation and sftp.operation, and the sftp.progress event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "model/operations.h"
#include "model/command_risk.h"

namespace halvo::model {

// ---- ssh.exec ----

struct SSHExecInput {
    std::string server_id{};
    std::string command{};
    std::string actor_type{};
    std::string actor_id{};
    std::string agent_name{};
    std::string task_id{};
    std::string reason{};
    std::int64_t timeout_seconds = 0;  // 0 or less: the runner's default
    bool confirm_risk = false;

    static void Read(FieldReader& r, SSHExecInput& in);
};

struct SSHExecResult {
    std::string operation_id{};  // empty when no audit record was written
    std::string server_id{};
    std::string server_name{};
    std::string command{};
    std::string status{};
    CommandRisk risk{};
    std::optional<std::int64_t> exit_code{};  // absent unless the command reached the runner
    std::string stdout_text{};
    std::string stderr_text{};
    std::string message{};
    OperationLog audit_log{};  // all texts empty when none was written
};
Json ToJson(const SSHExecResult& r);

// ---- services.operation ----

struct ServiceOperationInput {
    std::string server_id{};
    std::string service_id{};
    std::string service_name{};
    std::string action{};
    std::int64_t lines = 0;
    std::string actor_type{};
    std::string actor_id{};
    std::string agent_name{};
    std::string task_id{};
    std::string reason{};
    std::int64_t timeout_seconds = 0;
    bool confirm_risk = false;

    static void Read(FieldReader& r, ServiceOperationInput& in);
};

struct ServiceOperationResult {
    std::string operation_id{};
    std::string server_id{};
    std::string server_name{};
    std::string service_id{};
    std::string service_name{};
    std::string action{};
    std::string command{};
    std::string status{};
    CommandRisk risk{};
    std::optional<std::int64_t> exit_code{};
    std::string stdout_text{};
    std::string stderr_text{};
    std::string message{};
    OperationLog audit_log{};
};
Json ToJson(const ServiceOperationResult& r);

// ---- sftp.operation ----

// One remote folder entry, wire keys in this order.
struct SFTPFileEntry {
    std::string name;         // within its folder
    std::string path;         // folder joined with the name, cleaned (JoinRemotePath)
    bool is_dir = false;
    std::int64_t size = 0;    // as the server reports it
    std::string mode;         // ModeText form: "drwxr-xr-x", "-rw-r--r--", "Lrwxrwxrwx"
    std::string modified_at;  // UTC, RFC 3339, whole seconds, "Z"
};
Json ToJson(const SFTPFileEntry& e);

struct SFTPOperationInput {
    std::string server_id{};
    std::string operation{};
    std::string remote_path{};
    std::string local_path{};  // on the machine of the core
    std::string target_path{};
    std::string actor_type{};
    std::string actor_id{};
    std::string agent_name{};
    std::string task_id{};  // also the transfer id of the progress events
    std::string reason{};
    std::int64_t timeout_seconds = 0;
    bool confirm_risk = false;

    static void Read(FieldReader& r, SFTPOperationInput& in);
};

// The error of a failed operation is in audit_log.stderr_summary only.
struct SFTPOperationResult {
    std::string operation_id{};
    std::string server_id{};
    std::string server_name{};
    std::string operation{};
    std::string status{};
    CommandRisk risk{};
    std::string source_path{};
    std::string target_path{};
    std::string message{};
    std::vector<SFTPFileEntry> entries{};  // written as [] when empty
    OperationLog audit_log{};
};
Json ToJson(const SFTPOperationResult& r);

// The params of the sftp.progress event.
struct SFTPProgress {
    std::string task_id{};
    std::string server_id{};
    std::string server_name{};
    std::string operation{};
    std::string remote_path{};
    std::string local_path{};
    std::int64_t bytes_transferred = 0;
    std::int64_t total_bytes = 0;
    double percent = 0;
    bool done = false;
};
Json ToJson(const SFTPProgress& p);

}  // namespace halvo::model
