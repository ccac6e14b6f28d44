// The memory manager on the real core with memories written into its
// database, and its failures on the fake core and without a core.
#include <QTemporaryFile>
#include <QTest>

#include <sqlite3.h>

#include "features/agent/memory_manager_dialog.h"
#include "features/agent/tests/agent_test_support.h"
#include "features/servers/server_repository.h"
#include "ui/app_text_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"

namespace {

// Writes to the database directly, past the core. It returns void because ASSERT needs that; a
// failed open is recorded and leaves this helper, but the caller goes on.
void execSql(const QString& database, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.toUtf8().constData(), &db), SQLITE_OK);
    // SQLite leaves this null on success. The stream below must not be given a null string,
    // whereas sqlite3_free accepts one.
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// One server through the core, then memories as the agent would have left
// them: one key global and on the server, one without an update time, and
// one of a server that is gone.
QString seedMemories(const RealCore& core) {
    // The server is made through the core so that it has a genuine id, which the memories then
    // refer to. The function returns that id, or an empty string if the creation failed, which the
    // caller has to check.
    CreateServerDraft draft;
    draft.name = QStringLiteral("web-01");
    draft.host = QStringLiteral("127.0.0.2");
    draft.port = 22;
    draft.username = QStringLiteral("ops");
    QObject caller;
    Answer<HalvoResult<ServerView>> created;
    ServerRepository().createServer(draft, &caller, created.handler());
    EXPECT_TRUE(created.get().ok()) << created.get().errorText().toStdString();
    const QString id = created.get().ok() ? created.get().value().id : QString();
    // Both %1 marks are filled by the single arg() call. m1 and m2 share the key disk-cleanup, so
    // a delete that went by key alone would remove two rows. m3 has an empty update time, and m4
    // names a server id that no server has.
    const QString sql = QStringLiteral(
        "INSERT INTO agent_memories (id, server_id, memory_key, content, created_at, updated_at) VALUES "
        "('m1', NULL, 'disk-cleanup', '清理前先看 du -sh /var/log', '2026-12-01T08:00:00Z', '2026-12-01T08:00:00Z'),"
        "('m2', '%1', 'disk-cleanup', 'web-01 的日志在 /data/logs', '2026-12-02T08:00:00Z', '2026-12-02T09:30:00Z'),"
        "('m3', '%1', 'nginx-reload', '改完配置用 nginx -s reload', '2026-12-03T08:00:00Z', ''),"
        "('m4', 'zzzz-gone', 'old-note', '旧机器的备忘', '2026-11-01T08:00:00Z', '2026-11-01T08:00:00Z');")
                            .arg(id);
    execSql(core.home.dbPath(), sql.toUtf8().constData());
    return id;
}

// Showing the dialog is enough to make it load; no test clicks for the first list.
struct ShownDialog {
    ShownDialog() {
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    // True also after a failed load, so callers check error() or the list next.
    bool waitLoaded() {
        return QTest::qWaitFor([this] { return !dialog.loading(); }, 20000);
    }
    MemoryManagerDialog dialog;
};

// Keeps the order of the dialog's groups, so comparisons cover their order as well as their texts.
QStringList headerTexts(const MemoryManagerDialog& dialog) {
    QStringList texts;
    for (QLabel* header : dialog.groupHeaders())
        texts.push_back(header->text());
    return texts;
}

// A key alone does not identify a memory. Joined with its server it does: global/disk-cleanup is a
// different row from the web server's disk-cleanup.
QStringList keysOf(const QList<AgentMemoryDto>& memories) {
    QStringList keys;
    for (const AgentMemoryDto& memory : memories)
        keys.push_back((memory.serverId.isEmpty() ? QStringLiteral("global") : memory.serverId) + u'/' + memory.key);
    return keys;
}

}  // namespace

TEST(MemoryManager, GroupsByServerAndDeletesOneMemoryOfAKey) {
    RealCore core;
    const QString web = seedMemories(core);
    ASSERT_FALSE(web.isEmpty());
    // Waits out the core used for seeding, so that the count of 1 further down means the dialog's
    // own process.
    ASSERT_TRUE(childrenCollected());
    ShownDialog shown;
    MemoryManagerDialog& dialog = shown.dialog;
    ASSERT_TRUE(shown.waitLoaded());
    ASSERT_FALSE(dialog.error()) << dialog.error()->toStdString();
    // The global group comes first and the unknown server last. A known server shows its name and
    // id, an unknown one a fixed text with the id, so that its memories can still be told apart
    // and deleted.
    EXPECT_EQ(headerTexts(dialog), (QStringList{QStringLiteral("全局"), QStringLiteral("web-01 (id=") + web + u')',
                                                QStringLiteral("已下架服务器 (id=zzzz-gone)")}));
    EXPECT_EQ(keysOf(dialog.memories()), (QStringList{"global/disk-cleanup", web + "/disk-cleanup",
                                                      web + "/nginx-reload", "zzzz-gone/old-note"}));
    // The delete buttons follow the order of memories(), which is why the indexes used below pick
    // particular rows.
    ASSERT_EQ(dialog.deleteButtons().size(), 4);
    EXPECT_EQ(dialog.deleteButtons()[0]->toolTip(), QStringLiteral("删除"));
    // Only the memory without an update time has no "更新于" line.
    const QList<AppText*> updated = dialog.findChildren<AppText*>();
    QStringList updateLines;
    for (AppText* text : updated) {
        if (text->sourceText().startsWith(QStringLiteral("更新于 ")))
            updateLines.push_back(text->sourceText());
    }
    // Sorting makes the check independent of the order in which the child widgets are found. Three
    // lines for four memories show that m3 has none.
    updateLines.sort();
    EXPECT_EQ(updateLines, (QStringList{"更新于 2026-11-01T08:00:00Z", "更新于 2026-12-01T08:00:00Z",
                                        "更新于 2026-12-02T09:30:00Z"}));
    EXPECT_EQ(childProcessCount(), 1);

    // A refresh reuses the dialog's core.
    dialog.refreshButton()->click();
    ASSERT_TRUE(shown.waitLoaded());
    EXPECT_EQ(childProcessCount(), 1);

    // Cancelling asks and deletes nothing; confirming deletes the global one
    // only, then the one of the gone server.
    QStringList asked;
    // The callback below captures this by reference, so changing it switches the same callback
    // from cancel to confirm.
    bool answer = false;
    // Stands in for the question box, which would otherwise wait for a user. It records the texts
    // so that they can be compared as one string.
    dialog.setConfirm([&](QWidget*, const QString& confirmLabel, const QString& message, const QString& title) {
        asked.push_back(title + u'|' + confirmLabel + u'|' + message);
        return answer;
    });
    dialog.deleteButtons()[0]->click();
    EXPECT_EQ(asked, QStringList{"删除记忆|删除|确认删除「disk-cleanup」？哈沃下次会话将不再看到它。"});
    // Cancelling must not start a request, and that shows right after the click.
    EXPECT_FALSE(dialog.loading());
    answer = true;
    dialog.deleteButtons()[0]->click();
    // Waits for the shorter list and for the end of loading together. Looking at loading() alone
    // could end the wait while the old list is still there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.memories().size() == 3 && !dialog.loading(); }, 20000));
    EXPECT_EQ(keysOf(dialog.memories()),
              (QStringList{web + "/disk-cleanup", web + "/nginx-reload", "zzzz-gone/old-note"}));
    // The rows have moved up: with the global memory gone, index 2 is the memory of zzzz-gone and
    // no longer nginx-reload.
    dialog.deleteButtons()[2]->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.memories().size() == 2 && !dialog.loading(); }, 20000));
    // A group goes with its last memory, so the global header and that of the gone server have
    // both disappeared.
    EXPECT_EQ(headerTexts(dialog), QStringList{QStringLiteral("web-01 (id=") + web + u')'});
    EXPECT_EQ(childProcessCount(), 1);

    // Closing ends its core.
    dialog.closeButton()->click();
    // The client is dropped by the click itself, but the process needs time to end, hence the wait
    // on the next line.
    EXPECT_FALSE(dialog.hasClient());
    EXPECT_TRUE(QTest::qWaitFor([] { return childProcessCount() == 0; }, 10000));
}

// An empty list shows a message and no groups; a dialog closed in the middle of a load ends its
// core and reports nothing.
TEST(MemoryManager, EmptyListAndClosingDuringALoad) {
    {
        RealCore core;
        ShownDialog shown;
        ASSERT_TRUE(shown.waitLoaded());
        ASSERT_NE(shown.dialog.messageLabel(), nullptr);
        EXPECT_EQ(shown.dialog.messageLabel()->text(), QStringLiteral("暂无记忆。"));
        EXPECT_TRUE(shown.dialog.groupHeaders().isEmpty());
    }
    // Leaving the block destroyed the dialog. Its core must be gone before the next part waits for
    // a count of 1, or that count could be the old process.
    EXPECT_TRUE(QTest::qWaitFor([] { return childProcessCount() == 0; }, 10000));

    UseCore core("HALVO_FAKE_CORE");
    // The delay of 5 seconds holds the load open long enough for the checks and the close to
    // happen before an answer.
    FakeCoreScenario fake(HalvoJson{{"agent.memories.list", {{"delay_ms", 5000}, {"result", HalvoJson::array()}}}});
    ShownDialog shown;
    // Waits for the process so that the close below interrupts a running core and not one still to
    // be started.
    ASSERT_TRUE(QTest::qWaitFor([] { return childProcessCount() == 1; }, 10000));
    EXPECT_TRUE(shown.dialog.loading());
    EXPECT_FALSE(shown.dialog.refreshButton()->isEnabled());
    shown.dialog.closeButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([] { return childProcessCount() == 0; }, 10000));
    // Gives late callbacks of the interrupted load a chance to run. If one of them reported the
    // ended core as a failure, error() would be set.
    QTest::qWait(100);
    EXPECT_FALSE(shown.dialog.error());
    EXPECT_FALSE(shown.dialog.isVisible());
}

// Goes from no core, through one that cannot start, to one that answers with errors, and checks
// the text and whether the client is kept.
TEST(MemoryManager, FailureTexts) {
    ASSERT_TRUE(childrenCollected());
    {
        ScopedCoreResolver none(noCoreResolver());
        ShownDialog shown;
        ASSERT_TRUE(shown.waitLoaded());
        // The message stands without a prefix here, unlike in the engine form, and the label shows
        // the same text.
        EXPECT_EQ(shown.dialog.error(), HalvoCoreRuntime::notReadyMessage());
        EXPECT_EQ(shown.dialog.messageLabel()->text(), HalvoCoreRuntime::notReadyMessage());
        EXPECT_FALSE(shown.dialog.hasClient());
    }
    {
        // A core that cannot be started: the next refresh tries a new one.
        ScopedEnvironment env;
        QTemporaryFile notAProgram;
        // Opening creates the file and gives it its name, so this has to come before fileName() is
        // used.
        ASSERT_TRUE(notAProgram.open());
        env.set("HALVO_CORE_BIN", notAProgram.fileName());
        ScopedCoreResolver resolver(environmentCoreResolver());
        ShownDialog shown;
        ASSERT_TRUE(shown.waitLoaded());
        ASSERT_TRUE(shown.dialog.error());
        EXPECT_TRUE(shown.dialog.error()->startsWith(QStringLiteral("无法连接："))) << shown.dialog.error()->toStdString();
        // The prefix is 5 characters long, so a longer text proves that a reason follows. The
        // reason itself is left open because it depends on the system.
        EXPECT_GT(shown.dialog.error()->size(), 5);
        EXPECT_FALSE(shown.dialog.hasClient());
        EXPECT_EQ(childProcessCount(), 0);
    }
    UseCore core("HALVO_FAKE_CORE");
    FakeCoreScenario fake(HalvoJson{
        {"agent.memories.list", {{"error", {{"code", "internal_error"}, {"message", "db locked"}}}}},
    });
    ShownDialog shown;
    ASSERT_TRUE(shown.waitLoaded());
    EXPECT_EQ(shown.dialog.error(), QStringLiteral("读取失败：db locked"));
    // An error answer comes from a working core, so the client stays, in contrast to the failed
    // start above.
    EXPECT_TRUE(shown.dialog.hasClient());

    // The list comes; a delete the core refuses leaves it and tells in red.
    fake.setScenario(HalvoJson{
        {"agent.memories.list",
         {{"result", {{{"server_id", "s1"}, {"server_name", ""}, {"key", "k"}, {"content", "c"}}}}}},
        {"agent.memories.delete", {{"error", {{"code", "internal_error"}, {"message", "nope"}}}}},
    });
    // The scenario is read when a fake starts: end this one.
    shown.dialog.close();
    // A second dialog starts a second fake, which reads the new scenario.
    ShownDialog again;
    ASSERT_TRUE(again.waitLoaded());
    ASSERT_EQ(again.dialog.deleteButtons().size(), 1);
    // The server counts as gone because its name is empty, even though it has an id.
    EXPECT_EQ(headerTexts(again.dialog), QStringList{"已下架服务器 (id=s1)"});
    again.dialog.setConfirm([](QWidget*, const QString&, const QString&, const QString&) { return true; });
    again.dialog.deleteButtons()[0]->click();
    // The refusal appears as a notice, and the list stays in place with its one memory, as the
    // last check shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.dialog.notices()->isVisible(); }, 10000));
    EXPECT_EQ(again.dialog.notices()->sourceText(), QStringLiteral("删除失败：nope"));
    EXPECT_EQ(again.dialog.notices()->tone(), NoticeTone::Danger);
    EXPECT_EQ(again.dialog.memories().size(), 1);
}
