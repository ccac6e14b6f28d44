// The services page's state without widgets: filters, rows, counts and the
// dropdowns' choices over applied snapshots, the host's inputs, the option
// checks and the selection across reloads.
#include <gtest/gtest.h>

#include "features/services/services_page_state.h"

// Readable texts in failure messages (found by argument lookup).
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Fills only the fields these tests filter, show or select by; the commands, paths and server id
// keep their defaults. Port 0 stands for a service without a port, as for api and worker.
ManagedServiceView service(const char* id, const char* server, const char* name, const char* type, int port = 0) {
    ManagedServiceView view;
    view.id = QString::fromUtf8(id);
    view.serverName = QString::fromUtf8(server);
    view.name = QString::fromUtf8(name);
    view.type = QString::fromUtf8(type);
    view.port = port;
    return view;
}

// Two services share web-01 and the last server name is padded with blanks, so the dropdown must
// both drop duplicates and trim: four services give three server choices.
ServiceSnapshot fourServices() {
    return {{service("s1", "web-01", "nginx", "nginx", 8080), service("s2", "web-01", "api", "docker"),
             service("s3", "db-02", "postgres", "systemd", 5432), service("s4", " app-03 ", "worker", "pm2")},
            {},
            std::nullopt};
}

// Keeps the state's own row order, so comparing the lists checks order as well as membership.
QStringList shownNames(const ServicesPageState& state) {
    QStringList names;
    for (const ManagedServiceView& s : state.shownServices())
        names.push_back(s.name);
    return names;
}

}  // namespace

TEST(ServicesPageState, FiltersNarrowTheRowsCountsAndChoices) {
    ServicesPageState state({}, {});
    // Before a first snapshot the state already counts as loading, so the count line never claims
    // zero services too early.
    EXPECT_TRUE(state.loading());
    EXPECT_EQ(state.countText(), QStringLiteral("正在加载服务清单..."));
    int changes = 0;
    QObject::connect(&state, &ServicesPageState::changed, [&] { ++changes; });
    state.applySnapshot(fourServices());
    // How many signals one snapshot sends is left open; that it sends at least one is the rule.
    EXPECT_GT(changes, 0);
    EXPECT_FALSE(state.loading());
    EXPECT_EQ(state.countText(), QStringLiteral("4 个服务"));
    // The choices are sorted, while the rows stay in snapshot order: nginx comes before api below.
    EXPECT_EQ(state.serverOptions(), (QStringList{"app-03", "db-02", "web-01"}));
    EXPECT_EQ(state.typeOptions(), (QStringList{"docker", "nginx", "pm2", "systemd"}));

    // An empty text means no filter on that field.
    struct Case {
        const char* server;
        const char* type;
        const char* search;
        QStringList shown;
        QString count;
    };
    // Search ignores case and outer blanks. " 5432 " finds postgres by its port, and "WEB-01 8080"
    // finds nginx because server name and port stand side by side in the searched text.
    const Case cases[] = {
        {"web-01", "", "", {"nginx", "api"}, "2 / 4 个服务"},
        {"web-01", "docker", "", {"api"}, "1 / 4 个服务"},
        {"", "", " 5432 ", {"postgres"}, "1 / 4 个服务"},
        {"", "", "WEB-01 8080", {"nginx"}, "1 / 4 个服务"},  // neighbouring fields
        {"cache-09", "", "", {}, "0 / 4 个服务"},
        {"", "", "   ", {"nginx", "api", "postgres", "worker"}, "4 个服务"},  // blanks are no filter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + "|" + c.type + "|" + c.search);
        // Starts each case from no filters, so it does not lean on the one before.
        state.clearFilters();
        state.setServerFilter(QString::fromUtf8(c.server));
        state.setTypeFilter(QString::fromUtf8(c.type));
        state.setSearch(QString::fromUtf8(c.search));
        EXPECT_EQ(shownNames(state), c.shown);
        EXPECT_EQ(state.countText(), c.count);
        EXPECT_EQ(state.shownCount(), c.shown.size());
        EXPECT_EQ(state.totalCount(), 4);
    }
    // A chosen server the services lack stays offered.
    state.clearFilters();
    state.setServerFilter(QStringLiteral("cache-09"));
    // Without the extra entry the dropdown could not show the filter in force. It is sorted in,
    // and goes again once the filters are cleared.
    EXPECT_EQ(state.serverOptions(), (QStringList{"app-03", "cache-09", "db-02", "web-01"}));
    EXPECT_TRUE(state.filtered());
    state.clearFilters();
    EXPECT_FALSE(state.filtered());
    EXPECT_EQ(state.serverOptions().size(), 3);
}

TEST(ServicesPageState, TheHostsInputsReplaceServerAndSearchOnlyWhenTheyChange) {
    // Inputs given at construction are in force before the first snapshot arrives.
    ServicesPageState state(QStringLiteral("web-01"), QStringLiteral("nginx"));
    state.applySnapshot(fourServices());
    EXPECT_EQ(shownNames(state), QStringList{"nginx"});
    state.setTypeFilter(QStringLiteral("docker"));
    // With the search gone, web-01 and docker remain as filters, which leaves api.
    state.setSearch({});
    EXPECT_EQ(shownNames(state), QStringList{"api"});
    // The same inputs again leave the user's changes alone.
    state.setInputs(QStringLiteral("web-01"), QStringLiteral("nginx"));
    EXPECT_EQ(state.searchText(), QString());
    EXPECT_EQ(shownNames(state), QStringList{"api"});
    // New ones replace server and search; the type stays.
    state.setInputs(QStringLiteral("db-02"), QStringLiteral("post"));
    EXPECT_EQ(state.serverFilter(), QStringLiteral("db-02"));
    EXPECT_EQ(state.searchText(), QStringLiteral("post"));
    EXPECT_EQ(state.typeFilter(), QStringLiteral("docker"));
    // db-02 has only postgres, a systemd service, so the kept docker filter hides it.
    EXPECT_TRUE(shownNames(state).isEmpty());
}

TEST(ServicesPageState, AReloadKeepsFiltersAndTheSelectionWhileTheServiceExists) {
    ServicesPageState state({}, {});
    state.applySnapshot(fourServices());
    state.setServerFilter(QStringLiteral("web-01"));
    state.select(QStringLiteral("s2"));
    ServiceSnapshot next = fourServices();
    next.services.removeFirst();  // nginx is gone, api stays
    state.applySnapshot(next);
    // Counts applied snapshots, not services: this is the second one.
    EXPECT_EQ(state.snapshotCount(), 2);
    EXPECT_EQ(state.serverFilter(), QStringLiteral("web-01"));
    EXPECT_EQ(shownNames(state), QStringList{"api"});
    EXPECT_EQ(state.selectedId(), QStringLiteral("s2"));
    // Now api itself is removed, so the selected id points at nothing and must be dropped.
    next.services.removeFirst();
    state.applySnapshot(next);
    EXPECT_TRUE(state.selectedId().isEmpty());

    // A failed load's message is the banner, before any action's error.
    state.setError(QStringLiteral("boom"));
    EXPECT_EQ(state.bannerText(), QStringLiteral("boom"));
    // Clearing web-01 first brings back the plain count form instead of "0 / 0".
    state.clearFilters();
    state.applySnapshot({{}, {}, QStringLiteral("无法连接 halvo-core")});
    state.setError(QStringLiteral("boom"));
    EXPECT_EQ(state.bannerText(), QStringLiteral("无法连接 halvo-core"));
    EXPECT_EQ(state.countText(), QStringLiteral("0 个服务"));
}

TEST(ServicesPageState, OptionsAreCheckedTogetherAndTextsThatAreNoNumbersCountAsDefaults) {
    const QString timeoutError = QStringLiteral("服务操作超时秒数需要在 1 到 3600 之间。");
    const QString linesError = QStringLiteral("服务日志行数需要在 1 到 2000 之间。");
    struct Case {
        const char* timeout;
        const char* lines;
        // A case has either limits or an error, never both.
        std::optional<std::pair<int, int>> limits;
        std::optional<QString> error;
    };
    // " 045" is read as decimal 45 and "+2000" as the upper bound itself. "abc" and a blank become
    // 30 and 200, whereas "0" is a number and so is refused as out of range.
    const Case cases[] = {
        {"30", "200", std::pair{30, 200}, std::nullopt},
        {" 045", "+2000", std::pair{45, 2000}, std::nullopt},
        {"abc", " ", std::pair{30, 200}, std::nullopt},
        {"0", "200", std::nullopt, timeoutError},
        {"3601", "0", std::nullopt, timeoutError},  // the timeout is checked first
        {"3600", "2001", std::nullopt, linesError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.timeout) + " / " + c.lines);
        // A fresh state per case keeps an earlier refusal from showing up as this one's error.
        ServicesPageState state({}, {});
        state.setOperationOptions(QString::fromUtf8(c.timeout), QString::fromUtf8(c.lines));
        const std::optional<ServiceOperationLimits> limits = state.checkedLimits();
        // Must stop here on a mismatch, because the block below reads both optionals.
        ASSERT_EQ(limits.has_value(), c.limits.has_value());
        if (limits) {
            EXPECT_EQ(limits->timeoutSeconds, c.limits->first);
            EXPECT_EQ(limits->lines, c.limits->second);
        }
        EXPECT_EQ(state.error(), c.error);
    }
}
