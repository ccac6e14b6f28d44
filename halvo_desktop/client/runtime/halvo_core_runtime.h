// What the app starts as its core for one operation, found afresh each time.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

class HalvoRpcClient;

// Everything the search looks at, so it can run against a made-up machine
// (tests check the Windows rules on any host).
struct HalvoCoreSearchHost {
    enum class Platform { Windows, Posix };

    Platform platform = Platform::Posix;
    // Environment variable by name; nullopt when unset.
    std::function<std::optional<QString>(const QString&)> variable;
    // Resolved path of the running app executable.
    QString executablePath;
    // Absolute current working directory.
    QString currentDirectory;
    // True when the path is an existing regular file.
    std::function<bool(const QString&)> isFile;
    // Also look in the working directory and fall back to building the core
    // from a source tree. A release app must not: either lets whatever sits in
    // the working directory decide which program runs.
    bool developerSearch = false;

    // The running app on this machine.
    static HalvoCoreSearchHost current();
};

class HalvoCoreRuntime {
public:
    // Shared by every page that has no core to talk to.
    static QString notReadyMessage();

    // The core to start now, or the not-ready value.
    static HalvoCoreRuntime resolve();
    static HalvoCoreRuntime resolve(const HalvoCoreSearchHost& host);

    // First folder holding the packaged core executable, as a joined path.
    static std::optional<QString> findBundledCoreExecutable(const QStringList& folders);
    static std::optional<QString> findBundledCoreExecutable(const QStringList& folders,
                                                            const HalvoCoreSearchHost& host);

    const std::optional<QString>& executable() const { return executable_; }
    const QStringList& arguments() const { return arguments_; }
    const std::optional<QString>& workingDirectory() const { return workingDirectory_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    bool isAvailable() const;
    // A client that starts the core on its first call. Throws HalvoStateError
    // with the error message when no core is available.
    std::unique_ptr<HalvoRpcClient> createClient() const;

private:
    HalvoCoreRuntime(std::optional<QString> executable, QStringList arguments,
                     std::optional<QString> workingDirectory, std::optional<QString> errorMessage);
    static const HalvoCoreRuntime& notReady();

    static std::optional<QString> findBundledExecutable(const HalvoCoreSearchHost& host);
    static std::optional<QString> findSourceCore(const HalvoCoreSearchHost& host);
    static std::optional<QString> findOnPath(const HalvoCoreSearchHost& host);
    static QString join(const HalvoCoreSearchHost& host, const QStringList& parts);

    std::optional<QString> executable_;
    QStringList arguments_;
    std::optional<QString> workingDirectory_;
    std::optional<QString> errorMessage_;
};
