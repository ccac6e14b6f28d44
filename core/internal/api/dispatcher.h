// The method table: each method name with its params decoding and handler.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "api/service.h"
#include "base/json.h"
#include "model/model.h"

namespace halvo::api {

enum class Decoding { Always, WhenPresent, None };

class MethodTable {
public:
    using Handler = std::function<Result<Json>(Service&, const Context&, const RawParams&)>;

    // A method whose params decode into P (P::Read); fn(svc, ctx, params).
    template <class P, class F>
    void Add(const std::string& name, Decoding mode, F fn) {
        methods_[name] = [mode, fn](Service& svc, const Context& ctx, const RawParams& raw) -> Result<Json> {
            P params{};
            const bool decode = mode == Decoding::Always || (mode == Decoding::WhenPresent && raw.has_value());
            if (decode) {
                auto p = DecodeParams<P>(raw);
                if (!p) return Fail(p.error());
                params = std::move(*p);
            }
            return fn(svc, ctx, params);
        };
    }
    // A method that reads no params; fn(svc, ctx).
    template <class F>
    void AddNoParams(const std::string& name, F fn) {
        methods_[name] = [fn](Service& svc, const Context& ctx, const RawParams&) -> Result<Json> {
            return fn(svc, ctx);
        };
    }

    const Handler* Find(const std::string& name) const {
        auto it = methods_.find(name);
        return it == methods_.end() ? nullptr : &it->second;
    }

private:
    std::unordered_map<std::string, Handler> methods_;
};

// Converts a handler's value to its wire form: records through ToJson,
// lists as arrays (never null).
template <class T>
Json ToWire(const T& v) {
    using halvo::model::ToJson;
    return ToJson(v);
}
template <class T>
Json ToWire(const std::vector<T>& list) {
    Json arr = Json::array();
    for (const auto& v : list) arr.push_back(ToWire(v));
    return arr;
}
template <class T>
Result<Json> Wire(const Result<T>& r) {
    if (!r) return Fail(r.error());
    return ToWire(*r);
}

// Each area of the protocol registers its methods here.
void RegisterCoreMethods(MethodTable& t);

}  // namespace halvo::api
