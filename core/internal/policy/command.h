// Package policy: the command-risk policy.
//
// Every shell command run on a server is classified by AssessCommand (low,
// medium or high, with the rules that matched and whether confirmation is
// needed); IsReadOnlyCommand decides whether it may skip the audit record and
// the `sudo` rule. Pure functions over tables built once (function-local
// statics; InitTables builds them eagerly) and read without locks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/command_risk.h"

namespace halvo::policy {

// Normalisation: words split at every run of Unicode white space, joined by
// one space, ASCII lower-cased (invalid UTF-8 bytes become U+FFFD).
std::string NormalizeCommand(std::string_view command);

// The rule of a command the shell only knows at run time (a name that is
// an expansion, a shell fed its commands from a pipe or a here-string, ...):
// it cannot be judged, so it is high.
inline constexpr std::string_view kDynamicCommandRule = "dynamic_command";

// AssessCommand: one table of rules (the eleven text rules first, then the
// rules found by reading the command as the shell will, then
// kDynamicCommandRule), listed in table order. The text rules are matched on
// the normalised text and on every simple command with its quotes removed;
// the reader follows ; & | ( ), $( ), back-quotes, <( ), here-documents,
// wrappers (sudo, env, xargs, timeout, ssh HOST CMD, sh -c, su -c, ...) and
// find -exec down to each command that runs, and judges it by its name and
// options. The `sudo` rule is passed over for a read-only command.
// Cannot fail.
model::CommandRisk AssessCommand(std::string_view command);

// IsReadOnlyCommand: a single simple command whose name (after sudo and its
// options) is in the read-only tables, which carries none of that command's
// mutating options or operands (find -delete, sort -o, date -s, hostname
// NAME, ...), and which matches no rule but `sudo`. Cannot fail.
bool IsReadOnlyCommand(std::string_view command);

// Builds the tables and compiles the patterns now (they are otherwise built
// on first use). A pattern that does not compile aborts the process: the
// entry point may call this before reading the first request.
void InitTables();

namespace detail {
// Sizes of the tables, for tests.
struct TableSizes {
    std::size_t rules, read_only_commands, subcommand_tools, sudo_flags_with_value;
    std::size_t systemctl, docker, kubectl, git;
};
TableSizes GetTableSizes();

// The rule table, in order: name and level.
struct RuleInfo {
    std::string name, level;
};
std::vector<RuleInfo> RuleTable();
}  // namespace detail

}  // namespace halvo::policy
