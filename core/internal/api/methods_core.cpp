// health.check and the registry of every area's methods.
#include "api/dispatcher.h"

namespace halvo::api {

// Areas of the protocol; each lives in its own file.
void RegisterHealthMethods(MethodTable& t) {
    t.AddNoParams("health.check", [](Service& svc, const Context&) -> Result<Json> {
        return Json{{"name", "halvo-core"}, {"version", "0.1.0-dev"}, {"db_path", svc.Store().Path()}};
    });
}

void RegisterCoreMethods(MethodTable& t) {
    RegisterHealthMethods(t);
}

}  // namespace halvo::api
