/*
 * Checks an ordered set of tabs that looks tabs up by server id but tells them apart by object. An
 * active id selects the current tab, with the first tab as the fallback, and removal moves the
 * selection to a neighbour.
 */
#include "client/state/server_tab_set.h"

#include <gtest/gtest.h>

namespace {

struct Tab {
    explicit Tab(QString id) : serverId(std::move(id)) {}
    QString serverId;
};

using Set = ServerTabSet<Tab>;

Set setOf(std::initializer_list<const char*> ids) {
    Set set;
    for (const char* id : ids)
        set.add(std::make_shared<Tab>(QString::fromUtf8(id)));
    return set;
}

QStringList idsOf(const Set& set) {
    QStringList ids;
    for (const auto& tab : set.all())
        ids << tab->serverId;
    return ids;
}

TEST(ServerTabSet, ActiveFallsBackToTheFirstTab) {
    Set set;
    EXPECT_EQ(set.active(), nullptr);
    set = setOf({"a", "b", "c"});
    EXPECT_EQ(set.active()->serverId, "a");
    set.setActive("c");
    EXPECT_EQ(set.active()->serverId, "c");
    // An id with no tab is not an error; the first tab counts as active again.
    set.setActive("gone");
    EXPECT_EQ(set.active()->serverId, "a");
    EXPECT_EQ(set.tabFor("b"), set.all()[1]);
    EXPECT_EQ(set.tabFor("gone"), nullptr);
    // Positions count from 1, so "c" in a, b, c is 3, and 0 means not in the set. The tab on the
    // next line has a known id but is another object, hence 0.
    EXPECT_EQ(set.position(set.tabFor("c")), 3);
    EXPECT_EQ(set.position(std::make_shared<Tab>("a")), 0);
}

TEST(ServerTabSet, ClosingTheActiveTabActivatesItsLeftNeighbour) {
    struct Case {
        const char* active;
        const char* closed;
        const char* activeAfter;
    };
    // An empty active id means setActive is not called, so "a" is active by fallback. Closing "a"
    // while active has no left neighbour and gives "b"; closing a tab that is not active leaves
    // the selection alone.
    for (const Case& c : {Case{"b", "b", "a"}, Case{"a", "a", "b"}, Case{"c", "c", "b"}, Case{"c", "a", "c"},
                          Case{"", "a", "b"}, Case{"", "b", "a"}}) {
        Set set = setOf({"a", "b", "c"});
        if (*c.active)
            set.setActive(c.active);
        ASSERT_TRUE(set.remove(set.tabFor(c.closed))) << c.closed;
        EXPECT_EQ(set.active()->serverId, c.activeAfter) << c.active << " closing " << c.closed;
        EXPECT_FALSE(idsOf(set).contains(c.closed));
    }
}

TEST(ServerTabSet, RefusesStrangersAndKeepsTheLastTab) {
    Set set = setOf({"a", "b"});
    EXPECT_TRUE(set.closable());
    // Removal goes by object, so a second tab with the id "a" is refused and the list keeps its
    // order.
    EXPECT_FALSE(set.remove(std::make_shared<Tab>("a")));
    EXPECT_EQ(idsOf(set), (QStringList{"a", "b"}));
    ASSERT_TRUE(set.remove(set.tabFor("a")));
    EXPECT_FALSE(set.closable());
}

TEST(ServerTabSet, FindsServersById) {
    struct Server {
        QString id;
        QString name;
    };
    const QList<Server> servers{{"s1", "one"}, {"s2", "two"}};
    ASSERT_NE(findServerById(servers, "s2"), nullptr);
    EXPECT_EQ(findServerById(servers, "s2")->name, "two");
    // A miss gives a null pointer, so callers have to test the result before reading it.
    EXPECT_EQ(findServerById(servers, "s3"), nullptr);
}

}  // namespace
