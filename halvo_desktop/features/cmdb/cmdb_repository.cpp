/*
 * Turns calls to the core into view data for the page. Drafts become requests on the way out and
 * DTOs become views on the way back, through the small converters here. The five changes share
 * runOne(), one request each, and answer a handler. Loading chains two requests and reports
 * failure inside the snapshot itself, so its callback takes no separate error.
 */
#include "features/cmdb/cmdb_repository.h"

#include "client/rpc/repository_operation.h"

namespace {

const QString kLoadFailedPrefix = QStringLiteral("无法连接 halvo-core，当前不展示客户/项目示例：");

// One request on its own core; without one the not-ready failure.
template <typename View, typename Dto, typename Send, typename Map>
void runOne(QObject* caller, CmdbRepository::Handler<View> onDone, Send send, Map map) {
    // Failures reach the handler as an exception_ptr holding a CmdbRepositoryException, built from
    // the message text rather than thrown. The map turns the Dto of a successful reply into the
    // View.
    runSingleRequest<View, Dto>(
        caller, std::move(onDone),
        [](const QString& message) { return std::make_exception_ptr(CmdbRepositoryException(message)); },
        std::move(send), std::move(map));
}

// Gives deletes the same DTO-to-view step that the fromDto functions provide for the other
// changes.
CmdbOperationResultView resultView(const OperationResultDto& dto) { return {dto.message}; }

}  // namespace

// The values are matched to fields by position. The view's fields are strings, so two swapped
// entries would compile and silently mix up the data; the other converters below rely on order in
// the same way.
CustomerView CustomerView::fromDto(const CustomerDto& dto) { return {dto.id, dto.name, dto.contact, dto.note}; }

ProjectView ProjectView::fromDto(const ProjectDto& dto) {
    return {dto.id, dto.customerId, dto.customerName, dto.name, dto.description};
}

// Scans the whole list and keeps its order. An id without projects gives an empty list.
QList<ProjectView> CmdbSnapshot::projectsFor(const QString& customerId) const {
    QList<ProjectView> out;
    for (const ProjectView& project : projects) {
        if (project.customerId == customerId)
            out.push_back(project);
    }
    return out;
}

CreateCustomerRequest CreateCustomerDraft::toRequest() const { return {name, contact, note}; }

// The id comes from the existing customer and everything else from the draft, so an edit cannot
// change which record is updated.
UpdateCustomerDraft UpdateCustomerDraft::fromCustomer(const CustomerView& customer, const CreateCustomerDraft& draft) {
    return {customer.id, draft.name, draft.contact, draft.note};
}

UpdateCustomerRequest UpdateCustomerDraft::toRequest() const { return {id, name, contact, note}; }

CreateProjectRequest CreateProjectDraft::toRequest() const { return {customerId, name, description}; }

// Here customerId is taken from the draft, not from the project, so an edit can move a project to
// another customer. Only the id stays fixed.
UpdateProjectDraft UpdateProjectDraft::fromProject(const ProjectView& project, const CreateProjectDraft& draft) {
    return {project.id, draft.customerId, draft.name, draft.description};
}

UpdateProjectRequest UpdateProjectDraft::toRequest() const { return {id, customerId, name, description}; }

void CmdbRepository::loadSnapshot(QObject* caller, std::function<void(const CmdbSnapshot&)> onDone) const {
    QString notReady;
    RepositoryOperation* op = RepositoryOperation::begin(caller, &notReady);
    // Without an operation there is no client to ask. The answer is handed to answerLater()
    // instead of calling onDone here, and it still has the form of a snapshot: empty lists plus
    // the reason, without the load-failure prefix.
    if (!op) {
        RepositoryOperation::answerLater(caller, [onDone, notReady] {
            CmdbSnapshot snapshot;
            snapshot.message = notReady;
            onDone(snapshot);
        });
        return;
    }
    // Success and both failures pass through this one exit, so whichever way the chain ends, the
    // operation is finished and onDone gets its snapshot. The snapshot is moved into the closure
    // because this frame is gone when a reply arrives.
    auto finish = [op, onDone](CmdbSnapshot snapshot) {
        op->finish([onDone, snapshot = std::move(snapshot)] { onDone(snapshot); });
    };
    auto fail = [finish](const QString& errorText) {
        CmdbSnapshot snapshot;
        snapshot.message = kLoadFailedPrefix + errorText;
        finish(std::move(snapshot));
    };
    // Projects are requested from inside the customers' reply, so the two calls run one after the
    // other, and a failed first call skips the second.
    op->client().listCustomers(op, [op, finish, fail](const HalvoResult<QList<CustomerDto>>& customers) {
        if (!customers.ok())
            return fail(customers.userMessage());
        // The customers are captured by copy, since the reference passed to this callback cannot
        // be relied on once it returns.
        op->client().listProjects(op, [finish, fail, customers](const HalvoResult<QList<ProjectDto>>& projects) {
            // The customers already received are dropped on this path: a snapshot carries both
            // lists or neither, never customers that merely look as if they had no projects.
            if (!projects.ok())
                return fail(projects.userMessage());
            CmdbSnapshot snapshot;
            for (const CustomerDto& customer : customers.value())
                snapshot.customers.push_back(CustomerView::fromDto(customer));
            for (const ProjectDto& project : projects.value())
                snapshot.projects.push_back(ProjectView::fromDto(project));
            // The message is left unset, which is how a reader tells a good load with no entries
            // from a failed one.
            finish(std::move(snapshot));
        });
    });
}

void CmdbRepository::createCustomer(const CreateCustomerDraft& draft, QObject* caller,
                                    Handler<CustomerView> onDone) const {
    runOne<CustomerView, CustomerDto>(
        caller, std::move(onDone),
        [request = draft.toRequest()](HalvoRpcClient& client, QObject* op, auto reply) {
            client.createCustomer(request, op, std::move(reply));
        },
        &CustomerView::fromDto);
}

void CmdbRepository::updateCustomer(const UpdateCustomerDraft& draft, QObject* caller,
                                    Handler<CustomerView> onDone) const {
    runOne<CustomerView, CustomerDto>(
        caller, std::move(onDone),
        [request = draft.toRequest()](HalvoRpcClient& client, QObject* op, auto reply) {
            client.updateCustomer(request, op, std::move(reply));
        },
        &CustomerView::fromDto);
}

void CmdbRepository::deleteCustomer(const QString& id, QObject* caller,
                                    Handler<CmdbOperationResultView> onDone) const {
    // The reply carries a message and no record, so the handler gets just that text; removing the
    // entry from a loaded snapshot is left to the caller.
    runOne<CmdbOperationResultView, OperationResultDto>(
        caller, std::move(onDone),
        [id](HalvoRpcClient& client, QObject* op, auto reply) {
            client.deleteCustomer(DeleteCustomerRequest{id}, op, std::move(reply));
        },
        &resultView);
}

void CmdbRepository::createProject(const CreateProjectDraft& draft, QObject* caller,
                                   Handler<ProjectView> onDone) const {
    // The handler receives the project as the core returned it, not the draft that was sent.
    runOne<ProjectView, ProjectDto>(
        caller, std::move(onDone),
        [request = draft.toRequest()](HalvoRpcClient& client, QObject* op, auto reply) {
            client.createProject(request, op, std::move(reply));
        },
        &ProjectView::fromDto);
}

void CmdbRepository::updateProject(const UpdateProjectDraft& draft, QObject* caller,
                                   Handler<ProjectView> onDone) const {
    runOne<ProjectView, ProjectDto>(
        caller, std::move(onDone),
        [request = draft.toRequest()](HalvoRpcClient& client, QObject* op, auto reply) {
            client.updateProject(request, op, std::move(reply));
        },
        &ProjectView::fromDto);
}

void CmdbRepository::deleteProject(const QString& id, QObject* caller,
                                   Handler<CmdbOperationResultView> onDone) const {
    runOne<CmdbOperationResultView, OperationResultDto>(
        caller, std::move(onDone),
        [id](HalvoRpcClient& client, QObject* op, auto reply) {
            client.deleteProject(DeleteProjectRequest{id}, op, std::move(reply));
        },
        &resultView);
}
