// The store handle: one SQLite connection shared by every request task.
//
// All statements run one after another on the single connection; a
// transaction holds it until commit or rollback. Callers bind every value
// as a parameter: no caller text is ever pasted into SQL.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace halvo::store {

// The one process-wide no-rows error ("sql: no rows in result set").
const Error& ErrNoRows();

// A NULL parameter.
struct Null {};
// A text bound as NULL when empty (optional references).
struct NullIfEmpty {
    std::string_view text;
};

// One result row, read by column index.
class Row {
public:
    explicit Row(sqlite3_stmt* s) : s_(s) {}
    std::string Text(int col) const;  // NULL reads as ""
    // The same into a text the caller keeps across rows (its buffer is reused).
    void TextTo(int col, std::string& out) const;
    std::string_view TextView(int col) const;  // valid until the next step
    std::int64_t Int(int col) const;
    double Double(int col) const;
    bool IsNull(int col) const;
    std::optional<std::int64_t> OptInt(int col) const;
    std::optional<double> OptDouble(int col) const;
    std::optional<std::string> OptText(int col) const;

private:
    sqlite3_stmt* s_;
};

// Statements on a connection that the caller already holds.
class Conn {
public:
    explicit Conn(sqlite3* db) : db_(db) {}

    template <class... Args>
    Result<std::int64_t> Exec(const Context& ctx, std::string_view sql, const Args&... args) {
        auto st = Prepare(ctx, sql);
        if (!st) return Fail(st.error());
        if (auto b = BindAll(st->get(), 1, args...); !b) return Fail(b.error());
        return StepExec(st->get());
    }

    // Calls fn for every row.
    template <class... Args>
    Status Each(const Context& ctx, std::string_view sql, const std::function<Status(const Row&)>& fn,
                const Args&... args) {
        auto st = Prepare(ctx, sql);
        if (!st) return Fail(st.error());
        if (auto b = BindAll(st->get(), 1, args...); !b) return Fail(b.error());
        return StepEach(ctx, st->get(), fn);
    }

    // All rows mapped through scan; an empty result is an empty list.
    template <class T, class... Args>
    Result<std::vector<T>> Query(const Context& ctx, std::string_view sql, T (*scan)(const Row&),
                                 const Args&... args) {
        std::vector<T> out;
        auto s = Each(ctx, sql, [&](const Row& r) -> Status { out.push_back(scan(r)); return Ok(); }, args...);
        if (!s) return Fail(s.error());
        return out;
    }

    // The first row, or ErrNoRows.
    template <class T, class... Args>
    Result<T> QueryRow(const Context& ctx, std::string_view sql, T (*scan)(const Row&), const Args&... args) {
        std::optional<T> out;
        auto s = Each(ctx, sql, [&](const Row& r) -> Status {
            if (!out) out = scan(r);
            return Ok();
        }, args...);
        if (!s) return Fail(s.error());
        if (!out) return Fail(ErrNoRows());
        return std::move(*out);
    }

    // Runs a multi-statement script.
    Status ExecScript(const Context& ctx, const std::string& sql);
    sqlite3* raw() const { return db_; }

private:
    struct StmtDeleter {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

    Result<StmtPtr> Prepare(const Context& ctx, std::string_view sql);
    Status Bind(sqlite3_stmt* s, int i, std::string_view v);
    Status Bind(sqlite3_stmt* s, int i, const std::string& v) { return Bind(s, i, std::string_view(v)); }
    Status Bind(sqlite3_stmt* s, int i, const char* v) { return Bind(s, i, std::string_view(v)); }
    Status Bind(sqlite3_stmt* s, int i, std::int64_t v);
    Status Bind(sqlite3_stmt* s, int i, int v) { return Bind(s, i, static_cast<std::int64_t>(v)); }
    Status Bind(sqlite3_stmt* s, int i, bool v) { return Bind(s, i, static_cast<std::int64_t>(v ? 1 : 0)); }
    Status Bind(sqlite3_stmt* s, int i, double v);
    Status Bind(sqlite3_stmt* s, int i, Null);
    Status Bind(sqlite3_stmt* s, int i, NullIfEmpty v);
    template <class T>
    Status Bind(sqlite3_stmt* s, int i, const std::optional<T>& v) {
        return v ? Bind(s, i, *v) : Bind(s, i, Null{});
    }
    Status BindAll(sqlite3_stmt*, int) { return Ok(); }
    template <class A, class... Rest>
    Status BindAll(sqlite3_stmt* s, int i, const A& a, const Rest&... rest) {
        if (auto b = Bind(s, i, a); !b) return b;
        return BindAll(s, i + 1, rest...);
    }
    Result<std::int64_t> StepExec(sqlite3_stmt* s);
    Status StepEach(const Context& ctx, sqlite3_stmt* s, const std::function<Status(const Row&)>& fn);
    Error LastError() const;

    sqlite3* db_;
};

class Store {
public:
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    static Result<std::shared_ptr<Store>> Open(const Context& ctx, std::string path);
    // Closes the connection once statements in progress finish; later
    // statements fail with "sql: database is closed".
    Status Close();
    Status Migrate(const Context& ctx);
    const std::string& Path() const { return path_; }

    // Exclusive use of the connection for the duration of fn.
    template <class F>
    auto With(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
        std::lock_guard lock(mu_);
        if (!db_) return Fail(ErrClosed());
        Conn c(db_);
        return fn(c);
    }

    // One transaction: commit when fn succeeds, roll back otherwise.
    // `immediate` takes the write lock at the start.
    Status Transaction(const Context& ctx, const std::function<Status(Conn&)>& fn, bool immediate = false);

    template <class... Args>
    Result<std::int64_t> Exec(const Context& ctx, std::string_view sql, const Args&... args) {
        return With([&](Conn& c) { return c.Exec(ctx, sql, args...); });
    }
    template <class T, class... Args>
    Result<std::vector<T>> Query(const Context& ctx, std::string_view sql, T (*scan)(const Row&),
                                 const Args&... args) {
        return With([&](Conn& c) { return c.Query(ctx, sql, scan, args...); });
    }
    template <class T, class... Args>
    Result<T> QueryRow(const Context& ctx, std::string_view sql, T (*scan)(const Row&), const Args&... args) {
        return With([&](Conn& c) { return c.QueryRow(ctx, sql, scan, args...); });
    }

    static const Error& ErrClosed();

private:
    Store(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    std::mutex mu_;
    sqlite3* db_;
    std::string path_;
};

// The default database path: <user config folder>/halvo/local.db.
Result<std::string> DefaultDBPath();

// An update or delete that changed no row is the no-rows error.
inline Status RequireChanged(const Result<std::int64_t>& changed) {
    if (!changed) return Fail(changed.error());
    if (*changed == 0) return Fail(ErrNoRows());
    return Ok();
}

}  // namespace halvo::store
