#include "policy/command.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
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
// what the rules and tables see. ASCII lower-casing keeps byte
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
// passed-over options makes sudo edit files (sudo -e: sudoedit).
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


// ---- the command as the shell reads it ----
//
// The rules above match text that still has its quotes, so r''m -rf, "rm"
// -rf or rm -v -rf would pass them. The command is therefore also read the
// way the remote shell will read it: split into simple commands at ; & | (
// ) and line feeds, inside $( ) and back-quotes too, each word with its
// quotes removed. Each simple command is checked again with the rules and
// with rm's and find's options wherever they stand, after the wrappers that
// run another command (sudo, env, xargs, ...). A command name the shell
// only knows once it expands something cannot be judged.

constexpr int kMaxShellDepth = 32;  // nested $( ), back-quotes, sh -c

bool Contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

struct ShellWord {
    std::string text;            // after quote removal, $... kept as written
    bool dynamic = false;        // holds an expansion ($..., $( ), back-quote)
    bool redirect_target = false;
};
using SimpleCommand = std::vector<ShellWord>;

void ReadShell(std::string_view s, std::vector<SimpleCommand>& out, int depth);

// The end (index of the closing character) of a $( ... ) or ( ... ) whose
// opening parenthesis is at `open`, or s.size() when it never closes.
std::size_t MatchingParen(std::string_view s, std::size_t open) {
    int level = 0;
    char quote = 0;
    for (std::size_t i = open; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == '\\' && quote == '"') ++i;
            else if (c == quote) quote = 0;
            continue;
        }
        if (c == '\\') ++i;
        else if (c == '\'' || c == '"') quote = c;
        else if (c == '(') ++level;
        else if (c == ')' && --level == 0) return i;
    }
    return s.size();
}

// The index of the back-quote closing the one at `open`, or s.size().
std::size_t MatchingBackquote(std::string_view s, std::size_t open) {
    for (std::size_t i = open + 1; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '`') return i;
    }
    return s.size();
}

void ReadShell(std::string_view s, std::vector<SimpleCommand>& out, int depth) {
    SimpleCommand cmd;
    ShellWord cur;
    bool inWord = false;
    bool nextIsTarget = false;
    auto endWord = [&] {
        if (!inWord) return;
        cur.redirect_target = nextIsTarget;
        nextIsTarget = false;
        cmd.push_back(std::move(cur));
        cur = ShellWord{};
        inWord = false;
    };
    auto endCommand = [&] {
        endWord();
        if (!cmd.empty()) out.push_back(std::move(cmd));
        cmd.clear();
    };
    // $( ), back-quotes: the inner text is a command list of its own.
    auto substitution = [&](std::size_t begin, std::size_t end) {
        cur.dynamic = true;
        inWord = true;
        cur.text += "$";
        if (depth < kMaxShellDepth) ReadShell(s.substr(begin, end - begin), out, depth + 1);
    };
    char quote = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            else cur.text.push_back(c);
            continue;
        }
        if (c == '$' || c == '`') {
            if (c == '`') {
                const std::size_t close = MatchingBackquote(s, i);
                substitution(i + 1, close);
                i = close;
            } else if (i + 1 < s.size() && s[i + 1] == '(') {
                const std::size_t close = MatchingParen(s, i + 1);
                substitution(i + 2, close);
                i = close;
            } else {
                cur.dynamic = true;
                inWord = true;
                cur.text.push_back(c);
            }
            continue;
        }
        if (quote == '"') {
            if (c == '"') quote = 0;
            else if (c == '\\' && i + 1 < s.size() && Contains("\\\"$`\n", s[i + 1])) cur.text.push_back(s[++i]);
            else cur.text.push_back(c);
            continue;
        }
        switch (c) {
            case ' ': case '\t': case '\r':
                endWord();
                break;
            case '\n': case ';': case '&': case '|': case '(': case ')':
                endCommand();
                break;
            case '<': case '>': {
                // A file descriptor number before the operator belongs to it.
                if (inWord && !cur.dynamic && !cur.text.empty() &&
                    cur.text.find_first_not_of("0123456789") == std::string::npos) {
                    cur = ShellWord{};
                    inWord = false;
                }
                endWord();
                while (i + 1 < s.size() && Contains("<>&|", s[i + 1])) ++i;
                nextIsTarget = true;
                break;
            }
            case '#':
                if (!inWord) {
                    while (i + 1 < s.size() && s[i + 1] != '\n') ++i;
                    break;
                }
                cur.text.push_back(c);
                break;
            case '\\':
                if (i + 1 < s.size() && s[i + 1] == '\n') {
                    ++i;  // a continued line
                    break;
                }
                inWord = true;
                if (i + 1 < s.size()) cur.text.push_back(s[++i]);
                break;
            case '\'': case '"':
                inWord = true;
                quote = c;
                break;
            default:
                inWord = true;
                cur.text.push_back(c);
        }
    }
    endCommand();
}

bool IsAssignment(const ShellWord& w) {
    const std::size_t eq = w.text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    for (std::size_t i = 0; i < eq; ++i) {
        const char c = w.text[i];
        const bool ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

std::string_view BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Commands that run the command named after their own options, with the
// options that take a value as the next word.
const std::unordered_map<std::string_view, NameSet>& Wrappers() {
    static const std::unordered_map<std::string_view, NameSet> wrappers = {
        {"sudo", {}},  // its own table
        {"doas", {"-u", "-c"}},
        {"env", {"-u", "-c", "--unset", "--chdir"}},
        {"command", {}},
        {"builtin", {}},
        {"exec", {"-a"}},
        {"nice", {"-n", "--adjustment"}},
        {"nohup", {}},
        {"time", {"-f", "-o", "--format", "--output"}},
        {"timeout", {"-s", "-k", "--signal", "--kill-after"}},
        {"xargs", {"-a", "-d", "-e", "-i", "-l", "-n", "-p", "-s", "--arg-file", "--delimiter", "--max-args",
                   "--max-procs", "--max-chars", "--process-slot-var"}},
        {"stdbuf", {"-i", "-o", "-e"}},
        {"ionice", {"-c", "-n", "-p", "-u"}},
        {"chrt", {}},
        {"setsid", {}},
        {"!", {}}, {"{", {}}, {"if", {}}, {"then", {}}, {"else", {}}, {"elif", {}},
        {"do", {}}, {"while", {}}, {"until", {}},
    };
    return wrappers;
}

// Shells whose -c operand is a command line of its own.
bool IsShell(std::string_view name) {
    return name == "sh" || name == "bash" || name == "dash" || name == "zsh" || name == "ksh" || name == "ash";
}

bool RmRecursiveOrForce(std::span<const ShellWord> args) {
    for (const auto& a : args) {
        const std::string w = ToLowerAscii(a.text);
        if (w == "--") break;
        if (w.starts_with("--")) {
            const std::string_view name = std::string_view(w).substr(2, w.find('=') == std::string::npos
                                                                              ? std::string::npos
                                                                              : w.find('=') - 2);
            if (!name.empty() && (std::string_view("recursive").starts_with(name) ||
                                  std::string_view("force").starts_with(name))) {
                return true;
            }
        } else if (w.size() > 1 && w[0] == '-' && w.find_first_of("rf") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool FindDeletes(std::span<const ShellWord> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string w = ToLowerAscii(args[i].text);
        if (w == "-delete") return true;
        if ((w == "-exec" || w == "-execdir" || w == "-ok" || w == "-okdir") && i + 1 < args.size() &&
            (args[i + 1].dynamic || BaseName(ToLowerAscii(args[i + 1].text)) == "rm")) {
            return true;
        }
    }
    return false;
}

struct ShellFindings {
    std::unordered_set<std::string_view> rules;
    bool dynamic_command = false;
};

void AssessSimpleCommand(const Tables& t, const SimpleCommand& all, ShellFindings& f, int depth);

void AssessCommandLine(const Tables& t, std::string_view line, ShellFindings& f, int depth) {
    std::vector<SimpleCommand> commands;
    ReadShell(line, commands, depth);
    for (const auto& c : commands) AssessSimpleCommand(t, c, f, depth);
}

void AssessSimpleCommand(const Tables& t, const SimpleCommand& all, ShellFindings& f, int depth) {
    std::vector<ShellWord> words;
    std::string text;
    for (const auto& w : all) {
        if (!text.empty()) text.push_back(' ');
        text += ToLowerAscii(w.text);
        if (!w.redirect_target) words.push_back(w);
    }
    // Every rule on the words without their quotes.
    for (const auto& rule : t.rules) {
        if (RE2::PartialMatch(text, *rule.pattern)) f.rules.insert(rule.name);
    }
    // Past assignments, keywords and wrappers to the command that runs.
    std::size_t i = 0;
    while (i < words.size()) {
        const ShellWord& w = words[i];
        if (IsAssignment(w)) {
            ++i;
            continue;
        }
        if (w.dynamic) {
            f.dynamic_command = true;
            return;
        }
        const std::string name(BaseName(ToLowerAscii(w.text)));
        const auto wrapper = Wrappers().find(name);
        if (wrapper == Wrappers().end()) break;
        const NameSet& withValue = name == "sudo" ? t.sudo_flags_with_value : wrapper->second;
        ++i;
        while (i < words.size() && BeginsWithDash(words[i].text)) {
            const std::string opt = ToLowerAscii(words[i].text);
            ++i;
            if (opt == "--") break;
            if (name == "env" && (opt == "-s" || opt.starts_with("--split-string"))) {
                // env -S runs its operand split into words: a command line.
                const std::size_t eq = opt.find('=');
                const std::string line = eq != std::string::npos ? words[i - 1].text.substr(eq + 1)
                                         : i < words.size()     ? words[i++].text
                                                                : std::string();
                if (depth < kMaxShellDepth) AssessCommandLine(t, line, f, depth + 1);
                continue;
            }
            if (withValue.contains(opt) && i < words.size()) ++i;
        }
        if (name == "timeout" && i < words.size()) ++i;  // the duration
        if (name == "nice" || name == "chrt" || name == "ionice") {
            while (i < words.size() && !words[i].text.empty() && std::isdigit(static_cast<unsigned char>(words[i].text[0]))) ++i;
        }
    }
    if (i >= words.size()) return;
    const std::string name(BaseName(ToLowerAscii(words[i].text)));
    const std::span<const ShellWord> args(words.data() + i + 1, words.size() - i - 1);
    if (name == "rm" && RmRecursiveOrForce(args)) f.rules.insert("rm_recursive_force");
    if (name == "find" && FindDeletes(args)) f.rules.insert("rm_recursive_force");
    // sh -c LINE and eval ARGS run text as a command line.
    if (depth >= kMaxShellDepth) return;
    if (IsShell(name)) {
        for (std::size_t k = 0; k < args.size(); ++k) {
            const std::string& a = args[k].text;
            if (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find('c') != std::string::npos && k + 1 < args.size()) {
                AssessCommandLine(t, args[k + 1].text, f, depth + 1);
                break;
            }
        }
    } else if (name == "eval") {
        std::string line;
        for (const auto& a : args) line += a.text + " ";
        AssessCommandLine(t, line, f, depth + 1);
    }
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
    // The name alone does not make a command read-only.
    const std::span<const std::string> args(w.kept.data() + start + 1, w.kept.size() - start - 1);
    return !detail::CarriesMutatingArguments(name, args);
}

CommandRisk AssessCommand(std::string_view command) {
    const Tables& t = GetTables();
    CommandRisk risk;
    const std::string normalized = NormalizeCommand(command);
    if (normalized.empty()) return risk;
    const bool read_only = IsReadOnlyCommand(command);  // the command as received
    ShellFindings shell;
    AssessCommandLine(t, command, shell, 0);
    for (const auto& rule : t.rules) {
        if (read_only && rule.name == "sudo") continue;
        if (!RE2::PartialMatch(normalized, *rule.pattern) && !shell.rules.contains(rule.name)) continue;
        risk.matched_rules.emplace_back(rule.name);
        if (RiskRank(rule.level) > RiskRank(risk.level)) risk.level = rule.level;
    }
    if (shell.dynamic_command) {
        risk.matched_rules.emplace_back(kDynamicCommandRule);
        risk.level = kRiskHigh;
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
