// The default HTTP doer: libcurl, loaded on first use. Linking it would map
// about twenty more shared libraries into every start of the core, which
// mostly never talks to a model.
#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "agent/http.h"
#include "base/text.h"

namespace halvo::agent {

namespace {

// How long the transfer loop waits for the socket before it looks at the
// context again: a cancel ends a silent stream within this.
constexpr int kPollSliceMs = 100;

// LoadCurl fills this table by symbol name and casts each address, so nothing checks these
// signatures against the library; a new entry also needs its bind line there. Through the variadic
// easy_setopt an argument must already have the exact type libcurl reads, hence 1L and curl_off_t
// in Do.
struct CurlApi {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    const char* (*multi_strerror)(CURLMcode);
};

#ifdef _WIN32
using LibHandle = HMODULE;
LibHandle OpenLib(const char* name) { return LoadLibraryA(name); }
void* Sym(LibHandle h, const char* name) { return reinterpret_cast<void*>(GetProcAddress(h, name)); }
std::string LoadError() { return fmt::format("error {}", GetLastError()); }
constexpr const char* kLibNames[] = {"libcurl-x64.dll", "libcurl.dll"};
#else
using LibHandle = void*;
// RTLD_NOW makes an unresolvable symbol fail here rather than at some later call, and RTLD_LOCAL
// keeps libcurl's symbols from being used to resolve those of libraries loaded later.
LibHandle OpenLib(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
void* Sym(LibHandle h, const char* name) { return dlsym(h, name); }
std::string LoadError() {
    // dlerror returns null when no error is pending, and a std::string must not be built from
    // null.
    const char* e = dlerror();
    return e ? e : "unknown error";
}
constexpr const char* kLibNames[] = {"libcurl.so.4", "libcurl.so"};
#endif

// Loads libcurl and runs curl_global_init once per process; the library
// stays loaded for the life of the process.
Result<const CurlApi*> LoadCurl() {
    static CurlApi api;
    static Error failure;
    static std::once_flag once;
    // Callers that arrive during the first load wait here for it to end. A failure is kept as
    // well: later calls return the same error without trying to load again.
    std::call_once(once, [] {
        LibHandle lib = nullptr;
        std::string why;
        for (const char* name : kLibNames) {
            if ((lib = OpenLib(name))) break;
            // Overwritten on each miss, so the message reports the last name tried.
            why = LoadError();
        }
        if (!lib) {
            failure = Error::New("libcurl not available: " + why);
            return;
        }
        bool ok = true;
        // A missing symbol only clears ok, and binding goes on. The half-filled table is not
        // handed out, because failure is then set.
        auto bind = [&](auto& fn, const char* name) {
            void* p = Sym(lib, name);
            if (!p) ok = false;
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
        };
        bind(api.global_init, "curl_global_init");
        bind(api.easy_init, "curl_easy_init");
        bind(api.easy_cleanup, "curl_easy_cleanup");
        bind(api.easy_setopt, "curl_easy_setopt");
        bind(api.easy_getinfo, "curl_easy_getinfo");
        bind(api.easy_strerror, "curl_easy_strerror");
        bind(api.slist_append, "curl_slist_append");
        bind(api.slist_free_all, "curl_slist_free_all");
        bind(api.multi_init, "curl_multi_init");
        bind(api.multi_cleanup, "curl_multi_cleanup");
        bind(api.multi_add_handle, "curl_multi_add_handle");
        bind(api.multi_remove_handle, "curl_multi_remove_handle");
        bind(api.multi_perform, "curl_multi_perform");
        bind(api.multi_poll, "curl_multi_poll");
        bind(api.multi_info_read, "curl_multi_info_read");
        bind(api.multi_strerror, "curl_multi_strerror");
        if (!ok) {
            failure = Error::New("libcurl not available: missing functions (7.66 or later needed)");
            return;
        }
        if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
            failure = Error::New(std::string("libcurl not available: ") + api.easy_strerror(rc));
        }
    });
    // call_once makes the finished writes to api and failure visible to each caller, so both can
    // be read here without a lock.
    if (!failure.empty()) return Fail(failure);
    return &api;
}

// Go's method spelling in transport errors: "Post", "Get".
std::string MethodWord(const std::string& method) {
    // "POST" becomes "post", then "Post"; an empty method stays empty.
    std::string w = ToLowerAscii(method);
    if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
}

// One transfer: its handles and what the callbacks learned.
struct Transfer {
    const CurlApi* api = nullptr;
    // Borrowed from the caller of Do, which blocks until the transfer is over.
    const HttpReceiver* rx = nullptr;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    // Goes true just before the receiver is told the status. Do also reads it to decide whether an
    // error gets the method and URL in front.
    bool status_sent = false;
    bool stopped = false;  // the receiver asked to stop: a normal end
    // An exception must not unwind through libcurl's C frames, so the callbacks park it here and
    // Do rethrows it once multi_perform has returned.
    std::exception_ptr thrown;
    char errbuf[CURL_ERROR_SIZE] = {};

    // The order matters: the easy handle leaves the multi handle before either is cleaned up, and
    // the header list goes last because the easy handle points into it. Early returns in Do can
    // leave members null, hence the tests.
    ~Transfer() {
        if (multi && easy) api->multi_remove_handle(multi, easy);
        if (easy) api->easy_cleanup(easy);
        if (multi) api->multi_cleanup(multi);
        if (headers) api->slist_free_all(headers);
    }

    // Reached from the end of the head, from each piece of body and from the end of Do; the first
    // to arrive reports. The flag is set before the call, so a receiver that throws is not told
    // twice.
    void SendStatus() {
        if (status_sent) return;
        long code = 0;
        api->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        status_sent = true;
        if (rx->on_status) rx->on_status(static_cast<int>(code));
    }

    // The blank line after a final (not 1xx) status line ends the head.
    static size_t OnHeader(char* data, size_t size, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const std::string_view line(data, size * n);
        // libcurl hands over one header line per call. Any return value other than the size given
        // aborts the transfer, so ignored lines still return the full size.
        if (line != "\r\n" && line != "\n") return size * n;
        try {
            long code = 0;
            t->api->easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
            // A "100 Continue" head ends in a blank line too; its code 100 is skipped, and the 200
            // that follows is reported.
            if (code >= 200) t->SendStatus();
        } catch (...) {
            t->thrown = std::current_exception();
            return 0;
        }
        return size * n;
    }

    static size_t OnWrite(char* data, size_t size, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        try {
            // The receiver gets the status before the first body bytes, even if OnHeader has not
            // reported it.
            t->SendStatus();
            if (t->rx->on_body && !t->rx->on_body(std::string_view(data, size * n))) {
                t->stopped = true;
                return 0;  // aborts the transfer; Do treats it as the end
            }
        } catch (...) {
            t->thrown = std::current_exception();
            return 0;
        }
        return size * n;
    }
};

// Holds no state: each Do builds and frees its own handles, so calls share only the loaded
// function table and no connection is kept from one call to the next.
class CurlDoer final : public HTTPDoer {
public:
    Status Do(const Context& ctx, const HttpRequest& req, const HttpReceiver& rx) override {
        const std::string step = MethodWord(req.method) + " " + Quote(req.url);
        // Tested before LoadCurl, so a request that is already cancelled does not load the
        // library.
        if (ctx.Done()) return FailWrap(step, ctx.Err());
        // libcurl sends header lines as given: a CR or LF would add a header
        // of the value's choosing, a NUL would cut it short.
        if (HasControlChar(req.url)) return FailWrap(step, Error::New("invalid control character in URL"));
        for (const auto& [name, value] : req.headers) {
            if (HasControlChar(name) || HasControlChar(value)) {
                return FailWrap(step, Error::New("invalid header field value for " + Quote(name)));
            }
        }
        auto loaded = LoadCurl();
        if (!loaded) return FailWrap(step, loaded.error());

        Transfer t;
        t.api = *loaded;
        t.rx = &rx;
        t.easy = t.api->easy_init();
        t.multi = t.api->multi_init();
        if (!t.easy || !t.multi) return FailWrap(step, Error::New("libcurl: out of memory"));

        const CurlApi& c = *t.api;
        CURL* e = t.easy;
        c.easy_setopt(e, CURLOPT_URL, req.url.c_str());
        c.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Without this libcurl may use signals for timeouts during name lookup, which does not
        // work in a program with several threads.
        c.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        c.easy_setopt(e, CURLOPT_VERBOSE, 0L);
        // Through a proxy tunnel OnHeader would otherwise also see the proxy's reply to CONNECT
        // and could take its blank line for the end of the real head.
        c.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        c.easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
        if (req.method == "POST") {
            c.easy_setopt(e, CURLOPT_POST, 1L);
        } else if (req.method != "GET") {
            c.easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        }
        if (req.method != "GET" || !req.body.empty()) {
            // libcurl keeps this pointer and does not copy the body, so req must stay unchanged
            // until the transfer ends. The explicit size lets a body contain NUL bytes, and a POST
            // without a body sends length 0 instead of asking a read callback for data.
            c.easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
            c.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        }
        for (const auto& [name, value] : req.headers) {
            // "Name:" would make libcurl drop the header; "Name;" sends it empty.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            t.headers = c.slist_append(t.headers, line.c_str());
        }
        // Removes the "Expect: 100-continue" that libcurl may add to larger bodies, which would
        // hold the body back until the server answers or a wait runs out.
        t.headers = c.slist_append(t.headers, "Expect:");
        c.easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
        c.easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
        // The callbacks are plain C function pointers and find their Transfer through this
        // address, so t must not be moved or copied from here on.
        c.easy_setopt(e, CURLOPT_HEADERDATA, &t);
        c.easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
        c.easy_setopt(e, CURLOPT_WRITEDATA, &t);

        if (CURLMcode mc = c.multi_add_handle(t.multi, e); mc != CURLM_OK) {
            return FailWrap(step, Error::New(c.multi_strerror(mc)));
        }
        // Once the status is out, failures belong to reading the body and
        // go back bare, for the engine to name.
        auto failure = [&](const Error& cause) { return t.status_sent ? Fail(cause) : FailWrap(step, cause); };
        // The multi interface is used for a single transfer so that the context can be tested
        // between waits. The callbacks run inside multi_perform, on this thread.
        for (;;) {
            if (ctx.Done()) return failure(ctx.Err());
            int running = 0;
            if (CURLMcode mc = c.multi_perform(t.multi, &running); mc != CURLM_OK) {
                return failure(Error::New(c.multi_strerror(mc)));
            }
            // Must come before the running test: a callback that threw has also aborted the
            // transfer, and leaving the loop first would lose the exception.
            if (t.thrown) std::rethrow_exception(t.thrown);
            if (running == 0) break;
            int slice = kPollSliceMs;
            // Shortens the wait near the deadline: 5000 left gives 100, 30 gives 30, and 0 or less
            // gives 1, so the wait is never zero or negative.
            if (auto left = ctx.Remaining()) slice = static_cast<int>(std::clamp<long long>(left->count(), 1, slice));
            // Returns early on socket activity. With no socket to watch yet, as during name
            // lookup, it still waits out the slice, so the loop does not spin.
            c.multi_poll(t.multi, nullptr, 0, slice, nullptr);
        }
        CURLcode result = CURLE_OK;
        int queued = 0;
        // multi_perform's own code covers only the multi handle; how the transfer itself ended
        // arrives as a message.
        while (CURLMsg* m = c.multi_info_read(t.multi, &queued)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == e) result = m->data.result;
        }
        // Must precede the result test: the 0 returned by OnWrite makes libcurl report a write
        // error, though the receiver merely had enough.
        if (t.stopped) return Ok();
        if (result != CURLE_OK) {
            return failure(Error::New(t.errbuf[0] ? std::string(t.errbuf) : c.easy_strerror(result)));
        }
        // Does nothing if the status is already out; otherwise it ensures that a successful Do has
        // reported one, even for a reply without a body.
        t.SendStatus();
        return Ok();
    }
};

}  // namespace

std::shared_ptr<HTTPDoer> DefaultHTTPDoer() { return std::make_shared<CurlDoer>(); }

}  // namespace halvo::agent
