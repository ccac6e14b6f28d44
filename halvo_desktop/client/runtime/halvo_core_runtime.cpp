/*
 * Decides which program to start as the core and turns that decision into a client. The search
 * tries the HALVO_CORE_BIN override, then a packaged executable, then, with developer search on,
 * the build tool run from a source tree; failing all three, the result carries only the not-ready
 * message. Platform, variables and file checks come from the host value, and the helpers treat
 * paths as plain text, so the rules of one platform can be applied on another. createClient()
 * throws unless isAvailable() holds.
 */
#include "client/runtime/halvo_core_runtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "client/rpc/halvo_rpc_client.h"

#ifndef HALVO_DEVELOPER_CORE_SEARCH
// A build that does not define the macro gets no developer search, so the wider lookup has to be
// asked for.
#define HALVO_DEVELOPER_CORE_SEARCH 0
#endif

namespace {

using Platform = HalvoCoreSearchHost::Platform;

bool isWindows(const HalvoCoreSearchHost& host) { return host.platform == Platform::Windows; }

QChar separator(const HalvoCoreSearchHost& host) { return isWindows(host) ? u'\\' : u'/'; }

// On Posix a backslash is an ordinary file name character, so it separates only under Windows
// rules, where both slashes count.
bool isSeparator(const HalvoCoreSearchHost& host, QChar c) {
    return c == u'/' || (isWindows(host) && c == u'\\');
}

QString coreExecutableName(const HalvoCoreSearchHost& host) {
    return isWindows(host) ? QStringLiteral("halvo-core.exe") : QStringLiteral("halvo-core");
}

// The build tool of the development fallback; ".exe" first on Windows.
QStringList buildToolNames(const HalvoCoreSearchHost& host) {
    if (isWindows(host))
        return {QStringLiteral("cmake.exe"), QStringLiteral("cmake")};
    return {QStringLiteral("cmake")};
}

// The script that builds the core target and then runs it on our pipes;
// relative to the source core folder, which is the child's working directory.
const QString kDevelopmentRunScript = QStringLiteral("../halvo_desktop/client/runtime/run_halvo_core.cmake");

// Length of the root part of an absolute path: "/", "C:\", "\\server\share\".
qsizetype rootLength(const HalvoCoreSearchHost& host, const QString& path) {
    if (!isWindows(host))
        return path.startsWith(u'/') ? 1 : 0;
    // "C:\app" gives 3, while "C:app" gives 2 because no separator belongs to its root.
    if (path.size() >= 2 && path[1] == u':' && path[0].isLetter())
        return (path.size() >= 3 && isSeparator(host, path[2])) ? 3 : 2;
    // Skips the server name, one separator and the share name, then counts the separator after it
    // if there is one: "\\srv\pub\app" gives 10, the length of "\\srv\pub\".
    if (path.size() >= 2 && isSeparator(host, path[0]) && isSeparator(host, path[1])) {
        qsizetype i = 2;
        for (int part = 0; part < 2; ++part) {
            while (i < path.size() && !isSeparator(host, path[i]))
                ++i;
            if (part == 0 && i < path.size())
                ++i;
        }
        return (i < path.size()) ? i + 1 : i;
    }
    return (!path.isEmpty() && isSeparator(host, path[0])) ? 1 : 0;
}

// The containing folder, worked out on the text; a root is its own parent.
QString parentFolder(const HalvoCoreSearchHost& host, const QString& path) {
    // Drops trailing separators, then the last segment, then the separators before it, never
    // cutting into the root. "/opt/app/" becomes "/opt", that becomes "/", and "/" stays "/".
    const qsizetype root = rootLength(host, path);
    qsizetype end = path.size();
    while (end > root && isSeparator(host, path[end - 1]))
        --end;
    qsizetype sep = end - 1;
    while (sep >= root && !isSeparator(host, path[sep]))
        --sep;
    // Without a separator past the root, the parent is the root itself, or "." for a relative
    // name. The parent of "." is again ".", so a caller climbing upwards reaches a fixed point
    // either way.
    if (sep < root)
        return root > 0 ? path.left(root) : QStringLiteral(".");
    qsizetype cut = sep;
    while (cut > root && isSeparator(host, path[cut - 1]))
        --cut;
    return path.left(cut);
}

QString lastSegment(const HalvoCoreSearchHost& host, const QString& path) {
    qsizetype i = path.size() - 1;
    while (i >= 0 && !isSeparator(host, path[i]))
        --i;
    // With no separator the loop ends at -1, and the whole text is the segment.
    return path.mid(i + 1);
}

}  // namespace

HalvoCoreSearchHost HalvoCoreSearchHost::current() {
    HalvoCoreSearchHost host;
#ifdef Q_OS_WIN
    host.platform = Platform::Windows;
#else
    host.platform = Platform::Posix;
#endif
    host.variable = [](const QString& name) -> std::optional<QString> {
        const QByteArray key = name.toUtf8();
        if (!qEnvironmentVariableIsSet(key.constData()))
            return std::nullopt;
        return qEnvironmentVariable(key.constData());
    };
    const QString appPath = QCoreApplication::applicationFilePath();
    // Symbolic links are followed so that the bundled search looks beside the real executable.
    // canonicalFilePath() is empty when the file cannot be found, hence the fallback to the plain
    // path.
    const QString resolved = QFileInfo(appPath).canonicalFilePath();
    host.executablePath = QDir::toNativeSeparators(resolved.isEmpty() ? appPath : resolved);
    host.currentDirectory = QDir::toNativeSeparators(QDir::currentPath());
    host.isFile = [](const QString& path) { return QFileInfo(path).isFile(); };
    host.developerSearch = HALVO_DEVELOPER_CORE_SEARCH != 0;
    return host;
}

HalvoCoreRuntime::HalvoCoreRuntime(std::optional<QString> executable, QStringList arguments,
                                   std::optional<QString> workingDirectory,
                                   std::optional<QString> errorMessage)
    : executable_(std::move(executable)),
      arguments_(std::move(arguments)),
      workingDirectory_(std::move(workingDirectory)),
      errorMessage_(std::move(errorMessage)) {}

QString HalvoCoreRuntime::notReadyMessage() {
    return QStringLiteral("本地服务暂未就绪。请确认应用发布包完整，或开发环境已安装核心的构建工具 CMake。");
}

const HalvoCoreRuntime& HalvoCoreRuntime::notReady() {
    static const HalvoCoreRuntime value(std::nullopt, {}, std::nullopt, notReadyMessage());
    return value;
}

HalvoCoreRuntime HalvoCoreRuntime::resolve() { return resolve(HalvoCoreSearchHost::current()); }

HalvoCoreRuntime HalvoCoreRuntime::resolve(const HalvoCoreSearchHost& host) {
    // The override wins over everything else and is not checked for existence here; a wrong path
    // shows up only when the program is started. A blank value counts as unset. HALVO_CORE_CWD
    // matters only together with this override.
    if (const auto bin = host.variable(QStringLiteral("HALVO_CORE_BIN"))) {
        const QString trimmed = bin->trimmed();
        if (!trimmed.isEmpty())
            return HalvoCoreRuntime(trimmed, {}, host.variable(QStringLiteral("HALVO_CORE_CWD")),
                                    std::nullopt);
    }
    if (auto bundled = findBundledExecutable(host))
        return HalvoCoreRuntime(std::move(bundled), {}, std::nullopt, std::nullopt);
    if (!host.developerSearch)
        return notReady();

    // Both halves are needed: the source tree becomes the working directory, and the tool found on
    // PATH becomes the program.
    const auto sourceCore = findSourceCore(host);
    const auto buildTool = findOnPath(host);
    if (!sourceCore || !buildTool)
        return notReady();
    // The build tool itself running this code would only start itself again.
    const QString running = lastSegment(host, host.executablePath);
    if (running == QStringLiteral("cmake") || running == QStringLiteral("cmake.exe"))
        return notReady();
    return HalvoCoreRuntime(*buildTool, {QStringLiteral("-P"), kDevelopmentRunScript}, *sourceCore,
                            std::nullopt);
}

bool HalvoCoreRuntime::isAvailable() const {
    // The not-ready value has no executable, and a blank one is treated the same way.
    return executable_ && !executable_->trimmed().isEmpty();
}

std::unique_ptr<HalvoRpcClient> HalvoCoreRuntime::createClient() const {
    if (!isAvailable())
        throw HalvoStateError(errorMessage_.value_or(notReadyMessage()));
    return std::make_unique<HalvoRpcClient>(*executable_, arguments_, workingDirectory_);
}

std::optional<QString> HalvoCoreRuntime::findBundledCoreExecutable(const QStringList& folders) {
    return findBundledCoreExecutable(folders, HalvoCoreSearchHost::current());
}

std::optional<QString> HalvoCoreRuntime::findBundledCoreExecutable(const QStringList& folders,
                                                                   const HalvoCoreSearchHost& host) {
    for (const QString& folder : folders) {
        // Folders are tried in the order given and the first hit wins, so the caller's order is
        // the priority.
        const QString candidate = join(host, {folder, coreExecutableName(host)});
        if (host.isFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> HalvoCoreRuntime::findBundledExecutable(const HalvoCoreSearchHost& host) {
    const QString exeDir = parentFolder(host, host.executablePath);
    const QString up = QStringLiteral("..");
    const QString bin = QStringLiteral("bin");
    const QString resources = QStringLiteral("Resources");
    // The ".." stays in the text for the file check to resolve. An executable in
    // "/X.app/Contents/MacOS" leads to "/X.app/Contents/MacOS/../Resources/halvo-core", which is
    // the macOS bundle layout.
    QStringList folders = {exeDir, join(host, {exeDir, bin}), join(host, {exeDir, up, resources}),
                           join(host, {exeDir, up, resources, bin})};
    if (host.developerSearch) {
        const auto sourceCore = findSourceCore(host);
        // Appended after the packaged folders, so a core shipped with the app still comes before
        // one in the working directory or source tree.
        folders << host.currentDirectory << join(host, {host.currentDirectory, bin});
        if (sourceCore)
            folders << join(host, {*sourceCore, bin}) << join(host, {*sourceCore, QStringLiteral("build")});
    }
    return findBundledCoreExecutable(folders, host);
}

std::optional<QString> HalvoCoreRuntime::findSourceCore(const HalvoCoreSearchHost& host) {
    QStringList starts;
    // The working directory is searched before the executable's folder; if the two are equal, the
    // climb is done once.
    for (const QString& start : {host.currentDirectory, parentFolder(host, host.executablePath)}) {
        if (!start.isEmpty() && !starts.contains(start))
            starts << start;
    }
    const QStringList marker = {QStringLiteral("core"), QStringLiteral("cmd"),
                                QStringLiteral("halvo-core"), QStringLiteral("main.cpp")};
    for (const QString& start : starts) {
        QString folder = start;
        while (true) {
            // The marker is a file deep in the tree, so a folder that merely has a "core"
            // subfolder does not match. For "/src/core/cmd/halvo-core/main.cpp" the result is
            // "/src/core".
            if (host.isFile(join(host, QStringList{folder} + marker)))
                return join(host, {folder, QStringLiteral("core")});
            const QString parent = parentFolder(host, folder);
            // A root or "." is its own parent; without this test the climb would never end.
            if (parent == folder)
                break;
            folder = parent;
        }
    }
    return std::nullopt;
}

std::optional<QString> HalvoCoreRuntime::findOnPath(const HalvoCoreSearchHost& host) {
    const auto path = host.variable(QStringLiteral("PATH"));
    if (!path || path->trimmed().isEmpty())
        return std::nullopt;
    const QChar listSeparator = isWindows(host) ? u';' : u':';
    for (const QString& entry : path->split(listSeparator)) {
        // Posix shells read an empty PATH entry as the current directory; skipping it keeps that
        // folder out of the tool search.
        if (entry.trimmed().isEmpty())
            continue;
        for (const QString& name : buildToolNames(host)) {
            const QString candidate = join(host, {entry, name});
            if (host.isFile(candidate))
                return candidate;
        }
    }
    return std::nullopt;
}

// Text join: ".." and doubled separators inside parts stay as written.
QString HalvoCoreRuntime::join(const HalvoCoreSearchHost& host, const QStringList& parts) {
    QString out;
    for (const QString& part : parts) {
        // A separator goes in only where the text so far lacks one, so "/" and "core" give
        // "/core", and an empty first part adds no leading separator.
        if (!out.isEmpty() && !isSeparator(host, out.back()))
            out += separator(host);
        out += part;
    }
    return out;
}
