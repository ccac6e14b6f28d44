// Errors with a cause chain, in the style "step: cause".
//
// An Error is a cheap shared handle. Sentinels (the store's no-rows error,
// ErrSecretNotFound, ...) are recognised by identity through any wrapping,
// never by text: use Is(err, sentinel).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace halvo {

class Error {
public:
    Error() = default;  // an empty error; only meaningful as "no error" in optionals

    // A new error with this text and no cause.
    static Error New(std::string message);
    // A sentinel: an error whose identity is what callers compare against.
    static Error Sentinel(std::string message) { return New(std::move(message)); }
    // An error that names its own RPC code ("bad_request", "not_found", ...).
    static Error Coded(std::string code, std::string message);
    // "prefix: cause" keeping the cause for inspection (Go's %w).
    static Error Wrap(std::string_view prefix, const Error& cause);
    // Any text, keeping the cause for inspection (for formats where the
    // cause does not stand last).
    static Error WithCause(std::string message, const Error& cause);

    const std::string& message() const;
    std::string_view code() const;  // the code of this link only ("" if none)
    const Error* cause() const;
    bool empty() const { return node_ == nullptr; }

    // Identity: true when this error or any error it wraps is `target`.
    bool is(const Error& target) const;
    // The first non-blank code in the chain, or "".
    std::string findCode() const;

    friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

private:
    struct Node;
    explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
    std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
    return std::unexpected<Error>(Error::New(std::move(message)));
}
template <class... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
    return Fail(Error::New(fmt::format(f, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> FailWrap(std::string_view prefix, const Error& cause) {
    return Fail(Error::Wrap(prefix, cause));
}
inline Status Ok() { return {}; }

inline bool Is(const Error& err, const Error& target) { return err.is(target); }

// Propagate the error of an expected unchanged.
#define HALVO_TRY(expr)                                          \
    do {                                                         \
        auto&& halvo_try_r_ = (expr);                            \
        if (!halvo_try_r_) return ::halvo::Fail(halvo_try_r_.error()); \
    } while (0)

}  // namespace halvo
