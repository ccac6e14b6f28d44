// The SFTP page's road to the core: the page's snapshot (servers, and proof
// that the core answers) and one remote file operation per call, each on a
// core process of its own, with the progress of one transfer task handed to
// the caller while the call runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>

#include "client/rpc/halvo_rpc_client.h"
#include "features/servers/server_records.h"

// A listed entry is shown as it came.
using SFTPFileEntryView = SFTPFileEntryDto;

using RemoteEntries = std::shared_ptr<const QList<SFTPFileEntryView>>;

// The wire record, with the risk's level where the page reads it.
struct SFTPOperationResultView : SFTPOperationResultDto {
    QString riskLevel;

    static SFTPOperationResultView fromDto(const SFTPOperationResultDto& dto);
    bool operator==(const SFTPOperationResultView&) const = default;
};

using SFTPProgressCallback = std::function<void(const SFTPProgressDto&)>;

// What the page asks for; immutable once built.
struct SFTPOperationDraft {
    QString serverId;
    QString serverName;
    QString operation;
    QString remotePath;
    QString localPath;
    QString reason;
    QString taskId;
    SFTPProgressCallback onProgress;
    int timeoutSeconds = 30;
    bool confirmRisk = false;

    // Every key of the request, the actor always the user.
    SFTPOperationRequest toRequest() const;
};

struct SFTPSnapshot {
    QList<ServerView> servers;
    std::optional<QString> message;
};

class SFTPRepository {
public:
    template <typename T>
    using Handler = std::function<void(const T&)>;

    // Without a core: localResult, and no process. Otherwise the client's
    // or the reader's failure, or the core's result (blocked and failed
    // operations are results). Progress of the draft's task reaches
    // onProgress before the answer; nothing reaches a caller that is gone.
    void execute(const SFTPOperationDraft& draft, QObject* caller,
                 Handler<HalvoResult<SFTPOperationResultView>> onDone) const;

    // Never fails: a failure is the snapshot's message.
    void loadSnapshot(QObject* caller, Handler<SFTPSnapshot> onDone) const;

    // The result of an operation when no core can be started.
    static SFTPOperationResultView localResult(const SFTPOperationDraft& draft);
};
