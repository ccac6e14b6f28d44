// health.check and the registry of every area's methods.
#include <algorithm>

#include "api/audited_ops.h"
#include "api/auth_tokens.h"
#include "api/dispatcher.h"
#include "api/server_admin.h"

namespace halvo::api {

// Keeps methods_ sorted by name, which the binary search in Find relies on. A name already present
// gets the new handler in place, so the last registration wins and no name occurs twice.
void MethodTable::Insert(std::string_view name, Handler handler) {
    auto it = std::lower_bound(methods_.begin(), methods_.end(), name,
                               [](const auto& entry, std::string_view n) { return entry.first < n; });
    if (it != methods_.end() && it->first == name) {
        it->second = handler;
        return;
    }
    methods_.emplace(it, name, handler);
}

// lower_bound gives the first name not less than the one asked for, so the equality check is
// needed: "servers.lis" would land on "servers.list" and must yield nullptr. The pointer leads
// into methods_ and may go stale with the next Insert.
const MethodTable::Handler* MethodTable::Find(std::string_view name) const {
    auto it = std::lower_bound(methods_.begin(), methods_.end(), name,
                               [](const auto& entry, std::string_view n) { return entry.first < n; });
    return it != methods_.end() && it->first == name ? &it->second : nullptr;
}

// Areas of the protocol; each lives in its own file.
void RegisterInventoryMethods(MethodTable& t);
// Declared here and not in a header, so a definition with other parameters shows up only when
// linking.
void RegisterRecordMethods(MethodTable& t);
void RegisterShellMethods(MethodTable& t);
void RegisterScanMethods(MethodTable& t);
void RegisterHealthStatusMethods(MethodTable& t);
void RegisterAgentSessionMethods(MethodTable& t);
void RegisterAgentMemoryMethods(MethodTable& t);
void RegisterAgentEngineMethods(MethodTable& t);
void RegisterAgentLoopMethods(MethodTable& t);
void RegisterAuthTokenMethods(MethodTable& t) {
    t.AddNoParams("auth.tokens.read", [](Service& svc, const Context& ctx) { return ReadAuthTokens(svc.Secrets(), ctx); });
    // Decoding::Always makes a request without params a bad_request instead of a write with empty
    // input.
    t.Add<AuthTokensInput>("auth.tokens.write", Decoding::Always,
                           [](Service& svc, const Context& ctx, const AuthTokensInput& in) {
                               return WriteAuthTokens(svc.Secrets(), ctx, in);
                           });
    t.AddNoParams("auth.tokens.clear", [](Service& svc, const Context& ctx) { return ClearAuthTokens(svc.Secrets(), ctx); });
}

void RegisterHealthMethods(MethodTable& t) {
    t.AddNoParams("health.check", [](Service& svc, const Context&) -> Result<Json> {
        return Json{{"name", "halvo-core"}, {"version", "0.1.0-dev"}, {"db_path", svc.Store().Path()}};
    });
}

// An area not called here answers unknown_method for all its names. The order matters only if two
// areas register the same name, in which case the later one replaces the earlier.
void RegisterCoreMethods(MethodTable& t) {
    RegisterHealthMethods(t);
    RegisterAuthTokenMethods(t);
    RegisterServerAdminMethods(t);
    RegisterInventoryMethods(t);
    RegisterRecordMethods(t);
    RegisterShellMethods(t);
    RegisterScanMethods(t);
    RegisterHealthStatusMethods(t);
    RegisterRemoteOperationMethods(t);
    RegisterAgentSessionMethods(t);
    RegisterAgentMemoryMethods(t);
    RegisterAgentEngineMethods(t);
    RegisterAgentLoopMethods(t);
}

}  // namespace halvo::api
