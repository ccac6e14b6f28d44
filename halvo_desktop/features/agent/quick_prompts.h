// Prepared requests to the agent about one item on a card, by page key. The
// cards fill the placeholders ({server_id}, ...) with renderPrompt.
#pragma once

#include <utility>

#include <QHash>
#include <QList>
#include <QString>

struct QuickPrompt {
    QString label;
    QString templateText;

    bool operator==(const QuickPrompt&) const = default;
};

// Page keys in their fixed order ("servers", "services", "alerts", "scan",
// "audit", "cmdb"), each with its prompts in menu order.
const QList<std::pair<QString, QList<QuickPrompt>>>& quickPrompts();
// The prompts of one page key; empty for a key the table does not have.
QList<QuickPrompt> quickPromptsFor(const QString& pageKey);

// Replaces every {name} (ASCII letter or underscore, then letters, digits,
// underscores) by its value, or by nothing when values has no such name.
// One pass: braces inside a value stay as they are.
QString renderPrompt(const QuickPrompt& prompt, const QHash<QString, QString>& values);
