/*
 * Turns inventory records into JSON and fills request inputs from a FieldReader. Records go out
 * through the ToJson overloads, which build a value tree key by key; a server can also go through
 * AppendJson, which writes the same text straight into a WireBuilder. The two server paths spell
 * out keys, order and omit rules separately, so a change to one must be repeated in the other. On
 * the way in, the static Read functions tie each request key to a member and apply no checks or
 * defaults of their own.
 */
#include "model/inventory.h"

#include <type_traits>
#include <utility>

namespace halvo::model {

// Every field goes out, so an empty contact or note appears as "" and the key set is the same for
// each customer.
Json ToJson(const Customer& c) {
    Json j = Json::object();
    j["id"] = c.id;
    j["name"] = c.name;
    j["contact"] = c.contact;
    j["note"] = c.note;
    j["created_at"] = c.created_at;
    j["updated_at"] = c.updated_at;
    return j;
}

Json ToJson(const Project& p) {
    Json j = Json::object();
    j["id"] = p.id;
    j["customer_id"] = p.customer_id;
    // The joined name is dropped when empty, whereas customer_id is written even then.
    PutOmitEmpty(j, "customer_name", p.customer_name);
    j["name"] = p.name;
    j["description"] = p.description;
    j["created_at"] = p.created_at;
    j["updated_at"] = p.updated_at;
    return j;
}

namespace {

// Builds the object in place: a list of thousands of servers is mostly
// this, so no key lookups and no regrowth of each object.
template <class S>
Json ServerJson(S&& s) {
    // Picks copy or move from the constness of S. ToJson(const Server&) makes S a const reference,
    // so members come back as const references and get copied; ToJson(Server&&) makes S plain
    // Server, so they are moved out. A non-const lvalue would also be moved from, so pass only
    // const or expiring servers.
    auto take = [](auto& v) -> decltype(auto) {
        if constexpr (std::is_const_v<std::remove_reference_t<S>>) return (v);
        else return std::move(v);
    };
    Json::object_t o;
    // The number of keys when nothing is omitted; the five omittable ones can bring it down to 12.
    // Raise it when a key is added, or the last insertions may reallocate.
    o.reserve(17);
    // Appends without looking for an existing key, so each key must be put once, and the call
    // order is the output order.
    auto put = [&](const char* key, auto&& v) { o.emplace_back(key, std::forward<decltype(v)>(v)); };
    auto putOmitEmpty = [&](const char* key, auto& v) {
        // The emptiness test comes before take, which may leave the member moved from.
        if (!v.empty()) put(key, take(v));
    };
    put("id", take(s.id));
    put("name", take(s.name));
    put("host", take(s.host));
    // Written even when 0, unlike the port of a service.
    put("port", s.port);
    put("username", take(s.username));
    putOmitEmpty("auth_type", s.auth_type);
    put("has_auth_secret", s.has_auth_secret);
    putOmitEmpty("customer_id", s.customer_id);
    putOmitEmpty("customer_name", s.customer_name);
    putOmitEmpty("project_id", s.project_id);
    putOmitEmpty("project_name", s.project_name);
    put("environment", take(s.environment));
    Json::array_t tags;
    tags.reserve(s.tags.size());
    // The loop variable is a non-const reference when the server is expiring, which lets take move
    // each tag instead of copying it.
    for (auto& t : s.tags) tags.emplace_back(take(t));
    put("tags", std::move(tags));
    put("note", take(s.note));
    put("monitor_enabled", s.monitor_enabled);
    put("created_at", take(s.created_at));
    put("updated_at", take(s.updated_at));
    return Json(std::move(o));
}

}  // namespace

Json ToJson(const Server& s) { return ServerJson(s); }
// The parameter is an lvalue inside this function, so std::move is needed to select the moving
// form; afterwards the caller's texts are in an unspecified state.
Json ToJson(Server&& s) { return ServerJson(std::move(s)); }

// Writes one complete object from brace to brace. Separators between servers in a list are left to
// the caller.
void AppendJson(WireBuilder& out, const Server& s) {
    // Keys are plain ASCII and go out as they are; the order and omit rules
    // are those of ServerJson.
    auto text = [&](std::string_view key, const std::string& v) {
        out.Raw(key);
        out.String(v);
    };
    auto textOmitEmpty = [&](std::string_view key, const std::string& v) {
        if (!v.empty()) text(key, v);
    };
    // The id is unconditional and opens the object, so each later key can carry its own leading
    // comma. Skipping a field then drops its comma too: with an empty auth_type the text runs from
    // "username":"root" directly to ,"has_auth_secret":true.
    text("{\"id\":", s.id);
    text(",\"name\":", s.name);
    text(",\"host\":", s.host);
    out.Raw(",\"port\":");
    out.Int(s.port);
    text(",\"username\":", s.username);
    textOmitEmpty(",\"auth_type\":", s.auth_type);
    out.Raw(",\"has_auth_secret\":");
    out.Bool(s.has_auth_secret);
    textOmitEmpty(",\"customer_id\":", s.customer_id);
    textOmitEmpty(",\"customer_name\":", s.customer_name);
    textOmitEmpty(",\"project_id\":", s.project_id);
    textOmitEmpty(",\"project_name\":", s.project_name);
    text(",\"environment\":", s.environment);
    out.Raw(",\"tags\":[");
    // The comma goes before each tag but the first: two tags a and b give ["a","b"], and no tags
    // give [].
    for (std::size_t i = 0; i < s.tags.size(); ++i) {
        if (i > 0) out.Raw(',');
        out.String(s.tags[i]);
    }
    out.Raw(']');
    text(",\"note\":", s.note);
    out.Raw(",\"monitor_enabled\":");
    out.Bool(s.monitor_enabled);
    text(",\"created_at\":", s.created_at);
    text(",\"updated_at\":", s.updated_at);
    out.Raw('}');
}

Json ToJson(const ServiceAsset& s) {
    Json j = Json::object();
    j["id"] = s.id;
    j["server_id"] = s.server_id;
    PutOmitEmpty(j, "server_name", s.server_name);
    j["name"] = s.name;
    j["type"] = s.type;
    // Port 0 stands for no port, so the key is left out instead of sending 0 as a real number.
    if (s.port != 0) j["port"] = s.port;
    j["deploy_path"] = s.deploy_path;
    j["log_path"] = s.log_path;
    j["status_command"] = s.status_command;
    j["start_command"] = s.start_command;
    j["stop_command"] = s.stop_command;
    j["restart_command"] = s.restart_command;
    j["note"] = s.note;
    j["created_at"] = s.created_at;
    j["updated_at"] = s.updated_at;
    return j;
}

void CreateCustomerInput::Read(FieldReader& r, CreateCustomerInput& in) {
    r.Text("name", in.name);
    r.Text("contact", in.contact);
    r.Text("note", in.note);
}

void UpdateCustomerInput::Read(FieldReader& r, UpdateCustomerInput& in) {
    r.Text("id", in.id);
    r.Text("name", in.name);
    r.Text("contact", in.contact);
    r.Text("note", in.note);
}

void DeleteCustomerInput::Read(FieldReader& r, DeleteCustomerInput& in) { r.Text("id", in.id); }

void CreateProjectInput::Read(FieldReader& r, CreateProjectInput& in) {
    r.Text("customer_id", in.customer_id);
    r.Text("name", in.name);
    r.Text("description", in.description);
}

void UpdateProjectInput::Read(FieldReader& r, UpdateProjectInput& in) {
    r.Text("id", in.id);
    r.Text("customer_id", in.customer_id);
    r.Text("name", in.name);
    r.Text("description", in.description);
}

void DeleteProjectInput::Read(FieldReader& r, DeleteProjectInput& in) { r.Text("id", in.id); }

void CreateServerInput::Read(FieldReader& r, CreateServerInput& in) {
    r.Text("name", in.name);
    r.Text("host", in.host);
    r.Int("port", in.port);
    r.Text("username", in.username);
    r.Text("auth_type", in.auth_type);
    // The secret travels inward only: both server wire forms report has_auth_secret and have no
    // key for the secret itself.
    r.Text("secret", in.secret);
    r.Text("customer_id", in.customer_id);
    r.Text("project_id", in.project_id);
    r.Text("environment", in.environment);
    r.Texts("tags", in.tags);
    r.Text("note", in.note);
    r.Bool("monitor_enabled", in.monitor_enabled);
}

void UpdateServerInput::Read(FieldReader& r, UpdateServerInput& in) {
    r.Text("id", in.id);
    r.Text("name", in.name);
    r.Text("host", in.host);
    r.Int("port", in.port);
    r.Text("username", in.username);
    r.Text("auth_type", in.auth_type);
    r.Text("secret", in.secret);
    // Exists for updates only.
    r.Bool("clear_auth", in.clear_auth);
    r.Text("customer_id", in.customer_id);
    r.Text("project_id", in.project_id);
    r.Text("environment", in.environment);
    r.Texts("tags", in.tags);
    r.Text("note", in.note);
    r.Bool("monitor_enabled", in.monitor_enabled);
}

void DeleteServerInput::Read(FieldReader& r, DeleteServerInput& in) { r.Text("id", in.id); }

namespace {

// A template because the create and update inputs share these member names but no base type. A
// field added here must exist in both structs.
template <class T>
void ReadServiceFields(FieldReader& r, T& in) {
    r.Text("server_id", in.server_id);
    r.Text("name", in.name);
    r.Text("type", in.type);
    r.Int("port", in.port);
    r.Text("deploy_path", in.deploy_path);
    r.Text("log_path", in.log_path);
    r.Text("status_command", in.status_command);
    r.Text("start_command", in.start_command);
    r.Text("stop_command", in.stop_command);
    r.Text("restart_command", in.restart_command);
    r.Text("note", in.note);
}

}  // namespace

void CreateServiceInput::Read(FieldReader& r, CreateServiceInput& in) { ReadServiceFields(r, in); }

void UpdateServiceInput::Read(FieldReader& r, UpdateServiceInput& in) {
    // The id is the one key an update has beyond those of a create, so it is read here and the
    // rest is shared.
    r.Text("id", in.id);
    ReadServiceFields(r, in);
}

void DeleteServiceInput::Read(FieldReader& r, DeleteServiceInput& in) { r.Text("id", in.id); }

// These three reads take a single id each, as a plain text that may be empty.
void ShowServerParams::Read(FieldReader& r, ShowServerParams& in) { r.Text("id", in.id); }
void ListProjectsParams::Read(FieldReader& r, ListProjectsParams& in) { r.Text("customer_id", in.customer_id); }
void ListServicesParams::Read(FieldReader& r, ListServicesParams& in) { r.Text("server_id", in.server_id); }

}  // namespace halvo::model
