// The method table: each method name with its params decoding and handler.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/service.h"
#include "base/json.h"
#include "model/model.h"

namespace halvo::api {

enum class Decoding { Always, WhenPresent, None };

// Every core builds the table before its first reply. A handler is a
// function pointer made from its captureless lambda and the table a sorted
// array of names, so building it runs little code and allocates little.
class MethodTable {
public:
    struct Handler {
        Result<Json> (*call)(Service&, const Context&, const RawParams&, Decoding, WireSink*);
        Decoding mode;
        // sink, when given, may take a long list's text while it is made.
        Result<Json> operator()(Service& svc, const Context& ctx, const RawParams& raw,
                                WireSink* sink = nullptr) const {
            return call(svc, ctx, raw, mode, sink);
        }
    };

    // A method whose params decode into P (P::Read); fn(svc, ctx, params),
    // or fn(svc, ctx, params, sink) for a list that can be streamed.
    // `name` must outlive the table (a string literal).
    template <class P, class F>
    void Add(std::string_view name, Decoding mode, F) {
        static_assert(std::is_empty_v<F> && std::is_default_constructible_v<F>, "handlers capture nothing");
        Insert(name, Handler{&CallDecoded<P, F>, mode});
    }
    // A method that reads no params; fn(svc, ctx) or fn(svc, ctx, sink).
    template <class F>
    void AddNoParams(std::string_view name, F) {
        static_assert(std::is_empty_v<F> && std::is_default_constructible_v<F>, "handlers capture nothing");
        Insert(name, Handler{&CallNoParams<F>, Decoding::None});
    }

    const Handler* Find(std::string_view name) const;

private:
    template <class P, class F>
    static Result<Json> CallDecoded(Service& svc, const Context& ctx, const RawParams& raw, Decoding mode,
                                    WireSink* sink) {
        P params{};
        const bool decode = mode == Decoding::Always || (mode == Decoding::WhenPresent && raw.has_value());
        if (decode) {
            auto p = DecodeParams<P>(raw);
            if (!p) return Fail(p.error());
            params = std::move(*p);
        }
        if constexpr (std::is_invocable_v<F, Service&, const Context&, const P&, WireSink*>) {
            return F{}(svc, ctx, params, sink);
        } else {
            return F{}(svc, ctx, params);
        }
    }
    template <class F>
    static Result<Json> CallNoParams(Service& svc, const Context& ctx, const RawParams&, Decoding,
                                     WireSink* sink) {
        if constexpr (std::is_invocable_v<F, Service&, const Context&, WireSink*>) {
            return F{}(svc, ctx, sink);
        } else {
            return F{}(svc, ctx);
        }
    }
    // A name added twice keeps its last handler.
    void Insert(std::string_view name, Handler handler);

    std::vector<std::pair<std::string_view, Handler>> methods_;  // by name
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
