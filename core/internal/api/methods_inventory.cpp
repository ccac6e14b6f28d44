// customers.*, projects.*, servers.list/show and services.*: straight onto
// the store. servers.create/update/delete live with server administration,
// which keeps the secrets.
#include "api/dispatcher.h"
#include "model/inventory.h"
#include "store/inventory.h"

namespace halvo::api {

// Each handler passes its decoded input to one store call, and Wire turns the outcome, value or
// error, into the reply. The decoding mode decides what absent params mean: Always refuses them as
// bad_request, WhenPresent runs the handler with an empty filter, and AddNoParams never looks at
// them.
void RegisterInventoryMethods(MethodTable& t) {
    using namespace halvo::model;
    namespace st = halvo::store;

    t.AddNoParams("customers.list", [](Service& svc, const Context& ctx) -> Result<Json> {
        return Wire(st::ListCustomers(ctx, svc.Store()));
    });
    // The input goes on as decoded. Trimming and the check for an empty name happen behind the
    // store call, so a blank name comes back as internal_error and not as bad_request.
    t.Add<CreateCustomerInput>("customers.create", Decoding::Always,
                               [](Service& svc, const Context& ctx, const CreateCustomerInput& in) -> Result<Json> {
                                   return Wire(st::CreateCustomer(ctx, svc.Store(), in.name, in.contact, in.note));
                               });
    t.Add<UpdateCustomerInput>(
        "customers.update", Decoding::Always,
        [](Service& svc, const Context& ctx, const UpdateCustomerInput& in) -> Result<Json> {
            return Wire(st::UpdateCustomer(ctx, svc.Store(), in.id, in.name, in.contact, in.note));
        });
    // Replies with an operation result holding id, status and message rather than the record. The
    // customer's projects are deleted with it.
    t.Add<DeleteCustomerInput>("customers.delete", Decoding::Always,
                               [](Service& svc, const Context& ctx, const DeleteCustomerInput& in) -> Result<Json> {
                                   return Wire(st::DeleteCustomer(ctx, svc.Store(), in.id));
                               });

    // A blank customer_id lists the projects of all customers, just like absent or null params.
    t.Add<ListProjectsParams>("projects.list", Decoding::WhenPresent,
                              [](Service& svc, const Context& ctx, const ListProjectsParams& in) -> Result<Json> {
                                  return Wire(st::ListProjects(ctx, svc.Store(), in.customer_id));
                              });
    t.Add<CreateProjectInput>(
        "projects.create", Decoding::Always,
        [](Service& svc, const Context& ctx, const CreateProjectInput& in) -> Result<Json> {
            return Wire(st::CreateProject(ctx, svc.Store(), in.customer_id, in.name, in.description));
        });
    // An unknown project id is reported as not_found even when customer_id is unknown too.
    t.Add<UpdateProjectInput>(
        "projects.update", Decoding::Always,
        [](Service& svc, const Context& ctx, const UpdateProjectInput& in) -> Result<Json> {
            return Wire(st::UpdateProject(ctx, svc.Store(), in.id, in.customer_id, in.name, in.description));
        });
    t.Add<DeleteProjectInput>("projects.delete", Decoding::Always,
                              [](Service& svc, const Context& ctx, const DeleteProjectInput& in) -> Result<Json> {
                                  return Wire(st::DeleteProject(ctx, svc.Store(), in.id));
                              });

    // ForEachServer hands each record to add, and WireList needs the record type spelled out to
    // write it. The text must stay identical to encoding the same servers through their values, so
    // a change to a server's JSON has to reach both routes.
    t.AddNoParams("servers.list", [](Service& svc, const Context& ctx, WireSink* sink) -> Result<Json> {
        // Straight from the rows to the wire text: the list can be long, and
        // a tree of values per server costs more than the query.
        return WireList<Server>([&](const auto& add) { return st::ForEachServer(ctx, svc.Store(), add); }, sink);
    });
    // The id is matched exactly: one with blanks around it is not_found, and an empty one is
    // refused as a validation error.
    t.Add<ShowServerParams>("servers.show", Decoding::Always,
                            [](Service& svc, const Context& ctx, const ShowServerParams& in) -> Result<Json> {
                                return Wire(st::GetServer(ctx, svc.Store(), in.id));
                            });

    t.Add<ListServicesParams>("services.list", Decoding::WhenPresent,
                              [](Service& svc, const Context& ctx, const ListServicesParams& in) -> Result<Json> {
                                  return Wire(st::ListServices(ctx, svc.Store(), in.server_id));
                              });
    // The whole input is passed on because the port is optional: absent, null and 0 all mean no
    // port, and the reply then has no such key.
    t.Add<CreateServiceInput>("services.create", Decoding::Always,
                              [](Service& svc, const Context& ctx, const CreateServiceInput& in) -> Result<Json> {
                                  return Wire(st::CreateService(ctx, svc.Store(), in));
                              });
    // Replaces the stored port as well, so leaving it out of an update removes it.
    t.Add<UpdateServiceInput>("services.update", Decoding::Always,
                              [](Service& svc, const Context& ctx, const UpdateServiceInput& in) -> Result<Json> {
                                  return Wire(st::UpdateService(ctx, svc.Store(), in));
                              });
    t.Add<DeleteServiceInput>("services.delete", Decoding::Always,
                              [](Service& svc, const Context& ctx, const DeleteServiceInput& in) -> Result<Json> {
                                  return Wire(st::DeleteService(ctx, svc.Store(), in.id));
                              });
}

}  // namespace halvo::api
