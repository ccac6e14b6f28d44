/*
 * Judges a shell command by the rules it matches and says whether it only reads. AssessCommand and
 * IsReadOnlyCommand both use Analyze, which searches the normalised text, then has ReadShell split
 * the command and passes each simple command to Assessor::Simple and on to Argv. Argv finds a
 * check by the command's name; a wrapper's check returns the command it runs, and the loop judges
 * that next. A check that finds a command line inside an argument calls Assessor::Line one level
 * deeper. The matches collect in one RuleSet, while the tables are built once and then only read.
 */
#include "policy/command.h"

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <re2/re2.h>
#include <re2/set.h>

#include "base/text.h"
#include "policy/mutating.h"
#include "policy/shell_reader.h"

namespace halvo::policy {

using model::CommandRisk;
using model::kRiskHigh;
using model::kRiskMedium;
using model::RiskRank;

namespace {

// ---- the rules ----

enum Rule : std::uint8_t {
    // Each value is a bit number in RuleSet and also the index of its row in kRuleTable. A new
    // rule needs an entry at the same place in both, before kRuleCount, and that place also
    // decides where its name appears in matched_rules.
    kSudo,
    kRmRecursiveForce,
    kMvForce,
    kChmod,
    kChown,
    kSystemctlStop,
    kSystemctlRestart,
    kDockerComposeDown,
    kDatabaseDestructive,
    kDatabaseCli,
    kSystemConfigWrite,
    kDdWrite,
    kFilesystemFormat,
    kPartitionWrite,
    kShred,
    kTruncate,
    kWriteSystemPath,
    kRecursivePermission,
    kKillBroad,
    kSystemctlDisable,
    kSystemctlKill,
    kInitscriptStop,
    kSystemPower,
    kCrontabRemove,
    kGitDestructive,
    kRsyncDelete,
    kTarRemoveFiles,
    kFirewallFlush,
    kUserDelete,
    kInlineScriptDelete,
    kSystemFileEdit,
    kFileDelete,
    kFileWrite,
    kInPlaceEdit,
    kChgrp,
    kProcessKill,
    kSystemctlReload,
    kInitscriptRestart,
    kGitDiscard,
    kPackageChange,
    kDynamicCommand,
    // The number of rules, not a rule. Permission also takes it to mean that there is no rule to
    // add, so it must not reach RuleSet::set, where it would be out of range.
    kRuleCount,
};

struct RuleRow {
    Rule id;
    std::string_view name;
    // The highest level among the matched rows becomes the level of the command, and one kRiskHigh
    // row is enough to require confirmation.
    std::string_view level;
    // Searched anywhere in the normalised command and in every simple command
    // as the shell reads it. Rules without one are found by the shell reader.
    std::string_view pattern;
};

// The rules, in the order `matched_rules` lists them. The first eleven are
// the original text rules (RE2: \b an ASCII word boundary, \s an ASCII
// white-space character); README.md lists them all for users.
constexpr RuleRow kRuleTable[] = {
    {kSudo, "sudo", kRiskMedium, R"(\bsudo\b)"},
    {kRmRecursiveForce, "rm_recursive_force", kRiskHigh, R"(\brm\s+(-[^\s]*[rf][^\s]*|--recursive|--force))"},
    {kMvForce, "mv_force", kRiskHigh, R"(\bmv\b.*\s(-f|--force)(\s|$))"},
    {kChmod, "chmod", kRiskMedium, R"(\bchmod\b)"},
    {kChown, "chown", kRiskMedium, R"(\bchown\b)"},
    {kSystemctlStop, "systemctl_stop", kRiskHigh, R"(\bsystemctl\s+stop\b)"},
    {kSystemctlRestart, "systemctl_restart", kRiskMedium, R"(\bsystemctl\s+restart\b)"},
    {kDockerComposeDown, "docker_compose_down", kRiskHigh, R"(\bdocker\s+compose\s+down\b)"},
    {kDatabaseDestructive, "database_destructive", kRiskHigh, R"(\b(drop|truncate)\s+(database|table)\b)"},
    {kDatabaseCli, "database_cli", kRiskMedium, R"(\b(mysql|psql|mongosh|redis-cli)\b)"},
    {kSystemConfigWrite, "system_config_write", kRiskMedium, R"(\b(sed|tee|cp|mv)\b.*\s/etc/)"},
    // Destroys data or stops the machine: confirmation under the default policy.
    {kDdWrite, "dd_write", kRiskHigh, {}},
    {kFilesystemFormat, "filesystem_format", kRiskHigh, {}},
    {kPartitionWrite, "partition_write", kRiskHigh, {}},
    {kShred, "shred", kRiskHigh, {}},
    {kTruncate, "truncate", kRiskHigh, {}},
    {kWriteSystemPath, "write_system_path", kRiskHigh, {}},
    {kRecursivePermission, "recursive_permission", kRiskHigh, {}},
    {kKillBroad, "kill_broad", kRiskHigh, {}},
    {kSystemctlDisable, "systemctl_disable", kRiskHigh, {}},
    {kSystemctlKill, "systemctl_kill", kRiskHigh, {}},
    {kInitscriptStop, "initscript_stop", kRiskHigh, {}},
    {kSystemPower, "system_power", kRiskHigh, {}},
    {kCrontabRemove, "crontab_remove", kRiskHigh, {}},
    {kGitDestructive, "git_destructive", kRiskHigh, {}},
    {kRsyncDelete, "rsync_delete", kRiskHigh, {}},
    {kTarRemoveFiles, "tar_remove_files", kRiskHigh, {}},
    {kFirewallFlush, "firewall_flush", kRiskHigh, {}},
    {kUserDelete, "user_delete", kRiskHigh, {}},
    {kInlineScriptDelete, "inline_script_delete", kRiskHigh, {}},
    {kSystemFileEdit, "system_file_edit", kRiskHigh, {}},
    // Changes something: shown, never read-only.
    {kFileDelete, "file_delete", kRiskMedium, {}},
    {kFileWrite, "file_write", kRiskMedium, {}},
    {kInPlaceEdit, "in_place_edit", kRiskMedium, {}},
    {kChgrp, "chgrp", kRiskMedium, {}},
    {kProcessKill, "process_kill", kRiskMedium, {}},
    {kSystemctlReload, "systemctl_reload", kRiskMedium, {}},
    {kInitscriptRestart, "initscript_restart", kRiskMedium, {}},
    {kGitDiscard, "git_discard", kRiskMedium, {}},
    {kPackageChange, "package_change", kRiskMedium, {}},
    // A command the shell only knows at run time cannot be judged.
    {kDynamicCommand, kDynamicCommandRule, kRiskHigh, {}},
};
// Catches a rule without a row, or a row too many. Swapped rows pass this test, so RowsInOrder
// checks their places as well.
static_assert(std::size(kRuleTable) == kRuleCount);
// Runs at compile time and compares each row's id with its index: row 3, for example, has to hold
// kChmod.
constexpr bool RowsInOrder() {
    for (std::size_t i = 0; i < std::size(kRuleTable); ++i) {
        if (kRuleTable[i].id != i) return false;
    }
    return true;
}
static_assert(RowsInOrder());

using RuleSet = std::bitset<kRuleCount>;
using NameSet = std::unordered_set<std::string_view>;

// Filled by BuildTables and constant from then on, so threads can share it without a lock. The
// name sets hold views, which stay valid because they point to string literals; a name from a
// temporary string would dangle.
struct Tables {
    // The text rules' patterns, searched in one pass; `text_rule_ids` maps
    // a pattern's index in the set to its rule.
    std::unique_ptr<RE2::Set> text_rules;
    // Rows without a pattern are not in the set, so an index in the set is not by itself a rule
    // number. The two agree today only because the rows with patterns come first.
    std::vector<Rule> text_rule_ids;
    std::unique_ptr<RE2> shell_control_syntax;
    std::unique_ptr<RE2> script_change;  // inline interpreter code that deletes or overwrites
    NameSet read_only_commands;
    // Keys and subcommands are looked up in lower-cased words, so an entry with a capital letter
    // would not be found.
    std::unordered_map<std::string_view, NameSet> read_only_subcommands;
    // Also compared in lower case: sudo -C 5 is found as -c, and the 5 is passed over with it.
    NameSet sudo_flags_with_value;
};

// For patterns fixed in the program. It returns a compiled expression or ends the process, so
// callers need no test of their own.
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
    t.text_rules = std::make_unique<RE2::Set>(RE2::DefaultOptions, RE2::UNANCHORED);
    for (const auto& row : kRuleTable) {
        if (row.pattern.empty()) continue;
        (void)MustCompile(row.pattern);  // names the faulty pattern
        std::string error;
        // Add returns the indexes 0, 1, 2 and so on, and the push_back below follows the same
        // order. Adding a pattern without its rule would shift every later match to the wrong
        // rule.
        if (t.text_rules->Add(row.pattern, &error) < 0) std::abort();
        t.text_rule_ids.push_back(row.id);
    }
    // A set can be searched only after Compile, and takes no more patterns after it.
    if (!t.text_rules->Compile()) {
        std::fprintf(stderr, "policy: the rule patterns do not compile together\n");
        std::abort();
    }

    // shellControlSyntax: | ; & < > ` $ ( )
    t.shell_control_syntax = MustCompile(R"([|;&<>`$()])");
    // Lower-cased perl, python, ruby, node or php code.
    t.script_change = MustCompile(
        R"(\b(unlink|rmtree|remove_tree|truncate|removedirs|rmdir|rm_rf|rm_r|rmsync)|\.rm\s*\(|\bos\.remove|\bfs\.rm|)"
        R"(\bfile\.delete|\bfileutils\.rm|\.write_(text|bytes)\s*\(|\bwritefile(sync)?\s*\(|)"
        R"(\bopen\s*\([^)]*['"][rbtu+]*[wax][rbtu+]*['"]|\bopen\b[^;]*['"]\s*\+?>)");

    // Being listed is only the first condition. CarriesMutatingArguments still looks at the
    // options, and a matched rule other than sudo overrules the name: sort is listed, yet sort -o
    // out f matches file_write and is not read-only.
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
    // These programs both read and change things, so the subcommand decides: docker ps is in the
    // set, while docker rm is not and so is not read-only.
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
    // Built on first use; the language makes other threads wait until the table is complete.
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

// Splits at white space only and does not interpret quotes: "  SUDO  'A b' " gives the kept words
// SUDO, 'A and b', and the same three in lower case. ReadShell does the reading with quotes.
Words SplitWords(std::string_view command) {
    Words w;
    std::string cur;
    bool in_word = false;
    auto flush = [&] {
        if (!in_word) return;
        // The lower-cased copy is made first, because the next line moves `cur` away.
        w.lower.push_back(ToLowerAscii(cur));
        w.kept.push_back(std::move(cur));
        cur.clear();
        in_word = false;
    };
    for (std::size_t i = 0; i < command.size();) {
        const DecodedRune d = DecodeRune(command, i);
        // Unicode spaces separate words as well, so a no-break space does not glue two words
        // together for the rules.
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
        // The size moves the loop on for invalid bytes too, so it has to be above zero in each
        // case.
        i += d.size;
    }
    flush();
    return w;
}

// Puts exactly one blank between words, whatever separated them before, and none at either end.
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
    // Starts behind the word sudo. In sudo -u www -n ls, index 1 is an option with a value, so the
    // loop goes to 3, passes -n and returns 4, the place of ls.
    std::size_t i = 1;
    while (i < w.lower.size() && BeginsWithDash(w.lower[i])) {
        // Takes the word with its letter case kept, because sudo -e edits files while -E only
        // keeps the environment.
        if (detail::SudoOptionEdits(w.kept[i])) edits = true;
        if (t.sudo_flags_with_value.contains(w.lower[i])) ++i;  // and its value
        ++i;
    }
    // A value option as the last word moves `i` one past the end, which is why the test is not for
    // equality.
    if (i >= w.lower.size()) return std::nullopt;
    return i;
}

// The read-only verdict of the command's name and options alone.
bool ReadOnlyByName(const Tables& t, std::string_view command) {
    // 1. A line feed ends a shell command: never read-only.
    if (command.find('\n') != std::string_view::npos) return false;
    // 2. Normalise.
    const Words w = SplitWords(command);
    // An empty or blank command has no name to look up, so it does not count as read-only.
    if (w.lower.empty()) return false;
    // 3. Pipes, lists, redirections, substitutions.
    if (RE2::PartialMatch(JoinWords(w.lower), *t.shell_control_syntax)) return false;
    // 4. sudo and its options.
    std::size_t start = 0;
    // A sudo written with a path is not unwrapped here; /usr/bin/sudo ls is looked up as it
    // stands, is in neither table and gets false.
    if (w.lower[0] == "sudo") {
        bool edits = false;
        const auto s = StripSudoPrefix(t, w, edits);
        if (!s) return false;
        if (edits) return false;  // sudo -e: sudoedit, whatever follows
        start = *s;
    }
    // The name is compared with its path: ls is found, /bin/ls is not. In doubt the answer is
    // false, which costs only the read-only mark.
    const std::string& name = w.lower[start];
    bool read_only = false;
    if (t.read_only_commands.contains(name)) {
        // 5. Read-only by its name.
        read_only = true;
    } else if (auto it = t.read_only_subcommands.find(name); it != t.read_only_subcommands.end()) {
        // 6. The first later word that does not begin with "-" is the subcommand.
        for (std::size_t i = start + 1; i < w.lower.size(); ++i) {
            // Option values are not recognised here. In git -C /srv status the first word without
            // a dash is /srv, which is no read-only subcommand, so the answer is false rather than
            // a guess.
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

// ---- the command as the shell reads it ----
//
// The text rules match text that still has its quotes, so r''m -rf, "rm"
// -rf or rm -v -rf would pass them. The command is therefore also read the
// way the remote shell will read it: split into simple commands at ; & | (
// ) and line feeds, inside $( ), back-quotes, <( ) and here-documents too,
// each word with its quotes removed and each redirection apart. Every simple
// command is checked again with the text rules, and by its name past the
// wrappers that run another command (sudo, env, xargs, ssh, sh -c, ...).
// Each piece of text is read once per level of nesting, and nesting is
// capped: past the cap the command counts as unreadable.

using detail::kMaxShellDepth;
using detail::Reading;
using detail::ReadShell;
using detail::Redirect;
using detail::RedirectKind;
using detail::SimpleCommand;
using detail::Word;

bool Contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// The shell's form NAME=value: A_1=x passes, while =x, 1A=x and a-b=x do not, since a name needs
// at least one character and may not begin with a digit.
bool IsAssignment(const Word& w) {
    const std::size_t eq = w.text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    for (std::size_t i = 0; i < eq; ++i) {
        const char c = w.text[i];
        const bool ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

// Lets /usr/bin/rm and rm share one check. A path that ends in a slash gives an empty name.
std::string_view BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// An empty word is not a number, though it contains nothing but digits in the strict sense.
bool AllDigits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// ---- paths ----

enum class PathKind { kPlain, kSystem, kDevice, kDiscard };

// Where a write lands, judged on the path's text: /etc/../etc and //etc are
// /etc. A relative path is plain (the working folder is unknown).
PathKind ClassifyPath(const Word& w) {
    // Works on the text alone and asks no file system, so symbolic links are not followed. The
    // path is first cut at an expansion, then split into folders with . and .. resolved, and last
    // judged by its top folders.
    std::string_view p = w.text;
    if (w.dynamic) {
        // Only the whole folders written before the first expansion count:
        // /etc/$F is in /etc, /e$X may be anywhere.
        p = p.substr(0, p.find('$'));
        // /etc/$F is cut to /etc/ and stays a system path. /e$X is cut to / and $DIR/x to nothing,
        // and both end as plain.
        p = p.substr(0, p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1);
    }
    if (p.empty() || p[0] != '/') return PathKind::kPlain;
    std::vector<std::string_view> parts;
    while (!p.empty()) {
        const std::size_t slash = p.find('/');
        const std::string_view part = p.substr(0, slash);
        p = slash == std::string_view::npos ? std::string_view() : p.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // At the root .. leads nowhere, as in a real file system, so /../etc is still /etc.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // Only the root itself is left, as in / or /etc/..; it names no file to write.
    if (parts.empty()) return PathKind::kPlain;
    const std::string_view top = parts[0];
    if (top == "dev") {
        if (parts.size() < 2) return PathKind::kPlain;
        // Writing to these changes no stored data. tcp and udp are here because bash treats
        // /dev/tcp/HOST/PORT in a redirection as a network connection.
        static const NameSet discard = {"null", "zero", "full", "random", "urandom", "stdout", "stderr",
                                        "stdin", "tty", "fd", "pts", "tcp", "udp", "console"};
        static const NameSet plain = {"shm", "mqueue", "hugepages"};
        // The prefix takes in numbered terminals such as tty1 and ttyS0.
        if (discard.contains(parts[1]) || parts[1].starts_with("tty")) return PathKind::kDiscard;
        if (plain.contains(parts[1])) return PathKind::kPlain;
        // Whatever else is under /dev is taken for a disk or similar device, so a name these lists
        // do not know is judged severely: /dev/sda and /dev/mapper/x both end here.
        return PathKind::kDevice;
    }
    // The prefix covers lib64 and lib32 beside lib.
    if (top == "etc" || top == "boot" || top == "usr" || top == "bin" || top == "sbin" || top.starts_with("lib")) {
        return PathKind::kSystem;
    }
    // Of /var only the lib folder counts; /var/log/x is plain.
    if (top == "var" && parts.size() > 1 && parts[1] == "lib") return PathKind::kSystem;
    if (top == "proc" && parts.size() == 2 && parts[1] == "sysrq-trigger") return PathKind::kSystem;
    return PathKind::kPlain;
}

// For callers that only ask whether a file is sensitive; a device counts the same as a system
// folder.
bool IsSystemPath(const Word& w) {
    const PathKind k = ClassifyPath(w);
    return k == PathKind::kSystem || k == PathKind::kDevice;
}

// ---- options ----

// The options of a command as getopt reads them: short options in clusters,
// long ones as --name or --name=value. `permute`: options may follow
// operands (GNU getopt's default); else the first operand ends them.
struct Options {
    std::string shorts;                                        // every short option letter seen
    std::vector<std::string> longs;                            // every long option's name
    std::vector<std::pair<std::string, std::string>> values;  // option (letter or name) and its value
    std::vector<std::size_t> operands;                         // indexes of the operands
    // Equals the number of words when there is no operand, so args.subspan(first_operand) is then
    // empty instead of out of range.
    std::size_t first_operand = 0;                             // without permute: where the operands start

    bool Has(char c) const { return shorts.find(c) != std::string::npos; }
    // The typed option may be a shortened form of `name`: --forc counts as force. An ambiguous
    // form counts for each name it could mean, as --re does for both recursive and reference.
    bool HasLong(std::string_view name) const {
        for (const auto& l : longs) {
            if (!l.empty() && name.starts_with(l)) return true;  // getopt takes abbreviations
        }
        return false;
    }
    // Returns the first value given, or null when there is none. Single letters must match
    // exactly, so the short option c is not taken for the start of command; long names may be
    // abbreviated. The pointer is good as long as the Options object.
    const std::string* Value(std::string_view key) const {
        for (const auto& [k, v] : values) {
            if (k == key || (k.size() > 1 && key.size() > 1 && key.starts_with(k))) return &v;
        }
        return nullptr;
    }
};

Options ParseOptions(std::span<const Word> a, std::string_view valueShorts,
                     std::initializer_list<std::string_view> valueLongs, bool permute) {
    // Goes through the words once. With u as a value letter, -nu www and -nuwww both give the
    // letters n and u and the value www for u. Operands are stored as indexes into `a`, so callers
    // must apply them to the same span.
    Options o;
    std::size_t i = 0;
    for (; i < a.size(); ++i) {
        const std::string& w = a[i].text;
        // Everything behind -- is an operand even if it begins with a dash; the loop at the end
        // collects it.
        if (w == "--") {
            ++i;
            break;
        }
        if (w.size() > 2 && w.starts_with("--")) {
            const std::size_t eq = w.find('=');
            std::string name = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            // A value after = is kept for any long option. A value in a separate word is taken
            // only for the names in valueLongs, since otherwise an operand behind a plain flag
            // would be swallowed.
            if (eq != std::string::npos) {
                o.values.emplace_back(name, w.substr(eq + 1));
            } else {
                for (auto v : valueLongs) {
                    if (v == name && i + 1 < a.size()) {
                        o.values.emplace_back(name, a[++i].text);
                        break;
                    }
                }
            }
            o.longs.push_back(std::move(name));
            continue;
        }
        if (w.size() > 1 && w[0] == '-') {
            for (std::size_t j = 1; j < w.size(); ++j) {
                o.shorts.push_back(w[j]);
                if (Contains(valueShorts, w[j])) {
                    // The rest of the cluster is the value, or else the next word, or an empty
                    // string when the command ends here. The letters of a value are not read as
                    // options, because the loop over the cluster stops.
                    std::string value = j + 1 < w.size() ? w.substr(j + 1) : (i + 1 < a.size() ? a[++i].text : "");
                    o.values.emplace_back(std::string(1, w[j]), std::move(value));
                    break;
                }
            }
            continue;
        }
        // Leaves `i` at the first operand, and the loop below adds it with all that follows. For
        // sudo -n rm -rf x the first operand is rm, and -rf stays an option of rm rather than of
        // sudo.
        if (!permute) break;
        o.operands.push_back(i);
    }
    for (; i < a.size(); ++i) o.operands.push_back(i);
    o.first_operand = o.operands.empty() ? a.size() : o.operands.front();
    return o;
}

// The first word of `a` not beginning with "-", skipping the values of the
// short options in `valueShorts` given as separate words.
std::size_t FirstOperand(std::span<const Word> a, std::string_view valueShorts = {}) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string& w = a[i].text;
        // May equal a.size() when -- is the last word; callers use the result for subspan or
        // compare it with the size first.
        if (w == "--") return i + 1;
        if (!BeginsWithDash(w)) return i;
        // Only an option alone in its word takes the next one: with o in valueShorts, -o x is two
        // words, while -ox carries its value with it.
        if (w.size() == 2 && Contains(valueShorts, w[1])) ++i;
    }
    return a.size();
}

std::string Lower(std::string_view s) { return ToLowerAscii(s); }

// Joins words whose quotes are already gone, just as eval and ssh do before a shell reads the
// result again: 'rm -rf' and /x become rm -rf /x.
std::string JoinText(std::span<const Word> words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out.push_back(' ');
        out += w.text;
    }
    return out;
}

// ---- the assessment ----

// What feeds a command's standard input.
struct Stdin {
    bool opaque = false;                  // a pipe or <(...): text unknown here
    std::vector<std::string_view> texts;  // here-document bodies and here-strings
    bool args_from_stdin = false;         // run by xargs: more operands come from the input
    // False for a command whose input is not redirected or piped, such as a shell started at a
    // terminal.
    bool Fed() const { return opaque || !texts.empty(); }
};

// Carries the result through all nesting levels of a command: the checks get it by reference and
// set bits in the same RuleSet. Matching a rule twice has no further effect, so the text rules and
// the checks may overlap.
struct Assessor {
    const Tables& t;
    RuleSet rules;

    void Add(Rule r) { rules.set(r); }

    // Entry for command text found inside another command, such as the argument of sh -c. Callers
    // pass depth + 1, which is what bounds commands nested in commands. Past the limit the text is
    // not read but counted as unknown, so deep nesting raises the level.
    void Line(std::string_view line, int depth) {
        if (depth > kMaxShellDepth) {
            Add(kDynamicCommand);
            return;
        }
        Reading r;
        ReadShell(line, r, depth);
        if (r.too_deep) Add(kDynamicCommand);
        // Stdin later holds views into the redirect targets and here-document bodies of `r`, so
        // `r` has to outlive this loop.
        for (const auto& c : r.commands) Simple(c, r, depth);
    }

    void TextRules(std::string_view text) {
        std::vector<int> hits;
        if (!t.text_rules->Match(text, &hits)) return;
        // Match gives indexes in the set, which text_rule_ids turns into rules; several patterns
        // can match the same text.
        for (int h : hits) rules.set(t.text_rule_ids[static_cast<std::size_t>(h)]);
    }

    // Maps a place to a rule: out.log gives file_write, /etc/motd gives write_system_path and
    // /dev/null gives nothing.
    void WriteTarget(const Word& w) {
        switch (ClassifyPath(w)) {
            case PathKind::kDiscard: return;
            case PathKind::kSystem:
            case PathKind::kDevice: Add(kWriteSystemPath); return;
            case PathKind::kPlain: Add(kFileWrite); return;
        }
    }

    void Simple(const SimpleCommand& c, const Reading& r, int depth) {
        // One line of lower-cased words without their quotes, so "rm" -rf x is searched as rm -rf
        // x.
        std::string text;
        for (const auto& w : c.words) {
            if (!text.empty()) text.push_back(' ');
            text += Lower(w.text);
        }
        for (const auto& rd : c.redirects) {
            // The blank before the target is what a pattern ending in \s/etc/ needs: sed s/a/b/ f
            // >/etc/x becomes sed s/a/b/ f /etc/x and matches system_config_write.
            text += " ";
            text += Lower(rd.target.text);
        }
        TextRules(text);
        Stdin in;
        // Input from a pipe depends on what the other command prints, so its text is not known
        // here.
        in.opaque = c.piped_in;
        for (const auto& rd : c.redirects) {
            switch (rd.kind) {
                case RedirectKind::kOut: WriteTarget(rd.target); break;
                // A named file is a script like `bash FILE`; <(...) is not known.
                case RedirectKind::kIn: in.opaque = in.opaque || rd.target.dynamic; break;
                case RedirectKind::kHereString: in.texts.push_back(rd.target.text); break;
                case RedirectKind::kHereDoc: in.texts.push_back(r.bodies[static_cast<std::size_t>(rd.body)]); break;
                case RedirectKind::kDup: break;
            }
        }
        // Comes after the redirections, because Argv returns at once when there is no command
        // word: > notes.txt alone still has to give file_write.
        Argv(c.words, in, depth);
    }

    // Code a shell or interpreter reads from its standard input.
    void CodeFromStdin(const Stdin& in, bool shell, int depth) {
        // Known text is read for a shell as command lines one level deeper, and for an interpreter
        // searched as program code.
        for (auto text : in.texts) {
            if (shell) Line(text, depth + 1);
            else Script(text);
        }
        // A shell that is fed anything gets the dynamic rule even when the text is known: bash <<<
        // 'ls' has it as much as a shell behind a pipe. An interpreter gets it only for unknown
        // input, and input that is not fed adds nothing.
        if (in.opaque || (shell && in.Fed())) Add(kDynamicCommand);
    }

    void Script(std::string_view code) {
        // The pattern is written in lower case, so the code is lowered first; File.delete is then
        // found as file.delete.
        if (RE2::PartialMatch(Lower(code), *t.script_change)) Add(kInlineScriptDelete);
    }

    // Defined below Checks, because it looks names up there while the checks themselves need this
    // struct.
    void Argv(std::span<const Word> words, Stdin in, int depth);
};

// Checks of a command by its name. Each gets the words after the name; a
// wrapper returns the command it runs, to be checked in turn.
using Next = std::optional<std::span<const Word>>;
using Check = Next (*)(Assessor&, std::span<const Word> args, Stdin& in, int depth);

// Takes the base name in lower case, as CheckFor passes it on.
bool IsShellName(std::string_view n) {
    static const NameSet shells = {"sh", "bash", "dash", "zsh", "ksh", "ash", "mksh", "rbash", "fish", "csh", "tcsh"};
    return shells.contains(n);
}

// Allows a version behind the name: python, python3 and python3.11 match, python-config does not.
bool IsPythonName(std::string_view n) {
    if (!n.starts_with("python")) return false;
    return n.substr(6).find_first_not_of("0123456789.") == std::string_view::npos;
}

// Adds no rule for sudo as such, since the text pattern finds that word. This function only finds
// out what sudo runs, and by which route.
Next Sudo(Assessor& a, std::span<const Word> args, Stdin& in, int depth) {
    const Options o = ParseOptions(args, "aCcDgpRrTtUu",
                                   {"user", "group", "prompt", "role", "type", "host", "chdir", "close-from", "chroot",
                                    "command-timeout", "other-user", "auth-type", "login-class"},
                                   false);
    const auto rest = args.subspan(o.first_operand);
    // These options start a shell. Its code is the remaining words or, without any, the standard
    // input.
    if (o.Has('s') || o.Has('i') || o.HasLong("shell") || o.HasLong("login")) {
        // sudo -s CMD runs the shell with -c and the words joined.
        if (rest.empty()) a.CodeFromStdin(in, true, depth);
        else a.Line(JoinText(rest), depth + 1);
        return std::nullopt;
    }
    // The remaining words are files to edit, not a command, so nothing is handed on to Argv.
    if (o.Has('e') || o.HasLong("edit")) return std::nullopt;
    return rest;
}

Next Doas(Assessor& a, std::span<const Word> args, Stdin& in, int depth) {
    const Options o = ParseOptions(args, "uC", {}, false);
    const auto rest = args.subspan(o.first_operand);
    // This option starts a shell, so without further words the code comes from the input.
    if (o.Has('s')) {
        if (rest.empty()) a.CodeFromStdin(in, true, depth);
        return std::nullopt;
    }
    return rest;
}

// Skips the options of a program that runs another and returns a view of what follows. For nice -n
// 5 rm x the value letter n ends its word, so 5 is skipped as well and rm x is returned. The
// result has a value even when it is empty, which is why callers may dereference it directly.
template <std::size_t N>
Next Wrapper(std::span<const Word> args, std::string_view valueShorts, const std::string_view (&valueLongs)[N]) {
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& w = args[i].text;
        if (w == "--") return args.subspan(i + 1);
        // A lone dash is not an option here, so it ends the scan like any other word.
        if (!BeginsWithDash(w) || w == "-") break;
        if (w.starts_with("--")) {
            if (w.find('=') == std::string::npos) {
                for (auto v : valueLongs) {
                    if (w.substr(2) == v) ++i;
                }
            }
            continue;
        }
        for (std::size_t j = 1; j < w.size(); ++j) {
            if (Contains(valueShorts, w[j])) {
                // The value is the next word only if the letter is the last in its cluster: -n5 is
                // complete, -n is not.
                if (j + 1 == w.size()) ++i;
                break;
            }
        }
    }
    // A value option without its value moves `i` past the end, and subspan must not start beyond
    // it.
    return args.subspan(std::min(i, args.size()));
}

Next Plain(Assessor&, std::span<const Word> args, Stdin&, int) {
    // An array cannot have zero elements, so one empty name stands in. It cannot match, because
    // the only word equal to it behind two dashes is --, which is handled first.
    static const std::string_view none[] = {""};
    return Wrapper(args, "", none);
}

// For words that stand directly before a command and take no options: then rm x goes on as rm x.
Next Keyword(Assessor&, std::span<const Word> args, Stdin&, int) { return args; }

Next Pkexec(Assessor&, std::span<const Word> args, Stdin&, int) {
    static const std::string_view longs[] = {"user"};
    return Wrapper(args, "", longs);
}

Next Env(Assessor& a, std::span<const Word> args, Stdin&, int depth) {
    const Options o = ParseOptions(args, "uCS", {"unset", "chdir", "split-string"}, false);
    // The text of -S is split into words by env itself, so it is read as a line with the later
    // words behind it: env -S 'rm -v' x is judged as rm -v x.
    if (const std::string* line = o.Value("S") ? o.Value("S") : o.Value("split-string")) {
        std::string full = *line;
        const auto rest = args.subspan(o.first_operand);
        if (!rest.empty()) full += " " + JoinText(rest);
        a.Line(full, depth + 1);
        return std::nullopt;
    }
    // The command may still be preceded by a lone dash and by assignments: env - A=1 rm x comes
    // down to rm x.
    auto rest = args.subspan(o.first_operand);
    while (!rest.empty() && (rest[0].text == "-" || IsAssignment(rest[0]))) rest = rest.subspan(1);
    return rest;
}

Next Command(Assessor&, std::span<const Word> args, Stdin&, int) {
    const Options o = ParseOptions(args, "", {}, false);
    if (o.Has('v') || o.Has('V')) return std::nullopt;  // a look-up, nothing runs
    return args.subspan(o.first_operand);
}

Next Exec(Assessor&, std::span<const Word> args, Stdin&, int) {
    static const std::string_view longs[] = {""};
    return Wrapper(args, "a", longs);
}

Next Nice(Assessor&, std::span<const Word> args, Stdin&, int) {
    static const std::string_view longs[] = {"adjustment"};
    return Wrapper(args, "n", longs);
}

Next Time(Assessor&, std::span<const Word> args, Stdin&, int) {
    static const std::string_view longs[] = {"format", "output"};
    return Wrapper(args, "fo", longs);
}

Next Timeout(Assessor&, std::span<const Word> args, Stdin&, int) {
    static const std::string_view longs[] = {"signal", "kill-after"};
    // In timeout -s KILL 5 rm x the options are skipped with the value KILL, then 5 is dropped and
    // rm x is returned.
    auto rest = *Wrapper(args, "sk", longs);
    return rest.empty() ? rest : rest.subspan(1);  // the duration
}

Next Stdbuf(Assessor&, std::span<const Word> args, Stdin&, int) {
    static const std::string_view longs[] = {"input", "output", "error"};
    return Wrapper(args, "ioe", longs);
}

Next Ionice(Assessor&, std::span<const Word> args, Stdin&, int) {
    // Values have to be passed over to find the command: in ionice -c 2 rm x the word 2 belongs to
    // -c, and rm is the command.
    const Options o = ParseOptions(args, "cnpPu", {"class", "classdata", "pid", "pgid", "uid"}, false);
    if (o.Has('p') || o.Has('P') || o.Has('u')) return std::nullopt;  // changes running processes
    return args.subspan(o.first_operand);
}

Next Chrt(Assessor&, std::span<const Word> args, Stdin&, int) {
    const Options o = ParseOptions(args, "TPD", {"sched-runtime", "sched-period", "sched-deadline"}, false);
    // These forms act on a running process or print limits, so no command follows.
    if (o.Has('p') || o.HasLong("pid") || o.Has('m')) return std::nullopt;
    auto rest = args.subspan(o.first_operand);
    return rest.empty() ? rest : rest.subspan(1);  // the priority
}

Next Taskset(Assessor&, std::span<const Word> args, Stdin&, int) {
    const Options o = ParseOptions(args, "", {}, false);
    // With this option the words are a mask and a process number, not a command.
    if (o.Has('p') || o.HasLong("pid")) return std::nullopt;
    auto rest = args.subspan(o.first_operand);
    return rest.empty() ? rest : rest.subspan(1);  // the mask or list
}

Next Xargs(Assessor&, std::span<const Word> args, Stdin& in, int) {
    static const std::string_view longs[] = {"arg-file", "delimiter", "max-args", "max-procs", "max-chars",
                                             "process-slot-var"};
    // Without a command xargs runs echo; the span is then empty and Argv simply ends.
    auto rest = *Wrapper(args, "adEILnPs", longs);
    // The command gets its operands from the input, and no input of its own.
    in = Stdin{};
    in.args_from_stdin = true;
    return rest;
}

Next Watch(Assessor& a, std::span<const Word> args, Stdin&, int depth) {
    const Options o = ParseOptions(args, "nq", {"interval", "equexit"}, false);
    const auto rest = args.subspan(o.first_operand);
    if (o.Has('x') || o.HasLong("exec")) return rest;
    // watch joins its words for a shell, so a quoted 'ls; rm x' holds two commands and must be
    // read as a line. With -x the words are run directly instead, and go back to Argv.
    if (!rest.empty()) a.Line(JoinText(rest), depth + 1);  // run by sh -c
    return std::nullopt;
}

Next Flock(Assessor& a, std::span<const Word> args, Stdin&, int depth) {
    const Options o = ParseOptions(args, "wE", {"timeout", "wait", "conflict-exit-code"}, false);
    auto rest = args.subspan(o.first_operand);
    if (rest.empty() || AllDigits(rest[0].text)) return std::nullopt;  // a descriptor: nothing runs
    rest = rest.subspan(1);                                              // the lock file
    // flock /tmp/l -c 'rm x' gives one command line, while flock /tmp/l rm x gives a command in
    // words.
    if (!rest.empty() && (rest[0].text == "-c" || rest[0].text == "--command")) {
        if (rest.size() > 1) a.Line(rest[1].text, depth + 1);
        return std::nullopt;
    }
    return rest;
}

Next Script(Assessor& a, std::span<const Word> args, Stdin& in, int depth) {
    // Options may stand behind the file name, as in script out.log -c 'rm x', so the scan must not
    // stop at the first operand.
    const Options o = ParseOptions(args, "cEIOBTmo",
                                   {"command", "echo", "log-in", "log-out", "log-io", "log-timing",
                                    "logging-format", "output-limit"},
                                   true);
    if (const std::string* line = o.Value("c") ? o.Value("c") : o.Value("command")) {
        a.Line(*line, depth + 1);
    } else {
        a.CodeFromStdin(in, true, depth);  // an interactive shell
    }
    return std::nullopt;
}

// su and runuser: -c CMD anywhere; runuser -u USER CMD runs CMD itself.
Next Su(Assessor& a, std::span<const Word> args, Stdin& in, int depth) {
    // Permuting is needed here: su deploy -c 'rm x' has its option behind the user name.
    const Options o = ParseOptions(args, "cgGsuw",
                                   {"command", "session-command", "group", "supp-group", "shell",
                                    "whitelist-environment", "user"},
                                   true);
    for (const char* key : {"c", "command", "session-command"}) {
        if (const std::string* line = o.Value(key)) {
            a.Line(*line, depth + 1);
            return std::nullopt;
        }
    }
    // The user name is the value of -u, so the first operand is the command. Everything from there
    // on is handed over, dashes included, because those options belong to the command.
    if (o.Value("u") && !o.operands.empty()) return args.subspan(o.operands.front());
    // Neither a command line nor a command was given, so a shell starts and reads the input.
    a.CodeFromStdin(in, true, depth);
    return std::nullopt;
}

Next Sg(Assessor& a, std::span<const Word> args, Stdin& in, int depth) {
    auto rest = args.subspan(FirstOperand(args));
    if (rest.empty()) return std::nullopt;
    rest = rest.subspan(1);  // the group
    // The -c is optional: sg adm -c 'rm x' and sg adm 'rm x' are read alike.
    if (!rest.empty() && rest[0].text == "-c") rest = rest.subspan(1);
    if (rest.empty()) a.CodeFromStdin(in, true, depth);
    else a.Line(JoinText(rest), depth + 1);
    return std::nullopt;
}

Next Chroot(Assessor& a, std::span<const Word> args, Stdin& in, int depth) {
    static const std::string_view longs[] = {"userspec", "groups"};
    auto rest = *Wrapper(args, "", longs);
    if (rest.empty()) return std::nullopt;
    rest = rest.subspan(1);  // the new root
    // Without a command chroot starts a shell. The empty span returned afterwards ends Argv.
    if (rest.empty()) a.CodeFromStdin(in, true, depth);
    return rest;
}

Next Busybox(Assessor&, std::span<const Word> args, Stdin&, int) {
    // The applet's name is the first word, so busybox rm x is judged as rm x; an option there is
    // for busybox itself and runs no applet.
    if (args.empty() || BeginsWithDash(args[0].text)) return std::nullopt;
    return args;
}

// ssh HOST CMD...: the words are joined and run by the remote shell.
Next Ssh(Assessor& a, std::span<const Word> args, Stdin& in, int depth) {
    const Options o = ParseOptions(args, "BbcDEeFIiJLlmOoPpQRSWw", {}, false);
    auto rest = args.subspan(o.first_operand);
    // Without a destination nothing is run, and -N asks for a connection without a remote command.
    if (rest.empty() || o.Has('N')) return std::nullopt;
    // Options may follow the destination too.
    const Options after = ParseOptions(rest.subspan(1), "BbcDEeFIiJLlmOoPpQRSWw", {}, false);
    if (after.Has('N')) return std::nullopt;
    // Drops the host and the options behind it: ssh -p 22 web -t rm x first stops at web, then
    // passes -t and leaves rm x.
    rest = rest.subspan(1).subspan(after.first_operand);
    if (rest.empty()) a.CodeFromStdin(in, true, depth);
    else a.Line(JoinText(rest), depth + 1);
    return std::nullopt;
}

// trap 'CMD' SIGNAL: CMD runs later, as a command line.
Next Trap(Assessor& a, std::span<const Word> args, Stdin&, int depth) {
    const std::size_t k = FirstOperand(args);
    // A dash in place of the command resets the signal's handling, so there is nothing to read.
    if (k < args.size() && args[k].text != "-") a.Line(args[k].text, depth + 1);
    return std::nullopt;
}

// alias NAME=TEXT: a name the reader cannot follow to what it runs.
Next Alias(Assessor& a, std::span<const Word> args, Stdin&, int) {
    for (const auto& w : args) {
        if (w.text.find('=') != std::string::npos) a.Add(kDynamicCommand);
    }
    return std::nullopt;
}

// at and batch run the commands of their input (or of -f FILE) later.
Next At(Assessor& a, std::span<const Word> args, Stdin& in, int depth) {
    const Options o = ParseOptions(args, "qfMmt", {}, true);
    if (o.Has('l') || o.Has('d') || o.Has('r') || o.Has('c')) return std::nullopt;  // list, delete, show
    // With -f the commands come from a named file, which is treated like a script file given to a
    // shell; otherwise they come from the input.
    if (!o.Value("f")) a.CodeFromStdin(in, true, depth);
    return std::nullopt;
}

Next SystemdRun(Assessor&, std::span<const Word> args, Stdin&, int) {
    static const std::string_view longs[] = {
        "unit", "property", "description", "slice", "setenv", "uid", "gid", "nice", "working-directory",
        "on-active", "on-boot", "on-startup", "on-unit-active", "on-unit-inactive", "on-calendar",
        "timer-property", "path-property", "socket-property", "machine", "host", "service-type"};
    return Wrapper(args, "upEMH", longs);
}

Next Nsenter(Assessor&, std::span<const Word> args, Stdin&, int) {
    static const std::string_view longs[] = {"target", "setuid", "setgid"};
    return Wrapper(args, "tSG", longs);
}

Next Eval(Assessor& a, std::span<const Word> args, Stdin& in, int depth) {
    // The words to run would come from the input, which cannot be read here.
    if (args.empty() && in.args_from_stdin) a.Add(kDynamicCommand);
    a.Line(JoinText(args), depth + 1);
    return std::nullopt;
}

Next Source(Assessor& a, std::span<const Word> args, Stdin&, int) {
    static const NameSet stdinFiles = {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0", "-"};
    // A script taken from the input or from a name built at run time cannot be judged. A plain
    // file name adds no rule.
    if (!args.empty() && (args[0].dynamic || stdinFiles.contains(args[0].text))) a.Add(kDynamicCommand);
    return std::nullopt;
}

// sh, bash, ...: -c LINE is read; code from the input or from a file whose
// name is only known at run time is not.
Next Shell(Assessor& a, std::span<const Word> args, Stdin& in, int depth) {
    // A loop of its own is needed because shells also take options that begin with a plus sign,
    // and because c and s count at any place in a cluster.
    bool c = false, s = false;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& w = args[i].text;
        if (w == "--" || w == "-") {
            ++i;
            break;
        }
        if (w.size() < 2 || (w[0] != '-' && w[0] != '+')) break;
        if (w.starts_with("--")) {
            // These two take the next word as a file name; without the skip it would be taken for
            // the script.
            if (w == "--rcfile" || w == "--init-file") ++i;
            continue;
        }
        for (std::size_t j = 1; j < w.size(); ++j) {
            if (w[j] == 'c') c = true;
            if (w[j] == 's') s = true;
            // In bash -eo pipefail -c 'rm x' the o ends its cluster, so pipefail is its value, and
            // the scan reaches -c and the line behind it.
            if ((w[j] == 'o' || w[j] == 'O') && j + 1 == w.size()) ++i;
        }
    }
    // A missing value can carry `i` past the last word, hence the limit.
    const auto operands = args.subspan(std::min(i, args.size()));
    if (c) {
        if (operands.empty()) {
            // Under xargs the missing command line is supplied by the input.
            if (in.args_from_stdin) a.Add(kDynamicCommand);
            return std::nullopt;
        }
        const std::string& line = operands[0].text;
        // With xargs -I{} sh -c 'rm {}' the input becomes part of the code, so what runs is more
        // than the line shown. The line is still read for what it does say.
        if (in.args_from_stdin && line.find("{}") != std::string::npos) a.Add(kDynamicCommand);
        // Only the first operand is code; the words behind it are the script's $0, $1 and so on.
        a.Line(line, depth + 1);
        return std::nullopt;
    }
    static const NameSet stdinFiles = {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"};
    if (s || operands.empty() || stdinFiles.contains(operands[0].text)) {
        // With -s the shell is told to read its commands from the input, so the rule is set even
        // if no redirection or pipe is seen.
        if (s) a.Add(kDynamicCommand);
        a.CodeFromStdin(in, true, depth);
    } else if (operands[0].dynamic) {
        a.Add(kDynamicCommand);  // bash <(curl ...), sh "$F"
    }
    return std::nullopt;
}

// perl, python, ruby, node, php: inline code is searched for deletes and
// overwrites; -i edits the files named.
struct InterpreterSpec {
    // One letter per option, so that a single scan can serve five interpreters. A letter missing
    // from all the lists counts as a flag without a value; one that takes a value has to be
    // listed, or its value would be read as more flags or as the script's name.
    std::string_view code_shorts;  // the option whose value is code
    std::string_view value_shorts;
    std::string_view in_place;     // the in-place option letter
    std::string_view stop_shorts;  // a module or file option: no code from the input
    std::initializer_list<std::string_view> code_longs;
};

Next Interpreter(Assessor& a, std::span<const Word> args, Stdin& in, const InterpreterSpec& spec) {
    // Collects the code of repeated options, each piece ending in a line feed, as they form one
    // program.
    std::string code;
    bool hasCode = false, inPlace = false, stop = false;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& w = args[i].text;
        if (w == "--" || w == "-") {
            ++i;
            break;
        }
        if (w.size() < 2 || w[0] != '-') break;
        if (w.starts_with("--")) {
            const std::string name = w.substr(2, w.find('=') == std::string::npos ? std::string::npos : w.find('=') - 2);
            for (auto l : spec.code_longs) {
                if (l == name) {
                    hasCode = true;
                    if (w.find('=') != std::string::npos) code += w.substr(w.find('=') + 1) + "\n";
                    else if (i + 1 < args.size()) code += args[++i].text + "\n";
                }
            }
            continue;
        }
        for (std::size_t j = 1; j < w.size(); ++j) {
            const char ch = w[j];
            if (Contains(spec.code_shorts, ch)) {
                hasCode = true;
                // The code is the rest of the word or the next one: in perl -ne 'CODE' the n is
                // passed over and e takes CODE.
                code += (j + 1 < w.size() ? w.substr(j + 1) : (i + 1 < args.size() ? args[++i].text : "")) + "\n";
                break;
            }
            if (Contains(spec.in_place, ch)) {
                inPlace = true;
                // In -i.bake the final e belongs to the suffix; read on, it would look like the
                // code option and swallow the next word.
                break;  // the rest is a backup suffix
            }
            if (Contains(spec.stop_shorts, ch)) stop = true;
            if (Contains(spec.value_shorts, ch) || Contains(spec.stop_shorts, ch)) {
                if (j + 1 == w.size()) ++i;
                break;
            }
        }
        // What follows a module or file option are arguments of that program: in python -m tool -c
        // x the -c is not inline code.
        if (stop) break;
    }
    const auto operands = args.subspan(std::min(i, args.size()));
    if (hasCode) a.Script(code);
    if (inPlace) {
        bool system = false;
        // With inline code each operand is a file to edit. Without it the first operand is the
        // script, so the files start at index 1.
        for (std::size_t k = hasCode ? 0 : 1; k < operands.size(); ++k) system = system || IsSystemPath(operands[k]);
        a.Add(system ? kSystemFileEdit : kInPlaceEdit);
    }
    // No code, no module and no script file: the program comes from the input. The depth is 0
    // because interpreter code is only searched and does not nest.
    if (!hasCode && !stop && (operands.empty() || operands[0].text == "-")) a.CodeFromStdin(in, false, 0);
    return std::nullopt;
}

Next Perl(Assessor& a, std::span<const Word> args, Stdin& in, int) {
    // For perl -pi -e CODE f the p is a plain flag, i marks the in-place edit and e takes the
    // code, so f is judged as an edited file.
    static const InterpreterSpec spec{"eE", "IMmxdDC", "i", "", {}};
    return Interpreter(a, args, in, spec);
}
Next Python(Assessor& a, std::span<const Word> args, Stdin& in, int) {
    // The m stops the scan: a module is run, so neither inline code nor the input is the program.
    static const InterpreterSpec spec{"c", "WX", "", "m", {}};
    return Interpreter(a, args, in, spec);
}
Next Ruby(Assessor& a, std::span<const Word> args, Stdin& in, int) {
    static const InterpreterSpec spec{"e", "rICEF", "i", "", {}};
    return Interpreter(a, args, in, spec);
}
Next Node(Assessor& a, std::span<const Word> args, Stdin& in, int) {
    // -p prints the value of the code it is given, so it runs code just as -e does.
    static const InterpreterSpec spec{"ep", "r", "", "", {"eval", "print"}};
    return Interpreter(a, args, in, spec);
}
Next Php(Assessor& a, std::span<const Word> args, Stdin& in, int) {
    static const InterpreterSpec spec{"rBRE", "cdz", "", "fF", {}};
    return Interpreter(a, args, in, spec);
}

// ---- destructive commands ----

Next Rm(Assessor& a, std::span<const Word> args, Stdin&, int) {
    for (const auto& w : args) {
        // Lowered because rm -R means the same as -r.
        const std::string l = Lower(w.text);
        // What follows are file names, so the search for options ends and the plain delete rule
        // below applies.
        if (l == "--") break;
        if (l.starts_with("--")) {
            const std::string_view name = std::string_view(l).substr(2, l.find('=') == std::string::npos
                                                                          ? std::string::npos
                                                                          : l.find('=') - 2);
            // Long options may be shortened, so --rec and --fo count. The name must not be empty,
            // because an empty string is a prefix of every word.
            if (!name.empty() &&
                (std::string_view("recursive").starts_with(name) || std::string_view("force").starts_with(name))) {
                a.Add(kRmRecursiveForce);
                return std::nullopt;
            }
        } else if (l.size() > 1 && l[0] == '-' && l.find_first_of("rf") != std::string::npos) {
            // One of the two letters is enough, as in the text rule: rm -f x and rm -r x both
            // count.
            a.Add(kRmRecursiveForce);
            return std::nullopt;
        }
    }
    a.Add(kFileDelete);
    return std::nullopt;
}

Next Rmdir(Assessor& a, std::span<const Word> args, Stdin&, int) {
    const Options o = ParseOptions(args, "", {}, true);
    // With -p the parent folders go too, so it is judged like a recursive delete.
    a.Add(o.Has('p') || o.HasLong("parents") ? kRmRecursiveForce : kFileDelete);
    return std::nullopt;
}

// The rule is a template argument because the table holds plain function pointers, which cannot
// carry a value of their own.
template <Rule R>
Next Always(Assessor& a, std::span<const Word>, Stdin&, int) {
    a.Add(R);
    return std::nullopt;
}

Next Dd(Assessor& a, std::span<const Word> args, Stdin&, int) {
    for (const auto& w : args) {
        // Without of= dd writes to its standard output, which a redirection rule covers if it goes
        // to a file.
        if (!w.text.starts_with("of=")) continue;
        // The copy keeps the mark for text known only at run time, which ClassifyPath needs for
        // targets like of=/etc/$F.
        Word target = w;
        target.text = w.text.substr(3);
        // A plain file counts as well as a disk, since dd overwrites what is there; only targets
        // such as /dev/null are left out.
        if (ClassifyPath(target) != PathKind::kDiscard) a.Add(kDdWrite);
    }
    return std::nullopt;
}

// fdisk, gdisk, sfdisk, sgdisk, parted: everything but listing writes.
Next Partition(Assessor& a, std::span<const Word> args, Stdin&, std::string_view listShorts,
               std::initializer_list<std::string_view> listLongs) {
    // Any one listing option makes the call harmless to the disk. Otherwise it counts as a write,
    // even without operands, since these programs can take their changes from the input.
    const Options o = ParseOptions(args, "", {}, true);
    bool lists = false;
    for (char c : o.shorts) lists = lists || Contains(listShorts, c);
    for (auto l : listLongs) lists = lists || o.HasLong(l);
    if (!lists) a.Add(kPartitionWrite);
    return std::nullopt;
}
Next Fdisk(Assessor& a, std::span<const Word> args, Stdin& in, int) {
    return Partition(a, args, in, "lhV", {"list", "help", "version"});
}
Next Sfdisk(Assessor& a, std::span<const Word> args, Stdin& in, int) {
    return Partition(a, args, in, "ldJsgVFhv", {"list", "dump", "json", "show-size", "show-geometry", "verify",
                                                "list-free", "help", "version"});
}
Next Sgdisk(Assessor& a, std::span<const Word> args, Stdin& in, int) {
    return Partition(a, args, in, "pivLO", {"print", "info", "verify", "list-types", "print-mbr"});
}
Next Parted(Assessor& a, std::span<const Word> args, Stdin&, int) {
    static const NameSet reading = {"print", "p", "unit", "s", "b", "kb", "mb", "gb", "tb", "kib", "mib", "gib",
                                    "tib", "%", "cyl", "chs", "compact", "help", "version", "quit", "align-check",
                                    "opt", "min", "free", "list", "all", "devices"};
    const Options o = ParseOptions(args, "a", {"align"}, true);
    if (o.Has('l') || o.HasLong("list") || o.Has('v') || o.Has('h')) return std::nullopt;
    // The first operand is the device; with no command after it parted
    // reads commands from its input.
    bool writes = o.operands.size() < 2;
    // Starts behind the device. In parted /dev/sda unit s print each word is in the reading set,
    // while mklabel is not and counts as a write; unknown words are treated as changes.
    for (std::size_t k = 1; k < o.operands.size(); ++k) {
        const Word& w = args[o.operands[k]];
        if (!reading.contains(Lower(w.text)) && !AllDigits(w.text)) writes = true;
    }
    if (writes) a.Add(kPartitionWrite);
    return std::nullopt;
}

Next Tee(Assessor& a, std::span<const Word> args, Stdin&, int) {
    const Options o = ParseOptions(args, "", {}, true);
    // tee writes each operand, so in tee a.log /etc/x the first gives file_write and the second
    // write_system_path.
    for (std::size_t k : o.operands) a.WriteTarget(args[k]);
    return std::nullopt;
}

// chmod, chown, chgrp: -R (upper case: chmod -r is a mode) is recursive.
Next Permission(Assessor& a, std::span<const Word> args, Rule plain) {
    const Options o = ParseOptions(args, "", {"reference", "from"}, true);
    // A recursive change adds the high rule. For chmod and chown the caller passes kRuleCount,
    // because their text patterns already supply the medium rule; chgrp has no pattern and gets
    // its rule here.
    if (o.Has('R') || o.HasLong("recursive")) a.Add(kRecursivePermission);
    else if (plain != kRuleCount) a.Add(plain);
    return std::nullopt;
}
Next ChmodChown(Assessor& a, std::span<const Word> args, Stdin&, int) { return Permission(a, args, kRuleCount); }
Next Chgrp(Assessor& a, std::span<const Word> args, Stdin&, int) { return Permission(a, args, kChgrp); }

// Accepts the number and the name with or without its prefix: 9, KILL and SIGKILL.
bool IsKillSignal(std::string_view s) {
    std::string l = Lower(s);
    if (l.starts_with("sig")) l = l.substr(3);
    return l == "9" || l == "kill";
}

Next Kill(Assessor& a, std::span<const Word> args, Stdin&, int) {
    std::size_t i = 0;
    // Only the first word can be the signal. In kill -1 500 the -1 is a signal, but in kill -9 -1
    // the signal is passed and -1 is judged as a target.
    if (i < args.size() && BeginsWithDash(args[i].text) && args[i].text != "--") {
        const std::string& w = args[i].text;
        if (w == "-l" || w == "-L" || w == "--list" || w == "--table") return std::nullopt;
        // -s KILL is two words, -9 or -KILL is one.
        i += (w == "-s" || w == "-n" || w == "--signal") ? 2 : 1;
    }
    if (i < args.size() && args[i].text == "--") ++i;
    a.Add(kProcessKill);
    for (; i < args.size(); ++i) {
        // -1 is every process the user may signal; 1 is init.
        if (args[i].text == "-1" || args[i].text == "1") a.Add(kKillBroad);
    }
    return std::nullopt;
}

Next Pkill(Assessor& a, std::span<const Word> args, Stdin&, int) {
    a.Add(kProcessKill);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i].text;
        // Tries the forms -s KILL, --signal=KILL, -9 and -KILL. Processes chosen by name and
        // killed without a chance to clean up count as broad; with another signal only
        // process_kill remains.
        bool kill9 = false;
        if ((w == "-s" || w == "--signal") && i + 1 < args.size()) kill9 = IsKillSignal(args[i + 1].text);
        else if (w.starts_with("--signal=")) kill9 = IsKillSignal(w.substr(9));
        else if (w.size() > 1 && w[0] == '-' && w[1] != '-') kill9 = IsKillSignal(w.substr(1));
        if (kill9) a.Add(kKillBroad);
    }
    return std::nullopt;
}

// killall5 signals every process but its own session.
Next Killall5(Assessor& a, std::span<const Word>, Stdin&, int) {
    a.Add(kKillBroad);
    a.Add(kProcessKill);
    return std::nullopt;
}

Next Systemctl(Assessor& a, std::span<const Word> args, Stdin&, int) {
    // Options may stand on both sides of the verb, so systemctl --no-block stop web is caught here
    // although the text pattern wants stop right behind systemctl.
    const Options o = ParseOptions(args, "tspnoHMP",
                                   {"type", "state", "property", "signal", "kill-whom", "kill-value", "root", "lines",
                                    "output", "host", "machine", "job-mode", "what", "timestamp", "message",
                                    "image", "preset-mode", "boot-loader-entry", "reboot-argument", "when"},
                                   true);
    // Without a verb systemctl lists units.
    if (o.operands.empty()) return std::nullopt;
    static const NameSet restart = {"restart", "try-restart", "reload-or-restart", "try-reload-or-restart",
                                    "condrestart", "force-reload"};
    static const NameSet power = {"reboot", "poweroff", "halt", "kexec", "rescue", "emergency", "isolate",
                                  "suspend", "hibernate", "hybrid-sleep", "suspend-then-hibernate", "soft-reboot",
                                  "default"};
    const std::string verb = Lower(args[o.operands.front()].text);
    // The verbs are tried in turn and at most one rule is added; start, status and the rest add
    // none.
    if (verb == "stop") a.Add(kSystemctlStop);
    else if (restart.contains(verb)) a.Add(kSystemctlRestart);
    else if (verb == "reload") a.Add(kSystemctlReload);
    else if (verb == "disable" || verb == "mask") a.Add(kSystemctlDisable);
    else if (verb == "kill") a.Add(kSystemctlKill);
    else if (power.contains(verb)) a.Add(kSystemPower);
    return std::nullopt;
}

// Shared by Service and by direct calls of a script in an init folder, which Argv recognises by
// its path. start and status add nothing.
void InitscriptAction(Assessor& a, std::string_view action) {
    static const NameSet restart = {"restart", "reload", "force-reload", "try-restart", "condrestart"};
    const std::string verb = Lower(action);
    if (verb == "stop") a.Add(kInitscriptStop);
    else if (restart.contains(verb)) a.Add(kInitscriptRestart);
}

// service NAME ACTION, invoke-rc.d NAME ACTION, rc-service NAME ACTION.
Next Service(Assessor& a, std::span<const Word> args, Stdin&, int) {
    const Options o = ParseOptions(args, "", {}, true);
    // The first operand is the service and the second the action; service web alone adds nothing.
    if (o.operands.size() >= 2) InitscriptAction(a, args[o.operands[1]].text);
    return std::nullopt;
}

Next Power(Assessor& a, std::span<const Word> args, Stdin&, int) {
    for (const auto& w : args) {
        // Checked before the rule is added, since a cancel anywhere in the words means that
        // nothing is shut down.
        if (w.text == "-c" || w.text == "--cancel") return std::nullopt;  // shutdown -c cancels one
    }
    a.Add(kSystemPower);
    return std::nullopt;
}

Next Init(Assessor& a, std::span<const Word> args, Stdin&, int) {
    static const NameSet levels = {"0", "1", "6", "s", "single"};
    // The levels that halt, restart or go to single-user mode; init 3 adds nothing.
    if (!args.empty() && levels.contains(Lower(args[0].text))) a.Add(kSystemPower);
    return std::nullopt;
}

Next Crontab(Assessor& a, std::span<const Word> args, Stdin&, int) {
    // The letter u needs its value here: in crontab -uroot -l the r of root would otherwise be
    // read as the option that removes the table.
    const Options o = ParseOptions(args, "uc", {}, true);
    if (o.Has('r')) a.Add(kCrontabRemove);
    return std::nullopt;
}

Next Git(Assessor& a, std::span<const Word> args, Stdin&, int) {
    // Git is read in two passes. The options before the subcommand end at the first operand, so
    // git -C /srv reset --hard gives reset, and the second pass reads the options of reset itself.
    const Options global = ParseOptions(args, "Cc",
                                        {"git-dir", "work-tree", "namespace", "super-prefix", "config-env"}, false);
    auto rest = args.subspan(global.first_operand);
    if (rest.empty()) return std::nullopt;
    const std::string sub = Lower(rest[0].text);
    rest = rest.subspan(1);
    const Options o = ParseOptions(rest, "", {}, true);
    auto operand = [&](std::string_view text) {
        for (std::size_t k : o.operands) {
            if (rest[k].text == text) return true;
        }
        return false;
    };
    // The range leaves out the last word, because a -- with nothing behind it names no path.
    bool afterDashes = false;  // paths after "--"
    for (std::size_t k = 0; k + 1 < rest.size(); ++k) afterDashes = afterDashes || rest[k].text == "--";
    if (sub == "clean") {
        // By default git clean refuses to delete without force, so the other forms count as
        // listing.
        if (o.Has('f') || o.HasLong("force")) a.Add(kGitDestructive);
    } else if (sub == "reset") {
        if (o.HasLong("hard")) a.Add(kGitDestructive);
    } else if (sub == "checkout") {
        // These forms overwrite changed files in the working folder. Switching to a branch, as in
        // git checkout main, keeps local changes and adds nothing.
        if (afterDashes || operand(".") || o.Has('f') || o.HasLong("force")) a.Add(kGitDestructive);
    } else if (sub == "restore") {
        // With --staged alone only the index is reset and the files stay as they are; once the
        // worktree is named too, their changes are lost.
        const bool onlyStaged = (o.Has('S') || o.HasLong("staged")) && !o.Has('W') && !o.HasLong("worktree");
        if (!onlyStaged && !o.operands.empty()) a.Add(kGitDestructive);
    } else if (sub == "push") {
        bool force = o.Has('f') || o.Has('d') || o.HasLong("force") || o.HasLong("force-with-lease") ||
                     o.HasLong("force-if-includes") || o.HasLong("mirror") || o.HasLong("delete") ||
                     o.HasLong("prune");
        for (std::size_t k : o.operands) {
            // A plus before a refspec forces it and an empty source deletes the remote branch, so
            // +main and :old count without any option.
            force = force || rest[k].text.starts_with('+') || rest[k].text.starts_with(':');
        }
        if (force) a.Add(kGitDestructive);
    } else if (sub == "stash") {
        const std::string verb = o.operands.empty() ? "" : Lower(rest[o.operands.front()].text);
        // A bare git stash takes the changes out of the working folder, so the empty verb counts;
        // only list and show leave everything in place.
        if (verb != "list" && verb != "show") a.Add(kGitDiscard);
    } else if (sub == "branch" || sub == "tag") {
        // -M can overwrite an existing branch, which is why it counts for branch and not for tag.
        if (o.Has('d') || o.Has('D') || o.HasLong("delete") || (sub == "branch" && o.Has('M'))) a.Add(kGitDiscard);
    }
    return std::nullopt;
}

Next Rsync(Assessor& a, std::span<const Word> args, Stdin&, int) {
    for (const auto& w : args) {
        // The prefixes cover --del, --delete, --delete-after and the other delete options, and
        // --remove-source-files, which deletes at the sending side.
        if (w.text.starts_with("--del") || w.text.starts_with("--remove-source")) {
            a.Add(kRsyncDelete);
            break;
        }
    }
    return std::nullopt;
}

Next Tar(Assessor& a, std::span<const Word> args, Stdin&, int) {
    for (const auto& w : args) {
        // A prefix, because GNU tar accepts shortened long options.
        if (w.text.starts_with("--remove-f")) a.Add(kTarRemoveFiles);
    }
    return std::nullopt;
}

Next Iptables(Assessor& a, std::span<const Word> args, Stdin&, int) {
    for (const auto& w : args) {
        const std::string& t = w.text;
        // Only a word made of letters behind one dash counts as a cluster, so -vF is examined
        // while a value like -1F is not. The capital F flushes; the small f is another option.
        const bool cluster = t.size() > 1 && t[0] == '-' && t[1] != '-' &&
                             t.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 1) ==
                                 std::string::npos;
        if ((cluster && t.find('F') != std::string::npos) || t == "--flush") a.Add(kFirewallFlush);
    }
    return std::nullopt;
}

Next Nft(Assessor& a, std::span<const Word> args, Stdin&, int) {
    for (const auto& w : args) {
        // The verb is searched among all the words, because options can stand before it.
        if (Lower(w.text) == "flush") a.Add(kFirewallFlush);
    }
    return std::nullopt;
}

Next Passwd(Assessor& a, std::span<const Word> args, Stdin&, int) {
    const Options o = ParseOptions(args, "nxwiu", {}, true);
    // This removes the account's password rather than the account, but shares the rule for user
    // changes that delete.
    if (o.Has('d') || o.HasLong("delete")) a.Add(kUserDelete);
    return std::nullopt;
}

void InPlaceFiles(Assessor& a, std::span<const Word> args, const std::vector<std::size_t>& files) {
    bool system = false;
    // One system file among many is enough for the high rule. An empty list gives the medium one,
    // since the edit itself is certain.
    for (std::size_t k : files) system = system || IsSystemPath(args[k]);
    a.Add(system ? kSystemFileEdit : kInPlaceEdit);
}

// sed -i: GNU sed takes options anywhere; without -e or -f the first operand
// is the script.
Next Sed(Assessor& a, std::span<const Word> args, Stdin&, int) {
    // Scanned by hand because the value of -i is optional and can only be attached, which
    // ParseOptions has no way to express.
    bool inPlace = false, script = false;
    std::vector<std::size_t> operands;
    bool done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i].text;
        if (!done && w == "--") {
            done = true;
        } else if (!done && w.starts_with("--")) {
            if (w.starts_with("--in")) inPlace = true;
            if (w.starts_with("--expression") || w.starts_with("--file")) {
                script = true;
                if (w.find('=') == std::string::npos) ++i;
            }
        } else if (!done && w.size() > 1 && w[0] == '-') {
            for (std::size_t j = 1; j < w.size(); ++j) {
                if (w[j] == 'i') {
                    inPlace = true;
                    // What follows i is a backup suffix, so in -i.bak the letters b, a and k are
                    // not options.
                    break;
                }
                if (w[j] == 'e' || w[j] == 'f' || w[j] == 'l') {
                    // e and f supply the script, while l takes a line length; each takes the rest
                    // of the word or the next word as its value.
                    if (w[j] != 'l') script = true;
                    if (j + 1 == w.size()) ++i;
                    break;
                }
            }
        } else {
            operands.push_back(i);
        }
    }
    if (!inPlace) return std::nullopt;
    // Without -e or -f the first operand is the script, not a file. In sed -i /etc/d notes it
    // would look like a system path if it stayed in the list.
    if (!script && !operands.empty()) operands.erase(operands.begin());
    InPlaceFiles(a, args, operands);
    return std::nullopt;
}

// gawk -i inplace: the files after the program.
Next Awk(Assessor& a, std::span<const Word> args, Stdin&, int) {
    const Options o = ParseOptions(args, "fvFiE", {"include", "file"}, true);
    const std::string* inc = o.Value("i") ? o.Value("i") : o.Value("include");
    // Other include files load functions and do not rewrite the inputs, so only this name counts.
    if (!inc || *inc != "inplace") return std::nullopt;
    std::vector<std::size_t> files = o.operands;
    // Unless -f named a program file, the first operand is the program text and has to go before
    // the files are judged.
    if (!o.Value("f") && !o.Value("file") && !files.empty()) files.erase(files.begin());
    InPlaceFiles(a, args, files);
    return std::nullopt;
}

Next Sort(Assessor& a, std::span<const Word> args, Stdin&, int) {
    const Options o = ParseOptions(args, "okStT", {"output"}, true);
    // Only the output file is written. It may be one of the inputs, as in sort -o f f, which is
    // why it is judged as a target.
    if (const std::string* out = o.Value("o") ? o.Value("o") : o.Value("output")) a.WriteTarget(Word{*out});
    return std::nullopt;
}

// cp, mv, install, ln -f: the destination is -t DIR or the last operand.
Next CopyLike(Assessor& a, std::span<const Word> args, std::string_view valueShorts, bool needsForce,
              bool install = false) {
    const Options o = ParseOptions(args, valueShorts, {"target-directory", "suffix", "mode", "owner", "group"}, true);
    // Used for ln: without force it does not replace an existing file, so it adds nothing.
    if (needsForce && !o.Has('f') && !o.HasLong("force")) return std::nullopt;
    if (install && (o.Has('d') || o.HasLong("directory"))) return std::nullopt;  // makes folders
    const std::string* dir = o.Value("t") ? o.Value("t") : o.Value("target-directory");
    // A single operand without -t names no destination, so there is nothing to classify.
    if (!dir && o.operands.size() < 2) return std::nullopt;
    // Onto a device it is a disk write; a system folder only counts for a
    // redirection or tee (copying into /etc is an everyday change).
    const PathKind kind = ClassifyPath(dir ? Word{*dir} : args[o.operands.back()]);
    // cp a /etc/x gives file_write here, cp a /dev/sda gives write_system_path and mv a /dev/null
    // adds nothing.
    if (kind != PathKind::kDiscard) a.Add(kind == PathKind::kDevice ? kWriteSystemPath : kFileWrite);
    return std::nullopt;
}
Next Cp(Assessor& a, std::span<const Word> args, Stdin&, int) { return CopyLike(a, args, "tS", false); }
// m, o and g take values for install, so in install -m 644 a b the 644 is not counted as a file.
Next Install(Assessor& a, std::span<const Word> args, Stdin&, int) { return CopyLike(a, args, "tSmog", false, true); }
Next Ln(Assessor& a, std::span<const Word> args, Stdin&, int) { return CopyLike(a, args, "tS", true); }

Next Find(Assessor& a, std::span<const Word> args, Stdin&, int depth) {
    static const NameSet deleting = {"rm", "unlink", "rmdir", "shred"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string w = Lower(args[i].text);
        // Deletes whatever the search finds at any depth, so it counts as a recursive delete.
        if (w == "-delete") a.Add(kRmRecursiveForce);
        if ((w == "-fprint" || w == "-fprint0" || w == "-fprintf" || w == "-fls") && i + 1 < args.size()) {
            a.WriteTarget(args[i + 1]);
        }
        if (w != "-exec" && w != "-execdir" && w != "-ok" && w != "-okdir") continue;
        // The command ends at a lone ; or +. The reader has already removed the backslash or
        // quotes that protect the semicolon from the shell. Without an end mark the rest of the
        // words is taken.
        std::size_t end = i + 1;
        while (end < args.size() && args[end].text != ";" && args[end].text != "+") ++end;
        const auto inner = args.subspan(i + 1, end - i - 1);
        if (!inner.empty() && inner[0].text.find("{}") != std::string::npos) {
            a.Add(kDynamicCommand);  // runs the files it finds
        } else if (!inner.empty() && !inner[0].dynamic && deleting.contains(BaseName(Lower(inner[0].text)))) {
            // Even rm without options counts as recursive here, because it runs for all the files
            // the search finds.
            a.Add(kRmRecursiveForce);
        } else {
            // A delete inside the command (sh -c 'rm "$0"') deletes every file found.
            Assessor run{a.t, {}};
            run.Argv(inner, Stdin{}, depth + 1);
            if (run.rules.test(kFileDelete)) {
                // The medium rule is replaced by the high one before the results are merged; the
                // other rules pass through unchanged.
                run.rules.reset(kFileDelete);
                run.Add(kRmRecursiveForce);
            }
            a.rules |= run.rules;
        }
        // Goes on behind the end mark, so a second -exec is judged too, while words of the first
        // command are not mistaken for options of find.
        i = end;
    }
    return std::nullopt;
}

// Package managers whose first operand is the verb.
Next PackageVerb(Assessor& a, std::span<const Word> args, std::string_view valueShorts, const NameSet& verbs) {
    // Finds the verb behind the options: with the letters of Apt, apt-get -t stable install x
    // passes stable as the value of -t and stops at install.
    const std::size_t k = FirstOperand(args, valueShorts);
    if (k < args.size() && verbs.contains(Lower(args[k].text))) a.Add(kPackageChange);
    return std::nullopt;
}
Next Apt(Assessor& a, std::span<const Word> args, Stdin&, int) {
    static const NameSet verbs = {"install", "remove", "purge", "autoremove", "autopurge", "upgrade", "full-upgrade",
                                  "dist-upgrade", "reinstall", "build-dep", "dselect-upgrade"};
    return PackageVerb(a, args, "oct", verbs);
}
Next Yum(Assessor& a, std::span<const Word> args, Stdin&, int) {
    // One set for several managers, so it joins their words: in and dup for zypper, add and del
    // for apk, uninstall for pip.
    static const NameSet verbs = {"install", "remove", "erase", "update", "upgrade", "downgrade", "reinstall",
                                  "autoremove", "distro-sync", "swap", "groupinstall", "groupremove",
                                  "localinstall", "in", "rm", "up", "dup", "dist-upgrade", "patch", "add", "del",
                                  "fix", "refresh", "revert", "uninstall"};
    return PackageVerb(a, args, "cdeR", verbs);
}
Next Dpkg(Assessor& a, std::span<const Word> args, Stdin&, int) {
    for (const auto& w : args) {
        const std::string& t = w.text;
        // The letters count anywhere in a cluster behind a single dash; dpkg -l has none of them
        // and adds nothing.
        if (t.size() > 1 && t[0] == '-' && t[1] != '-' && t.find_first_of("irP") != std::string::npos) {
            a.Add(kPackageChange);
        }
        for (std::string_view l : {"--install", "--remove", "--purge", "--unpack", "--configure"}) {
            if (t.starts_with(l)) a.Add(kPackageChange);
        }
    }
    return std::nullopt;
}
Next Rpm(Assessor& a, std::span<const Word> args, Stdin&, int) {
    for (const auto& w : args) {
        const std::string& t = w.text;
        if (t.size() > 1 && t[0] == '-' && t[1] != '-') {
            // Only the first letter decides: -ivh installs, whereas -qi is a query although it
            // contains an i.
            if (Contains("iUFe", t[1])) a.Add(kPackageChange);
            break;  // the first option is the mode
        }
        for (std::string_view l : {"--install", "--upgrade", "--freshen", "--erase"}) {
            if (t.starts_with(l)) a.Add(kPackageChange);
        }
    }
    return std::nullopt;
}
Next Pacman(Assessor& a, std::span<const Word> args, Stdin&, int) {
    for (const auto& w : args) {
        const std::string& t = w.text;
        if (t.size() < 2 || t[0] != '-' || t[1] == '-') continue;
        // -S installs unless a later letter turns it into a search, an information query or a
        // printout: -Syu changes packages, -Ss and -Si do not.
        if (t[1] == 'R' || t[1] == 'U' || (t[1] == 'S' && t.find_first_of("silgp", 2) == std::string::npos)) {
            a.Add(kPackageChange);
        }
        break;
    }
    return std::nullopt;
}

const std::unordered_map<std::string_view, Check>& Checks() {
    // Keys are lower-case base names, as Argv looks them up. A program that is not listed and
    // belongs to no family is judged by the text rules and its redirections only, so one that runs
    // another command needs an entry here to be followed.
    static const std::unordered_map<std::string_view, Check> checks = {
        // Wrappers: the command they run is checked in turn.
        {"sudo", Sudo}, {"doas", Doas}, {"pkexec", Pkexec}, {"env", Env}, {"command", Command},
        {"builtin", Keyword}, {"exec", Exec}, {"nice", Nice}, {"nohup", Plain}, {"setsid", Plain},
        {"time", Time}, {"timeout", Timeout}, {"stdbuf", Stdbuf}, {"ionice", Ionice}, {"chrt", Chrt},
        {"taskset", Taskset}, {"xargs", Xargs}, {"watch", Watch}, {"flock", Flock}, {"script", Script},
        {"su", Su}, {"runuser", Su}, {"sg", Sg}, {"chroot", Chroot}, {"busybox", Busybox}, {"ssh", Ssh},
        {"!", Keyword}, {"{", Keyword}, {"if", Keyword}, {"then", Keyword}, {"else", Keyword},
        {"elif", Keyword}, {"do", Keyword}, {"while", Keyword}, {"until", Keyword},
        // Command lines and code.
        {"eval", Eval}, {"source", Source}, {".", Source}, {"trap", Trap}, {"alias", Alias},
        {"at", At}, {"batch", At}, {"systemd-run", SystemdRun}, {"nsenter", Nsenter}, {"unshare", Plain},
        {"perl", Perl}, {"ruby", Ruby}, {"node", Node}, {"nodejs", Node}, {"php", Php},
        // Destructive commands.
        {"rm", Rm}, {"unlink", Always<kFileDelete>}, {"rmdir", Rmdir},
        {"shred", Always<kShred>}, {"truncate", Always<kTruncate>}, {"dd", Dd},
        {"mkfs", Always<kFilesystemFormat>}, {"mke2fs", Always<kFilesystemFormat>},
        {"mkswap", Always<kFilesystemFormat>}, {"wipefs", Always<kFilesystemFormat>},
        {"blkdiscard", Always<kFilesystemFormat>},
        {"fdisk", Fdisk}, {"gdisk", Fdisk}, {"cfdisk", Always<kPartitionWrite>}, {"sfdisk", Sfdisk},
        {"sgdisk", Sgdisk}, {"parted", Parted},
        {"tee", Tee}, {"chmod", ChmodChown}, {"chown", ChmodChown}, {"chgrp", Chgrp},
        {"kill", Kill}, {"pkill", Pkill}, {"killall", Pkill}, {"killall5", Killall5},
        {"systemctl", Systemctl}, {"service", Service}, {"invoke-rc.d", Service}, {"rc-service", Service},
        {"reboot", Power}, {"shutdown", Power}, {"halt", Power}, {"poweroff", Power},
        {"init", Init}, {"telinit", Init},
        {"crontab", Crontab}, {"git", Git}, {"rsync", Rsync}, {"tar", Tar},
        {"iptables", Iptables}, {"ip6tables", Iptables}, {"ebtables", Iptables}, {"arptables", Iptables},
        {"nft", Nft}, {"userdel", Always<kUserDelete>}, {"deluser", Always<kUserDelete>}, {"passwd", Passwd},
        {"sed", Sed}, {"awk", Awk}, {"gawk", Awk}, {"sort", Sort},
        {"cp", Cp}, {"mv", Cp}, {"install", Install}, {"ln", Ln}, {"find", Find},
        {"apt", Apt}, {"apt-get", Apt}, {"aptitude", Apt}, {"dpkg", Dpkg}, {"rpm", Rpm},
        {"yum", Yum}, {"dnf", Yum}, {"microdnf", Yum}, {"zypper", Yum}, {"apk", Yum}, {"snap", Yum},
        {"pip", Yum}, {"pip3", Yum}, {"pacman", Pacman},
    };
    return checks;
}

// The check of a command name; names that come in families share one.
Check CheckFor(std::string_view name) {
    const auto& checks = Checks();
    // Exact names come first, then the families: mkfs.ext4 and iptables-legacy have no entry of
    // their own. Null means that the name has no check.
    if (auto it = checks.find(name); it != checks.end()) return it->second;
    if (IsShellName(name)) return Shell;
    if (IsPythonName(name)) return Python;
    if (name.starts_with("mkfs.")) return Always<kFilesystemFormat>;
    if (name.starts_with("iptables-") || name.starts_with("ip6tables-")) return Iptables;
    return nullptr;
}

void Assessor::Argv(std::span<const Word> words, Stdin in, int depth) {
    // Wrappers hand on the command they run; the loop is as long as the words.
    while (true) {
        while (!words.empty() && IsAssignment(words[0])) words = words.subspan(1);
        // Nothing but assignments, or a wrapper without a command: no program is left to judge.
        if (words.empty()) return;
        // Find calls this function directly with a greater depth, so the limit is tested here as
        // well as in Line.
        if (depth > kMaxShellDepth) {
            Add(kDynamicCommand);
            return;
        }
        const Word& w = words[0];
        // In $CMD x or /bin/r? x the program is chosen when the shell expands the word, so no
        // check could be picked for it.
        if (w.dynamic || w.glob) {
            Add(kDynamicCommand);
            return;
        }
        const std::string lower = Lower(w.text);
        // Tested on the full path, because the base name of /etc/init.d/web is only the name of
        // the service and would find no check.
        if (lower.starts_with("/etc/init.d/") || lower.starts_with("/etc/rc.d/init.d/")) {
            if (words.size() > 1) InitscriptAction(*this, words[1].text);
            return;
        }
        const Check check = CheckFor(BaseName(lower));
        if (!check) return;
        // `in` is passed by reference so that a wrapper can change it for the next round: Xargs
        // replaces the input, and a shell found behind it sees that its operands come from there.
        const Next next = check(*this, words.subspan(1), in, depth);
        if (!next) return;
        // The check got the words without the name and returns a part of them, so each round has
        // fewer and the loop ends. sudo env A=1 rm -rf x passes Sudo and Env, then Rm adds its
        // rule and returns nothing.
        words = *next;
    }
}

// The result that AssessCommand and IsReadOnlyCommand share, so the two cannot disagree about a
// command.
struct Analysis {
    RuleSet rules;
    bool read_only = false;  // by name and options, and no rule but `sudo`
};

Analysis Analyze(std::string_view command) {
    const Tables& t = GetTables();
    Analysis out;
    const std::string normalized = NormalizeCommand(command);
    // A blank command matches no rule and is not read-only either.
    if (normalized.empty()) return out;
    Assessor a{t, {}};
    // Searches the whole text with its quotes still in place, so a pattern can also match inside a
    // quoted argument or across two commands. The reading below only adds to these matches.
    a.TextRules(normalized);
    Reading r;
    // Takes the original text, not the normalised one, which has lost the line feeds that separate
    // commands and the case that tells -r from -R.
    ReadShell(command, r, 0);
    if (r.too_deep) a.Add(kDynamicCommand);
    for (const auto& c : r.commands) a.Simple(c, r, 0);
    out.rules = a.rules;
    RuleSet others = a.rules;
    // Using sudo does not by itself change anything, so sudo ls can still be read-only; any other
    // rule rules that out.
    others.reset(kSudo);
    out.read_only = others.none() && ReadOnlyByName(t, command);
    return out;
}

}  // namespace

// The form the text rules see: "  LS   -La " becomes "ls -la". Quotes and shell characters stay as
// they are.
std::string NormalizeCommand(std::string_view command) { return JoinWords(SplitWords(command).lower); }

bool IsReadOnlyCommand(std::string_view command) { return Analyze(command).read_only; }

CommandRisk AssessCommand(std::string_view command) {
    CommandRisk risk;
    const Analysis a = Analyze(command);
    // Goes through the table, so the names come out in its order and not in the order of the
    // matches.
    for (const auto& row : kRuleTable) {
        if (!a.rules.test(row.id)) continue;
        // A read-only command under sudo reports no rule: sudo ls has an empty list, while sudo rm
        // x lists both sudo and file_delete.
        if (a.read_only && row.id == kSudo) continue;
        risk.matched_rules.emplace_back(row.name);
        // Rises only, so the level ends as the highest among the listed rules; with none it keeps
        // the value CommandRisk starts with.
        if (RiskRank(row.level) > RiskRank(risk.level)) risk.level = row.level;
    }
    risk.confirmation_required = risk.level == kRiskHigh;
    return risk;
}

// Builds the tables ahead of the first command, so that a pattern that does not compile ends the
// program at start-up. Calling it again does no harm, since the two tables built here are
// function-local statics.
void InitTables() {
    (void)GetTables();
    (void)Checks();
    detail::InitMutatingTables();
}

namespace detail {
// Uses at() for the four programs, which throws if one of them has been taken out of the table,
// instead of quietly reporting a size of zero.
TableSizes GetTableSizes() {
    const Tables& t = GetTables();
    return {std::size(kRuleTable),
            t.read_only_commands.size(),
            t.read_only_subcommands.size(),
            t.sudo_flags_with_value.size(),
            t.read_only_subcommands.at("systemctl").size(),
            t.read_only_subcommands.at("docker").size(),
            t.read_only_subcommands.at("kubectl").size(),
            t.read_only_subcommands.at("git").size()};
}

// Copies names and levels into strings of their own, in table order, so the caller holds no views
// of the table.
std::vector<RuleInfo> RuleTable() {
    std::vector<RuleInfo> out;
    for (const auto& row : kRuleTable) out.push_back({std::string(row.name), std::string(row.level)});
    return out;
}
}  // namespace detail

}  // namespace halvo::policy
