#include "policy/mutating.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"

namespace halvo::policy::detail {
namespace {

constexpr std::string_view kExpansionChars = "*?[{";

bool Contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

bool Contains(const std::vector<std::string_view>& set, std::string_view s) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

// The name of a long option word ("--name" or "--name=value").
std::string_view LongName(std::string_view word) {
    word.remove_prefix(2);
    return word.substr(0, word.find('='));
}

bool IsLongOption(const ShellWord& w) { return w.text.size() > 2 && w.text.starts_with("--"); }
bool IsShortCluster(const ShellWord& w) { return w.text.size() > 1 && w.text[0] == '-' && w.text[1] != '-'; }

// GNU getopt_long takes any unambiguous prefix of a long option, and an exact
// name before any prefix. So a name mutates when it is a non-empty prefix of
// a mutating name, unless it is exactly one of the read-only names listed.
// An ambiguous prefix makes the program refuse to run, so counting it as
// mutating costs nothing.
bool LongPrefixMutates(std::string_view name, const std::vector<std::string_view>& mutating,
                       const std::vector<std::string_view>& read_only = {}) {
    if (name.empty() || Contains(read_only, name)) return false;
    return std::any_of(mutating.begin(), mutating.end(), [&](std::string_view m) { return m.starts_with(name); });
}

enum class Operands {
    kFree,        // operands are harmless
    kNone,        // any operand mutates (hostname NAME)
    kAtMostOne,   // a second operand mutates (uniq IN OUT)
    kFormatOnly,  // an operand not beginning with "+" mutates (date MMDDhhmm)
};

// A getopt-style command: short options in clusters, long options with
// abbreviations, options anywhere until "--".
struct GnuOptions {
    std::string_view mutating_shorts = {};
    std::string_view value_shorts = {};     // required argument: the rest of the word, else the next word
    std::string_view optional_shorts = {};  // optional argument: the rest of the word only
    std::vector<std::string_view> mutating_longs = {};
    std::vector<std::string_view> read_only_longs = {};  // exact names that are prefixes of mutating ones
    std::vector<std::string_view> value_longs = {};      // exact names whose value may be the next word
    bool skip_values = false;  // follow values into the next word (only where operands are counted)
    Operands operands = Operands::kFree;
};

bool OperandMutates(Operands rule, const ShellWord& w, std::size_t seen) {
    switch (rule) {
        case Operands::kFree: return false;
        case Operands::kNone: return true;
        case Operands::kAtMostOne: return w.expandable || seen >= 1;  // a glob may be several operands
        case Operands::kFormatOnly: return !w.leading_literal || !w.text.starts_with('+');
    }
    return true;
}

bool GnuMutates(const GnuOptions& s, const std::vector<ShellWord>& words) {
    bool options_done = false;
    std::size_t operands = 0;
    // A skipped value that the shell may split into several words leaves
    // operands behind.
    auto skip_value = [&](std::size_t& i) {
        if (i + 1 >= words.size()) return false;
        ++i;
        return words[i].expandable && s.operands != Operands::kFree;
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const ShellWord& w = words[i];
        if (!options_done) {
            if (w.expandable && w.MayBeOption()) return true;  // may expand into any option
            if (w.text == "--") {
                options_done = true;
                continue;
            }
            if (IsLongOption(w)) {
                const std::string_view name = LongName(w.text);
                if (LongPrefixMutates(name, s.mutating_longs, s.read_only_longs)) return true;
                if (s.skip_values && w.text.find('=') == std::string::npos && Contains(s.value_longs, name) &&
                    skip_value(i)) {
                    return true;
                }
                continue;
            }
            if (IsShortCluster(w)) {
                for (std::size_t j = 1; j < w.text.size(); ++j) {
                    const char c = w.text[j];
                    if (Contains(s.mutating_shorts, c)) return true;
                    if (Contains(s.value_shorts, c)) {
                        if (j + 1 == w.text.size() && s.skip_values && skip_value(i)) return true;
                        break;
                    }
                    if (Contains(s.optional_shorts, c)) break;
                }
                continue;
            }
        }
        if (OperandMutates(s.operands, w, operands)) return true;
        ++operands;
    }
    return false;
}

// find: its actions that delete, run commands or write files.
bool FindMutates(const std::vector<ShellWord>& words) {
    static const std::unordered_set<std::string_view> actions = {
        "-delete", "-exec", "-execdir", "-ok", "-okdir", "-fprint", "-fprint0", "-fprintf", "-fls",
    };
    return std::any_of(words.begin(), words.end(), [](const ShellWord& w) {
        return (w.expandable && w.MayBeOption()) || actions.contains(w.text);
    });
}

// git: --output (and --config-env, the one-word form of -c) anywhere; branch
// and tag with names outside their list modes or with their changing options;
// remote with any subcommand but show and get-url. The subcommand tables already
// refuse `git -c ...`, since the value after -c is taken as the subcommand.
bool GitMutates(const std::vector<ShellWord>& words) {
    static const std::vector<std::string_view> output = {"output"};
    std::size_t sub = words.size();
    for (std::size_t i = 0; i < words.size(); ++i) {
        const ShellWord& w = words[i];
        if (w.expandable && w.MayBeOption()) return true;
        if (w.text.starts_with("--config-env")) return true;
        if (IsLongOption(w) && LongPrefixMutates(LongName(w.text), output)) return true;
        if (sub == words.size() && !w.MayBeOption()) sub = i;
    }
    if (sub == words.size()) return false;
    const std::string name = ToLowerAscii(words[sub].text);  // as the subcommand tables compare
    const std::span<const ShellWord> args(words.data() + sub + 1, words.size() - sub - 1);

    struct ListedNames {
        std::string_view mutating_shorts, list_shorts, stop_shorts;
        std::vector<std::string_view> mutating_longs, list_longs;
    };
    static const ListedNames branch = {
        "dDmMcCfu", "lv", "",
        {"delete", "move", "copy", "force", "set-upstream-to", "set-upstream", "unset-upstream", "edit-description",
         "create-reflog", "track", "no-track", "recurse-submodules"},
        {"list", "verbose", "contains", "no-contains", "merged", "no-merged", "points-at"},
    };
    static const ListedNames tag = {
        "dasufmFe", "lvn", "n",
        {"delete", "annotate", "sign", "no-sign", "local-user", "force", "message", "file", "edit", "create-reflog",
         "trailer", "cleanup"},
        {"list", "verify", "contains", "no-contains", "merged", "no-merged", "points-at"},
    };
    auto names_mutate = [&](const ListedNames& names) {
        bool list_mode = false, named = false, options_done = false;
        for (const ShellWord& w : args) {
            if (!options_done && w.text == "--") {
                options_done = true;
            } else if (!options_done && IsLongOption(w)) {
                const std::string_view n = LongName(w.text);
                if (Contains(names.list_longs, n)) {
                    list_mode = true;
                } else if (LongPrefixMutates(n, names.mutating_longs)) {
                    return true;
                }
            } else if (!options_done && IsShortCluster(w)) {
                for (std::size_t j = 1; j < w.text.size(); ++j) {
                    const char c = w.text[j];
                    if (Contains(names.mutating_shorts, c)) return true;
                    if (Contains(names.list_shorts, c)) list_mode = true;
                    if (Contains(names.stop_shorts, c)) break;
                }
            } else {
                named = true;
            }
        }
        return named && !list_mode;
    };
    if (name == "branch") return names_mutate(branch);
    if (name == "tag") return names_mutate(tag);
    if (name == "remote") {
        for (const ShellWord& w : args) {
            if (w.MayBeOption()) continue;
            return w.expandable || (w.text != "show" && w.text != "get-url");
        }
    }
    return false;
}

// xxd: its own option reader stops at the first operand; a second operand
// is the output file.
bool XxdMutates(const std::vector<ShellWord>& words) {
    static const std::unordered_set<std::string_view> with_value = {
        "-c", "-cols", "-g", "-groupsize", "-o", "-offset", "-s", "-seek", "-skip", "-l", "-len", "-n", "-name", "-R",
    };
    std::size_t i = 0;
    for (; i < words.size(); ++i) {
        const ShellWord& w = words[i];
        if (w.expandable && w.MayBeOption()) return true;
        std::string_view t = w.text;
        if (t == "--") {
            ++i;
            break;
        }
        if (t.size() > 2 && t.starts_with("--")) t.remove_prefix(1);  // xxd reads --x as -x
        if (t.size() < 2 || t[0] != '-') break;                        // the first operand ("-" is stdin)
        if (with_value.contains(t) && i + 1 < words.size()) {
            ++i;
            if (words[i].expandable) return true;
        }
    }
    std::size_t operands = 0;
    for (; i < words.size(); ++i) {
        if (words[i].expandable || ++operands > 1) return true;
    }
    return false;
}

// ifconfig: leading options, then at most an interface name.
bool IfconfigMutates(const std::vector<ShellWord>& words) {
    std::size_t i = 0;
    for (; i < words.size() && words[i].MayBeOption(); ++i) {
        if (words[i].expandable) return true;
    }
    const std::size_t rest = words.size() - i;
    return rest > 1 || (rest == 1 && words[i].expandable);
}

// view (vim -R): ex commands (-c, +cmd, --cmd), scripts, other vimrc files
// and key logs run or write whatever they like; only -R and +N are kept.
bool ViewMutates(const std::vector<ShellWord>& words) {
    for (const ShellWord& w : words) {
        if (w.expandable && w.MayBeOption()) return true;
        if (w.text.starts_with('+')) {
            const std::string_view rest = std::string_view(w.text).substr(1);
            if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
        } else if (w.text.starts_with('-') && w.text != "-" && w.text != "--" && w.text != "-R") {
            return true;
        }
    }
    return false;
}

using Checker = std::function<bool(const std::vector<ShellWord>&)>;

Checker Gnu(GnuOptions opts) {
    return [opts = std::move(opts)](const std::vector<ShellWord>& words) { return GnuMutates(opts, words); };
}

std::unordered_map<std::string_view, Checker> BuildCheckers() {
    std::unordered_map<std::string_view, Checker> c;
    c["find"] = FindMutates;
    c["git"] = GitMutates;
    c["xxd"] = XxdMutates;
    c["ifconfig"] = IfconfigMutates;
    c["view"] = ViewMutates;
    // sort -o FILE / --output; --compress-program runs a program.
    c["sort"] = Gnu({.mutating_shorts = "o",
                     .value_shorts = "kStT",
                     .optional_shorts = "y",
                     .mutating_longs = {"output", "compress-program"}});
    // tree -o FILE; -R re-runs tree writing 00Tree.html in every folder.
    c["tree"] = Gnu({.mutating_shorts = "oR", .mutating_longs = {"output"}});
    // date -s / --set, or an operand that is not a +FORMAT.
    c["date"] = Gnu({.mutating_shorts = "s",
                     .value_shorts = "dfrs",
                     .optional_shorts = "I",
                     .mutating_longs = {"set"},
                     .value_longs = {"date", "file", "reference", "rfc-3339", "set"},
                     .skip_values = true,
                     .operands = Operands::kFormatOnly});
    // hostname NAME, -F FILE, -b.
    c["hostname"] = Gnu({.mutating_shorts = "bF",
                         .value_shorts = "F",
                         .mutating_longs = {"boot", "file"},
                         .operands = Operands::kNone});
    // arp -d, -s, -f, or more than one name.
    c["arp"] = Gnu({.mutating_shorts = "dsf",
                    .value_shorts = "iHtAp",
                    .mutating_longs = {"delete", "set", "file"},
                    .value_longs = {"device", "hw-type", "protocol"},
                    .skip_values = true,
                    .operands = Operands::kAtMostOne});
    // ss -K kills sockets, -D FILE dumps into a file.
    c["ss"] = Gnu({.mutating_shorts = "KD", .value_shorts = "fADFN", .mutating_longs = {"kill", "diag"}});
    // dmesg -c/-C clear, -D/-E switch console logging, -n sets its level.
    c["dmesg"] = Gnu({.mutating_shorts = "cCDEn",
                      .value_shorts = "fFls",
                      .optional_shorts = "L",
                      .mutating_longs = {"read-clear", "clear", "console-off", "console-on", "console-level"}});
    // journalctl: the journal-maintenance verbs, and --cursor-file (written at exit).
    c["journalctl"] = Gnu({.mutating_longs = {"vacuum-size", "vacuum-files", "vacuum-time", "rotate", "flush", "sync",
                                              "relinquish-var", "smart-relinquish-var", "setup-keys", "update-catalog",
                                              "cursor-file"},
                           .read_only_longs = {"cursor"}});
    // uniq IN OUT writes OUT.
    c["uniq"] = Gnu({.value_shorts = "fsw",
                     .value_longs = {"skip-fields", "skip-chars", "check-chars"},
                     .skip_values = true,
                     .operands = Operands::kAtMostOne});
    // awk/gawk: -i inplace edits files; program files, extensions, the
    // debugger and the files written by --dump-variables, --pretty-print and
    // --profile; mawk's -W.
    const GnuOptions awk = {.mutating_shorts = "filEWdDop",
                         .value_shorts = "eFv",
                         .optional_shorts = "L",
                         .mutating_longs = {"file", "include", "load", "exec", "dump-variables", "pretty-print",
                                            "profile", "debug"}};
    c["awk"] = Gnu(awk);
    c["gawk"] = Gnu(awk);
    // file -C compiles magic into a .mgc file.
    c["file"] = Gnu({.mutating_shorts = "C", .value_shorts = "efFmP", .mutating_longs = {"compile"}});
    // sar -o FILE, atop -w FILE: raw data files.
    c["sar"] = Gnu({.mutating_shorts = "o"});
    c["atop"] = Gnu({.mutating_shorts = "w"});
    // less -o/-O log files, and start-up commands with a shell escape (+!cmd).
    c["less"] = [opts = GnuOptions{.mutating_shorts = "oO",
                                .value_shorts = "bhjkpPtTxyz#D",
                                .mutating_longs = {"log-file", "LOG-FILE"}}](const std::vector<ShellWord>& words) {
        for (const ShellWord& w : words) {
            if (w.text.starts_with('+') && w.text.find('!') != std::string::npos) return true;
        }
        return GnuMutates(opts, words);
    };
    return c;
}

const std::unordered_map<std::string_view, Checker>& Checkers() {
    static const auto checkers = BuildCheckers();
    return checkers;
}

}  // namespace

std::vector<ShellWord> SplitShellWords(std::string_view text) {
    std::vector<ShellWord> out;
    ShellWord cur;
    bool in_word = false;
    enum class Quote { kNone, kSingle, kDouble } quote = Quote::kNone;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote == Quote::kSingle) {
            if (c == '\'') {
                quote = Quote::kNone;
            } else {
                cur.text.push_back(c);
            }
            continue;
        }
        if (quote == Quote::kDouble) {
            if (c == '"') {
                quote = Quote::kNone;
            } else if (c == '\\' && i + 1 < text.size() && Contains("\\\"$`", text[i + 1])) {
                cur.text.push_back(text[++i]);
            } else {
                cur.text.push_back(c);
            }
            continue;
        }
        if (c == ' ') {
            if (in_word) out.push_back(std::move(cur));
            cur = ShellWord{};
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\'') {
            quote = Quote::kSingle;
        } else if (c == '"') {
            quote = Quote::kDouble;
        } else if (c == '\\') {
            cur.text.push_back(i + 1 < text.size() ? text[++i] : c);
        } else {
            if (Contains(kExpansionChars, c)) {
                if (cur.text.empty()) cur.leading_literal = false;
                cur.expandable = true;
            }
            cur.text.push_back(c);
        }
    }
    if (in_word) out.push_back(std::move(cur));
    return out;
}

bool CarriesMutatingArguments(std::string_view command, std::span<const std::string> args) {
    const auto& checkers = Checkers();
    const auto it = checkers.find(command);
    if (it == checkers.end()) return false;
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) joined.push_back(' ');
        joined += args[i];
    }
    return it->second(SplitShellWords(joined));
}

bool SudoOptionEdits(std::string_view word) {
    if (word.size() > 2 && word.starts_with("--")) {
        const std::string_view name = LongName(word);
        return !name.empty() && std::string_view("edit").starts_with(name);
    }
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
    for (std::size_t j = 1; j < word.size(); ++j) {
        if (word[j] == 'e') return true;
        if (Contains("aCcDghpRrTtUu", word[j])) return false;  // the rest is that option's value
    }
    return false;
}

void InitMutatingTables() { (void)Checkers(); }

}  // namespace halvo::policy::detail
