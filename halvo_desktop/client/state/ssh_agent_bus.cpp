/*
 * Relays text both ways between terminals and agent: appendOutput strips each chunk into one
 * capped capture, while the chunk's raw last line may become the server's remembered prompt.
 * Pastes and writes go out through stored handles, and an unbind or unregister counts only for the
 * handle still stored, so a late one from an old tab leaves its successor alone. Registering
 * writers and updating prompts emit no changed().
 */
#include "client/state/ssh_agent_bus.h"

#include <QRegularExpression>

namespace {

// Compiled once; "." stops at a line feed, so a string never spans lines.
const QRegularExpression& stringSequencePattern() {
    // Matches lazily up to the first BEL, so two title sequences in one line do not swallow the
    // text between them.
    static const QRegularExpression re(QStringLiteral("\\x1B[\\]P^_].*?\\x07"));
    return re;
}
const QRegularExpression& csiPattern() {
    static const QRegularExpression re(QStringLiteral("\\x1B\\[[0-9;?]*[ -/]*[@-~]"));
    return re;
}
const QRegularExpression& twoCharEscapePattern() {
    // The class skips "[", which opens the longer sequences csiPattern() handles.
    static const QRegularExpression re(QStringLiteral("\\x1B[@-Z\\\\-_]"));
    return re;
}

}  // namespace

SshAgentBus::SshAgentBus(QObject* parent) : QObject(parent) {}

void SshAgentBus::bindActiveTab(const SSHTextCallback& paste, const QString& label) {
    if (paste == activeTabPaste_ && activeTabLabel_ == label)
        return;
    activeTabPaste_ = paste;
    activeTabLabel_ = label;
    emit changed();
}

void SshAgentBus::unbindActiveTab(const SSHTextCallback& paste) {
    // The null test comes first because two null handles compare equal, and would otherwise emit
    // changed() with nothing bound.
    if (!activeTabPaste_ || paste != activeTabPaste_)
        return;
    activeTabPaste_.reset();
    activeTabLabel_.reset();
    emit changed();
}

void SshAgentBus::registerServerTab(const QString& serverId, const SSHTextCallback& writer) {
    if (serverId.isEmpty())
        return;
    // A second tab of the same server replaces the first one's writer.
    serverWriters_.insert(serverId, writer);
}

void SshAgentBus::unregisterServerTab(const QString& serverId, const SSHTextCallback& writer) {
    if (serverId.isEmpty())
        return;
    const auto it = serverWriters_.constFind(serverId);
    if (it != serverWriters_.constEnd() && it.value() == writer)
        serverWriters_.erase(it);
}

void SshAgentBus::appendOutput(const QString& chunk, const QString& serverId, const QString& sourceLabel) {
    if (chunk.isEmpty())
        return;
    // Works on the raw chunk, so a remembered prompt can still hold colour codes.
    if (!serverId.isEmpty())
        updatePromptTail(serverId, chunk);
    // The capture holds the output of one tab at a time.
    if (captureSource_ && *captureSource_ != sourceLabel)
        capturedOutput_.clear();
    captureSource_ = sourceLabel;

    const QString cleaned = stripTerminalNoise(chunk);
    if (cleaned.isEmpty())
        return;
    capturedOutput_ += cleaned;
    // Keeps the newest text: at 8200 characters the oldest 8 are dropped, even in the middle of a
    // line.
    if (capturedOutput_.size() > kMaxCapture)
        capturedOutput_ = capturedOutput_.right(kMaxCapture);
    emit changed();
}

int SshAgentBus::capturedLineCount() const {
    if (capturedOutput_.isEmpty())
        return 0;
    const int feeds = int(capturedOutput_.count(QLatin1Char('\n')));
    // An unfinished last line counts too: "a\nb" and "a\nb\n" both give 2.
    return capturedOutput_.endsWith(QLatin1Char('\n')) ? feeds : feeds + 1;
}

void SshAgentBus::clearCapture() {
    if (capturedOutput_.isEmpty() && !captureSource_)
        return;
    capturedOutput_.clear();
    captureSource_.reset();
    emit changed();
}

bool SshAgentBus::pasteToActiveSsh(const QString& text) {
    if (!activeTabPaste_ || text.isEmpty())
        return false;
    // Keep the callback alive while it runs, even if it rebinds the bus.
    const SSHTextCallback paste = activeTabPaste_;
    (*paste)(text);
    return true;
}

bool SshAgentBus::hasServerSsh(const QString& serverId) const {
    return !serverId.isEmpty() && serverWriters_.contains(serverId);
}

bool SshAgentBus::writeToServerSsh(const QString& serverId, const QString& text) {
    if (serverId.isEmpty() || text.isEmpty())
        return false;
    // An unknown server yields a null handle. The copy also keeps the writer alive if it
    // unregisters itself while running.
    const SSHTextCallback writer = serverWriters_.value(serverId);
    if (!writer)
        return false;
    (*writer)(text);
    return true;
}

std::optional<QString> SshAgentBus::lastShellPromptForServer(const QString& serverId) const {
    if (serverId.isEmpty())
        return std::nullopt;
    // Unregistering a tab or clearing the capture leaves the prompt here.
    const QString tail = promptTails_.value(serverId);
    if (tail.isEmpty())
        return std::nullopt;
    return tail;
}

void SshAgentBus::updatePromptTail(const QString& serverId, const QString& chunk) {
    // Without a line feed lastIndexOf gives -1, so mid(0) keeps the whole chunk.
    // "ls\r\nuser@host:~$ " leaves "user@host:~$ ". Chunks are not joined, and a tail that is no
    // prompt leaves the earlier one stored.
    QString tail = chunk.mid(chunk.lastIndexOf(QLatin1Char('\n')) + 1);
    tail = tail.mid(tail.lastIndexOf(QLatin1Char('\r')) + 1);
    if (!looksLikePrompt(tail))
        return;
    if (tail.size() > kMaxPromptTail)
        tail = tail.right(kMaxPromptTail);
    promptTails_.insert(serverId, tail);
}

bool SshAgentBus::looksLikePrompt(const QString& text) {
    qsizetype end = text.size();
    // "\s" of the pattern language: ASCII white space only.
    const auto isSpace = [](QChar c) { return c == QLatin1Char(' ') || (c.unicode() >= 9 && c.unicode() <= 13); };
    while (end > 0 && isSpace(text.at(end - 1)))
        --end;
    if (end == 0)
        return false;
    const QChar last = text.at(end - 1);
    // A guess from the last visible character: "root# " passes and "50%" does not, but output
    // ending in ">" passes too.
    return last == QLatin1Char('$') || last == QLatin1Char('#') || last == QLatin1Char('>');
}

QString SshAgentBus::stripTerminalNoise(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.remove(QLatin1Char('\r'));
    // String sequences must go first: removing BEL or the two-character escapes earlier would
    // leave the "0;title" of a window title behind as text.
    out.remove(stringSequencePattern());
    out.remove(csiPattern());
    out.remove(twoCharEscapePattern());
    out.remove(QChar(0x07));
    QString kept;
    kept.reserve(out.size());
    for (const QChar c : std::as_const(out)) {
        const ushort u = c.unicode();
        // An ESC that no pattern matched is dropped here as well.
        if ((u <= 8) || (u >= 11 && u <= 31) || u == 127)
            continue;
        kept.append(c);
    }
    return kept;
}
