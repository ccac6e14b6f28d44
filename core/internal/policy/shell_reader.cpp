/*
 * Reads shell text in one pass into a flat list of simple commands, with their words, redirections
 * and here-document bodies, without running or expanding anything. ReadShell gathers characters
 * into a word and words into a command, and appends the command at a separator. Command
 * substitutions go through ReadNested back into ReadShell with the same Reading, so their commands
 * join the same list. Here-document bodies and arithmetic go through ReadSubstitutions, which
 * looks only for substitutions. Depth grows with the nesting up to kMaxShellDepth, where too_deep
 * is set.
 */
#include "policy/shell_reader.h"

#include <algorithm>
#include <optional>

namespace halvo::policy::detail {
namespace {

bool Contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// The end (index of the closing character) of a $( ... ) or ( ... ) whose
// opening parenthesis is at `open`, or s.size() when it never closes.
std::size_t MatchingParen(std::string_view s, std::size_t open) {
    // The scan starts on the opening parenthesis itself, which brings the level to 1. Parentheses
    // inside quotes or after a backslash do not count: in (a ')' b) the one at index 4 is skipped
    // and 8 is returned.
    int level = 0;
    char quote = 0;  // ', " or a for $'...'
    for (std::size_t i = open; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == '\\' && quote != '\'') ++i;
            else if (c == (quote == 'a' ? '\'' : quote)) quote = 0;
            continue;
        }
        if (c == '\\') ++i;
        else if (c == '$' && i + 1 < s.size() && s[i + 1] == '\'') quote = 'a', ++i;
        else if (c == '\'' || c == '"') quote = c;
        else if (c == '(') ++level;
        else if (c == ')' && --level == 0) return i;
    }
    return s.size();
}

// The close of an arithmetic (( ... )) whose first parenthesis is at `open`,
// or npos when the text there is a subshell inside a subshell instead.
std::size_t ArithmeticClose(std::string_view s, std::size_t open) {
    if (open + 1 >= s.size() || s[open + 1] != '(') return std::string_view::npos;
    const std::size_t close = MatchingParen(s, open);
    // The two opening parentheses must be closed by two adjacent ones. ((1+2)) closes at 6 and 5,
    // so it is arithmetic; ((a); (b)) closes at 9 and 3, so it is not.
    if (close >= s.size() || close < open + 3 || MatchingParen(s, open + 1) != close - 1) {
        return std::string_view::npos;
    }
    return close;
}

// The index of the back-quote closing the one at `open`, or s.size().
std::size_t MatchingBackquote(std::string_view s, std::size_t open) {
    for (std::size_t i = open + 1; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '`') return i;
    }
    return s.size();
}

// At the limit the text is left unread and only the flag is set, so a caller has to look at
// too_deep before relying on the command list.
void ReadNested(std::string_view s, Reading& r, int depth) {
    if (depth >= kMaxShellDepth) {
        r.too_deep = true;
        return;
    }
    ReadShell(s, r, depth + 1);
}

// The substitutions in the body of a here-document whose delimiter is not
// quoted: the shell runs them while it feeds the body.
void ReadSubstitutions(std::string_view s, Reading& r, int depth) {
    // Quotes have no meaning here: a $(id) between single quotes in a body is still run, so it is
    // read. Only a backslash takes the meaning from the next character.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '`') {
            const std::size_t close = MatchingBackquote(s, i);
            ReadNested(s.substr(i + 1, close - i - 1), r, depth);
            i = close;
        } else if (const std::size_t arith = s[i] == '$' ? ArithmeticClose(s, i + 1) : std::string_view::npos;
                   arith != std::string_view::npos) {
            // This recursion does not pass through ReadNested, so it checks the limit itself.
            if (depth >= kMaxShellDepth) {
                r.too_deep = true;
                return;
            }
            // For $((1+2)) at index 0, arith is 7: the body starts at 3, stops before 6 and is 3
            // characters long.
            ReadSubstitutions(s.substr(i + 3, arith - 1 - (i + 3)), r, depth + 1);
            i = arith;
        } else if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '(') {
            const std::size_t close = MatchingParen(s, i + 1);
            ReadNested(s.substr(i + 2, close - std::min(close, i + 2)), r, depth);
            i = close;
        }
    }
}

}  // namespace

void ReadShell(std::string_view s, Reading& r, int depth) {
    SimpleCommand cmd;
    Word cur;
    bool inWord = false;
    bool brace = false;    // an unquoted { in the current word
    bool bracket = false;  // an unquoted [ in the current word
    bool pipe = false;     // the next simple command reads a pipe
    std::optional<RedirectKind> target;  // the next word is a redirection's target
    bool dupOperator = false;            // that redirection was >& or <&
    bool stripTabs = false;              // that here-document was <<-
    // A body starts only after the line that holds its operator, so what is needed to read it
    // waits here until that line ends.
    struct PendingDoc {
        std::string delimiter;
        bool strip_tabs, literal;
        int body;
    };
    std::vector<PendingDoc> docs;

    auto endWord = [&] {
        // Without a word the target stays pending, which carries it over the space in "> file".
        if (!inWord) return;
        if (target) {
            Redirect rd{*target, std::move(cur)};
            // >&2 and >&- only duplicate or close a descriptor, while >&log writes a file and
            // stays kOut. A dynamic target such as >&$x cannot be told apart, so it keeps its kind
            // too.
            if (dupOperator && !rd.target.dynamic &&
                (rd.target.text == "-" || (!rd.target.text.empty() && rd.target.text.find_first_not_of("0123456789") ==
                                                                         std::string::npos))) {
                rd.kind = RedirectKind::kDup;
            }
            if (rd.kind == RedirectKind::kHereDoc) {
                rd.body = static_cast<int>(r.bodies.size());
                r.bodies.emplace_back();
                docs.push_back({rd.target.text, stripTabs, rd.target.quoted, rd.body});
            }
            cmd.redirects.push_back(std::move(rd));
            target.reset();
        } else {
            cmd.words.push_back(std::move(cur));
        }
        cur = Word{};
        inWord = brace = bracket = false;
    };
    auto endCommand = [&](bool pipeNext) {
        endWord();
        target.reset();
        if (!cmd.words.empty() || !cmd.redirects.empty()) {
            // pipe is cleared only when a command takes it, so in a | (b) it survives the empty
            // command that ends at the parenthesis and marks b. It is set for the next command
            // only after this one has taken its own value.
            cmd.piped_in = pipe;
            r.commands.push_back(std::move(cmd));
            pipe = false;
        }
        cmd = SimpleCommand{};
        if (pipeNext) pipe = true;
    };
    // The bodies of the here-documents started on the line that ends at `i`.
    auto readBodies = [&](std::size_t i) {
        std::size_t pos = i + 1;
        for (const auto& doc : docs) {
            std::string& body = r.bodies[static_cast<std::size_t>(doc.body)];
            while (pos < s.size()) {
                std::size_t nl = s.find('\n', pos);
                if (nl == std::string_view::npos) nl = s.size();
                std::string_view line = s.substr(pos, nl - pos);
                pos = nl + 1;
                // Tabs go before the comparison, because <<- allows them before the delimiter too.
                // On a line of tabs alone the search gives npos, which min cuts to the line's
                // length.
                if (doc.strip_tabs) line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
                if (line == doc.delimiter) break;
                body.append(line);
                body.push_back('\n');
            }
            if (!doc.literal) ReadSubstitutions(body, r, depth);
        }
        docs.clear();
        return pos - 1;  // the loop steps past it
    };
    // $( ), back-quotes, <( ), >( ): the inner text is a command list of its own.
    auto substitution = [&](std::size_t begin, std::size_t end) {
        // The output cannot be known, so a $ takes its place in the text and the word is marked
        // dynamic. The inner commands are appended now, before the outer one: for echo $(id), id
        // comes first.
        cur.dynamic = true;
        inWord = true;
        cur.text += "$";
        ReadNested(s.substr(begin, end - std::min(end, begin)), r, depth);
    };
    auto arithmetic = [&](std::size_t begin, std::size_t end) {
        cur.dynamic = true;
        inWord = true;
        cur.text += "$";
        ReadSubstitutions(s.substr(begin, end - std::min(end, begin)), r, depth);
    };
    char quote = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            else cur.text.push_back(c);
            continue;
        }
        if (quote == 'a') {  // $'...': a backslash escapes the next character
            if (c == '\'') quote = 0;
            else if (c == '\\' && i + 1 < s.size()) cur.text.push_back(s[++i]);
            else cur.text.push_back(c);
            continue;
        }
        // Tested after '...' and $'...', where $ and back-quotes are plain text, but before the
        // double-quote branch, since substitutions run inside double quotes too.
        if (c == '$' || c == '`') {
            if (c == '`') {
                const std::size_t close = MatchingBackquote(s, i);
                substitution(i + 1, close);
                i = close;
            } else if (const std::size_t arith = ArithmeticClose(s, i + 1); arith != std::string_view::npos) {
                // $(( )): a number, but substitutions inside it still run.
                arithmetic(i + 3, arith - 1);
                i = arith;
            } else if (i + 1 < s.size() && s[i + 1] == '(') {
                const std::size_t close = MatchingParen(s, i + 1);
                substitution(i + 2, close);
                i = close;
            } else if (i + 1 < s.size() && s[i + 1] == '[') {  // $[ ]: old arithmetic
                std::size_t close = s.find(']', i + 2);
                if (close == std::string_view::npos) close = s.size();
                arithmetic(i + 2, close);
                i = close;
            } else if (quote != '"' && i + 1 < s.size() && s[i + 1] == '\'') {
                // $'...' may spell any text with its escapes.
                cur.dynamic = true;
                cur.quoted = true;
                inWord = true;
                quote = 'a';
                ++i;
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
        const char next = i + 1 < s.size() ? s[i + 1] : '\0';
        switch (c) {
            case ' ': case '\t': case '\r':
                endWord();
                break;
            case '\n':
                // End the command first: in cat <<EOF the delimiter is still an open word at the
                // newline, and only endWord enters it in docs.
                endCommand(false);
                if (!docs.empty()) i = readBodies(i);
                break;
            case '(':
                if (next == '(' && !inWord) {
                    // (( )): arithmetic, where << is a shift and not a
                    // here-document; read apart so it cannot hide what follows.
                    endCommand(false);
                    if (const std::size_t close = ArithmeticClose(s, i); close != std::string_view::npos) {
                        ReadSubstitutions(s.substr(i + 2, close - 1 - (i + 2)), r, depth);
                        i = close;
                    } else {  // ((a); (b)): subshells
                        const std::size_t end = MatchingParen(s, i);
                        ReadNested(s.substr(i + 1, end - std::min(end, i + 1)), r, depth);
                        i = end;
                    }
                    break;
                }
                endCommand(false);
                break;
            case ';': case ')':
                endCommand(false);
                break;
            case '|':
                if (next == '|') {
                    ++i;
                    endCommand(false);
                } else {
                    if (next == '&') ++i;
                    endCommand(true);
                }
                break;
            case '&':
                if (next == '>') {  // &> and &>>: standard output and error to a file
                    endWord();
                    i += (i + 2 < s.size() && s[i + 2] == '>') ? 2 : 1;
                    target = RedirectKind::kOut;
                    dupOperator = false;
                    break;
                }
                if (next == '&') ++i;
                endCommand(false);
                break;
            case '<': case '>': {
                if (next == '(') {  // process substitution
                    // The word made by the substitution is not ended here: it becomes an argument,
                    // or the pending target in > >(tee log).
                    endWord();
                    const std::size_t close = MatchingParen(s, i + 1);
                    substitution(i + 2, close);
                    i = close;
                    break;
                }
                // A file descriptor number before the operator belongs to it.
                if (inWord && !cur.dynamic && !cur.quoted && !cur.text.empty() &&
                    cur.text.find_first_not_of("0123456789") == std::string::npos) {
                    // In 2>err the 2 is dropped so that it does not pass for an argument; in echo
                    // 2 >err the space has already ended the word, and it stays.
                    cur = Word{};
                    inWord = false;
                }
                // Must come before the two flags are reset: in <<-A>out this call enters A in docs
                // and still needs stripTabs.
                endWord();
                dupOperator = false;
                stripTabs = false;
                if (c == '<') {
                    if (next == '<') {
                        if (i + 2 < s.size() && s[i + 2] == '<') {
                            target = RedirectKind::kHereString;
                            i += 2;
                        } else {
                            target = RedirectKind::kHereDoc;
                            ++i;
                            if (i + 1 < s.size() && s[i + 1] == '-') {
                                stripTabs = true;
                                ++i;
                            }
                        }
                    } else if (next == '>') {  // <> opens for writing too
                        target = RedirectKind::kOut;
                        ++i;
                    } else {
                        target = RedirectKind::kIn;
                        if (next == '&') {
                            dupOperator = true;
                            ++i;
                        }
                    }
                } else {
                    target = RedirectKind::kOut;  // > >> >| >&
                    if (next == '&') dupOperator = true;
                    // Swallow the second character, or >| would start a pipe and >& would end the
                    // command.
                    if (Contains(">|&", next)) ++i;
                }
                break;
            }
            case '#':
                // # opens a comment only at the start of a word; a#b keeps it. The skip stops
                // before the newline, which still has to end the command and start any
                // here-document bodies.
                if (!inWord) {
                    while (i + 1 < s.size() && s[i + 1] != '\n') ++i;
                    break;
                }
                cur.text.push_back(c);
                break;
            case '\\':
                if (next == '\n') {
                    ++i;  // a continued line
                    break;
                }
                inWord = true;
                cur.quoted = true;
                if (i + 1 < s.size()) cur.text.push_back(s[++i]);
                break;
            case '\'': case '"':
                inWord = true;
                cur.quoted = true;
                quote = c;
                break;
            default:
                inWord = true;
                // Only unquoted characters get here. * and ? count at once, [ needs a later ], and
                // { needs a later comma: {a,b} sets glob, the {} of find does not.
                if (c == '*' || c == '?') cur.glob = true;
                if (c == '[') bracket = true;
                if (c == ']' && bracket) cur.glob = true;
                if (c == '{') brace = true;
                if (c == ',' && brace) cur.glob = true;
                cur.text.push_back(c);
        }
    }
    // The end of the text closes the last command, even inside an open quote. Here-documents whose
    // line has no newline after it keep empty bodies.
    endCommand(false);
    if (!docs.empty()) readBodies(s.size());
}

}  // namespace halvo::policy::detail
