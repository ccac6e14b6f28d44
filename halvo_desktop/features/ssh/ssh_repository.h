// What the SSH page needs of the core before it opens shells: the servers,
// and whether the core answers at all.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>

// A server as the SSH page shows and opens it.
struct SSHServer {
    QString id;
    QString name;
    QString host;
    std::int64_t port = 22;
    QString username;
};

struct SSHCommandSnapshot {
    QList<SSHServer> servers;
    // A warning to show.
    std::optional<QString> message;
};

class SSHRepository {
public:
    // Never fails: a failure is the snapshot's message. The answer is
    // dropped when caller is gone; every client used is closed before it.
    void loadSnapshot(QObject* caller, std::function<void(const SSHCommandSnapshot&)> onDone) const;
};
