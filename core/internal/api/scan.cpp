/*
 * Turns one scan request into a stored job and, for a successful scan with a snapshot, into usage
 * alerts. RecordScan chooses the path: a request that brings its own measurements or job details
 * is stored as given, while a bare one runs the shell script on the server over SSH and parses its
 * key-and-value lines. Failures of connection, command or parsing become stored failed jobs. Both
 * paths meet at GenerateScanAlerts, which must run after storing because it works on the stored
 * result. It compares CPU, memory and disk percentages with thresholds from the settings and opens
 * an alert where none is active.
 */
#include "api/scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "api/server_admin.h"
#include "base/text.h"
#include "base/timeutil.h"
#include "store/alerts.h"
#include "store/audit.h"
#include "store/inventory.h"
#include "store/scans.h"
#include "store/settings.h"

namespace halvo::api {

namespace {

// 13 lines, no line feed after the last. The locale is exported so that awk
// and df print plain C numbers whatever the account's locale.
constexpr std::string_view kScanScript =
    R"SH(export LC_ALL=C
read -r cpu user nice system idle iowait irq softirq steal rest < /proc/stat
idle1=$((idle + iowait)); total1=$((user + nice + system + idle + iowait + irq + softirq + steal))
sleep 1
read -r cpu user nice system idle iowait irq softirq steal rest < /proc/stat
idle2=$((idle + iowait)); total2=$((user + nice + system + idle + iowait + irq + softirq + steal))
awk -v dt="$((total2 - total1))" -v di="$((idle2 - idle1))" 'BEGIN { usage = 0; if (dt > 0) usage = (dt - di) * 100 / dt; printf "cpu %.2f\n", usage }'
awk '/^MemTotal:/ { total = $2 * 1024 } /^MemAvailable:/ { avail = $2 * 1024 } END { printf "mem %.0f %.0f\n", total, total - avail }' /proc/meminfo
df -B1 -P / | awk 'NR == 2 { print "disk", $2, $3 }'
awk '{ print "load", $1, $2, $3 }' /proc/loadavg
if up="$(uptime -p 2> /dev/null)"; then echo "uptime $up"
else awk '{ printf "uptime %.0f seconds\n", $1 }' /proc/uptime
fi)SH";

// Words split at Unicode white space.
std::vector<std::string_view> Fields(std::string_view s) {
    // npos in start means the scan is between words; any other value is the byte offset where the
    // current word began. The returned views point into s, so its text must outlive them.
    std::vector<std::string_view> out;
    std::size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        const auto d = DecodeRune(s, i);
        // A byte that does not decode counts as part of a word, so broken UTF-8 never splits one.
        const bool space = d.valid && IsUnicodeSpace(d.rune);
        if (space && start != std::string_view::npos) {
            out.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += d.size;
    }
    // A word that runs to the end of the text has no white space after it to close it in the loop.
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

// Quotes the text as it was received, including a plus sign that SignedNumber would strip. Every
// error code other than out of range reads as invalid syntax.
Error NumberError(std::string_view text, std::errc ec) {
    return Error::New(fmt::format("parsing {}: {}", Quote(text),
                                  ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax"));
}

// from_chars reads a minus sign but not a plus sign.
std::optional<std::string_view> SignedNumber(std::string_view text) {
    // Empty text passes through here and is refused later by from_chars, which finds no digits in
    // it.
    if (text.empty() || text.front() != '+') return text;
    text.remove_prefix(1);
    // Without this check "+-5" would lose its plus and be read as -5.
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    return text;
}

// A decimal 64-bit integer with an optional sign.
Result<std::int64_t> ParseInt64(std::string_view text) {
    const auto s = SignedNumber(text);
    if (!s) return Fail(NumberError(text, std::errc::invalid_argument));
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
    if (ec != std::errc()) return Fail(NumberError(text, ec));
    // from_chars stops without error at the first character it can't use, so "12kB" would give 12.
    // Only a number that fills the whole text is accepted.
    if (end != s->data() + s->size()) return Fail(NumberError(text, std::errc::invalid_argument));
    return v;
}

// A finite decimal number with an optional sign. Infinities and NaN are
// refused: they can be neither stored nor sent as JSON.
Result<double> ParseDouble(std::string_view text) {
    const auto s = SignedNumber(text);
    if (!s) return Fail(NumberError(text, std::errc::invalid_argument));
    double v = 0;
    // The general format takes both "12.5" and "1.25e1", but no hexadecimal.
    const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v, std::chars_format::general);
    if (ec != std::errc()) return Fail(NumberError(text, ec));
    // from_chars reads "inf" and "nan" without an error, so they have to be caught here.
    if (end != s->data() + s->size() || !std::isfinite(v)) return Fail(NumberError(text, std::errc::invalid_argument));
    return v;
}

bool HasAnyMetric(const model::RecordScanInput& in) {
    return in.cpu_usage || in.memory_total || in.memory_used || in.disk_total || in.disk_used ||
           !TrimSpace(in.load_average).empty() || !TrimSpace(in.uptime).empty();
}

// A failed job from start to end; no measurements, so no snapshot.
Result<model::ScanResult> StoreFailedJob(const Context& ctx, store::Store& st, std::string_view serverId,
                                         std::string_view scanType, std::string_view start, std::string_view end,
                                         std::string message) {
    // The server id is trimmed and an empty scan type gets its default, since callers may pass
    // both straight from the request.
    model::RecordScanInput job;
    job.server_id = TrimSpaceCopy(serverId);
    job.scan_type = ScanTypeOrDefault(scanType);
    job.status = "failed";
    job.started_at = std::string(start);
    job.finished_at = std::string(end);
    job.duration_ms = DurationBetweenStrings(start, end);
    job.error_message = std::move(message);
    return store::RecordScan(ctx, st, job);
}

}  // namespace

// The output must stay in step with ParseLightweightScanOutput, which matches on the first word of
// each line. CPU usage covers the second between two counter readings: if the total grew by 400
// and the idle part by 300, the script prints "cpu 25.00".
std::string_view LightweightScanScript() { return kScanScript; }

// A type of nothing but white space counts as missing and becomes "manual"; any other is returned
// trimmed.
std::string ScanTypeOrDefault(std::string_view scanType) {
    const auto t = TrimSpace(scanType);
    return t.empty() ? "manual" : std::string(t);
}

// Falls back to 0 when DurationBetween gives no value, so a job can be stored even without a
// usable duration.
std::int64_t DurationBetweenStrings(std::string_view start, std::string_view end) {
    return DurationBetween(start, end).value_or(0);
}

// Decides between storing and scanning in RecordScan. The server id and scan type are left out of
// the test on purpose of that choice: a request holding just those two asks for a live scan.
bool ScanInputHasExplicitRecordFields(const model::RecordScanInput& in) {
    for (const std::string* t : {&in.status, &in.started_at, &in.finished_at, &in.error_message, &in.load_average,
                                 &in.uptime, &in.collected_at}) {
        if (!TrimSpace(*t).empty()) return true;
    }
    return in.duration_ms || in.cpu_usage || in.memory_total || in.memory_used || in.disk_total || in.disk_used;
}

// Lines may come in any order, unknown keys are skipped, and a repeated key overwrites the earlier
// values. One malformed number fails the whole output, so no partial metrics are returned.
Result<model::RecordScanInput> ParseLightweightScanOutput(std::string_view output) {
    model::RecordScanInput out;
    std::size_t pos = 0;
    // The bound includes the size so that empty output still gets one pass. A last line without a
    // line feed sets pos to size + 1, which ends the loop.
    while (pos <= output.size()) {
        const auto nl = output.find('\n', pos);
        const auto raw = output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? output.size() + 1 : nl + 1;
        const auto line = TrimSpace(raw);
        // Blank lines must go before the split, because front() below needs at least one word.
        if (line.empty()) continue;
        const auto words = Fields(line);
        const auto key = words.front();
        if (key == "cpu") {
            if (words.size() < 2) return Fail("scan output cpu line is incomplete");
            auto v = ParseDouble(words[1]);
            if (!v) return FailWrap("parse cpu usage", v.error());
            out.cpu_usage = *v;
        } else if (key == "mem") {
            if (words.size() < 3) return Fail("scan output memory line is incomplete");
            auto total = ParseInt64(words[1]);
            if (!total) return FailWrap("parse memory total", total.error());
            auto used = ParseInt64(words[2]);
            if (!used) return FailWrap("parse memory used", used.error());
            out.memory_total = *total;
            out.memory_used = *used;
        } else if (key == "disk") {
            if (words.size() < 3) return Fail("scan output disk line is incomplete");
            auto total = ParseInt64(words[1]);
            if (!total) return FailWrap("parse disk total", total.error());
            auto used = ParseInt64(words[2]);
            if (!used) return FailWrap("parse disk used", used.error());
            out.disk_total = *total;
            out.disk_used = *used;
        } else if (key == "load") {
            // Unlike the numeric lines, a short load line is dropped without failing the scan. The
            // three values are kept as text and not checked as numbers.
            if (words.size() >= 4) out.load_average = fmt::format("{} {} {}", words[1], words[2], words[3]);
        } else if (key == "uptime") {
            // Skips the six letters of the key and keeps the rest as one text: "uptime up 3 days"
            // gives "up 3 days".
            out.uptime = TrimSpaceCopy(line.substr(6));
        }
    }
    // A single metric is enough, even just the uptime. This catches output that is empty or holds
    // only unknown lines.
    if (!HasAnyMetric(out)) return Fail("scan output did not contain metrics");
    return out;
}

// For a scan that fails before its command has run: the job ends at the moment of this call and
// carries the message of the cause.
Result<model::ScanResult> RecordFailedScan(Service& svc, const Context& ctx, std::string_view startedAt,
                                           const Error& cause, const model::RecordScanInput& in) {
    return StoreFailedJob(ctx, svc.Store(), in.server_id, in.scan_type, startedAt, NowString(), cause.message());
}

Result<model::ScanResult> RecordScan(Service& svc, const Context& ctx, const model::RecordScanInput& in) {
    Result<model::ScanResult> stored;
    // Supplied values are stored without contacting the server, but they still go through the
    // alert check below.
    if (ScanInputHasExplicitRecordFields(in)) {
        stored = store::RecordScan(ctx, svc.Store(), in);
    } else {
        // Taken before the server lookup, so the duration also covers preparing the connection.
        const std::string start = NowString();
        auto server = store::GetServer(ctx, svc.Store(), TrimSpace(in.server_id));
        // An unknown server fails the request itself, and no job is stored.
        if (!server) return Fail(server.error());
        auto target = SshTargetForServer(svc, ctx, *server);
        // Returns without the alert step, which does nothing for a failed job anyway.
        if (!target) return RecordFailedScan(svc, ctx, start, target.error(), in);

        // The script sleeps for one second between its CPU readings, so the timeout has to leave
        // room for more than that.
        const auto run = svc.SshExecutor().Exec(ctx, *target, std::string(kScanScript), kScanTimeoutSeconds);
        // Read right after the command, to keep parsing and storing out of the duration.
        const std::string end = NowString();
        // The job keeps no more of the remote stderr than an audit summary.
        const std::string stderrText = store::Summarize(run.result.stderr_text);

        // Whatever goes wrong on the server is the job's outcome, not the
        // request's: the reply succeeds and carries the failed job.
        std::optional<std::string> failure;
        Result<model::RecordScanInput> metrics;
        if (!run.ok()) {
            // The remote stderr usually says more than the general error, so it comes first when
            // there is any.
            failure = stderrText.empty() ? run.error.message() : stderrText;
        } else if (run.result.exit_code != 0) {
            failure = stderrText.empty() ? fmt::format("scan command exited with code {}", run.result.exit_code)
                                         : stderrText;
        } else {
            // With exit code 0, stderr is ignored and only the parsed output decides.
            metrics = ParseLightweightScanOutput(run.result.stdout_text);
            if (!metrics) failure = metrics.error().message();
        }
        if (failure) return StoreFailedJob(ctx, svc.Store(), server->id, in.scan_type, start, end, *failure);

        model::RecordScanInput job = std::move(*metrics);
        job.server_id = server->id;
        job.scan_type = ScanTypeOrDefault(in.scan_type);
        job.status = "success";
        job.started_at = start;
        job.finished_at = end;
        job.duration_ms = DurationBetweenStrings(start, end);
        // This time also serves as the time of measurement.
        job.collected_at = end;
        stored = store::RecordScan(ctx, svc.Store(), job);
    }
    if (!stored) return Fail(stored.error());
    // The scan stays stored even when raising its alerts fails.
    HALVO_TRY(GenerateScanAlerts(ctx, svc.Store(), *stored));
    return stored;
}

// Accepts values above 0 up to and including 100. For "0", "150" or "80%" it returns nothing, and
// the caller keeps its default.
std::optional<double> ParseUsageThreshold(std::string_view text) {
    auto v = ParseDouble(TrimSpace(text));
    if (!v || *v <= 0 || *v > 100) return std::nullopt;
    return *v;
}

Result<UsageThresholds> ReadUsageThresholds(const Context& ctx, store::Store& st) {
    auto settings = store::ListAppSettings(ctx, st);
    if (!settings) return Fail(settings.error());
    UsageThresholds t;
    for (const auto& s : *settings) {
        if (s.key == "alerts.usage_warning_percent") {
            if (auto v = ParseUsageThreshold(s.value)) t.warning = *v;
        } else if (s.key == "alerts.usage_critical_percent") {
            if (auto v = ParseUsageThreshold(s.value)) t.critical = *v;
        }
    }
    // Critical must not lie below warning. With warning 95 and critical 90, critical is raised to
    // 95; from there on each alert is critical, as SeverityForUsage tests that first.
    t.critical = std::max(t.warning, t.critical);
    return t;
}

// No percentage comes back when a value is missing or the total is not positive, which also avoids
// dividing by zero.
std::optional<double> PercentPtr(const std::optional<std::int64_t>& used, const std::optional<std::int64_t>& total) {
    if (!used || !total || *total <= 0) return std::nullopt;
    // Both sides are converted before dividing, since integer division of 6 by 8 would give 0
    // instead of 75 percent.
    return static_cast<double>(*used) / static_cast<double>(*total) * 100;
}

// Reaching a threshold exactly is enough. The empty result means that no alert is due.
std::string_view SeverityForUsage(double usage, double warning, double critical) {
    if (usage >= critical) return "critical";
    if (usage >= warning) return "warning";
    return "";
}

// Usage 92.46 of "cpu" against threshold 90 reads "cpu usage 92.5% >= 90%".
std::string UsageMessage(std::string_view metric, double usage, double threshold) {
    return fmt::format("{} usage {:.1f}% >= {:.0f}%", metric, usage, threshold);
}

// Any status except "resolved" counts as active, so an alert someone has begun to handle still
// holds back a new one.
Result<bool> HasActiveAlert(const Context& ctx, store::Store& st, std::string_view serverId, std::string_view type) {
    model::ListAlertsFilter f;
    f.server_id = std::string(serverId);
    f.type = std::string(type);
    f.limit = 100;
    auto alerts = store::ListAlerts(ctx, st, f);
    if (!alerts) return Fail(alerts.error());
    return std::any_of(alerts->begin(), alerts->end(), [](const model::Alert& a) { return a.status != "resolved"; });
}

Status EnsureUsageAlert(const Context& ctx, store::Store& st, std::string_view serverId, std::string_view metric,
                        std::string_view seenAt, double usage, double warning, double critical) {
    const auto severity = SeverityForUsage(usage, warning, critical);
    // Normal usage ends here, before any query for alerts.
    if (severity.empty()) return Ok();
    // This text is both the key for finding an active alert and the type of the new one, so the
    // two must match.
    const std::string type = fmt::format("{}_usage_high", metric);
    auto active = HasActiveAlert(ctx, st, serverId, type);
    if (!active) return Fail(active.error());
    // One open alert per kind: an existing one is left as it is, even when
    // usage has since crossed the critical threshold.
    if (*active) return Ok();
    model::CreateAlertInput a;
    a.server_id = std::string(serverId);
    a.type = type;
    a.severity = std::string(severity);
    a.status = "open";
    // Names the threshold that set the severity.
    a.message = UsageMessage(metric, usage, severity == "critical" ? critical : warning);
    a.first_seen_at = std::string(seenAt);
    a.last_seen_at = std::string(seenAt);
    auto created = store::CreateAlert(ctx, st, a);
    if (!created) return Fail(created.error());
    return Ok();
}

// Checks CPU, memory and disk in that order. The first error ends the run, leaving alerts already
// created in place and later metrics unchecked.
Status GenerateScanAlerts(const Context& ctx, store::Store& st, const model::ScanResult& result) {
    if (result.job.status != "success" || !result.snapshot) return Ok();
    auto t = ReadUsageThresholds(ctx, st);
    if (!t) return Fail(t.error());
    const auto& snap = *result.snapshot;
    // A snapshot without its own time borrows the end of the job.
    const std::string& seenAt = snap.collected_at.empty() ? result.job.finished_at : snap.collected_at;
    const std::string& serverId = result.job.server_id;
    if (snap.cpu_usage) {
        HALVO_TRY(EnsureUsageAlert(ctx, st, serverId, "cpu", seenAt, *snap.cpu_usage, t->warning, t->critical));
    }
    // CPU usage arrives as a percentage, while memory and disk arrive as used and total amounts
    // and are converted first. A metric without a percentage is skipped.
    if (auto mem = PercentPtr(snap.memory_used, snap.memory_total)) {
        HALVO_TRY(EnsureUsageAlert(ctx, st, serverId, "memory", seenAt, *mem, t->warning, t->critical));
    }
    if (auto disk = PercentPtr(snap.disk_used, snap.disk_total)) {
        HALVO_TRY(EnsureUsageAlert(ctx, st, serverId, "disk", seenAt, *disk, t->warning, t->critical));
    }
    return Ok();
}

// One method serves both live scans and supplied results, as RecordScan tells them apart by the
// fields that are filled in.
void RegisterScanMethods(MethodTable& t) {
    t.Add<model::RecordScanInput>("scan.record", Decoding::Always,
                                  [](Service& svc, const Context& ctx, const model::RecordScanInput& in) {
                                      return Wire(RecordScan(svc, ctx, in));
                                  });
}

}  // namespace halvo::api
