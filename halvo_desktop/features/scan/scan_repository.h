// The app's road to the core's scan records: the scan page's snapshot and
// one manual scan. Each operation runs on a core process of its own, ended
// before it answers.
#pragma once

#include <functional>

#include <QObject>

#include "client/rpc/halvo_rpc_client.h"
#include "features/scan/scan_records.h"

class ScanRepository {
public:
    template <typename T>
    using Handler = std::function<void(const T&)>;

    // Never fails: a failure is the snapshot's message.
    void loadSnapshot(QObject* caller, Handler<ScanSnapshot> onDone) const;

    // Without a core: a local "blocked" job, no failure. Otherwise the core
    // runs a live scan; its error reaches the caller unchanged.
    void recordManualScan(const ScanRecordDraft& draft, QObject* caller,
                          Handler<HalvoResult<ScanRecordResultView>> onDone) const;
};
