// What a failed call says to the user. The errors' own texts (what()) keep
// the client's and the core's wording for logs and tests; banners, notices,
// toasts and dialogs show this sentence instead: the core's message when it
// is meant for people, the app's own words for everything else (a core that
// is missing, gone, silent or unreadable, and database failures), never a
// class name, an exit code or SQLite's text.
#pragma once

#include <exception>

#include <QString>

// The sentence for a failure; empty for none. Written in Chinese like every
// UI text; the English display has an entry for each of the app's sentences.
QString halvoUserMessage(const std::exception_ptr& error);

// The sentence for a database failure when `text` (a core message or the
// core's last words) carries SQLite's or the store's own wording, else empty.
QString halvoStoreFailureMessage(const QString& text);
