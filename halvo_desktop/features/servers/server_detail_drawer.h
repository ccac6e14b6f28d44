// The detail panel of one server that the servers page lays over its
// workspace: address, facts, latest scan, usage, actions, services and the
// short timeline. It changes nothing itself.
#pragma once

#include <functional>

#include <QFrame>
#include <QString>

#include "features/servers/server_records.h"

class QScrollArea;

class DarkServerDetailDrawer : public QFrame {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onClose;
        std::function<void()> onEdit;
        std::function<void()> onDelete;
        std::function<void()> onScan;
        std::function<void()> onSsh;
        std::function<void()> onSftp;
        std::function<void()> onAudit;
        std::function<void(const ServiceView&)> onOpenService;
    };

    // Without onEdit the edit action is left out (no server dialog yet).
    DarkServerDetailDrawer(const ServerView& server, Actions actions, QWidget* parent = nullptr);

    const ServerView& server() const { return server_; }
    // "user@host:port".
    static QString sshAddress(const ServerView& server);
    // The fact tiles of a section, as label and shown value.
    QList<std::pair<QString, QString>> facts(const QString& section) const;
    QScrollArea* body() const { return body_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ServerView server_;
    Actions actions_;
    QScrollArea* body_;
};
