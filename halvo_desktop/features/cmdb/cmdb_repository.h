// The app's road to the core's customers and projects. Stateless: every
// operation starts its own core and closes it again.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>

#include <QList>
#include <QObject>
#include <QString>

#include "client/rpc/halvo_rpc_client.h"
#include "client/rpc/halvo_rpc_records.h"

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
    // Why the lists are empty; none after a successful load.
    std::optional<QString> message;

    // The customer's projects (ids compared exactly), in list order.
    QList<ProjectView> projectsFor(const QString& customerId) const;
};

struct CreateCustomerDraft {
    QString name;
    QString contact;
    QString note;

    CreateCustomerRequest toRequest() const;
    bool operator==(const CreateCustomerDraft&) const = default;
};

struct UpdateCustomerDraft {
    QString id;
    QString name;
    QString contact;
    QString note;

    static UpdateCustomerDraft fromCustomer(const CustomerView& customer, const CreateCustomerDraft& draft);
    UpdateCustomerRequest toRequest() const;
};

struct CreateProjectDraft {
    QString customerId;
    QString name;
    QString description;

    CreateProjectRequest toRequest() const;
    bool operator==(const CreateProjectDraft&) const = default;
};

struct UpdateProjectDraft {
    QString id;
    QString customerId;
    QString name;
    QString description;

    // The draft's customer wins, so an edit can move the project.
    static UpdateProjectDraft fromProject(const ProjectView& project, const CreateProjectDraft& draft);
    UpdateProjectRequest toRequest() const;
};

struct CmdbOperationResultView {
    QString message;
};

// Only when no core can be started; its text is the not-ready message.
class CmdbRepositoryException : public std::runtime_error {
public:
    explicit CmdbRepositoryException(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

class CmdbRepository {
public:
    template <typename T>
    using Handler = std::function<void(const HalvoResult<T>&)>;

    // Never fails: a failure is the snapshot's message, and a partial answer
    // is dropped. Answers from the event loop, and not at all once caller is
    // gone.
    void loadSnapshot(QObject* caller, std::function<void(const CmdbSnapshot&)> onDone) const;

    // Each sends one request on its own core. Without a core they fail with
    // CmdbRepositoryException; the core's errors are passed on unchanged.
    void createCustomer(const CreateCustomerDraft& draft, QObject* caller, Handler<CustomerView> onDone) const;
    void updateCustomer(const UpdateCustomerDraft& draft, QObject* caller, Handler<CustomerView> onDone) const;
    void deleteCustomer(const QString& id, QObject* caller, Handler<CmdbOperationResultView> onDone) const;
    void createProject(const CreateProjectDraft& draft, QObject* caller, Handler<ProjectView> onDone) const;
    void updateProject(const UpdateProjectDraft& draft, QObject* caller, Handler<ProjectView> onDone) const;
    void deleteProject(const QString& id, QObject* caller, Handler<CmdbOperationResultView> onDone) const;
};
