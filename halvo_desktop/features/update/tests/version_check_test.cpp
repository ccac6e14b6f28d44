// Reading the release service's answer, and the request against the fake
// service on 127.0.0.1.
#include <QLocale>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "features/update/version_check.h"
#include "testing/fake_service_support.h"

namespace {

using Json = nlohmann::ordered_json;

// Checks how the release service's JSON becomes a VersionCheckResult and how HttpVersionChecker
// asks for it. The parsing tests start from this valid answer and alter fields; the request tests
// wrap an answer with route, serve it from a FakeService and go through runCheck, which waits for
// the callback and returns its outcome. Parsing reports a failure by throwing, whereas the checker
// hands over a stored exception, so errorOf and Checked::kind each reduce one of these forms to a
// VersionCheckError that can be compared.
Json validAnswer() {
    return Json::parse(R"({
        "platform": "windows",
        "current_version": "1.3.0", "current_build": 7,
        "latest_version": "1.4.0", "latest_build": 37,
        "minimum_version": "1.0.0",
        "update_available": true, "required": false,
        "download_url": "https://downloads.example.com/Halvo-1.4.0+37-windows-x64-setup.exe",
        "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
        "file_size": 1048576,
        "signature_required": true,
        "published_at": "2026-12-01T08:00:00Z",
        "notes": "Faster scans."
    })");
}

// None means that nothing was thrown. An exception of another type is not caught here and fails
// the test.
std::optional<VersionCheckError> errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const VersionCheckException& e) {
        return e.error();
    }
    return std::nullopt;
}

// What a check ended with.
struct Checked {
    VersionChecker::Outcome outcome;
    // The kind, for a VersionCheckException; none for a result or another error.
    std::optional<VersionCheckError> kind() const {
        // Success also gives none, so a caller that expects an error of another kind must first
        // check that outcome holds no result.
        if (outcome)
            return std::nullopt;
        // A stored exception can be examined only by throwing it again.
        try {
            std::rethrow_exception(outcome.error());
        } catch (const VersionCheckException& e) {
            return e.error();
        } catch (...) {
        }
        return std::nullopt;
    }
};

// Turns the callback into a return value by running the event loop for up to 20 seconds. The
// receiver is local, so it ends with this call, as do the variables the callback refers to.
Checked runCheck(HttpVersionChecker& checker, const QString& language = QStringLiteral("zh")) {
    QObject receiver;
    std::optional<VersionChecker::Outcome> outcome;
    checker.check(language, &receiver, [&](const VersionChecker::Outcome& o) {
        // Notices a second callback only if it comes before this function returns.
        EXPECT_FALSE(outcome.has_value()) << "ended twice";
        outcome = o;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 20000)) << "no outcome";
    // After a timeout a plain runtime_error stands in, so the empty optional is not read and
    // kind() gives none.
    if (!outcome)
        return {std::unexpected(std::make_exception_ptr(std::runtime_error("no outcome")))};
    return {*outcome};
}

// The build is text, which lets tests pass values that are not numbers, such as "abc" or an empty
// string.
PackageInfo package(const char* build) { return {QStringLiteral("0.1.0"), QString::fromLatin1(build)}; }

Json route(int status, const Json& body, int delayMs = 0) {
    Json step = {{"status", status}, {"body", body}};
    if (delayMs > 0)
        step["delay_ms"] = delayMs;
    // The JSON library reads a braced list of pairs that start with a string as an object, so this
    // is an object holding "routes", which in turn holds one entry keyed by method and path.
    return {{"routes", {{"GET /v1/desktop/version", step}}}};
}

}  // namespace

TEST(VersionCheckResult, ReadsAValidAnswer) {
    const VersionCheckResult r = VersionCheckResult::fromJson(validAnswer());
    EXPECT_EQ(r.currentLabel(), QStringLiteral("1.3.0 (7)"));
    EXPECT_EQ(r.latestLabel(), QStringLiteral("1.4.0 (37)"));
    EXPECT_TRUE(r.isUpdateAvailable);
    EXPECT_FALSE(r.isRequired);
    EXPECT_EQ(r.downloadUrl.host(), QStringLiteral("downloads.example.com"));
    EXPECT_EQ(r.fileSize, 1048576);
    EXPECT_TRUE(r.signatureRequired);
    EXPECT_EQ(r.notes, QStringLiteral("Faster scans."));
    // A build of 0 is left out of the label, brackets included.
    EXPECT_EQ(versionLabel(QStringLiteral("1.4.0"), 0), QStringLiteral("1.4.0"));
}

// Each row changes one member of an otherwise valid answer, so a refusal can come only from that
// member.
TEST(VersionCheckResult, RefusesOneBrokenFieldPerRule) {
    struct Case {
        const char* name;
        const char* key;
        Json value;  // null: the member is removed
    };
    // A default Json is null, which the loop takes as a request to erase the member; a row
    // therefore cannot send a literal null.
    const Json removed;
    // Some rows sit right at a limit. 7.0 is refused although it is whole, because it is parsed as
    // a floating-point number. 63 letters plus "g" have the right length of 64, so only the
    // character is wrong. "1.3.0\n" catches a pattern whose end anchor also matches before a final
    // line end.
    const Case cases[] = {
        {"http download", "download_url", "http://127.0.0.1/setup.exe"},
        {"no host", "download_url", "https:///setup.exe"},
        {"no download url", "download_url", removed},
        {"unknown platform", "platform", "android"},
        {"numeric platform", "platform", 3},
        {"two groups", "current_version", "1.3"},
        {"trailing line end", "current_version", "1.3.0\n"},
        {"build as text", "current_build", "7"},
        {"build 7.5", "current_build", 7.5},
        {"build 7.0", "current_build", Json::parse("7.0")},
        {"negative build", "current_build", -1},
        {"latest two groups", "latest_version", "1.4"},
        {"latest build as text", "latest_build", "37"},
        {"no minimum", "minimum_version", removed},
        {"minimum two groups", "minimum_version", "1.0"},
        {"update_available as text", "update_available", "true"},
        {"required missing", "required", removed},
        {"63 digits", "sha256", std::string(63, 'a')},
        {"not hex", "sha256", std::string(63, 'a') + "g"},
        {"size 0", "file_size", 0},
        {"size as text", "file_size", "1024"},
        {"signature as text", "signature_required", "yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per row keeps one row's damage out of the next.
        Json json = validAnswer();
        if (c.value.is_null())
            json.erase(c.key);
        else
            json[c.key] = c.value;
        EXPECT_EQ(errorOf([&] { VersionCheckResult::fromJson(json); }), VersionCheckError::InvalidResponse);
    }
    // A list at the top level must give the same error kind, not an exception from the JSON
    // library.
    EXPECT_EQ(errorOf([] { VersionCheckResult::fromJson(Json::array()); }), VersionCheckError::InvalidResponse);
}

TEST(VersionCheckResult, OptionalFieldsAndLenientOnes) {
    Json json = validAnswer();
    // Upper-case digits are accepted and come out in lower case.
    json["sha256"] = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    // An unreadable date does not cause a refusal, unlike the broken fields in the test above.
    json["published_at"] = "not a date";
    json.erase("file_size");
    json.erase("signature_required");
    json.erase("notes");
    VersionCheckResult r = VersionCheckResult::fromJson(json);
    EXPECT_EQ(r.sha256, QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(r.fileSize, std::nullopt);
    EXPECT_FALSE(r.signatureRequired);
    EXPECT_EQ(r.notes, QString());

    // For the hash, null and an empty string both count as absent. For the size and the signature
    // flag, null has the same effect as the missing member tested above.
    for (const Json& none : {Json(nullptr), Json("")}) {
        json["sha256"] = none;
        json["file_size"] = nullptr;
        json["signature_required"] = nullptr;
        r = VersionCheckResult::fromJson(json);
        EXPECT_EQ(r.sha256, std::nullopt);
        EXPECT_EQ(r.fileSize, std::nullopt);
        EXPECT_FALSE(r.signatureRequired);
    }
}

TEST(HttpVersionChecker, SendsTheQueryInOrderWithTheAcceptHeader) {
    FakeService service(route(200, validAnswer()));
    HttpVersionChecker checker(service.url(), [] { return package("12"); });
    const Checked checked = runCheck(checker, QStringLiteral("zh"));
    ASSERT_TRUE(checked.outcome) << "the valid answer is read";
    EXPECT_EQ(checked.outcome->latestLabel(), QStringLiteral("1.4.0 (37)"));
    const std::vector<Json> requests = service.requests();
    // Exactly one request, so a silent retry would fail here.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], "/v1/desktop/version");
    // Compared as raw text, so the order of the parameters counts as well as their values.
    EXPECT_EQ(requests[0]["query"], "platform=windows&current_version=0.1.0&build_number=12&lang=zh");
    EXPECT_EQ(requests[0]["accept"], "application/json");
}

// Only builds the URL and sends nothing, so the host need not exist.
TEST(HttpVersionChecker, LanguageAndBuildNumberAsSent) {
    struct Case {
        const char* locale;
        const char* build;
        const char* query;
    };
    // Both Chinese locales send zh and French falls back to en. A build that is not a number, or
    // is empty, is sent as 0.
    const Case cases[] = {
        {"zh_TW", "37", "platform=windows&current_version=0.1.0&build_number=37&lang=zh"},
        {"zh_CN", "0", "platform=windows&current_version=0.1.0&build_number=0&lang=zh"},
        {"fr", "abc", "platform=windows&current_version=0.1.0&build_number=0&lang=en"},
        {"en_US", "", "platform=windows&current_version=0.1.0&build_number=0&lang=en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        HttpVersionChecker checker(QUrl(QStringLiteral("https://halvo.invalid")), [&] { return package(c.build); });
        // The dashboard hands the active locale's language code.
        const QString language = QLocale::languageToCode(QLocale(QString::fromLatin1(c.locale)).language());
        EXPECT_EQ(checker.versionUrl(language).query(QUrl::FullyEncoded).toStdString(), c.query);
        EXPECT_EQ(checker.versionUrl(language).path(), QStringLiteral("/v1/desktop/version"));
    }
}

TEST(HttpVersionChecker, MapsStatusesAndBodies) {
    struct Case {
        const char* name;
        Json scenario;
        std::optional<VersionCheckError> kind;  // none: an error of another kind
    };
    // The two 503 rows differ only in the error code, so the status alone does not decide the
    // kind. The last body is given in hex because a JSON string cannot carry the invalid byte; it
    // must end in an error other than a VersionCheckException.
    const Case cases[] = {
        {"503 not released", route(503, {{"error", {{"code", "platform_not_released"}}}}),
         VersionCheckError::UnsupportedPlatform},
        {"503 other code", route(503, {{"error", {{"code", "maintenance"}}}}), VersionCheckError::Service},
        {"500 not JSON", route(500, "oops"), VersionCheckError::Service},
        {"200 with a list", route(200, Json::array()), VersionCheckError::InvalidResponse},
        {"200 not JSON", route(200, "<html>"), VersionCheckError::InvalidResponse},
        {"200 with an http url", route(200, [] {
             // Refused by the parser, which must reach the callback as an outcome and not escape
             // as an exception.
             Json j = validAnswer();
             j["download_url"] = "http://127.0.0.1/setup.exe";
             return j;
         }()),
         VersionCheckError::InvalidResponse},
        // {"notes": "<0xff>"}
        {"invalid UTF-8", {{"routes", {{"GET /v1/desktop/version", {{"status", 200}, {"body_hex", "7b226e6f746573223a2022ff227d"}}}}}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service(c.scenario);
        HttpVersionChecker checker(service.url(), [] { return package("1"); });
        const Checked checked = runCheck(checker);
        // Needed before the next line, since kind() is none for a success too.
        ASSERT_FALSE(checked.outcome);
        EXPECT_EQ(checked.kind(), c.kind);
    }
}

TEST(HttpVersionChecker, NetworkFailures) {
    // A head later than the limit.
    {
        // The answer is held back for 1500 ms against a limit of 300 ms, so the limit passes
        // first.
        FakeService service(route(200, validAnswer(), 1500));
        HttpVersionChecker checker(service.url(), [] { return package("1"); }, {}, std::chrono::milliseconds(300));
        EXPECT_EQ(runCheck(checker).kind(), VersionCheckError::Network);
    }
    // Nobody listening.
    {
        QUrl closed;
        {
            // The service ends with this block, leaving an address where nothing listens.
            FakeService service;
            closed = service.url();
        }
        HttpVersionChecker checker(closed, [] { return package("1"); });
        EXPECT_EQ(runCheck(checker).kind(), VersionCheckError::Network);
    }
    // A platform the service has no builds for: no request at all.
    FakeService service(route(200, validAnswer()));
    // The third argument replaces the platform name.
    HttpVersionChecker checker(service.url(), [] { return package("1"); }, [] { return QStringLiteral("beos"); });
    EXPECT_EQ(runCheck(checker).kind(), VersionCheckError::UnsupportedPlatform);
    // The empty list shows that the platform was turned down before anything was sent.
    EXPECT_TRUE(service.requests().empty());
}

TEST(HttpVersionChecker, ADroppedReceiverGetsNothing) {
    FakeService service(route(200, validAnswer(), 300));
    HttpVersionChecker checker(service.url(), [] { return package("1"); });
    // Declared outside the block, so a late callback would still write to a live variable and be
    // noticed.
    bool called = false;
    {
        // Destroyed at the end of the block, while the answer is still held back for 300 ms. The
        // checker itself lives on, so only the receiver's end can stop the callback.
        QObject receiver;
        checker.check(QStringLiteral("en"), &receiver, [&](const VersionChecker::Outcome&) { called = true; });
    }
    // Runs the event loop well past the 300 ms delay, giving a wrong delivery time to show itself.
    QTest::qWait(800);
    EXPECT_FALSE(called);
}
