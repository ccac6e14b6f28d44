// The app's road to the core's customers and projects.
#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>

#include "halvo_rpc_records.h"

struct CustomerView {
    QString id;
    QString name;
    QString contact;
    QString note;

    static CustomerView fromDto(const CustomerDto& dto);
    bool operator==(const CustomerView&) const = default;
};

struct ProjectView {
    QString id;
    QString customerId;
    QString customerName;
    QString name;
    QString description;

    static ProjectView fromDto(const ProjectDto& dto);
    bool operator==(const ProjectView&) const = default;
};

struct CmdbSnapshot {
    QList<CustomerView> customers;
    QList<ProjectView> projects;
    // Where the lists came from: "本地 Core", "未连接 Core" or "Core 连接失败".
    QString sourceLabel;
    // Why the lists are empty; none after a successful load.
    std::optional<QString> message;

    // The customer's projects (ids compared exactly), in list order.
    QList<ProjectView> projectsFor(const QString& customerId) const;
};

class CmdbRepository {
public:
    // Never fails: a failure is the snapshot's message, and a partial answer
    // is dropped.
    void loadSnapshot(QObject* caller, std::function<void(const CmdbSnapshot&)> onDone) const;
};
