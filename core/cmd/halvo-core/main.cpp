// halvo-core: serves the JSON-lines protocol on stdin/stdout.
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "api/serve.h"
#include "api/service.h"
#include "base/json.h"
#include "store/db.h"

namespace {

using halvo::Json;

[[noreturn]] void Fatal(const std::string& message) {
    std::string line = message + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(1);
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
#ifdef F_SETPIPE_SZ
    // A long list goes to the reader in one piece instead of 64 KiB turns
    // of writer and reader; refused or not a pipe: the default stays.
    (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif

    const char* dbEnv = std::getenv("HALVO_DB");
    auto opened = halvo::store::Store::Open(halvo::Context::Background(), dbEnv ? dbEnv : "");
    if (!opened) Fatal(opened.error().message());
    std::shared_ptr<halvo::store::Store> store = *opened;
    if (auto m = store->Migrate(halvo::Context::Background()); !m) {
        (void)store->Close();
        Fatal(m.error().message());
    }

    // Leaked on purpose: request tasks and long-lived tasks may still use
    // them while the process exits.
    auto* writer = new halvo::api::LineWriter(STDOUT_FILENO);
    auto service = halvo::api::Service::NewServiceWithEventSink(
        store, [writer](const std::string& method, const Json& params) {
            writer->Encode(Json{{"method", method}, {"params", params}});
        });
    new std::shared_ptr<halvo::api::Service>(service);

    auto served = halvo::api::ServeLines(STDIN_FILENO, *writer, service);
    (void)store->Close();
    if (!served) Fatal(served.error().message());
    ::_exit(0);
}
