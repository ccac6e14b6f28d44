// The SFTP page's state without widgets: new tabs' folders, the answers of
// listings, deletes and transfers, local browsing and its order, and what
// reaches the banner.
#include <gtest/gtest.h>

#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "features/sftp/sftp_page_state.h"
#include "features/sftp/sftp_paths.h"

namespace {

ServerView server(const char* id, const char* name, const char* user) {
    ServerView s;
    s.id = QString::fromUtf8(id);
    s.name = QString::fromUtf8(name);
    s.host = QStringLiteral("10.0.0.5");
    s.port = 2222;
    s.username = QString::fromUtf8(user);
    return s;
}

// The two accounts differ on purpose: root starts in /root while ops starts in /home/ops, so both
// ways of choosing a default remote folder are covered.
SFTPSnapshot servers() { return {{server("s1", "web-01", "root"), server("s2", "db-01", "ops")}, std::nullopt}; }

SFTPFileEntryView entry(const char* name, const char* path, bool isDir = false, std::int64_t size = 0) {
    SFTPFileEntryView e;
    e.name = QString::fromUtf8(name);
    e.path = QString::fromUtf8(path);
    e.isDir = isDir;
    e.size = size;
    return e;
}

// Models a call that came back, whatever the status says. A refusal such as "failed" or "blocked"
// is still a success at the call level and carries its text in the message; a call that got no
// answer comes from failure() below.
SFTPOutcome answer(const char* status, const char* message = "", QList<SFTPFileEntryView> entries = {}) {
    SFTPOperationResultView view;
    view.status = QString::fromUtf8(status);
    view.message = QString::fromUtf8(message);
    view.entries = std::move(entries);
    return HalvoResult<SFTPOperationResultView>::success(view);
}

// Models a call that ended in an exception, so there is neither a status nor a list of entries to
// apply. The tests look for the text with contains, which leaves room for wording around it.
SFTPOutcome failure(const char* text) {
    return HalvoResult<SFTPOperationResultView>::failure(std::make_exception_ptr(std::runtime_error(text)));
}

// A failed ASSERT returns from this helper only, so the calling test is marked failed but still
// runs on. The QFile closes at the end of the scope, which puts the bytes on disk before a listing
// reads the size.
void touch(const QString& path, int bytes = 0) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
}

// Dereferences localEntries, so the tab must already have listed a local folder.
QStringList localNames(const SFTPTab& tab) {
    QStringList names;
    for (const LocalFileEntry& e : *tab.localEntries)
        names.push_back(e.name);
    return names;
}

// A state over the two servers with db-01's tab open on a local folder.
struct Fixture {
    // Declared first and therefore destroyed last: the folder on disk outlives the state and the
    // tab that point into it.
    QTemporaryDir local;
    SFTPPageState state{nullptr};
    SFTPPageState::TabPtr tab;

    Fixture() {
        // The request comes before the snapshot, as on a page still loading. It is the snapshot
        // that makes s2's tab the active one.
        state.setRequest(QStringLiteral("s2"), 1);
        state.applySnapshot(servers());
        tab = state.activeTab();
        // Replaces the local folder the new tab chose for itself with an empty temporary one, so
        // entry counts do not depend on the machine's own files.
        state.openLocalDirectory(tab, local.path());
    }
};

}  // namespace

TEST(SFTPPageState, ANewTabStartsInTheUsersFolders) {
    SFTPPageState state(nullptr);
    state.setRequest(QStringLiteral("s1"), 1);
    state.applySnapshot(servers());
    const auto root = state.activeTab();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->remotePath, QStringLiteral("/root"));
    // Only checked for being set, because the local starting folder differs between machines.
    EXPECT_FALSE(root->localPath.isEmpty());
    // openTab also makes the tab active. That is why the status line and the active server below
    // speak of s2 although s1 was requested.
    EXPECT_EQ(state.openTab(QStringLiteral("s2"))->remotePath, QStringLiteral("/home/ops"));
    EXPECT_EQ(state.statusDetail(), QStringLiteral("ops@10.0.0.5:2222 · /home/ops"));
    ASSERT_TRUE(state.activeServer());
    EXPECT_EQ(state.activeServer()->id, QStringLiteral("s2"));
}

TEST(SFTPPageState, AListingAnswerSetsTheFolderTheEntriesAndTheConnection) {
    struct Case {
        const char* name;
        SFTPOutcome outcome;
        QString path;
        int entries;
        bool connected;
        std::optional<QString> error;
    };
    const QList<SFTPFileEntryView> two{entry("a", "/srv/a", true), entry("b", "/srv/b")};
    const Case cases[] = {
        {"listed", answer("success", "", two), QStringLiteral("/srv"), 2, true, std::nullopt},
        {"refused by the core", answer("failed", "permission denied"), QStringLiteral("/srv"), 0, false,
         QStringLiteral("permission denied")},
        {"no answer", failure("core went away"), QStringLiteral("/home/ops"), 1, false,
         QStringLiteral("core went away")},
        {"nothing sent", std::nullopt, QStringLiteral("/home/ops"), 1, true, std::nullopt},
    };
    for (const Case& c : cases) {
        Fixture f;
        // Each case starts connected, with one old entry in /home/ops. A kept folder therefore
        // shows 1 entry, while a move to /srv shows 2 or 0. A call without an answer keeps the
        // folder but loses the connection; nothing sent changes neither.
        f.tab->remoteEntries = std::make_shared<const QList<SFTPFileEntryView>>(QList{entry("old", "/home/ops/old")});
        f.tab->connected = true;
        // Put there so that beginRemoteList has an earlier page error to clear.
        f.state.setError(QStringLiteral("earlier"));
        f.state.beginRemoteList(f.tab);
        EXPECT_TRUE(f.tab->remoteLoading) << c.name;
        EXPECT_EQ(f.state.errorText(), std::nullopt) << c.name;

        f.state.applyRemoteList(f.tab, QStringLiteral("/srv"), c.outcome);
        EXPECT_FALSE(f.tab->remoteLoading) << c.name;
        EXPECT_EQ(f.tab->remotePath, c.path) << c.name;
        EXPECT_EQ(f.tab->remoteEntries->size(), c.entries) << c.name;
        EXPECT_EQ(f.tab->connected, c.connected) << c.name;
        // Fatal on a mismatch, because the block below dereferences both optionals.
        ASSERT_EQ(f.tab->error.has_value(), c.error.has_value()) << c.name;
        if (c.error) {
            EXPECT_TRUE(f.tab->error->contains(*c.error)) << c.name;
            EXPECT_EQ(f.state.bannerText(), f.tab->error) << c.name;
        }
    }
}

TEST(SFTPPageState, OnlyASuccessfulDeleteListsBothFoldersAgain) {
    Fixture f;
    f.state.beginMutate(f.tab);
    EXPECT_TRUE(f.tab->mutating);
    // Created after the fixture listed the folder, so the name can only appear if applyMutate
    // lists the local side again. Its true result tells the caller to list the remote side.
    touch(f.local.filePath(QStringLiteral("new.txt")));
    EXPECT_TRUE(f.state.applyMutate(f.tab, answer("success")));
    EXPECT_FALSE(f.tab->mutating);
    EXPECT_EQ(localNames(*f.tab), QStringList{QStringLiteral("new.txt")});

    f.state.beginMutate(f.tab);
    EXPECT_FALSE(f.state.applyMutate(f.tab, answer("blocked", "需要确认")));
    EXPECT_EQ(f.state.errorText(), QStringLiteral("需要确认"));
    EXPECT_FALSE(f.state.applyMutate(f.tab, std::nullopt));
    EXPECT_FALSE(f.tab->mutating);
}

TEST(SFTPPageState, AnOperationNeedsAListedServer) {
    SFTPPageState state(nullptr);
    auto tab = state.openTab(QStringLiteral("s1"));
    // No snapshot has arrived, so there is no list to find s1 in. The message goes to the page and
    // the tab stays without an error.
    EXPECT_EQ(state.operationTarget(tab), nullptr);
    EXPECT_EQ(state.errorText(), QStringLiteral("请选择服务器。"));
    EXPECT_EQ(tab->error, std::nullopt);

    // Now there is a list, but s1 is not in it. This time the message lands on the tab.
    state.applySnapshot({{server("s2", "db-01", "ops")}, std::nullopt});
    EXPECT_EQ(state.operationTarget(tab), nullptr);
    EXPECT_EQ(tab->error, QStringLiteral("请选择服务器。"));
    const ServerView* target = state.operationTarget(state.openTab(QStringLiteral("s2")));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->name, QStringLiteral("db-01"));
}

TEST(SFTPPageState, TransfersRecordTheirPathsAndTheirEnd) {
    Fixture f;
    f.tab->remotePath = QStringLiteral("/srv");

    // A name from the server that leads out of the folder is refused.
    EXPECT_EQ(f.state.startDownload(f.tab, entry("..", "/srv/..")), nullptr);
    EXPECT_TRUE(f.state.errorText()->startsWith(QStringLiteral("远端文件名不安全，已拒绝下载：")));
    EXPECT_TRUE(f.state.transfers().empty());

    const TransferPtr down = f.state.startDownload(f.tab, entry("log.txt", "/srv/log.txt", false, 42));
    ASSERT_TRUE(down);
    // The refusal above left a page error; a download that starts clears it.
    EXPECT_EQ(f.state.errorText(), std::nullopt);
    EXPECT_EQ(down->serverName, QStringLiteral("db-01"));
    EXPECT_EQ(down->remotePath(), QStringLiteral("/srv/log.txt"));
    // Built with the platform's own join, so the expected separators match the host the test runs
    // on.
    EXPECT_EQ(down->localPath(), joinLocal(f.local.path(), QStringLiteral("log.txt"), hostPathPlatform()));
    EXPECT_EQ(down->size, 42);

    touch(f.local.filePath(QStringLiteral("up.bin")), 7);
    // up.bin was written after the last listing, so the tab has no entry for it until it lists
    // again. The ASSERT then guards at(0).
    f.tab->refreshLocal();
    ASSERT_EQ(f.tab->localEntries->size(), 1);
    const TransferPtr up = f.state.startUpload(f.tab, f.tab->localEntries->at(0));
    // The direction decides which side is the source: here the local file is the source and the
    // remote path the target.
    EXPECT_EQ(up->sourcePath, f.local.filePath(QStringLiteral("up.bin")));
    EXPECT_EQ(up->targetPath, QStringLiteral("/srv/up.bin"));
    EXPECT_EQ(up->size, 7);
    // Newest first.
    EXPECT_EQ(f.state.transfers(), (std::vector<TransferPtr>{up, down}));

    // Only a finished upload lists the remote folder again.
    EXPECT_FALSE(f.state.applyTransfer(f.tab, down, answer("success")));
    EXPECT_EQ(down->status, SFTPTransferStatus::success);
    EXPECT_TRUE(f.state.applyTransfer(f.tab, up, answer("success")));

    struct Case {
        const char* name;
        SFTPOutcome outcome;
        std::optional<QString> error;
    };
    const Case failures[] = {
        {"refused", answer("failed", "disk full"), QStringLiteral("disk full")},
        {"no answer", failure("pipe closed"), QStringLiteral("pipe closed")},
    };
    // Both kinds of failure must end the row as failed and put their text on the page.
    for (const Case& c : failures) {
        const TransferPtr task = f.state.startDownload(f.tab, entry("x", "/srv/x"));
        EXPECT_FALSE(f.state.applyTransfer(f.tab, task, c.outcome)) << c.name;
        EXPECT_EQ(task->status, SFTPTransferStatus::failed) << c.name;
        EXPECT_TRUE(f.state.errorText()->contains(*c.error)) << c.name;
    }
    // Nothing sent: the row does not stay running.
    const TransferPtr unsent = f.state.startDownload(f.tab, entry("y", "/srv/y"));
    f.state.applyTransfer(f.tab, unsent, std::nullopt);
    EXPECT_EQ(unsent->status, SFTPTransferStatus::failed);

    const TransferPtr running = f.state.startDownload(f.tab, entry("z", "/srv/z"));
    // Failed rows count as completed too. Of the six transfers two succeeded, two failed and one
    // was never sent, so only the running one stays.
    f.state.clearCompletedTransfers();
    EXPECT_EQ(f.state.transfers(), std::vector<TransferPtr>{running});
}

TEST(SFTPPageState, LocalBrowsingListsFoldersFirstAndShowsFailuresOnTheTab) {
    Fixture f;
    QDir dir(f.local.path());
    ASSERT_TRUE(dir.mkdir(QStringLiteral("beta")));
    ASSERT_TRUE(dir.mkdir(QStringLiteral("Alpha")));
    touch(dir.filePath(QStringLiteral("b.txt")));
    touch(dir.filePath(QStringLiteral("A.txt")));
    touch(dir.filePath(QStringLiteral(".hidden")));
    // The fixture listed this folder while it was empty, so it has to be opened again to see the
    // five entries.
    f.state.openLocalDirectory(f.tab, f.local.path());
    EXPECT_EQ(localNames(*f.tab), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"),
                                               QStringLiteral(".hidden"), QStringLiteral("A.txt"),
                                               QStringLiteral("b.txt")}));
    EXPECT_EQ(f.state.localEntryAt(1)->name, QStringLiteral("beta"));
    // Five entries have the indexes 0 to 4. One past the end and -1 both give nullopt instead of
    // reading outside the list.
    EXPECT_EQ(f.state.localEntryAt(5), std::nullopt);
    EXPECT_EQ(f.state.localEntryAt(-1), std::nullopt);
    EXPECT_EQ(f.state.remoteEntryAt(0), std::nullopt);

    f.state.openLocalDirectory(f.tab, dir.filePath(QStringLiteral("beta")));
    EXPECT_TRUE(f.tab->localEntries->isEmpty());
    f.state.localParent(f.tab);
    // Compared as QDir, so a different spelling of the same folder, such as a trailing slash, does
    // not fail the test.
    EXPECT_EQ(QDir(f.tab->localPath), dir);
    EXPECT_EQ(f.tab->localEntries->size(), 5);

    // A folder that cannot be listed: empty, and the tab's error, which the
    // banner leaves to the panes until the page itself has a problem.
    f.state.openLocalDirectory(f.tab, dir.filePath(QStringLiteral("missing")));
    EXPECT_TRUE(f.tab->localEntries->isEmpty());
    ASSERT_TRUE(f.tab->error);
    EXPECT_TRUE(f.tab->error->startsWith(QStringLiteral("Directory listing failed")));
    EXPECT_EQ(f.state.bannerText(), std::nullopt);
    f.state.setError(QStringLiteral("page"));
    // The page's error makes the banner appear, but the text it shows is the tab's, not "page".
    EXPECT_EQ(f.state.bannerText(), f.tab->error);
}
