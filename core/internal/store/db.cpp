#include "store/db.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "base/paths.h"
#include "base/timeutil.h"
#include "migrations/files.h"
#include "platform/files.h"

namespace halvo::store {

const Error& ErrNoRows() {
    static const Error e = Error::Sentinel("sql: no rows in result set");
    return e;
}

const Error& Store::ErrClosed() {
    static const Error e = Error::Sentinel("sql: database is closed");
    return e;
}

std::string Row::Text(int col) const { return std::string(TextView(col)); }
std::string_view Row::TextView(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    if (!p) return {};
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col)));
}
void Row::TextTo(int col, std::string& out) const { out.assign(TextView(col)); }
std::int64_t Row::Int(int col) const { return sqlite3_column_int64(s_, col); }
double Row::Double(int col) const { return sqlite3_column_double(s_, col); }
bool Row::IsNull(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
std::optional<std::int64_t> Row::OptInt(int col) const {
    if (IsNull(col)) return std::nullopt;
    return Int(col);
}
std::optional<double> Row::OptDouble(int col) const {
    if (IsNull(col)) return std::nullopt;
    return Double(col);
}
std::optional<std::string> Row::OptText(int col) const {
    if (IsNull(col)) return std::nullopt;
    return Text(col);
}

Error Conn::LastError() const { return Error::New(sqlite3_errmsg(db_)); }

Result<Conn::StmtPtr> Conn::Prepare(const Context& ctx, std::string_view sql) {
    if (auto e = ctx.Err(); !e.empty()) return Fail(e);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return Fail(LastError());
    }
    return StmtPtr(s);
}

Status Conn::Bind(sqlite3_stmt* s, int i, std::string_view v) {
    if (sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
        return Fail(LastError());
    }
    return Ok();
}
Status Conn::Bind(sqlite3_stmt* s, int i, std::int64_t v) {
    if (sqlite3_bind_int64(s, i, v) != SQLITE_OK) return Fail(LastError());
    return Ok();
}
Status Conn::Bind(sqlite3_stmt* s, int i, double v) {
    if (sqlite3_bind_double(s, i, v) != SQLITE_OK) return Fail(LastError());
    return Ok();
}
Status Conn::Bind(sqlite3_stmt* s, int i, Null) {
    if (sqlite3_bind_null(s, i) != SQLITE_OK) return Fail(LastError());
    return Ok();
}
Status Conn::Bind(sqlite3_stmt* s, int i, NullIfEmpty v) {
    return v.text.empty() ? Bind(s, i, Null{}) : Bind(s, i, v.text);
}

Result<std::int64_t> Conn::StepExec(sqlite3_stmt* s) {
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return Fail(LastError());
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

Status Conn::StepEach(const Context& ctx, sqlite3_stmt* s, const std::function<Status(const Row&)>& fn) {
    int rc;
    Row row(s);
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        if (auto st = fn(row); !st) return st;
    }
    if (rc != SQLITE_DONE) return Fail(LastError());
    return Ok();
}

Status Conn::ExecScript(const Context& ctx, const std::string& sql) {
    if (auto e = ctx.Err(); !e.empty()) return Fail(e);
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        Error e = Error::New(msg ? msg : sqlite3_errmsg(db_));
        sqlite3_free(msg);
        return Fail(e);
    }
    return Ok();
}

Store::~Store() { (void)Close(); }

Result<std::string> DefaultDBPath() {
    auto dir = UserConfigDir();
    if (!dir) return Fail(dir.error());
    return (std::filesystem::path(*dir) / "halvo" / "local.db").string();
}

namespace {

// The database holds the inventory and the audit trail: folders we create
// are owner-only (an existing one is left as it is), and so are the file
// and the WAL and shared-memory files SQLite makes beside it (it gives them
// the database file's mode).
Status MakeOwnerOnlyDirs(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return Ok();
    if (dir.has_parent_path() && dir.parent_path() != dir) HALVO_TRY(MakeOwnerOnlyDirs(dir.parent_path()));
    const auto u8 = dir.u8string();
    const std::string text(u8.begin(), u8.end());
    std::filesystem::create_directory(dir, ec);
    if (ec) return Failf("mkdir {}: {}", text, ec.message());
    (void)platform::SetMode(text, 0700);
    return Ok();
}

void MakeOwnerOnly(const std::string& path) { (void)platform::SetMode(path, 0600); }

// A core lives for one desktop action and opens one connection. SQLite
// sets up twenty pages of cache for each connection in bulk, writing through
// all of them at once, and every fresh page costs a page fault before the
// first reply: the cache grows page by page as it is used instead.
void ConfigureSqliteOnce() {
    static std::once_flag once;
    std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0); });
}

void CreateOwnerOnly(const std::string& path) {
    const int fd = platform::OpenFile(path, O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) platform::CloseFile(fd);
    MakeOwnerOnly(path);
}

}  // namespace

Result<std::shared_ptr<Store>> Store::Open(const Context& ctx, std::string path) {
    ConfigureSqliteOnce();
    if (path.empty()) {
        auto def = DefaultDBPath();
        if (!def) return Fail(def.error());
        path = *def;
    }
    const auto dir = platform::FsPath(path).parent_path();
    if (!dir.empty()) HALVO_TRY(MakeOwnerOnlyDirs(dir));
    if (path != ":memory:") CreateOwnerOnly(path);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        Error e = Error::New(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return Fail(e);
    }
    std::shared_ptr<Store> st(new Store(db, path));
    // PRAGMA foreign_keys = ON and busy_timeout = 5000, without compiling SQL.
    int foreignKeys = 0;
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &foreignKeys) != SQLITE_OK || foreignKeys != 1 ||
        sqlite3_busy_timeout(db, 5000) != SQLITE_OK) {
        Error e = Error::New(sqlite3_errmsg(db));
        (void)st->Close();
        return Fail(e);
    }
    Conn c(db);
    // Several cores share the file: WAL lets readers go on while another
    // core writes, and commits are far cheaper than with the rollback
    // journal. Best effort: a file that cannot switch keeps its journal.
    // A core serves one desktop action, reading most pages once, and every
    // cache page that is not recycled is fresh memory (a page fault): 64 KiB
    // (16 pages) holds the upper levels of the trees a query walks, and a
    // long list reuses its pages instead of growing to 2 MiB. A write that
    // dirties more pages spills them into the WAL before its commit, which
    // only costs a few more writes.
    (void)c.ExecScript(ctx, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -64;");
    if (path != ":memory:") {
        // Only SQLite creates and deletes the WAL and shared-memory files,
        // under its own locks: a file made here while another core closes
        // the database loses writes. SQLite makes them at the first read
        // after the switch to WAL, not at the switch, so read once here;
        // from then on this connection keeps them (the last one to close
        // deletes them), and they can be narrowed. On Windows SQLite creates
        // them without a DACL of their own: a folder we did not make (and
        // Wine, which inherits none) would leave them readable by others.
        (void)c.ExecScript(ctx, "PRAGMA user_version;");
        for (const char* suffix : {"-wal", "-shm"}) {
            if (std::filesystem::exists(platform::FsPath(path + suffix))) MakeOwnerOnly(path + suffix);
        }
    }
    return st;
}

Status Store::Close() {
    std::lock_guard lock(mu_);
    if (!db_) return Ok();
    const int rc = sqlite3_close_v2(db_);
    db_ = nullptr;
    if (rc != SQLITE_OK) return Fail(sqlite3_errstr(rc));
    return Ok();
}

Status Store::Transaction(const Context& ctx, const std::function<Status(Conn&)>& fn, bool immediate) {
    return With([&](Conn& c) -> Status {
        if (auto r = c.Exec(ctx, immediate ? "BEGIN IMMEDIATE" : "BEGIN"); !r) return Fail(r.error());
        Status s = fn(c);
        if (!s) {
            (void)c.Exec(Context::Background(), "ROLLBACK");
            return s;
        }
        if (auto r = c.Exec(ctx, "COMMIT"); !r) {
            (void)c.Exec(Context::Background(), "ROLLBACK");
            return Fail(r.error());
        }
        return Ok();
    });
}

Status Store::Migrate(const Context& ctx) {
    if (auto r = Exec(ctx, "CREATE TABLE IF NOT EXISTS schema_migrations (name TEXT PRIMARY KEY, applied_at TEXT NOT NULL)");
        !r) {
        return Fail(r.error());
    }
    // Every start comes here: one read finds what is applied, and a start
    // with nothing to do writes nothing.
    auto applied = Query(ctx, "SELECT name FROM schema_migrations", +[](const Row& r) { return r.Text(0); });
    if (!applied) return Fail(applied.error());
    auto files = migrations::Files();
    std::vector<migrations::File> sorted(files.begin(), files.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& f : sorted) {
        if (!f.name.ends_with(".sql")) continue;
        const std::string name(f.name);
        const std::string sql(f.sql);
        if (name == "003_clamp_scan_interval.sql") {
            // Runs on every start, but only a stored value above the cap
            // (the script's own condition) makes it write.
            auto over = QueryRow(ctx,
                                 "SELECT 1 FROM app_settings WHERE key = 'scan.interval_seconds' "
                                 "AND CAST(value AS INTEGER) > 8640",
                                 +[](const Row& r) { return r.Int(0); });
            if (!over && !Is(over.error(), ErrNoRows())) return FailWrap("apply migration " + name, over.error());
            if (!over) continue;
            auto s = With([&](Conn& c) { return c.ExecScript(ctx, sql); });
            if (!s) return FailWrap("apply migration " + name, s.error());
            continue;
        }
        if (std::find(applied->begin(), applied->end(), name) != applied->end()) continue;
        // Take the write lock before looking again: several cores may start
        // on a fresh file at once, and only one may apply each script.
        Error applyErr;
        auto s = Transaction(ctx, [&](Conn& c) -> Status {
            auto found = c.QueryRow(ctx, "SELECT name FROM schema_migrations WHERE name = ?",
                                    +[](const Row& r) { return r.Text(0); }, name);
            if (found) return Ok();
            if (!Is(found.error(), ErrNoRows())) return Fail(found.error());
            if (auto e = c.ExecScript(ctx, sql); !e) {
                applyErr = Error::Wrap("apply migration " + name, e.error());
                return Fail(applyErr);
            }
            auto ins = c.Exec(ctx, "INSERT INTO schema_migrations (name, applied_at) VALUES (?, ?)", name, NowString());
            if (!ins) return Fail(ins.error());
            return Ok();
        }, /*immediate=*/true);
        if (!s) return s;
    }
    return Ok();
}

}  // namespace halvo::store
