// The audit page's state without widgets: filters, rows, counts and the
// dropdowns' choices over applied snapshots.
#include <gtest/gtest.h>

#include "features/audit/audit_page_state.h"

namespace {

// Leaves the server fields empty, so targetLabel() gives "本地" for every record built here.
OperationLogView log(const char* id, const char* actor, const char* customer, const char* operation,
                     const char* status, const char* risk, const char* command = "") {
    OperationLogView view;
    view.id = QString::fromUtf8(id);
    view.actorType = QString::fromUtf8(actor);
    view.customerName = QString::fromUtf8(customer);
    view.operationType = QString::fromUtf8(operation);
    view.status = QString::fromUtf8(status);
    view.riskLevel = QString::fromUtf8(risk);
    view.command = QString::fromUtf8(command);
    return view;
}

// The odd values each test a rule: l3 has no customer and is blocked, which is not failed; l4 has
// spaces around its customer and an upper-case risk.
AuditSnapshot fourLogs() {
    return {{log("l1", "user", "Acme", "ssh.exec", "success", "low", "systemctl status nginx"),
             log("l2", "agent", "Blue", "sftp.upload", "failed", "medium"),
             log("l3", "system", "", "service.stop", "blocked", "high"),
             log("l4", "user", " Acme ", "ssh.exec", "running", "HIGH", "reboot")},
            std::nullopt};
}

QStringList shownIds(const AuditPageState& state) {
    QStringList ids;
    // rows() holds indexes into logs(), not records, so ids are looked up through it and come out
    // in shown order.
    for (int row : state.rows())
        ids.push_back(state.logs().at(row).id);
    return ids;
}

}  // namespace

TEST(AuditPageState, FiltersNarrowTheRowsAndTheCounts) {
    AuditPageState state;
    EXPECT_TRUE(state.loading());
    EXPECT_EQ(state.headerText(), QStringLiteral("正在加载操作日志..."));
    // The test asks that applying a snapshot signals at least once, not how many times.
    int changes = 0;
    QObject::connect(&state, &AuditPageState::changed, [&] { ++changes; });
    state.applySnapshot(fourLogs());
    EXPECT_FALSE(state.loading());
    EXPECT_GT(changes, 0);
    EXPECT_EQ(shownIds(state), (QStringList{"l1", "l2", "l3", "l4"}));
    // Only the exact lower-case codes count.
    EXPECT_EQ(state.headerText(), QStringLiteral("4 条记录 · 失败 1 · 高风险 1"));
    // Trimmed, without blanks or doubles.
    EXPECT_EQ(state.options(AuditFilterField::Customer), (QStringList{"Acme", "Blue"}));

    struct Case {
        const char* search;
        AuditFilterField field;
        const char* value;
        QStringList shown;
    };
    // An empty value means no filter on that field, which leaves the search to work alone.
    // Customer "Acme" finds l1 but not l4: the choices are trimmed, while the filter compares the
    // stored " Acme " as it is.
    const Case cases[] = {
        {"", AuditFilterField::Actor, "user", {"l1", "l4"}},
        {"", AuditFilterField::Risk, "HIGH", {"l4"}},
        {"", AuditFilterField::Customer, "Acme", {"l1"}},
        {"SYSTEMCTL", AuditFilterField::Actor, "", {"l1"}},
        // Derived labels are searched too: no server reads as "本地".
        {"本地", AuditFilterField::Actor, "", {"l1", "l2", "l3", "l4"}},
        {"reboot", AuditFilterField::Actor, "agent", {}},
    };
    for (const Case& c : cases) {
        state.setSearch(QString::fromUtf8(c.search));
        state.setFilter(c.field, QString::fromUtf8(c.value));
        EXPECT_EQ(shownIds(state), c.shown) << c.search << " " << c.value;
        EXPECT_EQ(state.shownCount(), c.shown.size());
        // The header takes the "shown / total" form whenever a filter is active, even if nothing
        // is hidden: the "本地" case reads "4 / 4". The failed and high-risk counts stay those of
        // the whole snapshot.
        EXPECT_EQ(state.headerText(), QStringLiteral("%1 / 4 条记录 · 失败 1 · 高风险 1").arg(c.shown.size()))
            << c.search << " " << c.value;
        // Each case sets one field and the search, so a value left from the round before would
        // narrow the next one too.
        state.clearFilters();
        EXPECT_FALSE(state.filters().active());
        EXPECT_EQ(state.shownCount(), 4);
    }
}

TEST(AuditPageState, FiltersAndAChosenValueSurviveANewSnapshot) {
    AuditPageState state;
    state.applySnapshot(fourLogs());
    state.setFilter(AuditFilterField::Customer, QStringLiteral("Blue"));
    state.setSearch(QStringLiteral("upload"));
    EXPECT_EQ(shownIds(state), QStringList{"l2"});

    AuditSnapshot next = fourLogs();
    // Index 1 is l2, the one record that matches both the customer and the search, so the kept
    // filters now show nothing.
    next.logs.removeAt(1);
    next.message = QStringLiteral("core busy");
    // Compared as a difference, so the test does not depend on where the counter starts.
    const int before = state.snapshotCount();
    state.applySnapshot(next);
    EXPECT_EQ(state.snapshotCount(), before + 1);
    EXPECT_TRUE(shownIds(state).isEmpty());
    EXPECT_EQ(state.filters().values[int(AuditFilterField::Customer)], QStringLiteral("Blue"));
    EXPECT_EQ(state.filters().search, QStringLiteral("upload"));
    // The chosen customer stays offered though no record has it now.
    EXPECT_EQ(state.options(AuditFilterField::Customer), (QStringList{"Acme", "Blue"}));
    EXPECT_EQ(state.message(), std::optional<QString>(QStringLiteral("core busy")));
    // The message comes along with records here, and neither displaces the other.
    EXPECT_EQ(state.totalCount(), 3);
}
