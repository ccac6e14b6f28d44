/*
 * Downloads one file over HTTP or HTTPS on a worker thread, hashes it as it arrives and hands
 * progress and result back on the object's own thread. start loads libcurl, creates the multi
 * handle and starts the worker, where Transfer polls curl under a limit for each step; its
 * callbacks check the head, write the file and feed ParallelDigest, which hashes on another
 * thread. Worker and object share the stop flag, the byte count and the pending-report flag in
 * Shared. Results travel as queued calls, so the object's thread needs an event loop, and start is
 * for one call per object.
 */
#include "features/update/installer_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <QFile>
#include <QLibrary>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <openssl/evp.h>

namespace {

using Clock = std::chrono::steady_clock;

// At most one progress report per frame.
constexpr auto kProgressInterval = std::chrono::milliseconds(16);
// 262144 bytes. It is a long because curl_easy_setopt is variadic and reads numeric options as
// long; an int could be read wrongly.
constexpr long kReceiveBuffer = 256 << 10;

// The curl functions used here, with the signatures of curl's header, so calls are type-checked
// although nothing is linked. loadCurl fills the table by name and returns it once every entry has
// been found.
struct CurlApi {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
    CURLMcode (*multi_wakeup)(CURLM*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    const char* (*multi_strerror)(CURLMcode);
};

// libcurl is loaded on the first download and stays: linking it would map
// a score of libraries into every start of the app for a rare update.
const CurlApi* loadCurl(QString* error) {
    // One table for the process, filled under call_once: threads that arrive together wait for the
    // same attempt. A failure is kept as well, so later calls return the same text without trying
    // again.
    static CurlApi api;
    static QString failure;
    static std::once_flag once;
    std::call_once(once, [] {
        // Destroying a QLibrary does not unload the library, so the pointers taken from it stay
        // good after this local object is gone.
        QLibrary library;
#ifdef _WIN32
        for (const char* name : {"libcurl-x64", "libcurl"}) {
            library.setFileName(QString::fromLatin1(name));
            if (library.load())
                break;
        }
#else
        // 4 is the major version in the library's file name, as in libcurl.so.4. Asking for it
        // finds the run-time library where the unversioned development link is not installed.
        library.setFileNameAndVersion(QStringLiteral("curl"), 4);
        library.load();
#endif
        if (!library.isLoaded()) {
            failure = QStringLiteral("libcurl not available: ") + library.errorString();
            return;
        }
        bool complete = true;
        // The type to cast to is deduced from the field, so each name has to stand beside the
        // field with its signature. One missing function leaves complete false, whatever is found
        // after it.
        auto bind = [&](auto& function, const char* name) {
            const QFunctionPointer found = library.resolve(name);
            complete = complete && found;
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(found);
        };
        bind(api.global_init, "curl_global_init");
        bind(api.easy_init, "curl_easy_init");
        bind(api.easy_cleanup, "curl_easy_cleanup");
        bind(api.easy_setopt, "curl_easy_setopt");
        bind(api.easy_getinfo, "curl_easy_getinfo");
        bind(api.easy_strerror, "curl_easy_strerror");
        bind(api.multi_init, "curl_multi_init");
        bind(api.multi_cleanup, "curl_multi_cleanup");
        bind(api.multi_add_handle, "curl_multi_add_handle");
        bind(api.multi_remove_handle, "curl_multi_remove_handle");
        bind(api.multi_perform, "curl_multi_perform");
        bind(api.multi_poll, "curl_multi_poll");
        bind(api.multi_wakeup, "curl_multi_wakeup");
        bind(api.multi_info_read, "curl_multi_info_read");
        bind(api.multi_strerror, "curl_multi_strerror");
        if (!complete) {
            failure = QStringLiteral("libcurl not available: missing functions");
            return;
        }
        // Has to succeed before the first easy handle is made. Running it inside call_once also
        // keeps two threads from initialising curl together.
        if (const CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
            failure = QStringLiteral("libcurl not available: ") + QString::fromUtf8(api.easy_strerror(code));
    });
    if (!failure.isEmpty()) {
        *error = failure;
        return nullptr;
    }
    return &api;
}

// The certificates this process's TLS configuration trusts, as PEM; empty
// when Qt leaves them to the system.
QByteArray trustedCertificates() {
    QByteArray pem;
    for (const QSslCertificate& certificate : QSslConfiguration::defaultConfiguration().caCertificates())
        pem += certificate.toPem();
    return pem;
}

}  // namespace

// api and multi are set before the worker starts and left alone until it has been joined, so they
// need no lock. stop goes from the object to the worker and received goes back; progressPending is
// true while a progress call sits in the object's event queue.
struct InstallerFetch::Shared {
    const CurlApi* api = nullptr;
    CURLM* multi = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<qint64> received{0};
    std::atomic<bool> progressPending{false};
};

namespace {

// SHA-256 on a thread of its own, fed the body in blocks and in order: the
// hash costs about as much as receiving and writing, and this way the two
// overlap instead of adding up.
class ParallelDigest {
public:
    // The thread starts in the constructor's body, once every member it uses exists. From then
    // until it is joined the digest context belongs to it.
    ParallelDigest() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
        thread_ = std::thread([this] { hashQueued(); });
    }
    ~ParallelDigest() { stop(); }

    // Collects chunks and hands them over once a block has reached its size, without splitting:
    // with 1048000 bytes held, a chunk of 16384 makes one block of 1064384. The call can wait when
    // the queue is full, which slows the transfer to the speed of the hash.
    void add(const char* data, qsizetype size) {
        if (current_.capacity() == 0)
            current_.reserve(kBlock);
        current_.insert(current_.end(), data, data + size);
        if (qsizetype(current_.size()) >= kBlock)
            hand();
    }

    // Lower-case hex of everything added.
    QString finish() {
        // Hands over the last, partly filled block and joins the thread before the final step, so
        // nothing else touches the context. With nothing added the result is the digest of empty
        // input.
        hand();
        stop();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
    }

private:
    // One MiB. With four blocks queued, one being hashed and one being filled, about six are in
    // use at the most.
    static constexpr qsizetype kBlock = 1 << 20;
    // Bounds the memory when hashing falls behind.
    static constexpr std::size_t kMaxQueued = 4;

    void hand() {
        if (current_.empty())
            return;
        std::unique_lock lock(mutex_);
        // Waits outside the lock until the hashing thread has taken a block, so the queue keeps to
        // its bound.
        roomFree_.wait(lock, [this] { return queued_.size() < kMaxQueued; });
        queued_.push_back(std::move(current_));
        // A moved-from vector is cleared to bring it to a known state. A used block then takes its
        // place if there is one, with its memory still allocated; otherwise the next add reserves
        // a new one.
        current_.clear();
        if (!spare_.empty()) {
            current_ = std::move(spare_.back());
            spare_.pop_back();
        }
        blockReady_.notify_one();
    }

    void stop() {
        // finish stops the thread, and the destructor calls this again; the second call finds
        // nothing to join.
        if (!thread_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so that the change cannot fall between the thread's check of its
            // condition and its going to sleep, which would leave join waiting for good.
            ended_ = true;
        }
        blockReady_.notify_one();
        thread_.join();
    }

    void hashQueued() {
        for (;;) {
            std::vector<char> block;
            {
                std::unique_lock lock(mutex_);
                blockReady_.wait(lock, [this] { return !queued_.empty() || ended_; });
                // ended_ alone does not end the loop. Blocks still queued are hashed first, so
                // finish covers everything handed over.
                if (queued_.empty())
                    return;
                block = std::move(queued_.front());
                queued_.pop_front();
            }
            roomFree_.notify_one();
            // Hashed without the lock, so the receiving side can queue the next block meanwhile. A
            // single thread takes the blocks from the front, which keeps them in order.
            EVP_DigestUpdate(context_.get(), block.data(), block.size());
            block.clear();
            std::lock_guard lock(mutex_);
            spare_.push_back(std::move(block));
        }
    }

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
    std::vector<char> current_;
    std::mutex mutex_;
    std::condition_variable blockReady_;
    std::condition_variable roomFree_;
    std::deque<std::vector<char>> queued_;
    std::vector<std::vector<char>> spare_;
    bool ended_ = false;
    std::thread thread_;
};

// One transfer on the worker thread: the handle, the file, the digest and
// the step whose time limit runs.
class Transfer {
public:
    // The first two steps are left in advance, by looking at curl's times; body is entered in
    // header. A redirect goes back to waiting.
    enum class Step { connecting, opening, waiting, body };

    Transfer(const CurlApi& api, CURLM* multi, const QString& file, qint64 limit, const UpdateTimeouts& timeouts,
             std::function<void(qint64)> onBytes)
        : api_(api),
          multi_(multi),
          file_(file),
          limit_(limit),
          timeouts_(timeouts),
          onBytes_(std::move(onBytes)),
          easy_(api.easy_init()) {}

    // The handle has to leave the multi handle before it is cleaned up. The multi handle itself
    // belongs to InstallerFetch and is freed there after the join.
    ~Transfer() {
        if (added_)
            api_.multi_remove_handle(multi_, easy_);
        if (easy_)
            api_.easy_cleanup(easy_);
    }

    // Loops until curl reports the end, a callback notes a failure or too much data, a limit runs
    // out or stop is set. Whatever happened, the file is closed and the digest finished before the
    // result goes back.
    InstallerFetchResult run(const QUrl& url, const QByteArray& trustedPem, const std::atomic<bool>& stop) {
        InstallerFetchResult result;
        if (!configure(url, trustedPem) || api_.multi_add_handle(multi_, easy_) != CURLM_OK) {
            result.failure = failure_.value_or(QStringLiteral("cannot set up the transfer"));
            return result;
        }
        added_ = true;
        arm(Step::connecting);
        std::optional<CURLcode> ended;
        while (!ended && !failure_ && !tooLong_) {
            int running = 0;
            // Runs the header and body callbacks on this thread, so the members they change need
            // no lock.
            if (const CURLMcode code = api_.multi_perform(multi_, &running); code != CURLM_OK) {
                failure_ = QString::fromUtf8(api_.multi_strerror(code));
                break;
            }
            int queued = 0;
            while (const CURLMsg* message = api_.multi_info_read(multi_, &queued)) {
                if (message->msg == CURLMSG_DONE)
                    ended = message->data.result;
            }
            if (ended || stop.load())
                break;
            advance();
            const auto now = Clock::now();
            if (now >= deadline_) {
                failure_ = QStringLiteral("Timed out: ") + stepName();
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count();
            // Waits for the rest of the limit, but between 1 ms and 1 s: 250 ms left waits 250, 30
            // s left waits 1 s. The upper bound lets advance look at the step regularly; the lower
            // keeps a rest rounded down to 0 from spinning. A wakeup from the destructor cuts it
            // short.
            api_.multi_poll(multi_, nullptr, 0, int(std::clamp<long long>(left, 1, 1000)), nullptr);
        }
        // A callback that refuses data makes curl end with a write error of its own. The reason
        // noted by the callback comes first, then curl's detailed text, then the general text for
        // the code.
        if (!failure_ && !tooLong_ && ended && *ended != CURLE_OK)
            failure_ = errors_[0] ? QString::fromUtf8(errors_) : QString::fromUtf8(api_.easy_strerror(*ended));
        // curl can end without an error although no head was accepted; without the body step there
        // is no file to hand on.
        if (!failure_ && !tooLong_ && !stop.load() && step_ != Step::body)
            failure_ = QStringLiteral("no response");
        if (file_.isOpen() && !file_.flush() && !failure_)
            failure_ = file_.errorString();
        file_.close();

        result.failure = failure_;
        result.tooLong = tooLong_;
        result.received = received_;
        result.sha256 = digest_.finish();
        return result;
    }

private:
    bool configure(const QUrl& url, const QByteArray& trustedPem) {
        if (!easy_)
            return false;
        const bool https = url.scheme() == QStringLiteral("https");
        const QByteArray address = url.toEncoded();
        bool ok = true;
        // Stops calling curl after the first refusal, so one check at the end covers all options.
        // The value is passed with its own type, which is why the numbers are written as long.
        auto set = [&](CURLoption option, auto value) { ok = ok && api_.easy_setopt(easy_, option, value) == CURLE_OK; };
        set(CURLOPT_URL, address.constData());
        set(CURLOPT_ERRORBUFFER, errors_);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed, never from https down to http.
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, 50L);
        set(CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
        // Like the app's other requests: no proxy from the environment.
        set(CURLOPT_PROXY, "");
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        set(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
        if (!trustedPem.isEmpty()) {
            // Exactly what Qt would trust, so the app has one trust store.
            curl_blob blob{const_cast<char*>(trustedPem.constData()), std::size_t(trustedPem.size()), CURL_BLOB_COPY};
            set(CURLOPT_CAINFO_BLOB, &blob);
            set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
#ifdef _WIN32
        else {
            set(CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
        }
#endif
        set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
        set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_WRITEFUNCTION, &Transfer::onData);
        set(CURLOPT_WRITEDATA, this);
        if (!ok)
            failure_ = QStringLiteral("libcurl refused an option");
        return ok;
    }

    // Starts the step's limit from now. For the body it is called again with each chunk, so the
    // stall limit measures silence and not the length of the download.
    void arm(Step step) {
        step_ = step;
        std::chrono::milliseconds limit = timeouts_.stall;
        switch (step) {
        case Step::connecting:
            limit = timeouts_.connect;
            break;
        case Step::opening:
            limit = timeouts_.open;
            break;
        case Step::waiting:
            limit = timeouts_.head;
            break;
        case Step::body:
            break;
        }
        deadline_ = Clock::now() + limit;
    }

    QString stepName() const {
        switch (step_) {
        case Step::connecting:
            return QStringLiteral("connecting");
        case Step::opening:
            return QStringLiteral("opening the request");
        case Step::waiting:
            return QStringLiteral("waiting for the response");
        case Step::body:
            break;
        }
        return QStringLiteral("receiving the body");
    }

    // Connected, then the request sent: each starts the next limit.
    void advance() {
        if (step_ != Step::connecting && step_ != Step::opening)
            return;
        curl_off_t sent = 0;
        curl_off_t connected = 0;
        api_.easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &sent);
        api_.easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connected);
        // Both times stay 0 until their point is reached. The later one is looked at first, so a
        // fast connection can go from connecting straight to waiting. For https the TLS handshake
        // lies between the two and falls under the opening limit.
        if (sent > 0)
            arm(Step::waiting);
        else if (connected > 0 && step_ == Step::connecting)
            arm(Step::opening);
    }

    // curl calls a plain function and passes back the object set as the header data. Returning
    // anything but the size it was given makes curl abort, which is how header and body stop the
    // transfer with 0.
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        return static_cast<Transfer*>(self)->header(QByteArrayView(data, qsizetype(size * count)));
    }

    static size_t onData(char* data, size_t size, size_t count, void* self) {
        return static_cast<Transfer*>(self)->body(data, qsizetype(size * count));
    }

    // Called once for each header line of each response, interim answers and redirects included.
    // The status line starts a new head, so what was noted about the last one is reset.
    size_t header(QByteArrayView line) {
        if (line.startsWith("HTTP/")) {
            redirected_ = false;
            return size_t(line.size());
        }
        if (line.size() > 9 && QByteArrayView(line.data(), 9).compare("location:", Qt::CaseInsensitive) == 0)
            redirected_ = true;
        if (line.trimmed().size() > 0)
            return size_t(line.size());
        // The end of a head.
        long code = 0;
        api_.easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        // An interim answer such as 100 is followed by another head, so the step stays as it is.
        if (code < 200)
            return size_t(line.size());
        // A redirect is followed; its head is not the answer.
        if (code >= 300 && code < 400 && redirected_) {
            // The next address gets a full limit of its own to answer.
            arm(Step::waiting);
            return size_t(line.size());
        }
        // Only 200 is accepted. A 3xx without a Location header ends here as well, so a 304 gives
        // "HTTP 304", and so does a partial 206.
        if (code != 200) {
            failure_ = QStringLiteral("HTTP %1").arg(code);
            return 0;
        }
        // Opened only once a 200 has come, so a refused request leaves an earlier file as it was.
        // Unbuffered, because the chunks are large enough to be written directly.
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            failure_ = file_.errorString();
            return 0;
        }
        arm(Step::body);
        return size_t(line.size());
    }

    size_t body(const char* data, qsizetype size) {
        // The body of a redirect is taken and dropped: it is neither counted, written nor hashed.
        if (step_ != Step::body)
            return size_t(size);
        // Counted before the check, so exactly limit_ bytes still pass. With a limit of 1000 and
        // 900 received, a chunk of 200 makes 1100 and is refused whole, neither written nor
        // hashed.
        received_ += size;
        // More than announced is already wrong: stop before the disk fills.
        if (received_ > limit_) {
            tooLong_ = true;
            return 0;
        }
        // Written while the chunk is still in the cache: a larger block of
        // our own only adds a copy that misses it.
        if (file_.write(data, size) != size) {
            failure_ = file_.errorString();
            return 0;
        }
        digest_.add(data, size);
        arm(Step::body);
        onBytes_(received_);
        return size_t(size);
    }

    const CurlApi& api_;
    CURLM* multi_;
    QFile file_;
    qint64 limit_;
    UpdateTimeouts timeouts_;
    std::function<void(qint64)> onBytes_;
    CURL* easy_;
    bool added_ = false;
    ParallelDigest digest_;
    qint64 received_ = 0;
    Step step_ = Step::connecting;
    Clock::time_point deadline_;
    bool redirected_ = false;
    bool tooLong_ = false;
    std::optional<QString> failure_;
    // curl writes into this buffer while the handle lives, so it belongs to the object. It starts
    // zeroed, which is how an empty first byte tells that curl left no text.
    char errors_[CURL_ERROR_SIZE] = {};
};

}  // namespace

InstallerFetch::InstallerFetch(QUrl url, QString file, qint64 limit, UpdateTimeouts timeouts, QObject* parent)
    : QObject(parent),
      url_(std::move(url)),
      file_(std::move(file)),
      limit_(limit),
      timeouts_(timeouts),
      shared_(std::make_shared<Shared>()) {}

// stop is set before the wakeup, so the woken loop finds it. The multi handle is freed after the
// join because the worker's Transfer still takes its easy handle out of it. After a finished
// download the worker is already joined. Qt drops queued calls to an object that is destroyed, so
// none of them arrives later.
InstallerFetch::~InstallerFetch() {
    if (worker_.joinable()) {
        shared_->stop = true;
        shared_->api->multi_wakeup(shared_->multi);
        worker_.join();
    }
    if (shared_->multi)
        shared_->api->multi_cleanup(shared_->multi);
}

void InstallerFetch::start(Progress progress, Done done) {
    progress_ = std::move(progress);
    done_ = std::move(done);
    QString error;
    shared_->api = loadCurl(&error);
    if (shared_->api)
        shared_->multi = shared_->api->multi_init();
    if (!shared_->multi) {
        InstallerFetchResult result;
        result.failure = error.isEmpty() ? QStringLiteral("cannot start a transfer") : error;
        // Queued even though the failure is known already, so the caller gets done after start has
        // returned, as with a real transfer.
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                // Copied to the stack because the callback may destroy this object, and done_ with
                // it, while it is still running.
                const Done done = done_;
                done(result);
            },
            Qt::QueuedConnection);
        return;
    }
    if (url_.scheme() == QStringLiteral("https"))
        trustedPem_ = trustedCertificates();
    // Started last: the worker reads the certificates, the limits and the curl handles without a
    // lock.
    worker_ = std::thread([this] { run(); });
}

void InstallerFetch::run() {
    Shared& shared = *shared_;
    // Set one interval back so that the first chunk is reported at once.
    auto lastReport = Clock::now() - kProgressInterval;
    Transfer transfer(*shared.api, shared.multi, file_, limit_, timeouts_, [this, &shared, &lastReport](qint64 received) {
        shared.received.store(received, std::memory_order_relaxed);
        const auto now = Clock::now();
        // The interval is tested first, so a chunk that comes too early leaves the flag alone. If
        // a report is still queued no second one is posted: it reads the newest count when it
        // runs, so a busy receiver is not flooded with events.
        if (now - lastReport < kProgressInterval || shared.progressPending.exchange(true))
            return;
        lastReport = now;
        QMetaObject::invokeMethod(this, [this] { postProgress(); }, Qt::QueuedConnection);
    });
    const InstallerFetchResult result = transfer.run(url_, trustedPem_, shared.stop);
    // The object is being destroyed, so nothing is posted to it, and what has been written is
    // removed.
    if (shared.stop.load()) {
        QFile::remove(file_);
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, result] {
            // Posting this call is the worker's last act, so the join is short, and it leaves the
            // destructor nothing to wait for. The final count is then reported before done, even
            // where the interval had held it back.
            worker_.join();
            shared_->received.store(result.received);
            postProgress();
            // done may end this object's owner.
            const Done done = done_;
            done(result);
        },
        Qt::QueuedConnection);
}

void InstallerFetch::postProgress() {
    // Cleared before the count is read: a chunk stored after the read can then queue a new report,
    // where the other order could lose it.
    shared_->progressPending.store(false);
    // Keeps an overlong body from showing more than the announced size: 1100 received under a
    // limit of 1000 is reported as 1000. Equal or smaller values are dropped below, so progress
    // moves forward and the closing call is silent if the last figure is already out.
    const qint64 received = std::min(shared_->received.load(), limit_);
    if (received <= reported_ || !progress_)
        return;
    reported_ = received;
    progress_(received);
}
