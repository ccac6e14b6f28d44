// The inventory: customers, projects, servers and the services on them,
// with their request records and wire forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace halvo::model {

struct Customer {
    std::string id;
    std::string name;
    std::string contact;
    std::string note;
    std::string created_at;
    std::string updated_at;
};
Json ToJson(const Customer& c);

struct Project {
    std::string id;
    std::string customer_id;
    std::string customer_name;  // by join on every read; never stored
    std::string name;
    std::string description;
    std::string created_at;
    std::string updated_at;
};
Json ToJson(const Project& p);

struct Server {
    std::string id;
    std::string name;
    std::string host;
    std::int64_t port = 0;
    std::string username;
    std::string auth_type;
    bool has_auth_secret = false;
    std::string customer_id;
    std::string customer_name;
    std::string project_id;
    std::string project_name;
    std::string environment;
    std::vector<std::string> tags;
    std::string note;
    bool monitor_enabled = false;
    std::string created_at;
    std::string updated_at;
};
Json ToJson(const Server& s);
Json ToJson(Server&& s);  // takes the texts over
// Appends the server in wire form, byte for byte what EncodeJson(ToJson(s))
// gives, without building the tree.
void AppendJson(WireBuilder& out, const Server& s);

// The authentication columns of a server; never sent on the wire.
struct ServerAuth {
    std::string type;
    std::string secret_ref;
    std::string legacy_credential_id;  // empty when NULL
};

// The credentials row a server registered the old way still points to.
struct LegacyServerCredential {
    std::string type;
    std::string secret_ref;
};

struct ServiceAsset {
    std::string id;
    std::string server_id;
    std::string server_name;
    std::string name;
    std::string type;
    std::int64_t port = 0;  // 0: none (NULL in the database)
    std::string deploy_path;
    std::string log_path;
    std::string status_command;
    std::string start_command;
    std::string stop_command;
    std::string restart_command;
    std::string note;
    std::string created_at;
    std::string updated_at;
};
Json ToJson(const ServiceAsset& s);

struct CreateCustomerInput {
    std::string name;
    std::string contact;
    std::string note;
    static void Read(FieldReader& r, CreateCustomerInput& in);
};

struct UpdateCustomerInput {
    std::string id;
    std::string name;
    std::string contact;
    std::string note;
    static void Read(FieldReader& r, UpdateCustomerInput& in);
};

struct DeleteCustomerInput {
    std::string id;
    static void Read(FieldReader& r, DeleteCustomerInput& in);
};

struct CreateProjectInput {
    std::string customer_id;
    std::string name;
    std::string description;
    static void Read(FieldReader& r, CreateProjectInput& in);
};

struct UpdateProjectInput {
    std::string id;
    std::string customer_id;
    std::string name;
    std::string description;
    static void Read(FieldReader& r, UpdateProjectInput& in);
};

struct DeleteProjectInput {
    std::string id;
    static void Read(FieldReader& r, DeleteProjectInput& in);
};

// auth_type and secret are for server administration; the store ignores them.
struct CreateServerInput {
    std::string name;
    std::string host;
    std::int64_t port = 0;  // 0 becomes 22
    std::string username;
    std::string auth_type;
    std::string secret;
    std::string customer_id;
    std::string project_id;
    std::string environment;
    std::vector<std::string> tags;
    std::string note;
    bool monitor_enabled = false;  // absent means off
    static void Read(FieldReader& r, CreateServerInput& in);
};

struct UpdateServerInput {
    std::string id;
    std::string name;
    std::string host;
    std::int64_t port = 0;
    std::string username;
    std::string auth_type;
    std::string secret;
    bool clear_auth = false;
    std::string customer_id;
    std::string project_id;
    std::string environment;
    std::vector<std::string> tags;
    std::string note;
    bool monitor_enabled = false;
    static void Read(FieldReader& r, UpdateServerInput& in);
};

struct DeleteServerInput {
    std::string id;
    static void Read(FieldReader& r, DeleteServerInput& in);
};

struct CreateServiceInput {
    std::string server_id;
    std::string name;
    std::string type;
    std::int64_t port = 0;
    std::string deploy_path;
    std::string log_path;
    std::string status_command;
    std::string start_command;
    std::string stop_command;
    std::string restart_command;
    std::string note;
    static void Read(FieldReader& r, CreateServiceInput& in);
};

struct UpdateServiceInput {
    std::string id;
    std::string server_id;
    std::string name;
    std::string type;
    std::int64_t port = 0;
    std::string deploy_path;
    std::string log_path;
    std::string status_command;
    std::string start_command;
    std::string stop_command;
    std::string restart_command;
    std::string note;
    static void Read(FieldReader& r, UpdateServiceInput& in);
};

struct DeleteServiceInput {
    std::string id;
    static void Read(FieldReader& r, DeleteServiceInput& in);
};

// Params of the inventory reads (servers.show and servers.status share the first).
struct ShowServerParams {
    std::string id;
    static void Read(FieldReader& r, ShowServerParams& in);
};

struct ListProjectsParams {
    std::string customer_id;
    static void Read(FieldReader& r, ListProjectsParams& in);
};

struct ListServicesParams {
    std::string server_id;
    static void Read(FieldReader& r, ListServicesParams& in);
};

}  // namespace halvo::model
