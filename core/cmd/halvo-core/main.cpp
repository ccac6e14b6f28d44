// halvo-core: serves the JSON-lines protocol on stdin/stdout.
#include <cstdlib>
#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "api/serve.h"
#include "api/service.h"
#include "base/json.h"
#include "platform/env.h"
#include "platform/streams.h"
#include "store/db.h"

namespace {

using halvo::Json;

[[noreturn]] void Fatal(const std::string& message) {
    std::string line = message + "\n";
    halvo::platform::IoSlice slice{line.data(), line.size()};
    (void)halvo::platform::WriteAll(halvo::platform::kStderr, &slice, 1);
    std::_Exit(1);
}

}  // namespace

int main() {
#ifdef __GLIBC__
    // glibc raises its mmap threshold to the size of each large block freed,
    // up to 32 MiB. After one SFTP download (an 8 MiB receive buffer) or a
    // long command output, such blocks come from the thread arenas, which
    // keep them, and their room fills with small objects: a core kept open
    // holds several MiB more per arena and keeps growing. A fixed threshold
    // (glibc's starting one) maps large blocks and unmaps them when freed.
    (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    // Bytes in and out, LF-terminated lines on every platform.
    halvo::platform::PrepareStandardStreams();

    auto opened = halvo::store::Store::Open(halvo::Context::Background(), halvo::platform::GetEnv("HALVO_DB"));
    if (!opened) Fatal(opened.error().message());
    std::shared_ptr<halvo::store::Store> store = *opened;
    if (auto m = store->Migrate(halvo::Context::Background()); !m) {
        (void)store->Close();
        Fatal(m.error().message());
    }

    // Leaked on purpose: request tasks and long-lived tasks may still use
    // them while the process exits.
    auto* writer = new halvo::api::LineWriter(halvo::platform::kStdout);
    auto service = halvo::api::Service::NewServiceWithEventSink(
        store, [writer](const std::string& method, const Json& params) {
            writer->Encode(Json{{"method", method}, {"params", params}});
        });
    new std::shared_ptr<halvo::api::Service>(service);

    auto served = halvo::api::ServeLines(halvo::platform::kStdin, *writer, service);
    (void)store->Close();
    if (!served) Fatal(served.error().message());
    std::_Exit(0);
}
