/*
 * Builds errors as immutable shared nodes, each holding its full text and its cause. Copying an
 * Error shares the node, and that node's address is its identity, which the searches compare while
 * walking the causes.
 */
#include "base/error.h"

#include "base/text.h"

namespace halvo {

struct Error::Node {
    std::string message;
    std::string code;
    Error cause;
};

Error Error::New(std::string message) {
    return Error(std::make_shared<const Node>(Node{std::move(message), {}, {}}));
}

Error Error::Coded(std::string code, std::string message) {
    return Error(std::make_shared<const Node>(Node{std::move(message), std::move(code), {}}));
}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
    // The joined text is stored at once, so message() needs no walk. The new node has no code;
    // findCode reaches the cause's.
    return WithCause(std::string(prefix) + ": " + cause.message(), cause);
}

Error Error::WithCause(std::string message, const Error& cause) {
    return Error(std::make_shared<const Node>(Node{std::move(message), {}, cause}));
}

const std::string& Error::message() const {
    static const std::string empty;
    return node_ ? node_->message : empty;
}

std::string_view Error::code() const { return node_ ? std::string_view(node_->code) : std::string_view(); }

const Error* Error::cause() const {
    if (!node_ || node_->cause.empty()) return nullptr;
    return &node_->cause;
}

bool Error::is(const Error& target) const {
    // An empty target matches only an empty error.
    if (target.empty()) return empty();
    for (const Error* e = this; e && !e->empty(); e = e->cause()) {
        if (e->node_ == target.node_) return true;
    }
    return false;
}

std::string Error::findCode() const {
    for (const Error* e = this; e && !e->empty(); e = e->cause()) {
        // Trimming serves the test only; the code is returned with any blanks it has.
        if (!TrimSpace(e->code()).empty()) return std::string(e->code());
    }
    return {};
}

}  // namespace halvo
