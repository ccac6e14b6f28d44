/*
 * Runs the store against real SQLite files in temporary folders and checks migrations, connection
 * settings, foreign keys, error values and parameter binding. A test declares its TempDir before
 * its stores, so the stores are destroyed first. Tests about older data open a store in an inner
 * scope, rewrite rows or schema by hand, let it close, and open the same path again so that the
 * start-up work meets the altered file. Results are mostly read back with plain SQL through Names,
 * so the checks see what is in the database and not what the store reports.
 */
#include <gtest/gtest.h>

#include "store/db.h"
#include "migrated_store.h"
#include "testsupport.h"

namespace halvo::store {
namespace {

using halvo::testing::OpenMigratedStore;
using halvo::testing::TempDir;

std::vector<std::string> Names(Store& st, const std::string& sql) {
    return *st.Query(Context::Background(), sql, +[](const Row& r) { return r.Text(0); });
}

TEST(Store, OpenCreatesFolderChainAndMigratesOnce) {
    TempDir dir;
    // Three folder levels lie between the temporary folder and the file, so opening has to create
    // the chain and not just the last folder.
    const auto path = dir.str("a/b/c/local.db");
    auto st = OpenMigratedStore(path);
    EXPECT_EQ(st->Path(), path);
    // The full list of names is compared, so adding a migration script means extending this list
    // and the count at the end of the test.
    EXPECT_EQ(Names(*st, "SELECT name FROM schema_migrations ORDER BY name"),
              (std::vector<std::string>{"001_init.sql", "002_agent_memories.sql", "004_server_auth.sql",
                                        "005_operation_log_server_label.sql", "006_list_indexes.sql"}));
    // SQLite names the indexes it makes for PRIMARY KEY and UNIQUE constraints
    // sqlite_autoindex_..., so the idx_ pattern leaves them out and only indexes created by name
    // are compared.
    EXPECT_EQ(Names(*st, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
              (std::vector<std::string>{
                  "idx_agent_memories_global_key", "idx_agent_memories_server", "idx_agent_memories_server_key",
                  "idx_alerts_server_status", "idx_metrics_server_time", "idx_operation_logs_actor_id_time",
                  "idx_operation_logs_actor_type_time", "idx_operation_logs_agent_time",
                  "idx_operation_logs_customer_time", "idx_operation_logs_operation_time",
                  "idx_operation_logs_project_time", "idx_operation_logs_risk_time", "idx_operation_logs_server_time",
                  "idx_operation_logs_status_risk_time", "idx_operation_logs_status_time", "idx_operation_logs_task_time",
                  "idx_operation_logs_time",
                  "idx_servers_customer", "idx_servers_name", "idx_servers_project", "idx_services_server"}));
    // A second run changes nothing.
    ASSERT_TRUE(st->Migrate(Context::Background()));
    EXPECT_EQ(Names(*st, "SELECT name FROM schema_migrations").size(), 5u);
}

TEST(Store, ConnectionEnforcesForeignKeysWaitsForLocksAndUsesWal) {
    TempDir dir;
    auto st = OpenMigratedStore(dir.str("local.db"));
    // SQLite keeps foreign_keys and busy_timeout per connection, so they must be set on each open;
    // the WAL journal mode is stored in the file. The time-out is in milliseconds, so 5000 is five
    // seconds.
    EXPECT_EQ(Names(*st, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
    EXPECT_EQ(Names(*st, "PRAGMA busy_timeout"), std::vector<std::string>{"5000"});
    EXPECT_EQ(Names(*st, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST(Store, ListIndexesReachAnExistingDatabaseOnce) {
    TempDir dir;
    const auto path = dir.str("old.db");
    {
        // A database an older core left: its records, no list indexes.
        auto st = OpenMigratedStore(path);
        // The migration's record has to go together with the indexes: while the row is there the
        // script counts as applied, and the dropped indexes would not come back. The server row is
        // added to show that existing data survives the upgrade.
        ASSERT_TRUE(st->With([](Conn& c) {
            return c.ExecScript(Context::Background(),
                                "DELETE FROM schema_migrations WHERE name = '006_list_indexes.sql';"
                                "DROP INDEX idx_servers_name; DROP INDEX idx_operation_logs_time;"
                                "INSERT INTO servers (id,name,host,username,environment,created_at,updated_at)"
                                " VALUES ('s','n','h','u','prod','t','t');");
        }));
    }
    auto st = OpenMigratedStore(path);
    // The reopening above has already migrated, so this is a further run on an up-to-date file;
    // the single applied_at row below shows that it recorded nothing twice.
    ASSERT_TRUE(st->Migrate(Context::Background()));
    EXPECT_EQ(Names(*st, "SELECT applied_at FROM schema_migrations WHERE name = '006_list_indexes.sql'").size(), 1u);
    EXPECT_EQ(Names(*st, "SELECT name FROM sqlite_master WHERE name IN ('idx_servers_name', 'idx_operation_logs_time')")
                  .size(),
              2u);
    EXPECT_EQ(Names(*st, "SELECT id FROM servers"), std::vector<std::string>{"s"});
}

TEST(Store, MigratedStartWritesNothing) {
    // Another core holds the write lock for longer than the busy time-out:
    // a start that has nothing to apply must not need it.
    TempDir dir;
    const auto path = dir.str("busy.db");
    (void)OpenMigratedStore(path);
    // The store opened in the statement above is a temporary that is gone when the statement ends,
    // so the schema is complete before the writer connects.
    auto writer = OpenMigratedStore(path);
    // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first write.
    // In WAL mode other connections can still read, which is what a start with nothing to apply
    // relies on.
    ASSERT_TRUE(writer->Exec(Context::Background(), "BEGIN IMMEDIATE"));
    // Opened without the migrating helper, so that the time-out can be changed before Migrate
    // runs.
    auto st = Store::Open(Context::Background(), path);
    ASSERT_TRUE(st);
    // With no waiting time, a write that meets the lock fails at once and not after five seconds,
    // so a needless write in Migrate shows up quickly as an error.
    ASSERT_TRUE((*st)->Exec(Context::Background(), "PRAGMA busy_timeout = 0"));
    auto m = (*st)->Migrate(Context::Background());
    EXPECT_TRUE(m) << m.error().message();
    ASSERT_TRUE(writer->Exec(Context::Background(), "ROLLBACK"));
}

TEST(Store, ClampScanIntervalRunsOnEveryStart) {
    TempDir dir;
    const auto path = dir.str("local.db");
    // The field touched says whether updated_at should change. 9000 is cut to 8640, while 8640
    // itself sits on the limit and must be left alone, as must a smaller number and text that is
    // not a number.
    struct Case { std::string stored, want; bool touched; } cases[] = {
        {"9000", "8640", true}, {"8640", "8640", false}, {"300", "300", false}, {"soon", "soon", false}};
    for (const auto& c : cases) {
        {
            auto st = OpenMigratedStore(path);
            ASSERT_TRUE(st->Exec(Context::Background(),
                                 "INSERT OR REPLACE INTO app_settings (key, value, updated_at) VALUES (?, ?, ?)",
                                 "scan.interval_seconds", c.stored, "2000-01-01T00:00:00Z"));
        }
        // By now the file has no migration left to apply, so a changed value shows that the clamp
        // runs on each start and is not tied to a script.
        auto st = OpenMigratedStore(path);
        auto row = st->QueryRow(Context::Background(),
                                "SELECT value || '|' || updated_at FROM app_settings WHERE key = 'scan.interval_seconds'",
                                +[](const Row& r) { return r.Text(0); });
        ASSERT_TRUE(row);
        // Value and time come back as one string, such as "300|2000-01-01T00:00:00Z". None of the
        // values holds a bar, so the first one found is the separator.
        const auto bar = row->find('|');
        EXPECT_EQ(row->substr(0, bar), c.want);
        EXPECT_EQ(row->substr(bar + 1) != "2000-01-01T00:00:00Z", c.touched) << c.stored;
    }
}

TEST(Store, ServerAuthMigrationMapsLegacyCredentialTypes) {
    TempDir dir;
    const auto path = dir.str("legacy.db");
    {
        // A database from before 004: apply 001 and 002 only.
        auto st = *Store::Open(Context::Background(), path);
        // The table is made by hand first, so Migrate has to accept a schema_migrations table that
        // already exists.
        ASSERT_TRUE(st->Exec(Context::Background(),
                             "CREATE TABLE schema_migrations (name TEXT PRIMARY KEY, applied_at TEXT NOT NULL)"));
        ASSERT_TRUE(st->Migrate(Context::Background()));
        // Undo 004 by rebuilding a pre-004 servers table.
        ASSERT_TRUE(st->With([](Conn& c) {
            // Dropping the columns and the record makes the next start run 004 again on these
            // rows; adding a column that is still there would fail. The third value of a
            // credential is its type: password, private_key and empty.
            return c.ExecScript(Context::Background(),
                                "DELETE FROM schema_migrations WHERE name = '004_server_auth.sql';"
                                "ALTER TABLE servers DROP COLUMN auth_type; ALTER TABLE servers DROP COLUMN secret_ref;"
                                "INSERT INTO credentials VALUES ('c1','a','password','ref','', 't','t');"
                                "INSERT INTO credentials VALUES ('c2','b','private_key','ref','', 't','t');"
                                "INSERT INTO credentials VALUES ('c3','c','','ref','', 't','t');"
                                "INSERT INTO servers (id,name,host,username,credential_id,environment,created_at,updated_at) VALUES"
                                " ('s1','n','h','u','c1','prod','t','t'), ('s2','n','h','u','c2','prod','t','t'),"
                                " ('s3','n','h','u','c3','prod','t','t'), ('s5','n','h','u',NULL,'prod','t','t');");
        }));
        // A server whose credential row is gone (foreign keys off for this insert).
        ASSERT_TRUE(st->With([](Conn& c) {
            // SQLite ignores a change of foreign_keys inside a transaction, so this script must
            // run outside one. Enforcement is switched back on in the same script because the
            // setting stays with the connection.
            return c.ExecScript(Context::Background(),
                                "PRAGMA foreign_keys = OFF;"
                                "INSERT INTO servers (id,name,host,username,credential_id,environment,created_at,updated_at)"
                                " VALUES ('s4','n','h','u','gone','prod','t','t'); PRAGMA foreign_keys = ON;");
        }));
    }
    auto st = OpenMigratedStore(path);
    // Only the password type maps to password; private_key, an empty type and a missing credential
    // row all become ssh_key. Server s5 has no credential and gets an empty string: a NULL would
    // make the whole concatenation NULL and not "s5=".
    EXPECT_EQ(Names(*st, "SELECT id || '=' || auth_type FROM servers ORDER BY id"),
              (std::vector<std::string>{"s1=password", "s2=ssh_key", "s3=ssh_key", "s4=ssh_key", "s5="}));
}

TEST(Store, ForeignKeysCascadeAndSetNull) {
    TempDir dir;
    auto st = OpenMigratedStore(dir.str("fk.db"));
    ASSERT_TRUE(st->With([](Conn& c) {
        // Parents are inserted before their children because the keys are enforced. Deleting the
        // customer removes its project, and both of the server's references must end up NULL while
        // the server itself stays.
        return c.ExecScript(Context::Background(),
                            "INSERT INTO customers (id,name,created_at,updated_at) VALUES ('c','n','t','t');"
                            "INSERT INTO projects (id,customer_id,name,created_at,updated_at) VALUES ('p','c','n','t','t');"
                            "INSERT INTO servers (id,name,host,username,customer_id,project_id,environment,created_at,updated_at)"
                            " VALUES ('s','n','h','u','c','p','prod','t','t');"
                            "DELETE FROM customers WHERE id = 'c';");
    }));
    EXPECT_TRUE(Names(*st, "SELECT id FROM projects").empty());
    // COALESCE is needed because joining NULL with || gives NULL. One "nullnull" row proves both
    // that the server is still there and that both links were cleared.
    EXPECT_EQ(Names(*st, "SELECT COALESCE(customer_id,'null') || COALESCE(project_id,'null') FROM servers"),
              std::vector<std::string>{"nullnull"});
}

TEST(Store, NoRowsAndClosedErrors) {
    TempDir dir;
    auto st = OpenMigratedStore(dir.str("x.db"));
    auto none = st->QueryRow(Context::Background(), "SELECT id FROM customers WHERE id = ?",
                             +[](const Row& r) { return r.Text(0); }, "missing");
    ASSERT_FALSE(none);
    EXPECT_TRUE(Is(none.error(), ErrNoRows()));
    // The exact wording is pinned as well as the error's identity, so changing the message breaks
    // this test.
    EXPECT_EQ(none.error().message(), "sql: no rows in result set");
    // The DELETE itself succeeds but matches no row; RequireChanged turns that into the same error
    // that an empty query gives.
    EXPECT_TRUE(Is(RequireChanged(st->Exec(Context::Background(), "DELETE FROM customers WHERE id = ?", "x")).error(),
                   ErrNoRows()));
    ASSERT_TRUE(st->Close());
    // Closing twice must succeed, and a statement after the close must fail with an error.
    ASSERT_TRUE(st->Close());
    EXPECT_FALSE(st->Exec(Context::Background(), "SELECT 1"));
}

TEST(Store, BoundTextNeverBecomesSql) {
    TempDir dir;
    auto st = OpenMigratedStore(dir.str("inj.db"));
    // Pasted into the statement, this text would end the literal and drop the table. Bound as a
    // parameter it is stored character for character, and reading it back also shows that the
    // table still exists.
    const std::string evil = "x'); DROP TABLE customers; --";
    ASSERT_TRUE(st->Exec(Context::Background(),
                         "INSERT INTO customers (id,name,created_at,updated_at) VALUES (?,?,?,?)", evil, evil, "t", "t"));
    EXPECT_EQ(Names(*st, "SELECT name FROM customers"), std::vector<std::string>{evil});
}

}  // namespace
}  // namespace halvo::store
