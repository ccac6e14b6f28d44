#include "client/rpc/halvo_user_message.h"

#include <array>
#include <utility>

#include <QStringList>

#include "client/rpc/halvo_rpc_client.h"

namespace {

const QString kCoreGone = QStringLiteral("本地服务已退出");
const QString kCoreCannotStart = QStringLiteral("本地服务无法启动");
const QString kCoreSilent = QStringLiteral("本地服务无响应");
const QString kCoreUnreadable = QStringLiteral("本地服务返回了无法识别的内容");
const QString kCoreFailed = QStringLiteral("本地服务出错，操作未完成。");
const QString kCoreBusy = QStringLiteral("本地服务繁忙，请稍后重试。");
const QString kCoreMismatch = QStringLiteral("本地服务与应用版本不一致，请更新应用。");
const QString kRequestUnreadable = QStringLiteral("本地服务无法读取这次请求。");
const QString kUnknown = QStringLiteral("未知错误");

// SQLite's messages (sqlite3_errmsg and sqlite3_errstr) and the store's own
// "sql: ..." sentinels, lower case, with the sentence each failure gets.
// The first match wins, so the narrower wordings come first.
struct StoreWording {
    const char* fragment;
    const char16_t* sentence;
};
constexpr std::array kStoreWordings = {
    StoreWording{"sql: no rows in result set", u"记录不存在，可能已被删除。"},
    StoreWording{"unique constraint failed", u"已有相同的记录，未保存。"},
    StoreWording{"foreign key constraint failed", u"关联的记录不存在或仍在使用，未保存。"},
    StoreWording{"database is locked", u"本地数据库正忙，请稍后重试。"},
    StoreWording{"database table is locked", u"本地数据库正忙，请稍后重试。"},
    StoreWording{"database schema is locked", u"本地数据库正忙，请稍后重试。"},
    StoreWording{"locking protocol", u"本地数据库正忙，请稍后重试。"},
    StoreWording{"database or disk is full", u"磁盘空间不足，本地数据未能写入。"},
    StoreWording{"disk i/o error", u"无法读写本地数据库，请检查数据目录与磁盘。"},
    StoreWording{"database disk image is malformed", u"无法读写本地数据库，请检查数据目录与磁盘。"},
    StoreWording{"file is not a database", u"无法读写本地数据库，请检查数据目录与磁盘。"},
    StoreWording{"unable to open database file", u"无法读写本地数据库，请检查数据目录与磁盘。"},
    StoreWording{"attempt to write a readonly database", u"无法读写本地数据库，请检查数据目录与磁盘。"},
    StoreWording{"access permission denied", u"无法读写本地数据库，请检查数据目录与磁盘。"},
    StoreWording{"constraint failed", u"本地数据库操作失败。"},
    StoreWording{"sql logic error", u"本地数据库操作失败。"},
    StoreWording{"no such table", u"本地数据库操作失败。"},
    StoreWording{"no such column", u"本地数据库操作失败。"},
    StoreWording{"has no column named", u"本地数据库操作失败。"},
    StoreWording{"syntax error", u"本地数据库操作失败。"},
    StoreWording{"datatype mismatch", u"本地数据库操作失败。"},
    StoreWording{"no transaction is active", u"本地数据库操作失败。"},
    StoreWording{"transaction within a transaction", u"本地数据库操作失败。"},
    StoreWording{"database schema has changed", u"本地数据库操作失败。"},
    StoreWording{"apply migration", u"本地数据库操作失败。"},
    StoreWording{"sql: ", u"本地数据库操作失败。"},
};

// Texts that only a program writes: a C++ type or a library's exception.
bool looksLikeProgramText(const QString& text) {
    return text.contains(QLatin1String("std::")) || text.contains(QLatin1String("json.exception")) ||
           text.contains(QLatin1String("HalvoRpcException")) || text.contains(QLatin1String("Bad state:"));
}

QString lastLine(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (!it->trimmed().isEmpty())
            return it->trimmed();
    }
    return {};
}

QString forCoreReply(const HalvoRpcException& e) {
    const QString& message = e.message();
    if (const QString store = halvoStoreFailureMessage(message); !store.isEmpty())
        return store;
    if (e.code() == QLatin1String("unknown_method"))
        return kCoreMismatch;
    if (e.code() == QLatin1String("bad_request") && message.startsWith(QLatin1String("invalid params:")))
        return kRequestUnreadable;
    // The request pool's refusal is English; the agent's own "busy" is not.
    if (e.code() == QLatin1String("busy") && message == QLatin1String("core is overloaded, try again"))
        return kCoreBusy;
    if (message.trimmed().isEmpty() || message == QLatin1String("Unknown halvo-core error") ||
        looksLikeProgramText(message))
        return kCoreFailed;
    return message;
}

QString forClientState(const HalvoStateError& e) {
    const QString& message = e.message();
    static const QString exitedLead = QStringLiteral("halvo-core exited with code ");
    if (message.startsWith(exitedLead)) {
        // What follows the code is the core's standard error; its last line
        // names the cause when the core could not open its database.
        const qsizetype colon = message.indexOf(QLatin1String(": "), exitedLead.size());
        const QString words = colon < 0 ? QString() : lastLine(message.mid(colon + 2));
        const QString store = halvoStoreFailureMessage(words);
        return store.isEmpty() ? kCoreGone : store;
    }
    if (message == QLatin1String("halvo-core is not running"))
        return kCoreCannotStart;
    if (message == QLatin1String("halvo-core client closed") || message.isEmpty() ||
        looksLikeProgramText(message))
        return kCoreGone;
    // The runtime's not-ready message and the app's other own words.
    for (const QChar c : message) {
        if (c.script() == QChar::Script_Han)
            return message;
    }
    return kCoreGone;
}

}  // namespace

QString halvoStoreFailureMessage(const QString& text) {
    if (text.isEmpty())
        return {};
    const QString lower = text.toLower();
    for (const StoreWording& wording : kStoreWordings) {
        // Only where a wording starts a word: "mysql: ..." is a name.
        const QLatin1String fragment(wording.fragment);
        for (qsizetype at = lower.indexOf(fragment); at >= 0; at = lower.indexOf(fragment, at + 1)) {
            if (at == 0 || !lower.at(at - 1).isLetterOrNumber())
                return QString::fromUtf16(wording.sentence);
        }
    }
    return {};
}

QString halvoUserMessage(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const HalvoRpcException& e) {
        return forCoreReply(e);
    } catch (const HalvoStateError& e) {
        return forClientState(e);
    } catch (const HalvoTimeoutError&) {
        return kCoreSilent;
    } catch (const HalvoProcessError&) {
        return kCoreCannotStart;
    } catch (const HalvoClientError&) {
        // Unreadable output or a reply of the wrong shape.
        return kCoreUnreadable;
    } catch (const std::exception& e) {
        // The app's own failures (a repository without a core, sign-in)
        // carry their sentence; anything else is a program's text.
        const QString text = QString::fromUtf8(e.what());
        if (const QString store = halvoStoreFailureMessage(text); !store.isEmpty())
            return store;
        if (text.trimmed().isEmpty() || looksLikeProgramText(text))
            return kUnknown;
        return text;
    } catch (...) {
        return kUnknown;
    }
}
