// What users are told of a failed call: the core's own sentence when it has
// one for people, the app's words for everything else, and never a class
// name, "Bad state:", an exit code or SQLite's text; each of the app's
// sentences has its English.
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "client/rpc/halvo_rpc_client.h"
#include "client/runtime/halvo_core_runtime.h"
#include "client/text/app_localizations.h"
#include "client/text/app_text.h"

namespace {

// Wraps the exception in an exception_ptr, the form halvoUserMessage takes, so one table can hold
// unlike exception types side by side. Every reply built here carries the trace id rpc-1, which is
// the piece of raw detail the leak check later searches for.
std::exception_ptr reply(const char* code, const QString& message) {
    return std::make_exception_ptr(HalvoRpcException(QString::fromUtf8(code), message, QStringLiteral("rpc-1")));
}

// Goes by Unicode script: one ideograph is enough for true, while Chinese punctuation such as "。"
// belongs to the Common script and does not count.
bool hasHan(const QString& text) {
    for (const QChar c : text) {
        if (c.script() == QChar::Script_Han)
            return true;
    }
    return false;
}

// Each row pairs a raw error with the exact sentence expected. Rows marked appWords get two more
// checks: no raw fragment shows through, and the sentence has an English form.
TEST(HalvoUserMessage, EachFailureKindReadsInTheAppsWords) {
    // Sentences that several rows share are named once, so causes that must read alike are
    // compared with the same string.
    const QString coreGone = QStringLiteral("本地服务已退出");
    const QString cannotStart = QStringLiteral("本地服务无法启动");
    const QString unreadable = QStringLiteral("本地服务返回了无法识别的内容");
    const QString coreFailed = QStringLiteral("本地服务出错，操作未完成。");
    const QString databaseBusy = QStringLiteral("本地数据库正忙，请稍后重试。");
    const QString databaseFailed = QStringLiteral("本地数据库操作失败。");
    struct Case {
        const char* name;
        std::exception_ptr error;
        QString shown;
        bool appWords;  // one of the app's sentences, not passed on
    };
    // The code alone does not choose the wording. "busy" occurs twice, once passed through and
    // once replaced, and "internal_error" covers both readable messages and database failures, so
    // the message text decides. The row with "mysql: main" contains "sql: " inside a longer word
    // and must still pass unchanged, while "sql: no rows in result set" is replaced. For an exited
    // core the captured output matters: "open store: database is locked" after "warming up" gives
    // the busy database sentence, while "panic: x" gives the same sentence as an exit with no
    // output.
    const std::vector<Case> cases = {
        {"a core validation message", reply("internal_error", "customer name is required"),
         "customer name is required", false},
        {"a core message in Chinese", reply("busy", "会话正忙，请等待当前任务完成"), "会话正忙，请等待当前任务完成", false},
        {"a name that ends in sql", reply("internal_error", "service \"mysql: main\" not found"),
         "service \"mysql: main\" not found", false},
        {"the request pool's refusal", reply("busy", "core is overloaded, try again"), "本地服务繁忙，请稍后重试。", true},
        {"a duplicate row", reply("internal_error", "create server: UNIQUE constraint failed: servers.name"),
         "已有相同的记录，未保存。", true},
        {"a row still referenced", reply("internal_error", "FOREIGN KEY constraint failed"),
         "关联的记录不存在或仍在使用，未保存。", true},
        {"the store's no-rows error", reply("not_found", "sql: no rows in result set"), "记录不存在，可能已被删除。", true},
        {"a locked database", reply("internal_error", "database is locked"), databaseBusy, true},
        {"a full disk", reply("internal_error", "insert audit: database or disk is full"),
         "磁盘空间不足，本地数据未能写入。", true},
        {"a broken file", reply("internal_error", "Disk I/O error"), "无法读写本地数据库，请检查数据目录与磁盘。", true},
        {"SQL text", reply("internal_error", "near \"SELEC\": syntax error"), databaseFailed, true},
        {"a failed migration", reply("internal_error", "apply migration 0007_x.sql: boom"), databaseFailed, true},
        {"no message", reply("internal_error", ""), coreFailed, true},
        {"the client's stand-in message", reply("unknown", "Unknown halvo-core error"), coreFailed, true},
        {"a C++ exception in the core", reply("internal_error", "std::bad_alloc"), coreFailed, true},
        {"a JSON library exception", reply("internal_error", "[json.exception.type_error.302] type must be string"),
         coreFailed, true},
        {"an unknown method", reply("unknown_method", "unknown method \"servers.show\""),
         "本地服务与应用版本不一致，请更新应用。", true},
        {"params the core cannot read", reply("bad_request", "invalid params: unexpected end of JSON input"),
         "本地服务无法读取这次请求。", true},
        {"no core", std::make_exception_ptr(HalvoStateError(HalvoCoreRuntime::notReadyMessage())),
         HalvoCoreRuntime::notReadyMessage(), true},
        {"exited on a locked database",
         std::make_exception_ptr(HalvoStateError("halvo-core exited with code 3: warming up\nopen store: database is locked\n")),
         databaseBusy, true},
        {"exited with other last words", std::make_exception_ptr(HalvoStateError("halvo-core exited with code 1: panic: x")),
         coreGone, true},
        {"killed", std::make_exception_ptr(HalvoStateError("halvo-core exited with code -9")), coreGone, true},
        {"closed", std::make_exception_ptr(HalvoStateError("halvo-core client closed")), coreGone, true},
        {"not running", std::make_exception_ptr(HalvoStateError("halvo-core is not running")), cannotStart, true},
        {"timed out", std::make_exception_ptr(HalvoTimeoutError("halvo-core request timed out: servers.list")),
         "本地服务无响应", true},
        {"cannot start", std::make_exception_ptr(HalvoProcessError("No such file or directory")), cannotStart, true},
        {"broken output", std::make_exception_ptr(HalvoStreamError("halvo-core wrote bytes that are not UTF-8")),
         unreadable, true},
        {"a reply of the wrong shape", std::make_exception_ptr(HalvoFormatError("Expected JSON object, got null")),
         unreadable, true},
        {"the app's own failure", std::make_exception_ptr(std::runtime_error("请选择服务器。")), "请选择服务器。", false},
        {"a program's text", std::make_exception_ptr(std::runtime_error("std::bad_alloc")), "未知错误", true},
        {"not an exception", std::make_exception_ptr(5), "未知错误", true},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure, since every row fails at the same few lines.
        SCOPED_TRACE(c.name);
        const QString shown = halvoUserMessage(c.error);
        // Non-fatal on purpose of coverage: a wrong sentence in one row still lets the rows after
        // it run.
        EXPECT_EQ(shown, c.shown);
        // The core's own sentences are passed on as they came.
        if (!c.appWords)
            continue;
        // These are fragments of the raw inputs above, such as the class name, the trace id, the
        // exit wording and SQLite's terms. Passed-on messages have already been skipped, because a
        // core message may hold such words legitimately.
        for (const char* leak : {"HalvoRpcException", "Bad state", "exited with code", "rpc-1", "constraint", "locked",
                                 "sql:", "std::", "Error:"})
            EXPECT_FALSE(shown.contains(QLatin1String(leak))) << leak;
        // The language preference is shared state. It is English only for the one translate call
        // and goes back to System before the check, so the next row's message is again made under
        // the System setting.
        appLanguagePreference().setValue(AppLanguagePreference::English);
        const QString english = AppStrings::translate(shown);
        appLanguagePreference().setValue(AppLanguagePreference::System);
        // Ideographs left in the result mean that some part of the sentence was not translated.
        EXPECT_FALSE(hasHan(english)) << english.toStdString();
    }
    // A null exception_ptr stands for no failure and gives no text. QString() equals any empty
    // string, so this does not tell null from empty.
    EXPECT_EQ(halvoUserMessage(nullptr), QString());
}

TEST(HalvoUserMessage, ResultsKeepTheirTextFormForLogs) {
    // One failure is read in two forms: errorText keeps the class name, code, trace id and
    // original message, while userMessage gives only the sentence for people.
    const auto failed = HalvoResult<HalvoNothing>::failure(reply("internal_error", "database is locked"));
    EXPECT_EQ(failed.errorText(), QStringLiteral("HalvoRpcException(internal_error, trace_id: rpc-1): database is locked"));
    EXPECT_EQ(failed.userMessage(), QStringLiteral("本地数据库正忙，请稍后重试。"));
    // A success has no message, so the result is empty rather than a generic error sentence.
    EXPECT_EQ(HalvoResult<int>::success(1).userMessage(), QString());
}

// A failure's lead reads in English with the failure after it.
TEST(HalvoUserMessage, LeadsAndReasonsReadInEnglish) {
    appLanguagePreference().setValue(AppLanguagePreference::English);
    // Lead and reason are translated as separate parts, and the full-width colon between them
    // becomes a colon and a space.
    EXPECT_EQ(AppStrings::translate(QStringLiteral("无法连接 halvo-core，当前不展示审计示例：本地服务已退出")),
              QStringLiteral("Could not reach the local service; no sample audit records are shown: "
                             "The local service stopped"));
    EXPECT_EQ(AppStrings::translate(QStringLiteral("保存失败：本地数据库正忙，请稍后重试。")),
              QStringLiteral("Could not save: The local database is busy. Try again in a moment."));
    // The reason is already English, so only the lead changes and the core's text follows it
    // untouched.
    EXPECT_EQ(AppStrings::translate(QStringLiteral("删除失败：customer not found")),
              QStringLiteral("Could not delete: customer not found"));
    // Puts the shared preference back for later tests. The checks above are non-fatal, so a
    // mismatch does not skip this line.
    appLanguagePreference().setValue(AppLanguagePreference::System);
}

}  // namespace
