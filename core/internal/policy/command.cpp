#include "policy/command.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <re2/re2.h>

#include "base/text.h"
#include "policy/mutating.h"

namespace halvo::policy {
namespace {

struct CommandRule {
    std::string_view name;
    std::string_view level;
    std::unique_ptr<RE2> pattern;
};

using NameSet = std::unordered_set<std::string_view>;

struct Tables {
    std::vector<CommandRule> rules;
    std::unique_ptr<RE2> shell_control_syntax;
    NameSet read_only_commands;
    std::unordered_map<std::string_view, NameSet> read_only_subcommands;
    NameSet sudo_flags_with_value;
};

std::unique_ptr<RE2> MustCompile(std::string_view pattern) {
    auto re = std::make_unique<RE2>(pattern);
    if (!re->ok()) {
        // A fault of the program: stop at start-up.
        std::fprintf(stderr, "policy: pattern %.*s does not compile: %s\n", static_cast<int>(pattern.size()),
                     pattern.data(), re->error().c_str());
        std::abort();
    }
    return re;
}

Tables BuildTables() {
    Tables t;
    // commandRules, in this order. RE2: \b is an ASCII word boundary, \s an
    // ASCII white-space character.
    const std::pair<std::string_view, std::string_view> levels[] = {
        {"sudo", kRiskMedium},
        {"rm_recursive_force", kRiskHigh},
        {"mv_force", kRiskHigh},
        {"chmod", kRiskMedium},
        {"chown", kRiskMedium},
        {"systemctl_stop", kRiskHigh},
        {"systemctl_restart", kRiskMedium},
        {"docker_compose_down", kRiskHigh},
        {"database_destructive", kRiskHigh},
        {"database_cli", kRiskMedium},
        {"system_config_write", kRiskMedium},
    };
    const std::string_view patterns[] = {
        R"(\bsudo\b)",
        R"(\brm\s+(-[^\s]*[rf][^\s]*|--recursive|--force))",
        R"(\bmv\b.*\s(-f|--force)(\s|$))",
        R"(\bchmod\b)",
        R"(\bchown\b)",
        R"(\bsystemctl\s+stop\b)",
        R"(\bsystemctl\s+restart\b)",
        R"(\bdocker\s+compose\s+down\b)",
        R"(\b(drop|truncate)\s+(database|table)\b)",
        R"(\b(mysql|psql|mongosh|redis-cli)\b)",
        R"(\b(sed|tee|cp|mv)\b.*\s/etc/)",
    };
    static_assert(std::size(levels) == std::size(patterns));
    for (std::size_t i = 0; i < std::size(levels); ++i) {
        t.rules.push_back({levels[i].first, levels[i].second, MustCompile(patterns[i])});
    }

    // shellControlSyntax: | ; & < > ` $ ( )
    t.shell_control_syntax = MustCompile(R"([|;&<>`$()])");

    t.read_only_commands = {
        "cat", "head", "tail", "less", "more", "view", "zcat", "ls", "ll", "dir",
        "find", "locate", "tree", "which", "whereis", "type", "stat", "file", "readlink", "realpath",
        "basename", "dirname", "pwd", "ps", "pgrep", "pidof", "top", "htop", "atop", "iotop",
        "df", "du", "free", "uptime", "w", "who", "last", "whoami", "id", "groups",
        "logname", "date", "hostname", "uname", "echo", "printf", "true", "false", "printenv", "grep",
        "egrep", "fgrep", "zgrep", "rgrep", "awk", "gawk", "cut", "sort", "uniq", "wc",
        "tr", "xxd", "od", "hexdump", "strings", "sha256sum", "sha1sum", "sha512sum", "md5sum", "cksum",
        "b2sum", "ifconfig", "netstat", "ss", "lsof", "arp", "journalctl", "dmesg", "lsblk", "lscpu",
        "lsmod", "lspci", "lsusb", "vmstat", "iostat", "mpstat", "sar", "ping", "ping6", "traceroute",
        "tracepath", "nslookup", "dig", "host",
    };
    t.read_only_subcommands = {
        {"systemctl",
         {"status", "is-active", "is-enabled", "is-failed", "show", "cat", "list-units", "list-unit-files",
          "list-sockets", "list-timers", "list-jobs", "list-dependencies", "list-machines", "list-paths",
          "get-default"}},
        {"docker",
         {"ps", "images", "logs", "inspect", "version", "info", "stats", "top", "history", "diff", "port", "events",
          "search"}},
        {"kubectl",
         {"get", "describe", "logs", "top", "version", "cluster-info", "explain", "api-resources", "api-versions"}},
        {"git",
         {"log", "status", "diff", "show", "branch", "remote", "tag", "blame", "ls-files", "rev-parse",
          "describe"}},
    };
    t.sudo_flags_with_value = {
        "-u", "-g", "-p", "-r", "-t", "-h", "-c", "-d",
        "--user", "--group", "--prompt", "--role", "--type", "--host", "--chdir", "--close-from",
    };
    return t;
}

const Tables& GetTables() {
    static const Tables tables = BuildTables();
    return tables;
}

// The command's words after normalisation: `kept` keeps the letter case (for
// the mutating-option check, whose options are case-sensitive), `lower` is
// what the Part's rules and tables see. ASCII lower-casing keeps byte
// lengths, so both have the same words at the same places.
struct Words {
    std::vector<std::string> kept;
    std::vector<std::string> lower;
};

Words SplitWords(std::string_view command) {
    Words w;
    std::string cur;
    bool in_word = false;
    auto flush = [&] {
        if (!in_word) return;
        w.lower.push_back(ToLowerAscii(cur));
        w.kept.push_back(std::move(cur));
        cur.clear();
        in_word = false;
    };
    for (std::size_t i = 0; i < command.size();) {
        const DecodedRune d = DecodeRune(command, i);
        if (d.valid && IsUnicodeSpace(d.rune)) {
            flush();
        } else {
            in_word = true;
            if (d.valid) {
                cur.append(command.substr(i, d.size));
            } else {
                AppendUtf8(cur, 0xFFFD);  // as Go's lower-casing does
            }
        }
        i += d.size;
    }
    flush();
    return w;
}

std::string JoinWords(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out.push_back(' ');
        out += words[i];
    }
    return out;
}

bool BeginsWithDash(std::string_view word) { return !word.empty() && word.front() == '-'; }

// stripSudoPrefix: the index of the word that starts the command, or nothing
// when only sudo and its options are left. `edits` is set when one of the
// passed-over options makes sudo edit files (sudo -e, the issue 6 fix).
std::optional<std::size_t> StripSudoPrefix(const Tables& t, const Words& w, bool& edits) {
    std::size_t i = 1;
    while (i < w.lower.size() && BeginsWithDash(w.lower[i])) {
        if (detail::SudoOptionEdits(w.kept[i])) edits = true;
        if (t.sudo_flags_with_value.contains(w.lower[i])) ++i;  // and its value
        ++i;
    }
    if (i >= w.lower.size()) return std::nullopt;
    return i;
}

}  // namespace

Json CommandRiskToJson(const CommandRisk& risk) {
    Json j = Json::object();
    j["level"] = risk.level;
    j["matched_rules"] = Json::array();
    for (const auto& name : risk.matched_rules) j["matched_rules"].push_back(name);
    j["confirmation_required"] = risk.confirmation_required;
    return j;
}

void to_json(Json& j, const CommandRisk& risk) { j = CommandRiskToJson(risk); }

int RiskRank(std::string_view level) {
    if (level == kRiskHigh) return 3;
    if (level == kRiskMedium) return 2;
    return 1;
}

std::string NormalizeCommand(std::string_view command) { return JoinWords(SplitWords(command).lower); }

bool IsReadOnlyCommand(std::string_view command) {
    const Tables& t = GetTables();
    // 1. A line feed ends a shell command: never read-only.
    if (command.find('\n') != std::string_view::npos) return false;
    // 2. Normalise.
    const Words w = SplitWords(command);
    if (w.lower.empty()) return false;
    // 3. Pipes, lists, redirections, substitutions.
    if (RE2::PartialMatch(JoinWords(w.lower), *t.shell_control_syntax)) return false;
    // 4. sudo and its options.
    std::size_t start = 0;
    if (w.lower[0] == "sudo") {
        bool edits = false;
        const auto s = StripSudoPrefix(t, w, edits);
        if (!s) return false;
        if (edits) return false;  // sudo -e: sudoedit, whatever follows
        start = *s;
    }
    const std::string& name = w.lower[start];
    bool read_only = false;
    if (t.read_only_commands.contains(name)) {
        // 5. Read-only by its name.
        read_only = true;
    } else if (auto it = t.read_only_subcommands.find(name); it != t.read_only_subcommands.end()) {
        // 6. The first later word that does not begin with "-" is the subcommand.
        for (std::size_t i = start + 1; i < w.lower.size(); ++i) {
            if (!BeginsWithDash(w.lower[i])) {
                read_only = it->second.contains(w.lower[i]);
                break;
            }
        }
    }
    if (!read_only) return false;  // 7.
    // Issue 6: the name alone does not make a command read-only.
    const std::span<const std::string> args(w.kept.data() + start + 1, w.kept.size() - start - 1);
    return !detail::CarriesMutatingArguments(name, args);
}

CommandRisk AssessCommand(std::string_view command) {
    const Tables& t = GetTables();
    CommandRisk risk;
    const std::string normalized = NormalizeCommand(command);
    if (normalized.empty()) return risk;
    const bool read_only = IsReadOnlyCommand(command);  // the command as received
    for (const auto& rule : t.rules) {
        if (read_only && rule.name == "sudo") continue;
        if (!RE2::PartialMatch(normalized, *rule.pattern)) continue;
        risk.matched_rules.emplace_back(rule.name);
        if (RiskRank(rule.level) > RiskRank(risk.level)) risk.level = rule.level;
    }
    risk.confirmation_required = risk.level == kRiskHigh;
    return risk;
}

CommandRisk EnsureRiskAtLeast(CommandRisk risk, std::string_view level, bool require_confirmation,
                              std::string_view rule_name) {
    if (RiskRank(level) > RiskRank(risk.level)) risk.level = level;
    bool listed = false;
    for (const auto& name : risk.matched_rules) listed = listed || name == rule_name;
    if (!listed) risk.matched_rules.emplace_back(rule_name);
    risk.confirmation_required = risk.confirmation_required || require_confirmation || risk.level == kRiskHigh;
    return risk;
}

void InitTables() {
    (void)GetTables();
    detail::InitMutatingTables();
}

namespace detail {
TableSizes GetTableSizes() {
    const Tables& t = GetTables();
    return {t.rules.size(),
            t.read_only_commands.size(),
            t.read_only_subcommands.size(),
            t.sudo_flags_with_value.size(),
            t.read_only_subcommands.at("systemctl").size(),
            t.read_only_subcommands.at("docker").size(),
            t.read_only_subcommands.at("kubectl").size(),
            t.read_only_subcommands.at("git").size()};
}
}  // namespace detail

}  // namespace halvo::policy
