// The shell reader of the command-risk policy: a command line split into
// simple commands the way a POSIX shell reads it, for the rules to judge
// each command that will run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvo::policy::detail {

inline constexpr int kMaxShellDepth = 32;  // nested $( ), back-quotes, sh -c, wrappers

struct Word {
    std::string text;      // after quote removal, $... kept as written
    bool dynamic = false;  // holds an expansion ($..., $( ), back-quote, <( ))
    bool glob = false;     // holds an unquoted pattern or brace list
    bool quoted = false;   // holds a quote or a backslash
};

enum class RedirectKind { kIn, kOut, kDup, kHereDoc, kHereString };

struct Redirect {
    RedirectKind kind;
    Word target;
    int body = -1;  // a here-document's body in Reading::bodies
};

struct SimpleCommand {
    std::vector<Word> words;
    std::vector<Redirect> redirects;
    bool piped_in = false;  // its standard input is a pipe
};

struct Reading {
    std::vector<SimpleCommand> commands;
    std::vector<std::string> bodies;
    bool too_deep = false;
};

// Reads `s` into `r`: every simple command, those inside $( ), back-quotes,
// <( ) and the substitutions of unquoted here-documents included. Past
// kMaxShellDepth levels of nesting it stops and sets `r.too_deep`. Each
// character is read once per level of nesting.
void ReadShell(std::string_view s, Reading& r, int depth);

}  // namespace halvo::policy::detail
