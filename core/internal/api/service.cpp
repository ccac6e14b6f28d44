#include "api/service.h"

#include "api/dispatcher.h"
#include "base/ids.h"
#include "base/text.h"

namespace halvo::api {

namespace {

const MethodTable& Table() {
    static const MethodTable table = [] {
        MethodTable t;
        RegisterCoreMethods(t);
        return t;
    }();
    return table;
}

}  // namespace

Service::Service(std::shared_ptr<store::Store> store) : store_(std::move(store)) {}
Service::~Service() = default;

std::shared_ptr<Service> Service::NewService(std::shared_ptr<store::Store> store) {
    return std::make_shared<Service>(std::move(store));
}

std::shared_ptr<Service> Service::NewServiceWithEventSink(std::shared_ptr<store::Store> store, EventSink sink) {
    auto svc = NewService(std::move(store));
    svc->SetEventSink(std::move(sink));
    return svc;
}

std::string ErrorCode(const Error& err) {
    if (auto code = err.findCode(); !code.empty()) return code;
    if (Is(err, store::ErrNoRows())) return "not_found";
    return "internal_error";
}

static Json ErrorObject(const std::string& code, const std::string& message) {
    return Json{{"code", code}, {"message", message}, {"trace_id", NewTraceID()}};
}

Json BadLineReply(const std::string& message) { return Json{{"error", ErrorObject("bad_request", message)}}; }

Json Service::Handle(const Context& ctx, const std::optional<Json>& id, const std::string& method,
                     const RawParams& params) {
    Result<Json> result = [&]() -> Result<Json> {
        const auto* handler = Table().Find(method);
        if (!handler) return Fail(Error::Coded("unknown_method", "unknown method " + Quote(method)));
        return (*handler)(*this, ctx, params);
    }();
    Json reply = Json::object();
    if (id && !id->is_null()) reply["id"] = *id;
    if (result) {
        reply["result"] = std::move(*result);
    } else {
        reply["error"] = ErrorObject(ErrorCode(result.error()), result.error().message());
    }
    return reply;
}

}  // namespace halvo::api
