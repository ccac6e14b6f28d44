// The installer's bytes: one GET streamed into a file and hashed as it
// arrives, on a thread of its own so that neither the copying nor the
// hashing waits on the UI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

struct UpdateTimeouts {
    std::chrono::milliseconds connect{std::chrono::seconds(15)};
    std::chrono::milliseconds open{std::chrono::seconds(15)};
    std::chrono::milliseconds head{std::chrono::seconds(30)};
    // The longest wait for the next byte of the body.
    std::chrono::milliseconds stall{std::chrono::seconds(60)};
};

struct InstallerFetchResult {
    // Set when the transfer or the file failed (a status other than 200
    // included); the file is then closed but still there.
    std::optional<QString> failure;
    // More bytes came than were allowed; the transfer stopped there.
    bool tooLong = false;
    qint64 received = 0;
    // Lower-case hex SHA-256 of the bytes written.
    QString sha256;
};

class InstallerFetch : public QObject {
public:
    using Progress = std::function<void(qint64 received)>;
    using Done = std::function<void(const InstallerFetchResult&)>;

    // limit: the most bytes accepted before the transfer is stopped.
    InstallerFetch(QUrl url, QString file, qint64 limit, UpdateTimeouts timeouts, QObject* parent);
    // Stops a running transfer and waits for its thread; its file goes.
    ~InstallerFetch() override;

    // progress runs on this object's thread at most once a frame, done once
    // at the end, after the last progress.
    void start(Progress progress, Done done);

private:
    struct Shared;
    void run();
    void postProgress();

    QUrl url_;
    QString file_;
    qint64 limit_;
    UpdateTimeouts timeouts_;
    QByteArray trustedPem_;
    Progress progress_;
    Done done_;
    std::shared_ptr<Shared> shared_;
    qint64 reported_ = 0;
    std::thread worker_;
};
