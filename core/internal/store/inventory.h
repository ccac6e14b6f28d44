// Store operations on the inventory: customers, projects, servers (with
// their authentication columns) and services.
//
// Text inputs are trimmed and validated before the database is touched;
// unknown ids end in ErrNoRows(); database errors come back as SQLite gives
// them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/inventory.h"
#include "model/model.h"
#include "store/db.h"

namespace halvo::store {

// Customers.
Result<model::Customer> CreateCustomer(const Context& ctx, Store& st, std::string_view name,
                                       std::string_view contact, std::string_view note);
Result<std::vector<model::Customer>> ListCustomers(const Context& ctx, Store& st);
Result<model::Customer> GetCustomer(const Context& ctx, Store& st, std::string_view id);
Result<model::Customer> UpdateCustomer(const Context& ctx, Store& st, std::string_view id, std::string_view name,
                                       std::string_view contact, std::string_view note);
Result<model::OperationResult> DeleteCustomer(const Context& ctx, Store& st, std::string_view id);

// Projects.
Result<model::Project> CreateProject(const Context& ctx, Store& st, std::string_view customerId,
                                     std::string_view name, std::string_view description);
// A blank customer id lists every project.
Result<std::vector<model::Project>> ListProjects(const Context& ctx, Store& st, std::string_view customerId);
Result<model::Project> GetProject(const Context& ctx, Store& st, std::string_view id);
Result<model::Project> UpdateProject(const Context& ctx, Store& st, std::string_view id, std::string_view customerId,
                                     std::string_view name, std::string_view description);
Result<model::OperationResult> DeleteProject(const Context& ctx, Store& st, std::string_view id);

// Servers. Create and update never touch the authentication columns.
Result<model::Server> CreateServer(const Context& ctx, Store& st, const model::CreateServerInput& in);
Result<model::Server> UpdateServer(const Context& ctx, Store& st, const model::UpdateServerInput& in);
Result<model::OperationResult> DeleteServer(const Context& ctx, Store& st, std::string_view id);
Result<std::vector<model::Server>> ListServers(const Context& ctx, Store& st);
// The rows of ListServers one at a time, without holding the whole list;
// an error from fn stops the walk and is returned. fn runs while the
// connection is held, so it must not call the store. The record passed is
// reused for the next row: copy what must outlive the call.
Status ForEachServer(const Context& ctx, Store& st, const std::function<Status(const model::Server&)>& fn);
// The id is matched exactly as given (not trimmed).
Result<model::Server> GetServer(const Context& ctx, Store& st, std::string_view id);
Result<model::ServerAuth> GetServerAuth(const Context& ctx, Store& st, std::string_view id);
// Type and secret reference of the credentials row the server links to.
Result<model::LegacyServerCredential> LegacyServerSecret(const Context& ctx, Store& st, std::string_view serverId);
// Sets type and reference (empty values clear them) and drops the old link.
Status SetServerAuth(const Context& ctx, Store& st, std::string_view id, std::string_view authType,
                     std::string_view secretRef);
// SetServerAuth that returns the secret reference it replaced, read and
// written in one write transaction: of two concurrent swaps, each learns
// exactly the reference it took out of the record.
Result<std::string> SwapServerAuth(const Context& ctx, Store& st, std::string_view id, std::string_view authType,
                                   std::string_view secretRef);

// Services.
Result<model::ServiceAsset> CreateService(const Context& ctx, Store& st, const model::CreateServiceInput& in);
// A blank server id lists every service.
Result<std::vector<model::ServiceAsset>> ListServices(const Context& ctx, Store& st, std::string_view serverId);
Result<model::ServiceAsset> GetService(const Context& ctx, Store& st, std::string_view id);
Result<model::ServiceAsset> UpdateService(const Context& ctx, Store& st, const model::UpdateServiceInput& in);
Result<model::OperationResult> DeleteService(const Context& ctx, Store& st, std::string_view id);

// Server fields as stored: trimmed, defaulted and checked.
struct ServerFields {
    std::string name;
    std::string host;
    std::int64_t port = 0;
    std::string username;
    std::string customer_id;
    std::string project_id;
    std::string environment;
    std::vector<std::string> tags;
    std::string note;
    bool monitor_enabled = false;
};
Result<ServerFields> NormalizeServerFields(std::string_view name, std::string_view host, std::int64_t port,
                                           std::string_view username, std::string_view customerId,
                                           std::string_view projectId, std::string_view environment,
                                           const std::vector<std::string>& tags, std::string_view note,
                                           bool monitorEnabled);

// Trimmed, blanks dropped, exact duplicates dropped, first-seen order.
std::vector<std::string> NormalizeTags(const std::vector<std::string>& tags);
// The tags column: a compact JSON array of strings.
std::string MustEncodeTags(const std::vector<std::string>& tags);
// Anything but a JSON array of strings reads as no tags.
std::vector<std::string> DecodeTags(std::string_view text);
// The same into a list the caller reuses (its texts keep their buffers).
void DecodeTagsInto(std::string_view text, std::vector<std::string>& out);

}  // namespace halvo::store
