// health.check and the registry of every area's methods.
#include "api/audited_ops.h"
#include "api/auth_tokens.h"
#include "api/dispatcher.h"
#include "api/server_admin.h"

namespace halvo::api {

// Areas of the protocol; each lives in its own file.
void RegisterInventoryMethods(MethodTable& t);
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
