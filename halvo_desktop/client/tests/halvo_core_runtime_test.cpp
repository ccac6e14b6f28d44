/*
 * Tests how HalvoCoreRuntime decides which program to start as the core. resolve() takes the
 * HALVO_CORE_BIN variable first, then a packaged halvo-core file, and in developer mode falls back
 * to running cmake in the source tree; if nothing fits, the runtime carries just an error message.
 * The search sees the machine through HalvoCoreSearchHost, so most tests describe one with
 * Machine, call resolve() and compare the result. Paths are matched as exact text against a set of
 * files, so separators, blanks and ".." all count. The last test reads the real environment
 * instead.
 */
#include "client/runtime/halvo_core_runtime.h"

#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "client/rpc/halvo_rpc_client.h"

namespace {

using Platform = HalvoCoreSearchHost::Platform;

// Relative to the core source folder, which the fallback sets as the working directory. From
// C:\src\halvo\core it leads to C:\src\halvo\halvo_desktop\client\runtime.
const QString kDevArgsScript = QStringLiteral("../halvo_desktop/client/runtime/run_halvo_core.cmake");

// A made-up machine: environment, where the app runs from, and which files exist.
struct Machine {
    // The defaults describe a Windows machine in developer mode with no variables and no files, so
    // resolving an untouched Machine gives "not ready". A test adds just what its case needs.
    Platform platform = Platform::Windows;
    std::map<QString, QString> env;
    QString exe = QStringLiteral(R"(C:\Apps\Halvo\halvo_desktop.exe)");
    QString cwd = QStringLiteral(R"(C:\Users\op)");
    std::set<QString> files;
    bool developer = true;
    // Held by shared pointer so that the host's lambda and the test see the same list. Paths pile
    // up over repeated resolve() calls on one Machine, and a copied Machine would share the list
    // too.
    std::shared_ptr<std::vector<QString>> probes = std::make_shared<std::vector<QString>>();

    HalvoCoreSearchHost host() const {
        HalvoCoreSearchHost h;
        h.platform = platform;
        // The lambdas capture copies of env and files, so a host does not see later edits to the
        // Machine. resolve() builds a new host on each call, which is why tests can change files
        // between two calls.
        h.variable = [env = env](const QString& name) -> std::optional<QString> {
            const auto it = env.find(name);
            if (it == env.end())
                return std::nullopt;
            return it->second;
        };
        h.executablePath = exe;
        h.currentDirectory = cwd;
        h.isFile = [files = files, probes = probes](const QString& path) {
            // Recorded before the lookup, so the list holds the misses as well, in the order of
            // the search.
            probes->push_back(path);
            return files.contains(path);
        };
        h.developerSearch = developer;
        return h;
    }
    HalvoCoreRuntime resolve() const { return HalvoCoreRuntime::resolve(host()); }
};

// The full shape of a failed search: apart from the message nothing is set, so no caller finds
// half of a command.
void expectNotReady(const HalvoCoreRuntime& runtime) {
    EXPECT_FALSE(runtime.executable().has_value());
    EXPECT_TRUE(runtime.arguments().isEmpty());
    EXPECT_FALSE(runtime.workingDirectory().has_value());
    EXPECT_EQ(runtime.errorMessage(), HalvoCoreRuntime::notReadyMessage());
    EXPECT_FALSE(runtime.isAvailable());
}

// A packaged core runs without arguments and gets no folder of its own. The ASSERT guards the
// dereference below it, but it leaves only this helper; the calling test goes on.
void expectPackaged(const HalvoCoreRuntime& runtime, const QString& path) {
    ASSERT_TRUE(runtime.executable().has_value()) << "expected " << path.toStdString();
    EXPECT_EQ(*runtime.executable(), path);
    EXPECT_TRUE(runtime.arguments().isEmpty());
    EXPECT_FALSE(runtime.workingDirectory().has_value());
    EXPECT_FALSE(runtime.errorMessage().has_value());
}

}  // namespace

// The two variables are treated differently: blanks and the tab around the program path are cut
// off, while the folder is kept as written. The packaged core added to the files shows that the
// variable wins over it.
TEST(HalvoCoreRuntime, ExplicitCoreFromEnvironmentIsTrimmedButItsFolderIsNot) {
    Machine m;
    m.env[QStringLiteral("HALVO_CORE_BIN")] = QStringLiteral("  D:\\dev\\halvo-core.exe \t");
    m.env[QStringLiteral("HALVO_CORE_CWD")] = QStringLiteral("  D:\\data  ");
    m.files.insert(QStringLiteral(R"(C:\Apps\Halvo\halvo-core.exe)"));
    const HalvoCoreRuntime runtime = m.resolve();
    EXPECT_EQ(runtime.executable(), QStringLiteral("D:\\dev\\halvo-core.exe"));  // not checked for existence
    EXPECT_EQ(runtime.workingDirectory(), QStringLiteral("  D:\\data  "));
    EXPECT_TRUE(runtime.arguments().isEmpty());
    EXPECT_TRUE(runtime.isAvailable());

    // Without HALVO_CORE_CWD the child keeps the app's folder; release builds honour it too.
    m.env.erase(QStringLiteral("HALVO_CORE_CWD"));
    m.developer = false;
    EXPECT_FALSE(m.resolve().workingDirectory().has_value());
    EXPECT_EQ(m.resolve().executable(), QStringLiteral("D:\\dev\\halvo-core.exe"));

    // Blanks only: ignored, the packaged search runs.
    m.env[QStringLiteral("HALVO_CORE_BIN")] = QStringLiteral("   ");
    expectPackaged(m.resolve(), QStringLiteral(R"(C:\Apps\Halvo\halvo-core.exe)"));
}

// Goes through the six packaged places around the executable and the working folder. Each case but
// the last also offers a file from a later place, which has to lose.
TEST(HalvoCoreRuntime, PackagedSearchTakesTheFirstCandidateFolder) {
    const QString exeDir = QStringLiteral(R"(C:\Apps\Halvo\halvo-core.exe)");
    const QString exeBin = QStringLiteral(R"(C:\Apps\Halvo\bin\halvo-core.exe)");
    // The ".." stays in the path because the parts are joined as text. The made-up file set
    // matches exact spellings, so a search that tidied this to C:\Apps\Resources would not find
    // the file.
    const QString resources = QStringLiteral(R"(C:\Apps\Halvo\..\Resources\halvo-core.exe)");
    const QString resourcesBin = QStringLiteral(R"(C:\Apps\Halvo\..\Resources\bin\halvo-core.exe)");
    const QString cwd = QStringLiteral(R"(C:\Users\op\halvo-core.exe)");
    const QString cwdBin = QStringLiteral(R"(C:\Users\op\bin\halvo-core.exe)");
    struct Case {
        const char* name;
        std::set<QString> files;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"executable folder before its bin", {exeDir, exeBin}, exeDir},
        {"bin beside the executable", {exeBin, cwd}, exeBin},
        {"bundle resources, joined as text", {resources, cwdBin}, resources},
        {"bundle resources bin", {resourcesBin, cwd}, resourcesBin},
        {"working folder after the four around the executable", {cwd, cwdBin}, cwd},
        {"working folder bin last of all", {cwdBin}, cwdBin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.files = c.files;
        expectPackaged(m.resolve(), c.expected);
    }
}

// The working folder lies one level below the tree, so the search has to climb from
// C:\src\halvo\build to C:\src\halvo, where main.cpp marks the core folder. There core\bin goes
// before core\build.
TEST(HalvoCoreRuntime, PackagedSearchAlsoLooksIntoTheSourceCoreBuildFolders) {
    Machine m;
    m.cwd = QStringLiteral(R"(C:\src\halvo\build)");
    m.files = {QStringLiteral(R"(C:\src\halvo\core\cmd\halvo-core\main.cpp)"),
               QStringLiteral(R"(C:\src\halvo\core\bin\halvo-core.exe)"),
               QStringLiteral(R"(C:\src\halvo\core\build\halvo-core.exe)")};
    expectPackaged(m.resolve(), QStringLiteral(R"(C:\src\halvo\core\bin\halvo-core.exe)"));
    m.files.erase(QStringLiteral(R"(C:\src\halvo\core\bin\halvo-core.exe)"));
    expectPackaged(m.resolve(), QStringLiteral(R"(C:\src\halvo\core\build\halvo-core.exe)"));
}

// Whatever lies in the folder the app was started from must not pick the
// program in a release build.
TEST(HalvoCoreRuntime, ReleaseBuildSearchesOnlyAroundTheExecutable) {
    const QString marker = QStringLiteral(R"(C:\Users\op\core\cmd\halvo-core\main.cpp)");
    const QString cmake = QStringLiteral(R"(C:\Tools\cmake.exe)");
    // Each set would yield a program in developer mode: the first two as packaged files in or
    // below the working folder, the third from the source tree and the last through the cmake
    // fallback. With developerSearch off, all of them must end as not ready.
    const std::vector<std::set<QString>> plantings = {
        {QStringLiteral(R"(C:\Users\op\halvo-core.exe)")},
        {QStringLiteral(R"(C:\Users\op\bin\halvo-core.exe)")},
        {marker, QStringLiteral(R"(C:\Users\op\core\bin\halvo-core.exe)")},
        {marker, cmake},
    };
    for (const auto& files : plantings) {
        Machine m;
        m.developer = false;
        m.env[QStringLiteral("PATH")] = QStringLiteral(R"(C:\Tools)");
        m.files = files;
        expectNotReady(m.resolve());
    }
    // The counterpart: a release build still finds the core in the executable's own bin, with a
    // file in the working folder making no difference.
    Machine m;
    m.developer = false;
    m.files = {QStringLiteral(R"(C:\Apps\Halvo\bin\halvo-core.exe)"),
               QStringLiteral(R"(C:\Users\op\halvo-core.exe)")};
    expectPackaged(m.resolve(), QStringLiteral(R"(C:\Apps\Halvo\bin\halvo-core.exe)"));
}

// No halvo-core file exists in these cases, so the packaged search finds nothing and the fallback
// runs. The climb to the marker starts from the working folder and from the executable's folder,
// and the cases let one or the other succeed. The folder that holds the sources then becomes the
// working directory.
TEST(HalvoCoreRuntime, DevelopmentFallbackBuildsTheCoreFromTheSourceTree) {
    struct Case {
        const char* name;
        QString exe;
        QString cwd;
        QString marker;
        QString sourceCore;
    };
    const std::vector<Case> cases = {
        {"found above the working folder", QStringLiteral(R"(C:\Apps\Halvo\halvo_desktop.exe)"),
         QStringLiteral(R"(C:\src\halvo\halvo_desktop\main)"),
         QStringLiteral(R"(C:\src\halvo\core\cmd\halvo-core\main.cpp)"), QStringLiteral(R"(C:\src\halvo\core)")},
        {"found above the executable", QStringLiteral(R"(C:\src\halvo\out\app\halvo_desktop.exe)"),
         QStringLiteral(R"(D:\elsewhere)"), QStringLiteral(R"(C:\src\halvo\core\cmd\halvo-core\main.cpp)"),
         QStringLiteral(R"(C:\src\halvo\core)")},
        {"found at the drive root", QStringLiteral(R"(D:\Apps\halvo_desktop.exe)"),
         QStringLiteral(R"(C:\a\b\c)"), QStringLiteral(R"(C:\core\cmd\halvo-core\main.cpp)"),
         QStringLiteral(R"(C:\core)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.exe = c.exe;
        m.cwd = c.cwd;
        // The second entry contains a blank, which must survive the split at ";". The first has no
        // cmake in the file set, so the search has to move on.
        m.env[QStringLiteral("PATH")] = QStringLiteral(R"(C:\Windows;C:\Program Files\CMake\bin)");
        m.files = {c.marker, QStringLiteral(R"(C:\Program Files\CMake\bin\cmake.exe)")};
        const HalvoCoreRuntime runtime = m.resolve();
        EXPECT_EQ(runtime.executable(), QStringLiteral(R"(C:\Program Files\CMake\bin\cmake.exe)"));
        // With -P cmake runs a script instead of configuring a project.
        EXPECT_EQ(runtime.arguments(), (QStringList{QStringLiteral("-P"), kDevArgsScript}));
        EXPECT_EQ(runtime.workingDirectory(), c.sourceCore);
        EXPECT_FALSE(runtime.errorMessage().has_value());
    }
}

// Takes away one condition of the fallback at a time. In the last two cases both files exist, but
// the running program is itself named cmake, with or without the suffix, and that alone must turn
// the fallback off.
TEST(HalvoCoreRuntime, DevelopmentFallbackNeedsSourcesAndBuildToolAndNoRunner) {
    const QString marker = QStringLiteral(R"(C:\Users\op\core\cmd\halvo-core\main.cpp)");
    const QString cmake = QStringLiteral(R"(C:\Tools\cmake.exe)");
    struct Case {
        const char* name;
        QString exe;
        std::set<QString> files;
    };
    const std::vector<Case> cases = {
        {"sources without build tool", QStringLiteral(R"(C:\Apps\Halvo\halvo_desktop.exe)"), {marker}},
        {"build tool without sources", QStringLiteral(R"(C:\Apps\Halvo\halvo_desktop.exe)"), {cmake}},
        {"running as the build tool", QStringLiteral(R"(C:\Tools\cmake.exe)"), {marker, cmake}},
        {"running as the build tool without suffix", QStringLiteral(R"(C:\Tools\cmake)"), {marker, cmake}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.exe = c.exe;
        m.env[QStringLiteral("PATH")] = QStringLiteral(R"(C:\Tools)");
        m.files = c.files;
        expectNotReady(m.resolve());
    }
}

TEST(HalvoCoreRuntime, BuildToolSearchOnPath) {
    const QString marker = QStringLiteral(R"(C:\Users\op\core\cmd\halvo-core\main.cpp)");
    struct Case {
        const char* name;
        std::optional<QString> path;
        std::set<QString> tools;
        // An empty value means that no tool is found, which leaves the runtime without an
        // executable.
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {"empty entries skipped", QStringLiteral(R"(;;C:\A;;C:\Tools;)"),
         {QStringLiteral(R"(C:\Tools\cmake.exe)")}, QStringLiteral(R"(C:\Tools\cmake.exe)")},
        {"blank entry skipped", QStringLiteral(" ; C:\\Tools"), {QStringLiteral(" C:\\Tools\\cmake.exe")},
         QStringLiteral(" C:\\Tools\\cmake.exe")},
        {"padded entry kept as written", QStringLiteral("C:\\A; C:\\Tools \t"),
         {QStringLiteral(" C:\\Tools \t\\cmake.exe")}, QStringLiteral(" C:\\Tools \t\\cmake.exe")},
        {".exe before the bare name", QStringLiteral(R"(C:\Tools)"),
         {QStringLiteral(R"(C:\Tools\cmake)"), QStringLiteral(R"(C:\Tools\cmake.exe)")},
         QStringLiteral(R"(C:\Tools\cmake.exe)")},
        {"bare name", QStringLiteral(R"(C:\Tools)"), {QStringLiteral(R"(C:\Tools\cmake)")},
         QStringLiteral(R"(C:\Tools\cmake)")},
        {"earlier entry wins", QStringLiteral(R"(C:\A;C:\B)"),
         {QStringLiteral(R"(C:\B\cmake.exe)"), QStringLiteral(R"(C:\A\cmake)")}, QStringLiteral(R"(C:\A\cmake)")},
        {"blank PATH", QStringLiteral("  "), {QStringLiteral(R"(\cmake.exe)")}, std::nullopt},
        {"no PATH", std::nullopt, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        if (c.path)
            m.env[QStringLiteral("PATH")] = *c.path;
        m.files = c.tools;
        // The sources are present in each case, so the PATH search alone decides the outcome.
        m.files.insert(marker);
        const HalvoCoreRuntime runtime = m.resolve();
        EXPECT_EQ(runtime.executable(), c.expected);
        // Joining an empty entry with the tool name would give "\cmake.exe", a path at the root of
        // the current drive. The "blank PATH" case even offers that file, and it must be neither
        // chosen nor probed.
        for (const QString& probe : *m.probes)
            EXPECT_FALSE(probe.startsWith(u'\\')) << "probed an empty PATH entry: " << probe.toStdString();
    }
}

// Under Posix rules PATH is split at ":", programs carry no .exe and the climb ends at "/". The
// halvo-core.exe beside the app must therefore be passed over.
TEST(HalvoCoreRuntime, PosixRules) {
    Machine m;
    m.platform = Platform::Posix;
    m.exe = QStringLiteral("/opt/halvo/halvo_desktop");
    m.cwd = QStringLiteral("/home/dev/halvo/build");
    // ";" is part of a name here, not a separator.
    m.env[QStringLiteral("PATH")] = QStringLiteral("/usr/local/bin;/x:/usr/bin");
    // /usr/local/bin/cmake exists, but PATH names that folder only inside the single entry
    // "/usr/local/bin;/x". The tool found is therefore /usr/bin/cmake.
    m.files = {QStringLiteral("/opt/halvo/halvo-core.exe"), QStringLiteral("/home/dev/halvo/core/cmd/halvo-core/main.cpp"),
               QStringLiteral("/usr/local/bin/cmake"), QStringLiteral("/usr/bin/cmake")};
    HalvoCoreRuntime runtime = m.resolve();
    EXPECT_EQ(runtime.executable(), QStringLiteral("/usr/bin/cmake"));
    EXPECT_EQ(runtime.arguments(), (QStringList{QStringLiteral("-P"), kDevArgsScript}));
    EXPECT_EQ(runtime.workingDirectory(), QStringLiteral("/home/dev/halvo/core"));

    // Once a packaged core exists, it takes precedence over the fallback that has just worked on
    // the same machine.
    m.files.insert(QStringLiteral("/opt/halvo/bin/halvo-core"));
    expectPackaged(m.resolve(), QStringLiteral("/opt/halvo/bin/halvo-core"));

    // Puts the sources at the root, so the climb from /home/dev/halvo/build must try "/" itself
    // and join it without a double slash, giving "/core".
    m.files = {QStringLiteral("/core/cmd/halvo-core/main.cpp"), QStringLiteral("/usr/bin/cmake")};
    EXPECT_EQ(m.resolve().workingDirectory(), QStringLiteral("/core"));
}

// Both start folders are C:\Users\op here. The climb for the sources must drop the repeated
// folder, while the list of packaged places keeps it, so the two counts of 2 below have different
// causes.
TEST(HalvoCoreRuntime, SourceSearchWalksEachStartFolderOnce) {
    Machine m;
    m.exe = QStringLiteral(R"(C:\Users\op\halvo_desktop.exe)");  // same folder as cwd
    // The result is not needed; the call only fills m.probes, which starts out empty.
    m.resolve();
    int markerProbes = 0;
    int cwdCandidates = 0;
    for (const QString& probe : *m.probes) {
        if (probe == QStringLiteral(R"(C:\Users\op\core\cmd\halvo-core\main.cpp)"))
            ++markerProbes;
        if (probe == QStringLiteral(R"(C:\Users\op\halvo-core.exe)"))
            ++cwdCandidates;
    }
    // Run twice (packaged search, then the fallback), one start folder each time.
    EXPECT_EQ(markerProbes, 2);
    // Listed as the executable folder and as the working folder.
    EXPECT_EQ(cwdCandidates, 2);
    EXPECT_TRUE(std::find(m.probes->begin(), m.probes->end(),
                          QStringLiteral(R"(C:\core\cmd\halvo-core\main.cpp)")) != m.probes->end())
        << "the walk stops only after the drive root";
}

TEST(HalvoCoreRuntime, ClientOnlyForAnAvailableCore) {
    Machine m;
    const HalvoCoreRuntime notReady = m.resolve();
    expectNotReady(notReady);
    // Caught by hand because the message in the exception is checked too. FAIL() covers the case
    // in which nothing is thrown.
    try {
        notReady.createClient();
        FAIL() << "expected a state error";
    } catch (const HalvoStateError& e) {
        EXPECT_EQ(e.message(), HalvoCoreRuntime::notReadyMessage());
    }
    EXPECT_TRUE(HalvoCoreRuntime::notReadyMessage().startsWith(QStringLiteral("本地服务暂未就绪。")));

    // The client must take over the resolved values, so the program path arrives trimmed as
    // "/bin/core".
    m.env[QStringLiteral("HALVO_CORE_BIN")] = QStringLiteral(" /bin/core ");
    m.env[QStringLiteral("HALVO_CORE_CWD")] = QStringLiteral("/var/halvo");
    const auto client = m.resolve().createClient();
    EXPECT_EQ(client->executable(), QStringLiteral("/bin/core"));
    EXPECT_TRUE(client->arguments().isEmpty());
    EXPECT_EQ(client->workingDirectory(), QStringLiteral("/var/halvo"));
}

// Uses resolve() without a host, which reads the variables of the running process.
TEST(HalvoCoreRuntime, ResolvesFromTheRealEnvironment) {
    qputenv("HALVO_CORE_BIN", "  /opt/x/halvo-core ");
    // Removed as well, because a value set on the machine that runs the tests would fail the last
    // check.
    qunsetenv("HALVO_CORE_CWD");
    const HalvoCoreRuntime runtime = HalvoCoreRuntime::resolve();
    // Cleared before the checks, so the variable does not reach tests that run later in this
    // process.
    qunsetenv("HALVO_CORE_BIN");
    EXPECT_EQ(runtime.executable(), QStringLiteral("/opt/x/halvo-core"));
    EXPECT_FALSE(runtime.workingDirectory().has_value());
}
