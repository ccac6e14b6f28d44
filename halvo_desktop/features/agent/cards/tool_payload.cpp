/*
 * Turns the raw text of an agent step's result into display texts, card data and links. Text goes
 * through decodeToolObject first. parseToolPayload keeps the raw text when that yields no object,
 * and toolResultBody and resultEchoWrites build on its payload, while the card factories take JSON
 * that is already decoded. The small readers at the top decide what counts as a missing key, a
 * number or a usable text, so a change there shifts cards and links together. Nothing is kept
 * between calls except two compiled patterns.
 */
#include "features/agent/cards/tool_payload.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>

#include <QRegularExpression>

#include "client/text/app_text.h"

namespace {

// Both limits count UTF-16 units of the text itself; the ellipsis or the truncation marker comes
// on top of them.
constexpr qsizetype kResultBodyUnits = 1200;
constexpr qsizetype kEchoUnits = 8000;

bool present(const HalvoJson& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

QString textOf(const HalvoJson& value) {
    return QString::fromStdString(halvoTextForm(value));
}

// The text form of a key, "" when absent.
QString textAt(const HalvoJson& object, const char* key) {
    // Tests only that the key exists, so a null still goes through halvoTextForm. Callers that
    // must move on to another key on null ask present() first.
    const auto it = object.find(key);
    return it == object.end() ? QString() : textOf(*it);
}

// A usable key: present with a non-empty text form.
std::optional<QString> usable(const HalvoJson& object, const char* key) {
    // Stricter than present(): an empty text also counts as missing, so callers can fall back to
    // another key or give up on the link.
    if (!present(object, key))
        return std::nullopt;
    QString text = textAt(object, key);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// A JSON number, or a text that reads as a finite number.
std::optional<double> numberOf(const HalvoJson& value) {
    double out = 0;
    if (value.is_number()) {
        out = value.get<double>();
    } else if (value.is_string()) {
        // Surrounding blanks are tolerated but the rest must be consumed whole: " 42 " reads as
        // 42, while "42%" gives none because parsing stops before the end. from_chars ignores the
        // locale, so the decimal sign is always a point.
        const std::string& text = value.get_ref<const std::string&>();
        const auto first = text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos)
            return std::nullopt;
        const auto last = text.find_last_not_of(" \t\r\n");
        const char* begin = text.data() + first;
        const char* end = text.data() + last + 1;
        const auto [stop, error] = std::from_chars(begin, end, out);
        if (error != std::errc() || stop != end)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // from_chars also accepts "inf" and "nan", which must not reach the arithmetic of the cards.
    if (!std::isfinite(out))
        return std::nullopt;
    return out;
}

std::optional<double> numberAt(const HalvoJson& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? std::nullopt : numberOf(*it);
}

// The first key whose value reads as a number, as a fraction of 100.
std::optional<double> percentOf(const HalvoJson& object, std::initializer_list<const char*> keys) {
    // A key that is missing or unreadable passes the turn to the next one, but a 0 is a valid
    // reading and ends the search. The result is not clamped: 37.5 gives 0.375 and 150 gives 1.5.
    for (const char* key : keys) {
        if (const auto value = numberAt(object, key))
            return *value / 100.0;
    }
    return std::nullopt;
}

// The text form of the first present key, else "".
QString firstPresentText(const HalvoJson& object, std::initializer_list<const char*> keys) {
    // The first key that is not null wins even when its text is empty; later keys are then not
    // tried.
    for (const char* key : keys) {
        if (present(object, key))
            return textAt(object, key);
    }
    return {};
}

// Keeps "no status" (none) apart from a status whose text is empty.
std::optional<QString> statusOf(const HalvoJson& object) {
    if (!present(object, "status"))
        return std::nullopt;
    return textAt(object, "status");
}

// Casting a double outside the int64 range is undefined behaviour, so values saturate first. The
// bound of 9.2e18 lies slightly inside the real limit of about 9.22e18; between them the fraction
// is dropped towards zero, so 2.9 gives 2.
std::int64_t truncated(double value) {
    if (value >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Both values must be readable and the total not zero, otherwise there is no fraction at all
// rather than a 0. Used 6 of 8 gives 0.75; used 9 of 8 is held at 1.0.
std::optional<double> fractionOf(const HalvoJson& snapshot, const char* used, const char* total) {
    const auto u = numberAt(snapshot, used);
    const auto t = numberAt(snapshot, total);
    if (!u || !t || *t == 0)
        return std::nullopt;
    return std::clamp(*u / *t, 0.0, 1.0);
}

}  // namespace

std::optional<HalvoJson> decodeToolObject(const QString& content) {
    try {
        // The last argument turns parse exceptions off: malformed text comes back as a discarded
        // value, which the next test rejects together with arrays and bare scalars.
        HalvoJson value = HalvoJson::parse(content.toStdString(), nullptr, false);
        if (value.is_discarded() || !value.is_object())
            return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

AgentToolPayload parseToolPayload(const QString& content) {
    AgentToolPayload payload;
    if (content.isEmpty())
        return payload;
    try {
        // For an object the content field stays empty even if none of the three keys exists, so
        // the raw JSON is not shown as the result text.
        if (const auto object = decodeToolObject(content)) {
            payload.stdoutText = textAt(*object, "stdout");
            payload.stderrText = textAt(*object, "stderr");
            payload.message = textAt(*object, "message");
            return payload;
        }
    } catch (...) {
        // A throw midway may leave some fields filled; they are cleared so that the raw text below
        // is not mixed with half a payload.
        payload = {};
    }
    payload.content = content;
    return payload;
}

QString leftWholeCharacters(const QString& text, qsizetype units) {
    if (text.size() <= units)
        return text;
    qsizetype cut = units;
    // Reading at(cut) is within bounds because the text is longer than units here. With units 1200
    // and a pair at indexes 1199 and 1200, the cut moves back to 1199 and drops the whole pair.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate())
        --cut;
    return text.left(cut);
}

QString toolResultBody(const AgentEventDto& result) {
    const AgentToolPayload payload = parseToolPayload(result.content);
    QString text;
    // The sources are ranked: shell output, then the message, then the raw content. The
    // placeholder appears only for status "ok"; any other status with nothing to say yields an
    // empty text.
    if (payload.hasShellOutput()) {
        QStringList parts;
        if (!payload.stdoutText.isEmpty())
            parts << payload.stdoutText;
        if (!payload.stderrText.isEmpty())
            parts << payload.stderrText;
        text = parts.join(QLatin1Char('\n'));
    } else if (!payload.message.isEmpty()) {
        text = payload.message;
    } else if (!payload.content.isEmpty()) {
        text = payload.content;
    } else if (result.status == QLatin1String("ok")) {
        text = AppStrings::translate(QStringLiteral("(无输出)"));
    }
    if (text.size() > kResultBodyUnits)
        text = leftWholeCharacters(text, kResultBodyUnits) + QStringLiteral("…");
    return text;
}

QString commandEchoText(const QString& command) {
    return command + QStringLiteral("\r\n");
}

QStringList resultEchoWrites(const AgentEventDto& result, const std::optional<QString>& prompt) {
    const AgentToolPayload payload = parseToolPayload(result.content);
    QString text = payload.stdoutText;
    // A line break is put between the two streams only if stdout does not already end with one, so
    // no blank line is added.
    if (!payload.stderrText.isEmpty()) {
        if (!text.isEmpty() && !payload.stdoutText.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        text += payload.stderrText;
    }
    if (text.isEmpty())
        text = payload.message.isEmpty() ? payload.content : payload.message;
    if (text.isEmpty()) {
        // The placeholder is written in grey, and the closing reset sequence keeps that colour
        // from running on into later terminal output.
        if (result.status == QLatin1String("ok"))
            return {QStringLiteral("\x1b[90m") + AppStrings::translate(QStringLiteral("(无输出)")) +
                    QStringLiteral("\x1b[0m\r\n")};
        return {};
    }
    // Cut before the line ends are rewritten, so the marker's own '\n' is converted too. The final
    // write can exceed the limit, as each converted line end grows by one unit.
    if (text.size() > kEchoUnits)
        text = leftWholeCharacters(text, kEchoUnits) + u'\n' + AppStrings::translate(QStringLiteral("…(已截断)"));
    // Existing CRLF pairs are reduced to LF first; otherwise the second replacement would turn
    // them into CR CR LF. So "a\r\nb\n" passes through "a\nb\n" and ends as "a\r\nb\r\n". The
    // terminal needs the CR to return to the first column.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    if (!text.endsWith(QStringLiteral("\r\n")))
        text += QStringLiteral("\r\n");
    QStringList writes{text};
    // The prompt is a separate write after the output, which by now ends with a line break, so it
    // starts on a fresh line.
    if (prompt && !prompt->isEmpty())
        writes << *prompt;
    return writes;
}

// ---- rich cards ----

std::optional<MetricCard> MetricCard::fromSnapshot(const HalvoJson& snapshot, std::function<void()> onOpen) {
    try {
        MetricCard card;
        // The CPU value is a percentage and is only divided by 100, whereas memory and disk are
        // computed from used and total amounts and clamped.
        if (const auto cpu = numberAt(snapshot, "cpu_usage"))
            card.cpu = *cpu / 100.0;
        card.memory = fractionOf(snapshot, "memory_used", "memory_total");
        card.disk = fractionOf(snapshot, "disk_used", "disk_total");
        card.name = firstPresentText(snapshot, {"server_name", "name", "server_id"});
        card.status = statusOf(snapshot);
        card.onOpen = std::move(onOpen);
        return card;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<MetricCard> MetricCard::fromJson(const HalvoJson& object, std::function<void()> onOpen) {
    try {
        if (!object.is_object())
            return std::nullopt;
        // A nested snapshot takes over completely: the outer object's name, status and alerts are
        // then ignored. onOpen is moved only on the path that returns, so it is still intact for
        // the summary below.
        if (const auto data = object.find("data"); data != object.end() && data->is_object()) {
            if (const auto snapshot = data->find("snapshot"); snapshot != data->end() && snapshot->is_object())
                return fromSnapshot(*snapshot, std::move(onOpen));
        }
        MetricCard card;
        if (const auto server = object.find("server"); server != object.end() && server->is_object()) {
            if (present(*server, "name"))
                card.name = textAt(*server, "name");
            else if (present(*server, "host"))
                card.name = textAt(*server, "host");
        }
        // Also reached when the server object has a name that is present but empty; its host is
        // not tried in that case.
        if (card.name.isEmpty())
            card.name = firstPresentText(object, {"server_name", "name", "server_id"});
        if (const auto alerts = object.find("active_alerts"); alerts != object.end() && alerts->is_array())
            card.alertCount = static_cast<int>(std::min<std::size_t>(alerts->size(), INT32_MAX));
        // An empty alert array falls back to the plain count as well. That number is truncated and
        // then clamped to the int range, since a direct cast could overflow.
        if (card.alertCount == 0) {
            if (const auto count = object.find("alert_count"); count != object.end() && count->is_number())
                card.alertCount = static_cast<int>(std::clamp<std::int64_t>(truncated(count->get<double>()), INT32_MIN, INT32_MAX));
        }
        card.status = statusOf(object);
        card.cpu = percentOf(object, {"cpu_usage", "cpu_percent", "cpu"});
        card.memory = percentOf(object, {"memory_usage", "memory_percent", "mem"});
        card.disk = percentOf(object, {"disk_usage", "disk_percent", "disk"});
        card.onOpen = std::move(onOpen);
        return card;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<CommandCard> CommandCard::fromJson(const HalvoJson& object, const QString& command) {
    try {
        if (!object.is_object())
            return std::nullopt;
        CommandCard card;
        card.command = command;
        if (const auto code = object.find("exit_code"); code != object.end() && code->is_number()) {
            // The parser stores non-negative integers as unsigned, so an ordinary 0 or 137 goes
            // through truncated(), which saturates huge values instead of wrapping them. Negative
            // integers such as -1 are read directly. A code given as text leaves exitCode unset.
            card.exitCode = code->is_number_integer() && !code->is_number_unsigned()
                                ? code->get<std::int64_t>()
                                : truncated(code->get<double>());
        }
        card.stdoutText = textAt(object, "stdout");
        card.stderrText = textAt(object, "stderr");
        return card;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<LogTailCard> LogTailCard::fromJson(const HalvoJson& object,
                                                 std::function<void(const QString&)> onOpenInSftp) {
    try {
        if (!object.is_object())
            return std::nullopt;
        LogTailCard card;
        card.name = present(object, "service_name") ? textAt(object, "service_name") : textAt(object, "name");
        card.stdoutText = textAt(object, "stdout");
        // The path comes from the command that produced the log, not from a field of its own;
        // without a matching tail command the card has none.
        card.path = extractPathFromCommand(textAt(object, "command"));
        card.onOpenInSftp = std::move(onOpenInSftp);
        return card;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> extractPathFromCommand(const QString& command) {
    static const QRegularExpression quoted(QStringLiteral("tail\\s+-n\\s+\\d+\\s+'([^']+)'"));
    static const QRegularExpression word(QStringLiteral("tail\\s+-n\\s+\\d+\\s+(\\S+)"));
    // The quoted form must be tried first. For tail -n 100 '/var/log/my app.log' the word pattern
    // would also match, but capture the opening quote and stop at the blank. Neither pattern is
    // anchored, so a prefix such as sudo does no harm.
    for (const QRegularExpression* pattern : {&quoted, &word}) {
        const QRegularExpressionMatch match = pattern->match(command);
        if (match.hasMatch())
            return match.captured(1);
    }
    return std::nullopt;
}

// ---- deep links ----

std::optional<DeepLink> buildDeepLinkForTool(const QString& tool, const QString& content) {
    try {
        const auto decoded = decodeToolObject(content);
        if (!decoded)
            return std::nullopt;
        const HalvoJson& object = *decoded;
        auto link = [](const QString& label, const char* section, const QString& id) {
            return DeepLink{label, AppRoute::make(QString::fromLatin1(section), id)};
        };
        // Builds the link for created or updated records. The id is required because it becomes
        // the route's target; the name only improves the label, which falls back to the id. The
        // prefix is decoded as UTF-8 since it holds non-ASCII text, unlike the section names.
        auto record = [&](const char* prefix, const char* section) -> std::optional<DeepLink> {
            const auto id = usable(object, "id");
            if (!id)
                return std::nullopt;
            return link(QString::fromUtf8(prefix) + usable(object, "name").value_or(*id), section, *id);
        };
        if (tool == QLatin1String("create_server") || tool == QLatin1String("update_server"))
            return record("查看服务器 ", "servers");
        if (tool == QLatin1String("create_customer") || tool == QLatin1String("update_customer"))
            return record("查看客户 ", "cmdb");
        if (tool == QLatin1String("create_project") || tool == QLatin1String("update_project"))
            return record("查看项目 ", "cmdb");
        if (tool == QLatin1String("create_service") || tool == QLatin1String("update_service"))
            return record("查看服务 ", "services");
        // Consulted only for service operations and SFTP below; the record and scan links depend
        // on an id alone. It is the status inside the content, not the "ok" of the event.
        const bool success = present(object, "status") && textAt(object, "status") == QLatin1String("success");
        if (tool == QLatin1String("run_service_operation")) {
            const auto id = usable(object, "service_id");
            if (!success || !id)
                return std::nullopt;
            return link(QStringLiteral("查看服务状态 ") + usable(object, "service_name").value_or(*id), "services", *id);
        }
        if (tool == QLatin1String("sftp_operation")) {
            // An empty remote_path counts as unusable, so target_path gets its turn. The path
            // found serves both as label text and as the route's id.
            auto path = usable(object, "remote_path");
            if (!path)
                path = usable(object, "target_path");
            if (!success || !path)
                return std::nullopt;
            return link(QStringLiteral("打开 SFTP ") + *path, "sftp", *path);
        }
        if (tool == QLatin1String("scan_server")) {
            auto id = usable(object, "id");
            if (!id)
                id = usable(object, "scan_id");
            if (!id)
                return std::nullopt;
            return link(QStringLiteral("查看扫描 #") + *id, "scan", *id);
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}
