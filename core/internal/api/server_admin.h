// Server records together with their SSH secrets, and the SSH target of a
// server: the one record through which remote operations reach a server.
#pragma once

#include <string>
#include <string_view>

#include "api/dispatcher.h"
#include "api/service.h"
#include "model/inventory.h"
#include "model/model.h"
#include "sshx/sshx.h"

namespace halvo::api {

// "none" -> "", "private_key" -> "ssh_key"; anything else trimmed.
std::string NormalizeServerAuthType(std::string_view type);
Status ValidateServerSecret(std::string_view type, std::string_view secret);

// "server://halvo/<id>/ssh", or with "/<uuid>" appended after a change.
std::string ServerSecretRef(std::string_view serverId, std::string_view version = {});

Result<model::Server> CreateServerWithSecret(Service& svc, const Context& ctx, const model::CreateServerInput& in);
Result<model::Server> UpdateServerWithSecret(Service& svc, const Context& ctx, const model::UpdateServerInput& in);
Result<model::OperationResult> DeleteServerWithSecret(Service& svc, const Context& ctx, std::string_view id);

// The target of a server record (host, port and user as passed in); moves a
// secret of the older credential scheme into the secret store on first use.
Result<sshx::Target> SshTargetForServer(Service& svc, const Context& ctx, const model::Server& server);

void RegisterServerAdminMethods(MethodTable& t);

}  // namespace halvo::api
