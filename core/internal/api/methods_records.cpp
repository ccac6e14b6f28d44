// Settings, audit log, alerts, scan history and agent memory deletion:
// methods that go straight to the store.
#include "api/dispatcher.h"
#include "model/operations.h"
#include "store/alerts.h"
#include "store/audit.h"
#include "store/memories.h"
#include "store/scans.h"
#include "store/settings.h"

namespace halvo::api {

// The list methods with filters use WhenPresent, so a client may ask for everything without
// sending params. The methods that write use Always, so a request without params fails before it
// reaches the store.
void RegisterRecordMethods(MethodTable& t) {
    using namespace halvo::model;

    // Settings that were never saved are listed too, with their default value and an empty
    // updated_at.
    t.AddNoParams("settings.list", [](Service& svc, const Context& ctx) {
        return Wire(store::ListAppSettings(ctx, svc.Store()));
    });
    // The store trims key and value, checks the range and refuses keys that users may not set.
    // These refusals reach the client as internal_error.
    t.Add<SetAppSettingInput>("settings.set", Decoding::Always,
                              [](Service& svc, const Context& ctx, const SetAppSettingInput& in) {
                                  return Wire(store::SetAppSetting(ctx, svc.Store(), in.key, in.value));
                              });

    // Writes the records as text while the rows are read. Each must read the same as the reply of
    // audit.record for that record, whose value takes the other route. A limit of 0 does not mean
    // an empty list.
    t.Add<ListOperationLogsFilter>(
        "audit.list", Decoding::WhenPresent,
        [](Service& svc, const Context& ctx, const ListOperationLogsFilter& f, WireSink* sink) {
            return WireList<OperationLog>(
                [&](const auto& add) { return store::ForEachOperationLog(ctx, svc.Store(), f, add); }, sink);
        });
    // A server_id that matches no server gives not_found, while a record without any server is
    // accepted. The reply is the completed record, with the server's names and the duration filled
    // in.
    t.Add<CreateOperationLogInput>("audit.record", Decoding::Always,
                                   [](Service& svc, const Context& ctx, const CreateOperationLogInput& in) {
                                       return Wire(store::CreateOperationLog(ctx, svc.Store(), in));
                                   });

    t.Add<ListAlertsFilter>("alerts.list", Decoding::WhenPresent,
                            [](Service& svc, const Context& ctx, const ListAlertsFilter& f) {
                                return Wire(store::ListAlerts(ctx, svc.Store(), f));
                            });
    t.Add<CreateAlertInput>("alerts.create", Decoding::Always,
                            [](Service& svc, const Context& ctx, const CreateAlertInput& in) {
                                return Wire(store::CreateAlert(ctx, svc.Store(), in));
                            });
    t.Add<AckAlertInput>("alerts.ack", Decoding::Always, [](Service& svc, const Context& ctx, const AckAlertInput& in) {
        return Wire(store::AckAlert(ctx, svc.Store(), in.id, in.acknowledged_by));
    });
    // A resolved alert is kept and can still be listed with status "resolved".
    t.Add<ResolveAlertInput>("alerts.resolve", Decoding::Always,
                             [](Service& svc, const Context& ctx, const ResolveAlertInput& in) {
                                 return Wire(store::ResolveAlert(ctx, svc.Store(), in.id));
                             });

    // This and scan.snapshots only read; recording a scan through the store adds to both.
    t.Add<ListScanJobsFilter>("scan.jobs", Decoding::WhenPresent,
                              [](Service& svc, const Context& ctx, const ListScanJobsFilter& f) {
                                  return Wire(store::ListScanJobs(ctx, svc.Store(), f));
                              });
    t.Add<ListMetricSnapshotsFilter>("scan.snapshots", Decoding::WhenPresent,
                                     [](Service& svc, const Context& ctx, const ListMetricSnapshotsFilter& f) {
                                         return Wire(store::ListMetricSnapshots(ctx, svc.Store(), f));
                                     });

    // Without a server_id this addresses the memory stored under an empty server id. A key that is
    // not there is no error but a result with status "missing".
    t.Add<DeleteAgentMemoryInput>("agent.memories.delete", Decoding::Always,
                                  [](Service& svc, const Context& ctx, const DeleteAgentMemoryInput& in) {
                                      return Wire(store::DeleteAgentMemory(ctx, svc.Store(), in.server_id, in.key));
                                  });
}

}  // namespace halvo::api
