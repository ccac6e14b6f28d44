/*
 * Stores and reads customers, projects, servers and services as SQLite rows, mapping rows to model
 * records by column position. Creates and updates trim and check their input before running a
 * statement; an update or delete that hits no row ends as the no-rows error. Servers have their
 * own read path: one walk, ForEachServer, feeds both the list and the single look-up, with names
 * taken from maps loaded just before. The Store's lock covers one call at a time, so a write and
 * its read-back are two separate holds; SwapServerAuth instead joins its read and write in one
 * transaction.
 */
#include "store/inventory.h"

#include <optional>
#include <unordered_map>

#include "base/ids.h"
#include "base/json.h"
#include "base/text.h"
#include "base/timeutil.h"

namespace halvo::store {

namespace {

std::string Trim(std::string_view s) { return TrimSpaceCopy(s); }

// Takes both texts by value so that callers can hand over temporaries without a copy. The id
// reported is the trimmed key, not the text the caller typed.
model::OperationResult Deleted(std::string id, std::string message) {
    return model::OperationResult{std::move(id), "deleted", std::move(message)};
}

// ---- customers ----

#define HALVO_CUSTOMER_SELECT "SELECT id, name, contact, note, created_at, updated_at FROM customers"

// Columns are read by position, so this order must match HALVO_CUSTOMER_SELECT and the member
// order of model::Customer; a swap between two text columns would still compile.
model::Customer ScanCustomer(const Row& r) {
    return model::Customer{r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.Text(5)};
}

// ---- projects ----

#define HALVO_PROJECT_SELECT                                                                      \
    "SELECT p.id, p.customer_id, COALESCE(c.name, ''), p.name, p.description, p.created_at, " \
    "p.updated_at FROM projects p LEFT JOIN customers c ON c.id = p.customer_id"

// Column 2 is the customer's name from the left join. COALESCE turns a missing customer into an
// empty name, so the project row itself is still returned.
model::Project ScanProject(const Row& r) {
    return model::Project{r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.Text(5), r.Text(6)};
}

// ---- servers ----

// Names by id, for the servers list: reading the few customers and projects
// once costs less than two joined look-ups per server.
// Looked up by the row's own text, without a string made per server.
struct IdHash {
    using is_transparent = void;
    // Heterogeneous look-up needs both this is_transparent hash and the transparent
    // std::equal_to<> in NamesById. It also relies on a string and a string_view with equal
    // characters hashing alike, which the standard guarantees.
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};
using NamesById = std::unordered_map<std::string, std::string, IdHash, std::equal_to<>>;

// Adds to out without clearing it, and emplace keeps the first name if an id comes twice. It takes
// a Conn, not the Store, because ForEachServer already holds the connection when it calls this.
Status ReadNames(const Context& ctx, Conn& c, std::string_view sql, NamesById& out) {
    return c.Each(ctx, sql, [&](const Row& r) {
        out.emplace(r.Text(0), r.Text(1));
        return Ok();
    });
}

// The name a left join on id gives: none for a NULL or unknown id.
void NameOf(const Row& r, int idColumn, const NamesById& names, std::string& out) {
    // NULL is tested first because it would otherwise read as an empty text and could match an
    // empty key, which a join never does. The view is used at once, before the next step makes it
    // invalid.
    auto it = r.IsNull(idColumn) ? names.end() : names.find(r.TextView(idColumn));
    if (it == names.end()) {
        // The record still holds the previous row's name here, so leaving it alone would show one
        // server with another server's customer or project.
        out.clear();
    } else {
        out.assign(it->second);
    }
}

// Into a record the caller reuses from row to row: its texts keep their
// buffers, so a long list allocates almost nothing per server.
void ScanServerInto(const Row& r, const NamesById& customers, const NamesById& projects, model::Server& s) {
    r.TextTo(0, s.id);
    r.TextTo(1, s.name);
    r.TextTo(2, s.host);
    s.port = r.Int(3);
    r.TextTo(4, s.username);
    r.TextTo(5, s.auth_type);
    // Column 6 is computed by the query, not stored: true when the server has its own secret
    // reference or still links to a credentials row. The reference itself never enters the record.
    s.has_auth_secret = r.Int(6) != 0;
    r.TextTo(7, s.customer_id);
    // Goes back to column 7 instead of using s.customer_id, since the copied text can no longer
    // tell NULL from empty.
    NameOf(r, 7, customers, s.customer_name);
    r.TextTo(8, s.project_id);
    NameOf(r, 8, projects, s.project_name);
    r.TextTo(9, s.environment);
    DecodeTagsInto(r.TextView(10), s.tags);
    r.TextTo(11, s.note);
    // Exactly 1 means enabled, matching how a bool is bound on write; another number or NULL reads
    // as disabled.
    s.monitor_enabled = r.Int(12) == 1;
    r.TextTo(13, s.created_at);
    r.TextTo(14, s.updated_at);
}

// ---- services ----

#define HALVO_SERVICE_SELECT                                                                          \
    "SELECT svc.id, svc.server_id, COALESCE(srv.name, ''), svc.name, svc.type, svc.port, "           \
    "svc.deploy_path, svc.log_path, svc.status_command, svc.start_command, svc.stop_command, "       \
    "svc.restart_command, svc.note, svc.created_at, svc.updated_at "                                 \
    "FROM services svc LEFT JOIN servers srv ON srv.id = svc.server_id"

model::ServiceAsset ScanService(const Row& r) {
    model::ServiceAsset s;
    s.id = r.Text(0);
    s.server_id = r.Text(1);
    s.server_name = r.Text(2);
    s.name = r.Text(3);
    s.type = r.Text(4);
    // Undoes PortOrNull: a service without a port is NULL in the table and 0 in the record.
    s.port = r.OptInt(5).value_or(0);
    s.deploy_path = r.Text(6);
    s.log_path = r.Text(7);
    s.status_command = r.Text(8);
    s.start_command = r.Text(9);
    s.stop_command = r.Text(10);
    s.restart_command = r.Text(11);
    s.note = r.Text(12);
    s.created_at = r.Text(13);
    s.updated_at = r.Text(14);
    return s;
}

// The trimmed fields of a service write, checked in the order given.
struct ServiceFields {
    std::string server_id, name, type;
    std::int64_t port = 0;
    std::string deploy_path, log_path, status_command, start_command, stop_command, restart_command, note;
};

// A template so that the create and update inputs, two separate types with the same field names,
// share one set of rules. The first failing check decides the message: server id, then name, then
// port.
template <class In>
Result<ServiceFields> NormalizeServiceFields(const In& in) {
    ServiceFields f;
    f.server_id = Trim(in.server_id);
    f.name = Trim(in.name);
    f.type = Trim(in.type);
    if (f.server_id.empty()) return Fail("server id is required");
    if (f.name.empty()) return Fail("service name is required");
    // Unlike a server's port, 0 is accepted here and means no port. So 0 and 65535 pass, while -1
    // and 65536 fail.
    if (in.port < 0 || in.port > 65535) return Fail("service port must be between 0 and 65535");
    // Only a blank type gets the default; any other text is kept as given, without a check against
    // known types.
    if (f.type.empty()) f.type = "systemd";
    f.port = in.port;
    f.deploy_path = Trim(in.deploy_path);
    f.log_path = Trim(in.log_path);
    f.status_command = Trim(in.status_command);
    f.start_command = Trim(in.start_command);
    f.stop_command = Trim(in.stop_command);
    f.restart_command = Trim(in.restart_command);
    f.note = Trim(in.note);
    return f;
}

// Keeps "no port" as NULL in the column. Port 0 goes in as NULL and ScanService turns it back into
// 0; port 8080 is stored unchanged.
std::optional<std::int64_t> PortOrNull(std::int64_t port) {
    if (port == 0) return std::nullopt;
    return port;
}

}  // namespace

// ---- customers ----

Result<model::Customer> CreateCustomer(const Context& ctx, Store& st, std::string_view name,
                                       std::string_view contact, std::string_view note) {
    model::Customer c;
    c.name = Trim(name);
    c.contact = Trim(contact);
    c.note = Trim(note);
    if (c.name.empty()) return Fail("customer name is required");
    c.id = NewUUID();
    // One clock reading fills both columns, so a row that was never updated has equal timestamps.
    c.created_at = c.updated_at = NowString();
    auto r = st.Exec(ctx,
                     "INSERT INTO customers (id, name, contact, note, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                     c.id, c.name, c.contact, c.note, c.created_at, c.updated_at);
    if (!r) return Fail(r.error());
    // Returned from memory without a read-back: a customer has no joined columns, so these fields
    // are already the complete record.
    return c;
}

Result<std::vector<model::Customer>> ListCustomers(const Context& ctx, Store& st) {
    // The macro and the suffix are adjacent string literals joined at compile time, which is why
    // the suffix must begin with a space.
    return st.Query(ctx, HALVO_CUSTOMER_SELECT " ORDER BY name ASC", &ScanCustomer);
}

Result<model::Customer> GetCustomer(const Context& ctx, Store& st, std::string_view id) {
    const auto key = Trim(id);
    if (key.empty()) return Fail("customer id is required");
    return st.QueryRow(ctx, HALVO_CUSTOMER_SELECT " WHERE id = ?", &ScanCustomer, key);
}

Result<model::Customer> UpdateCustomer(const Context& ctx, Store& st, std::string_view id, std::string_view name,
                                       std::string_view contact, std::string_view note) {
    const auto key = Trim(id);
    const auto n = Trim(name);
    if (key.empty()) return Fail("customer id is required");
    if (n.empty()) return Fail("customer name is required");
    // The timestamp changes with every update, and SQLite counts matched rows even when their
    // values stay the same, so a zero count means the id is unknown.
    HALVO_TRY(RequireChanged(st.Exec(ctx, "UPDATE customers SET name = ?, contact = ?, note = ?, updated_at = ? WHERE id = ?",
                                     n, Trim(contact), Trim(note), NowString(), key)));
    return GetCustomer(ctx, st, key);
}

Result<model::OperationResult> DeleteCustomer(const Context& ctx, Store& st, std::string_view id) {
    const auto key = Trim(id);
    if (key.empty()) return Fail("customer id is required");
    // Read before the delete because the message needs the name, which is gone afterwards. The
    // count check below still matters: the row can vanish between these two calls, and that ends
    // as the no-rows error.
    auto c = GetCustomer(ctx, st, key);
    if (!c) return Fail(c.error());
    HALVO_TRY(RequireChanged(st.Exec(ctx, "DELETE FROM customers WHERE id = ?", key)));
    return Deleted(key, fmt::format("客户 {} 已删除", c->name));
}

// ---- projects ----

Result<model::Project> CreateProject(const Context& ctx, Store& st, std::string_view customerId,
                                     std::string_view name, std::string_view description) {
    const auto customer = Trim(customerId);
    const auto n = Trim(name);
    if (customer.empty()) return Fail("customer id is required");
    if (n.empty()) return Fail("project name is required");
    const auto id = NewUUID();
    const auto now = NowString();
    auto r = st.Exec(ctx,
                     "INSERT INTO projects (id, customer_id, name, description, created_at, updated_at) "
                     "VALUES (?, ?, ?, ?, ?, ?)",
                     id, customer, n, Trim(description), now, now);
    if (!r) return Fail(r.error());
    // Read back through the join, because the caller passed only the customer's id and the record
    // also carries the customer's name.
    return GetProject(ctx, st, id);
}

Result<std::vector<model::Project>> ListProjects(const Context& ctx, Store& st, std::string_view customerId) {
    const auto customer = Trim(customerId);
    if (customer.empty()) {
        // Sorting uses the raw joined c.name, not the COALESCE column. SQLite puts NULL first in
        // ascending order, so projects whose customer row is missing lead the list.
        return st.Query(ctx, HALVO_PROJECT_SELECT " ORDER BY c.name ASC, p.name ASC", &ScanProject);
    }
    return st.Query(ctx, HALVO_PROJECT_SELECT " WHERE p.customer_id = ? ORDER BY c.name ASC, p.name ASC", &ScanProject,
                    customer);
}

Result<model::Project> GetProject(const Context& ctx, Store& st, std::string_view id) {
    const auto key = Trim(id);
    if (key.empty()) return Fail("project id is required");
    return st.QueryRow(ctx, HALVO_PROJECT_SELECT " WHERE p.id = ?", &ScanProject, key);
}

Result<model::Project> UpdateProject(const Context& ctx, Store& st, std::string_view id, std::string_view customerId,
                                     std::string_view name, std::string_view description) {
    const auto key = Trim(id);
    const auto customer = Trim(customerId);
    const auto n = Trim(name);
    if (key.empty()) return Fail("project id is required");
    if (customer.empty()) return Fail("customer id is required");
    if (n.empty()) return Fail("project name is required");
    // The customer id is written along with the other fields, so an update can move a project to
    // another customer. Callers must pass the current id to leave it in place.
    HALVO_TRY(RequireChanged(
        st.Exec(ctx, "UPDATE projects SET customer_id = ?, name = ?, description = ?, updated_at = ? WHERE id = ?",
                customer, n, Trim(description), NowString(), key)));
    return GetProject(ctx, st, key);
}

Result<model::OperationResult> DeleteProject(const Context& ctx, Store& st, std::string_view id) {
    const auto key = Trim(id);
    if (key.empty()) return Fail("project id is required");
    auto p = GetProject(ctx, st, key);
    if (!p) return Fail(p.error());
    HALVO_TRY(RequireChanged(st.Exec(ctx, "DELETE FROM projects WHERE id = ?", key)));
    return Deleted(key, fmt::format("项目 {} 已删除", p->name));
}

// ---- servers ----

std::vector<std::string> NormalizeTags(const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    for (const auto& raw : tags) {
        auto t = Trim(raw);
        if (t.empty()) continue;
        bool seen = false;
        for (const auto& k : out) {
            if (k == t) {
                seen = true;
                break;
            }
        }
        if (!seen) out.push_back(std::move(t));
    }
    return out;
}

std::string MustEncodeTags(const std::vector<std::string>& tags) {
    // The empty list is stored as an empty array rather than an empty text; DecodeTagsInto reads
    // both as no tags.
    if (tags.empty()) return "[]";
    Json arr = Json::array();
    for (const auto& t : tags) arr.push_back(t);
    return EncodeJson(arr);
}

namespace {

// The column as MustEncodeTags writes it: plain strings without escapes,
// read into out (whose texts are reused). Anything else (escapes, null, bad
// input) returns false and goes to the full parser.
bool DecodePlainTags(std::string_view s, std::vector<std::string>& out) {
    // Skips just the four characters JSON allows between tokens. They may not be skipped inside a
    // string, where a space belongs to the tag.
    auto ws = [&](std::size_t& i) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    };
    // Counts the tags written in this call. It differs from out.size() while out still holds
    // entries of an earlier, longer list.
    std::size_t n = 0;
    auto add = [&](std::string_view tag) {
        // Overwrites an existing entry before growing the list, which is what lets its text buffer
        // be reused from row to row.
        if (n < out.size()) {
            out[n].assign(tag);
        } else {
            out.emplace_back(tag);
        }
        ++n;
    };
    std::size_t i = 0;
    ws(i);
    if (i >= s.size() || s[i] != '[') return false;
    ++i;
    ws(i);
    if (i < s.size() && s[i] == ']') {
        ++i;
    } else {
        // Each round reads one quoted tag and the separator after it. For ["a", "b"], start is 2
        // and i stops at 3, giving "a"; the comma at 4 and the space at 5 are skipped; start is
        // then 7, giving "b", and the bracket at 9 ends the loop with i at 10, the full length.
        while (true) {
            // Also catches a trailing comma: in ["a",] the bracket stands where a quote must, so
            // the text goes to the full parser, which refuses it too.
            if (i >= s.size() || s[i] != '"') return false;
            const std::size_t start = ++i;
            while (i < s.size() && s[i] != '"') {
                // The cast matters where char is signed: bytes of non-ASCII UTF-8 text would be
                // negative, fall under 0x20 and send every such tag to the slower parser.
                const auto c = static_cast<unsigned char>(s[i]);
                // A backslash starts an escape that would need decoding, and JSON forbids raw
                // control characters inside strings.
                if (c == '\\' || c < 0x20) return false;
                ++i;
            }
            if (i >= s.size()) return false;
            add(s.substr(start, i - start));
            ++i;
            ws(i);
            if (i < s.size() && s[i] == ',') {
                ++i;
                ws(i);
                continue;
            }
            if (i < s.size() && s[i] == ']') {
                ++i;
                break;
            }
            return false;
        }
    }
    ws(i);
    // Refuses text after the closing bracket and checks the encoding once over the whole input,
    // not tag by tag.
    if (i != s.size() || !IsValidUtf8(s)) return false;
    // Drops entries left from a longer previous list: with three old tags and one new one, only
    // the first entry stays.
    out.resize(n);
    return true;
}

}  // namespace

void DecodeTagsInto(std::string_view text, std::vector<std::string>& out) {
    const auto trimmed = TrimSpace(text);
    if (trimmed.empty()) {
        out.clear();
        return;
    }
    if (DecodePlainTags(trimmed, out)) return;
    // Needed after the failed fast path, which may have left tags of this row, or of the row
    // before, in out.
    out.clear();
    // The last argument turns exceptions off: malformed text yields a discarded value, which is
    // not an array and so reads as no tags.
    const auto parsed = nlohmann::json::parse(trimmed.begin(), trimmed.end(), nullptr, false);
    if (!parsed.is_array()) return;  // a parse failure, null or any other value
    out.reserve(parsed.size());
    for (const auto& e : parsed) {
        // A null element keeps its place as an empty tag, so ["a",null] gives two entries, the
        // second one empty.
        if (e.is_null()) {
            out.emplace_back();
        } else if (e.is_string()) {
            out.push_back(e.get<std::string>());
        } else {
            // One element of another type voids the whole list, including tags already added:
            // ["a",1] reads as no tags, not as "a".
            out.clear();
            return;
        }
    }
}

std::vector<std::string> DecodeTags(std::string_view text) {
    std::vector<std::string> out;
    DecodeTagsInto(text, out);
    return out;
}

// Shared by create and update so both store the same form. Fields are filled first and checked
// after; the first failing check, in the order name, host, username, port, gives the message.
Result<ServerFields> NormalizeServerFields(std::string_view name, std::string_view host, std::int64_t port,
                                           std::string_view username, std::string_view customerId,
                                           std::string_view projectId, std::string_view environment,
                                           const std::vector<std::string>& tags, std::string_view note,
                                           bool monitorEnabled) {
    ServerFields f;
    f.name = Trim(name);
    f.host = Trim(host);
    f.username = Trim(username);
    f.customer_id = Trim(customerId);
    f.project_id = Trim(projectId);
    f.environment = Trim(environment);
    f.note = Trim(note);
    f.tags = NormalizeTags(tags);
    f.monitor_enabled = monitorEnabled;
    if (f.name.empty()) return Fail("server name is required");
    if (f.host.empty()) return Fail("server host is required");
    if (f.username.empty()) return Fail("server username is required");
    if (f.environment.empty()) f.environment = "dev";
    // The default goes in before the range check, so 0 becomes 22 and passes, while -1 and 65536
    // are refused.
    f.port = port == 0 ? 22 : port;
    if (f.port < 1 || f.port > 65535) return Fail("server port must be between 1 and 65535");
    return f;
}

Result<model::Server> CreateServer(const Context& ctx, Store& st, const model::CreateServerInput& in) {
    auto f = NormalizeServerFields(in.name, in.host, in.port, in.username, in.customer_id, in.project_id,
                                   in.environment, in.tags, in.note, in.monitor_enabled);
    if (!f) return Fail(f.error());
    const auto id = NewUUID();
    const auto now = NowString();
    // The authentication columns start as empty texts; SetServerAuth or SwapServerAuth fills them
    // later. A blank customer or project id is bound as NULL, so it is stored as no link instead
    // of a link to an empty id.
    auto r = st.Exec(ctx,
                     "INSERT INTO servers (id, name, host, port, username, customer_id, project_id, environment, "
                     "tags, note, monitor_enabled, created_at, updated_at, auth_type, secret_ref) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', '')",
                     id, f->name, f->host, f->port, f->username, NullIfEmpty{f->customer_id},
                     NullIfEmpty{f->project_id}, f->environment, MustEncodeTags(f->tags), f->note,
                     f->monitor_enabled, now, now);
    if (!r) return Fail(r.error());
    return GetServer(ctx, st, id);
}

Result<model::Server> UpdateServer(const Context& ctx, Store& st, const model::UpdateServerInput& in) {
    const auto key = Trim(in.id);
    if (key.empty()) return Fail("server id is required");
    auto f = NormalizeServerFields(in.name, in.host, in.port, in.username, in.customer_id, in.project_id,
                                   in.environment, in.tags, in.note, in.monitor_enabled);
    if (!f) return Fail(f.error());
    // The authentication columns are left out of the statement, so editing a server keeps its
    // stored secret reference. A blank customer or project id removes that link.
    HALVO_TRY(RequireChanged(st.Exec(ctx,
                                     "UPDATE servers SET name = ?, host = ?, port = ?, username = ?, customer_id = ?, "
                                     "project_id = ?, environment = ?, tags = ?, note = ?, monitor_enabled = ?, "
                                     "updated_at = ? WHERE id = ?",
                                     f->name, f->host, f->port, f->username, NullIfEmpty{f->customer_id},
                                     NullIfEmpty{f->project_id}, f->environment, MustEncodeTags(f->tags), f->note,
                                     f->monitor_enabled, NowString(), key)));
    return GetServer(ctx, st, key);
}

Result<model::OperationResult> DeleteServer(const Context& ctx, Store& st, std::string_view id) {
    const auto key = Trim(id);
    if (key.empty()) return Fail("server id is required");
    // GetServer compares the id without trimming, so it must receive the trimmed key and not the
    // raw argument.
    auto s = GetServer(ctx, st, key);
    if (!s) return Fail(s.error());
    HALVO_TRY(RequireChanged(st.Exec(ctx, "DELETE FROM servers WHERE id = ?", key)));
    return Deleted(key, fmt::format("服务器 {} 已删除", s->name));
}

Status ForEachServer(const Context& ctx, Store& st, const std::function<Status(const model::Server&)>& fn) {
    // The two maps and the server rows are read under one hold of the connection, so no other task
    // using this Store can rename or delete a customer in between.
    return st.With([&](Conn& c) -> Status {
        NamesById customers, projects;
        // SQLite can allow NULL in a text key column. Such an id would read as an empty text and
        // become a key that a server with an empty customer id would match.
        HALVO_TRY(ReadNames(ctx, c, "SELECT id, name FROM customers WHERE id IS NOT NULL", customers));
        HALVO_TRY(ReadNames(ctx, c, "SELECT id, name FROM projects WHERE id IS NOT NULL", projects));
        model::Server server;
        return c.Each(ctx,
                      "SELECT id, name, host, port, username, auth_type, "
                      "(secret_ref <> '' OR credential_id IS NOT NULL), customer_id, project_id, environment, tags, "
                      "note, monitor_enabled, created_at, updated_at FROM servers ORDER BY name ASC",
                      [&](const Row& r) {
                          ScanServerInto(r, customers, projects, server);
                          return fn(server);
                      });
    });
}

Result<std::vector<model::Server>> ListServers(const Context& ctx, Store& st) {
    std::vector<model::Server> out;
    auto s = ForEachServer(ctx, st, [&](const model::Server& srv) -> Status {
        // The copy is required: srv is the walk's one reused record and will be overwritten by the
        // next row.
        out.push_back(srv);
        return Ok();
    });
    if (!s) return Fail(s.error());
    return out;
}

Result<model::Server> GetServer(const Context& ctx, Store& st, std::string_view id) {
    if (id.empty()) return Fail("server id is required");
    // Read through the list on purpose: a server is the same record
    // wherever it is read, and the id must match byte for byte. Only the
    // match is copied out.
    std::optional<model::Server> found;
    // The walk goes on after a match because a callback can stop it only by returning an error,
    // which would turn the found server into a failure. The cost therefore grows with the number
    // of servers.
    auto s = ForEachServer(ctx, st, [&](const model::Server& srv) -> Status {
        if (!found && srv.id == id) found = srv;
        return Ok();
    });
    if (!s) return Fail(s.error());
    if (!found) return Fail(ErrNoRows());
    return std::move(*found);
}

Result<model::ServerAuth> GetServerAuth(const Context& ctx, Store& st, std::string_view id) {
    return st.QueryRow(
        ctx, "SELECT auth_type, secret_ref, COALESCE(credential_id, '') FROM servers WHERE id = ?",
        +[](const Row& r) { return model::ServerAuth{r.Text(0), r.Text(1), r.Text(2)}; }, Trim(id));
}

Result<model::LegacyServerCredential> LegacyServerSecret(const Context& ctx, Store& st, std::string_view serverId) {
    // The inner join gives no row both for an unknown server and for one without a linked
    // credentials row, so callers see the no-rows error in either case.
    return st.QueryRow(
        ctx,
        "SELECT c.type, c.secret_ref FROM servers s JOIN credentials c ON c.id = s.credential_id WHERE s.id = ?",
        +[](const Row& r) { return model::LegacyServerCredential{r.Text(0), r.Text(1)}; }, Trim(serverId));
}

Status SetServerAuth(const Context& ctx, Store& st, std::string_view id, std::string_view authType,
                     std::string_view secretRef) {
    // Clearing credential_id makes LegacyServerSecret find nothing from then on. With an empty
    // reference as well, the server lists as having no secret.
    return RequireChanged(st.Exec(
        ctx, "UPDATE servers SET auth_type = ?, secret_ref = ?, credential_id = NULL, updated_at = ? WHERE id = ?",
        Trim(authType), Trim(secretRef), NowString(), Trim(id)));
}

Result<std::string> SwapServerAuth(const Context& ctx, Store& st, std::string_view id, std::string_view authType,
                                   std::string_view secretRef) {
    std::string replaced;
    // Statements inside must go through c: the Store's mutex is not recursive, and the transaction
    // already holds the connection. The write lock is taken at the start, so no other writer can
    // change the reference between the read and the update.
    auto swapped = st.Transaction(ctx, [&](Conn& c) -> Status {
        auto current = c.QueryRow(
            ctx, "SELECT secret_ref FROM servers WHERE id = ?", +[](const Row& r) { return r.Text(0); }, Trim(id));
        if (!current) return Fail(current.error());
        replaced = std::move(*current);
        auto up = c.Exec(ctx,
                         "UPDATE servers SET auth_type = ?, secret_ref = ?, credential_id = NULL, updated_at = ? "
                         "WHERE id = ?",
                         Trim(authType), Trim(secretRef), NowString(), Trim(id));
        // No count check is needed here: the SELECT in this same transaction has already shown
        // that the row exists, and an unknown id ended there as the no-rows error.
        if (!up) return Fail(up.error());
        return Ok();
    }, /*immediate=*/true);
    // The old reference is handed out only after the commit. If the transaction failed, the row
    // still uses that reference, so the caller must not treat it as replaced.
    if (!swapped) return Fail(swapped.error());
    return replaced;
}

// ---- services ----

Result<model::ServiceAsset> CreateService(const Context& ctx, Store& st, const model::CreateServiceInput& in) {
    auto f = NormalizeServiceFields(in);
    if (!f) return Fail(f.error());
    const auto id = NewUUID();
    const auto now = NowString();
    auto r = st.Exec(ctx,
                     "INSERT INTO services (id, server_id, name, type, port, deploy_path, log_path, status_command, "
                     "start_command, stop_command, restart_command, note, created_at, updated_at) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     id, f->server_id, f->name, f->type, PortOrNull(f->port), f->deploy_path, f->log_path,
                     f->status_command, f->start_command, f->stop_command, f->restart_command, f->note, now, now);
    if (!r) return Fail(r.error());
    // The read-back adds the server's name from the join, which the input does not contain.
    return GetService(ctx, st, id);
}

Result<std::vector<model::ServiceAsset>> ListServices(const Context& ctx, Store& st, std::string_view serverId) {
    const auto server = Trim(serverId);
    if (server.empty()) {
        return st.Query(ctx, HALVO_SERVICE_SELECT " ORDER BY srv.name ASC, svc.name ASC", &ScanService);
    }
    // Filters on the service's own column, so services of a server whose row is missing are still
    // found, with an empty server name.
    return st.Query(ctx, HALVO_SERVICE_SELECT " WHERE svc.server_id = ? ORDER BY srv.name ASC, svc.name ASC",
                    &ScanService, server);
}

Result<model::ServiceAsset> GetService(const Context& ctx, Store& st, std::string_view id) {
    const auto key = Trim(id);
    if (key.empty()) return Fail("service id is required");
    return st.QueryRow(ctx, HALVO_SERVICE_SELECT " WHERE svc.id = ?", &ScanService, key);
}

Result<model::ServiceAsset> UpdateService(const Context& ctx, Store& st, const model::UpdateServiceInput& in) {
    const auto key = Trim(in.id);
    if (key.empty()) return Fail("service id is required");
    auto f = NormalizeServiceFields(in);
    if (!f) return Fail(f.error());
    // Every editable column is overwritten, so a blank input field clears the stored text and port
    // 0 sets the port to NULL. A new server id moves the service to that server.
    HALVO_TRY(RequireChanged(st.Exec(ctx,
                                     "UPDATE services SET server_id = ?, name = ?, type = ?, port = ?, deploy_path = ?, "
                                     "log_path = ?, status_command = ?, start_command = ?, stop_command = ?, "
                                     "restart_command = ?, note = ?, updated_at = ? WHERE id = ?",
                                     f->server_id, f->name, f->type, PortOrNull(f->port), f->deploy_path, f->log_path,
                                     f->status_command, f->start_command, f->stop_command, f->restart_command, f->note,
                                     NowString(), key)));
    return GetService(ctx, st, key);
}

Result<model::OperationResult> DeleteService(const Context& ctx, Store& st, std::string_view id) {
    const auto key = Trim(id);
    if (key.empty()) return Fail("service id is required");
    // Supplies the name for the message and reports an unknown id before a delete is tried.
    auto s = GetService(ctx, st, key);
    if (!s) return Fail(s.error());
    HALVO_TRY(RequireChanged(st.Exec(ctx, "DELETE FROM services WHERE id = ?", key)));
    return Deleted(key, fmt::format("服务 {} 已删除", s->name));
}

}  // namespace halvo::store
