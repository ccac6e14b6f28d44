// Mutating options and operands of commands that the read-only tables
// call read-only. A command is read-only only when it carries none of them;
// this check can only take the read-only verdict away, never grant it.
//
// The arguments are looked at as the remote shell will pass them: quotes and
// backslashes are removed ('-delete' and -del\ete are -delete), and a word
// that the shell may expand (unquoted * ? [ {) is taken at its worst: when it
// could expand into an option it counts as a mutating one, and when it stands
// as an operand it may be several operands.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::policy::detail {

struct ShellWord {
    std::string text;             // after quote removal
    bool expandable = false;      // holds an unquoted * ? [ or {
    bool leading_literal = true;  // its first character is not an unquoted * ? [ {
    // Could reach the command as (or expand into) a word beginning with "-".
    bool MayBeOption() const { return !leading_literal || (!text.empty() && text.front() == '-'); }
};

// Splits space-separated text into shell words (single and double quotes,
// backslash escapes; no control syntax is expected).
std::vector<ShellWord> SplitShellWords(std::string_view text);

// True when `command` (the lower-case name the read-only tables matched)
// carries one of its mutating options or operands in `args`: the normalised
// words after the name, letter case kept.
bool CarriesMutatingArguments(std::string_view command, std::span<const std::string> args);

// True when a sudo option word that stripSudoPrefix passes over selects
// sudoedit (-e, --edit, or -e inside a cluster of flags).
bool SudoOptionEdits(std::string_view option_word);

void InitMutatingTables();

}  // namespace halvo::policy::detail
