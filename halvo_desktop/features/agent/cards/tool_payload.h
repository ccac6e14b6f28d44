// What a tool result's content says, read leniently: the plain texts of its
// card and of its echo into a terminal, the rich cards of some results and
// the deep link to the page that shows what a step touched. Every reader
// swallows its own failures (a content that is not JSON, not an object, or
// holds values of other kinds): there is then no card or no link, never an
// error. A JSON null counts as absent.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

#include "client/rpc/halvo_rpc_json.h"
#include "client/rpc/halvo_rpc_records_agent.h"
#include "client/state/page_context_bus.h"

// ---- plain texts ----

struct AgentToolPayload {
    QString stdoutText;
    QString stderrText;
    QString message;
    // The whole raw text when the content is not a JSON object.
    QString content;

    bool hasShellOutput() const { return !stdoutText.isEmpty() || !stderrText.isEmpty(); }
    bool operator==(const AgentToolPayload&) const = default;
};

AgentToolPayload parseToolPayload(const QString& content);

// The first `units` UTF-16 units, one fewer when the cut would split a
// surrogate pair.
QString leftWholeCharacters(const QString& text, qsizetype units);

// The result text under a card; empty: nothing is shown.
QString toolResultBody(const AgentEventDto& result);

// What the echo of a command writes into its server's terminal display.
QString commandEchoText(const QString& command);
// What the echo of a result writes, in order (the output, then the prompt);
// empty: nothing.
QStringList resultEchoWrites(const AgentEventDto& result, const std::optional<QString>& prompt);

// ---- rich cards ----

struct MetricCard {
    QString name;
    std::optional<QString> status;
    // Fractions, 1.0 = 100 %.
    std::optional<double> cpu;
    std::optional<double> memory;
    std::optional<double> disk;
    int alertCount = 0;
    std::function<void()> onOpen;

    // A status summary, or a scan result {"data": {"snapshot": ...}}.
    static std::optional<MetricCard> fromJson(const HalvoJson& object, std::function<void()> onOpen);
    static std::optional<MetricCard> fromSnapshot(const HalvoJson& snapshot, std::function<void()> onOpen);
};

struct CommandCard {
    QString command;
    std::optional<std::int64_t> exitCode;
    QString stdoutText;
    QString stderrText;

    static std::optional<CommandCard> fromJson(const HalvoJson& object, const QString& command);
};

struct LogTailCard {
    QString name;
    QString stdoutText;
    std::optional<QString> path;
    std::function<void(const QString&)> onOpenInSftp;

    static std::optional<LogTailCard> fromJson(const HalvoJson& object,
                                               std::function<void(const QString&)> onOpenInSftp);
};

// The log file of a "tail -n <count> <path>" command, single quotes taken
// off; none when the command is not such a tail.
std::optional<QString> extractPathFromCommand(const QString& command);

// ---- deep links ----

struct DeepLink {
    QString label;
    AppRoute route;
};

std::optional<DeepLink> buildDeepLinkForTool(const QString& tool, const QString& content);

// The content as a JSON object, or none.
std::optional<HalvoJson> decodeToolObject(const QString& content);
