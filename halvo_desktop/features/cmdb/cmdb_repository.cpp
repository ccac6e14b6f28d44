#include "cmdb_repository.h"

#include <memory>

#include "halvo_rpc_client.h"
#include "repository_operation.h"

CustomerView CustomerView::fromDto(const CustomerDto& dto) { return CustomerView{dto.id, dto.name, dto.contact, dto.note}; }

ProjectView ProjectView::fromDto(const ProjectDto& dto) {
    return ProjectView{dto.id, dto.customerId, dto.customerName, dto.name, dto.description};
}

QList<ProjectView> CmdbSnapshot::projectsFor(const QString& customerId) const {
    QList<ProjectView> out;
    for (const ProjectView& project : projects) {
        if (project.customerId == customerId)
            out.push_back(project);
    }
    return out;
}

void CmdbRepository::loadSnapshot(QObject* caller, std::function<void(const CmdbSnapshot&)> onDone) const {
    QString notReady;
    RepositoryOperation* op = RepositoryOperation::begin(caller, &notReady);
    if (!op) {
        RepositoryOperation::answerLater(caller, [onDone, notReady] {
            CmdbSnapshot snapshot;
            snapshot.sourceLabel = QStringLiteral("未连接 Core");
            snapshot.message = notReady;
            onDone(snapshot);
        });
        return;
    }
    auto finish = [op, onDone](CmdbSnapshot snapshot) {
        op->finish([onDone, snapshot = std::move(snapshot)] { onDone(snapshot); });
    };
    auto fail = [finish](const QString& errorText) {
        CmdbSnapshot snapshot;
        snapshot.sourceLabel = QStringLiteral("Core 连接失败");
        snapshot.message = QStringLiteral("无法连接 halvo-core，当前不展示客户/项目示例：") + errorText;
        finish(std::move(snapshot));
    };
    op->client().listCustomers(op, [op, finish, fail](const HalvoResult<QList<CustomerDto>>& customers) {
        if (!customers.ok())
            return fail(customers.errorText());
        op->client().listProjects(op, [finish, fail, customers](const HalvoResult<QList<ProjectDto>>& projects) {
            if (!projects.ok())
                return fail(projects.errorText());
            CmdbSnapshot snapshot;
            snapshot.sourceLabel = QStringLiteral("本地 Core");
            for (const CustomerDto& customer : customers.value())
                snapshot.customers.push_back(CustomerView::fromDto(customer));
            for (const ProjectDto& project : projects.value())
                snapshot.projects.push_back(ProjectView::fromDto(project));
            finish(std::move(snapshot));
        });
    });
}
