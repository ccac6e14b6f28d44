// The customers and projects page's state without widgets: what the search
// keeps, the counts and summary, and the search across reloads.
#include <gtest/gtest.h>

#include "features/cmdb/cmdb_page_state.h"

// Readable texts in failure messages (found by argument lookup).
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// The fields are filled by position: id, name, contact, note for a customer, and id, customer id,
// customer name, name, description for a project. The word backup is both a project name of c1 and
// part of the note of c2.
CmdbSnapshot twoCustomers() {
    return {{{"c1", "Acme", "alice@acme.io", ""}, {"c2", "Blue", "", "backup site"}},
            {{"p1", "c1", "Acme", "shop", "web shop"},
             {"p2", "c1", "Acme", "backup", ""},
             {"p3", "c2", "Blue", "erp", "nightly jobs"}},
            std::nullopt};
}

// Turns the filtered state into one line per customer, such as "Acme:shop,backup", so a single
// comparison covers both filters and their order.
QStringList shown(const CmdbPageState& state) {
    QStringList out;
    for (const CustomerView& customer : state.shownCustomers()) {
        QStringList projects;
        for (const ProjectView& project : state.shownProjects(customer))
            projects.push_back(project.name);
        out.push_back(customer.name + ':' + projects.join(','));
    }
    return out;
}

}  // namespace

TEST(CmdbPageState, TheSearchKeepsCustomersWithTheirMatchingProjects) {
    CmdbPageState state;
    EXPECT_EQ(state.summaryText(), QStringLiteral("正在加载客户与项目..."));
    state.applySnapshot(twoCustomers());
    EXPECT_EQ(state.summaryText(), QStringLiteral("2 个客户 · 3 个项目"));
    struct Case {
        const char* search;
        QStringList shown;
        QString summary;
    };
    // With a search the summary reads shown / total. For alice, found in Acme's contact, that is 1
    // / 2 customers and 2 / 3 projects; blanks alone count as no search.
    const Case cases[] = {
        // A matching customer keeps all its projects.
        {"alice", {"Acme:shop,backup"}, "1 / 2 个客户 · 2 / 3 个项目"},
        // A customer matching by a project shows only those projects; a
        // customer's note matches the customer.
        {" BACKUP ", {"Acme:backup", "Blue:erp"}, "2 / 2 个客户 · 2 / 3 个项目"},
        {"nightly", {"Blue:erp"}, "1 / 2 个客户 · 1 / 3 个项目"},
        {"nothing", {}, "0 / 2 个客户 · 0 / 3 个项目"},
        {"  ", {"Acme:shop,backup", "Blue:erp"}, "2 个客户 · 3 个项目"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        // The cases share one state, so each also shows that the search before it left nothing
        // behind.
        state.setSearch(QString::fromUtf8(c.search));
        EXPECT_EQ(shown(state), c.shown);
        EXPECT_EQ(state.summaryText(), c.summary);
        EXPECT_EQ(state.shownCustomerCount(), c.shown.size());
    }
}

TEST(CmdbPageState, AReloadKeepsTheSearchAndAFailedLoadIsTheBanner) {
    CmdbPageState state;
    state.applySnapshot(twoCustomers());
    state.setSearch(QStringLiteral("erp"));
    CmdbSnapshot next = twoCustomers();
    next.projects.push_back({"p4", "c1", "Acme", "erp-bridge", ""});
    int changes = 0;
    // Connected after the first snapshot, so only signals of the second one are counted.
    QObject::connect(&state, &CmdbPageState::changed, [&] { ++changes; });
    state.applySnapshot(next);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(state.snapshotCount(), 2);
    // The new p4 matches erp, which brings in Acme with that one project beside Blue.
    EXPECT_EQ(shown(state), (QStringList{"Acme:erp-bridge", "Blue:erp"}));
    EXPECT_EQ(state.summaryText(), QStringLiteral("2 / 2 个客户 · 2 / 4 个项目"));

    state.failMutation(QStringLiteral("name taken"));
    EXPECT_FALSE(state.loading());
    EXPECT_EQ(state.bannerText(), QStringLiteral("name taken"));
    // Starting a mutation counts as loading and clears the text of the failure before it.
    state.beginMutation();
    EXPECT_TRUE(state.loading());
    EXPECT_FALSE(state.bannerText().has_value());
    // A failed load replaces the old lists with its empty ones, so the total drops from 2 to 0.
    state.applySnapshot({{}, {}, QStringLiteral("无法连接 halvo-core")});
    EXPECT_EQ(state.bannerText(), QStringLiteral("无法连接 halvo-core"));
    EXPECT_EQ(state.customerTotal(), 0);
}
