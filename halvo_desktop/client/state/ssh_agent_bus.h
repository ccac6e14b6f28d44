// The one link between the SSH terminals and the agent panel. The terminal
// side binds the active tab's paste, registers a display writer per server
// tab and feeds every output chunk in; the agent side reads a cleaned capture
// of the recent output, pastes into the active tab, echoes into a server's
// display and asks for the last prompt seen on a server.
// UI thread only; listeners of changed() are called synchronously.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QObject>
#include <QString>

// A text callback with an identity: std::function cannot be compared, so the
// bus compares these handles. Copies of a handle are the same callback.
using SSHTextCallback = std::shared_ptr<const std::function<void(const QString&)>>;

inline SSHTextCallback makeSshTextCallback(std::function<void(const QString&)> fn) {
    return std::make_shared<const std::function<void(const QString&)>>(std::move(fn));
}

class SshAgentBus : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxCapture = 8192;
    static constexpr int kMaxPromptTail = 512;

    explicit SshAgentBus(QObject* parent = nullptr);

    // ---- terminal side ----
    // Nothing when this very handle is bound under this label; else binds.
    void bindActiveTab(const SSHTextCallback& paste, const QString& label);
    // Clears the binding only when it holds this very handle.
    void unbindActiveTab(const SSHTextCallback& paste);
    void registerServerTab(const QString& serverId, const SSHTextCallback& writer);
    // Removes the entry only while it still holds this very handle.
    void unregisterServerTab(const QString& serverId, const SSHTextCallback& writer);
    void appendOutput(const QString& chunk, const QString& serverId, const QString& sourceLabel);

    // ---- agent side ----
    bool hasCapture() const { return !capturedOutput_.isEmpty(); }
    int capturedLineCount() const;
    void clearCapture();
    bool pasteToActiveSsh(const QString& text);
    bool hasServerSsh(const QString& serverId) const;
    bool writeToServerSsh(const QString& serverId, const QString& text);
    std::optional<QString> lastShellPromptForServer(const QString& serverId) const;

    const std::optional<QString>& activeTabLabel() const { return activeTabLabel_; }
    const SSHTextCallback& activeTabPaste() const { return activeTabPaste_; }
    const QString& capturedOutput() const { return capturedOutput_; }
    const std::optional<QString>& captureSource() const { return captureSource_; }
    const QHash<QString, SSHTextCallback>& serverWriters() const { return serverWriters_; }

    // What the capture keeps of raw output: line ends as "\n", no escape
    // sequences, no control characters but TAB and LF.
    static QString stripTerminalNoise(const QString& text);
    static bool looksLikePrompt(const QString& text);

signals:
    void changed();

private:
    void updatePromptTail(const QString& serverId, const QString& chunk);

    std::optional<QString> activeTabLabel_;
    SSHTextCallback activeTabPaste_;
    QHash<QString, SSHTextCallback> serverWriters_;
    QHash<QString, QString> promptTails_;
    QString capturedOutput_;
    std::optional<QString> captureSource_;
};
