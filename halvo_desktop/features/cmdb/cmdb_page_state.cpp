/*
 * Filters the loaded customers and projects by the search text and tracks whether the page is
 * busy. A change of search text or a new snapshot both end in recount(), which refreshes the
 * cached counts and emits changed(). A load goes from reload() through the repository to
 * applySnapshot(). A change to the data starts with beginMutation() and leaves the busy state
 * through failMutation() or a newly applied snapshot.
 */
#include "features/cmdb/cmdb_page_state.h"

#include <algorithm>

namespace {

// The query must already be lower-case, since just the fields are lowered here. Joining with a
// space lets a query span neighbouring fields: name "Acme" and contact "Lee" match "acme lee".
bool containsQuery(const QStringList& fields, const QString& query) {
    return fields.join(QLatin1Char(' ')).toLower().contains(query);
}

}  // namespace

// "  ACME " becomes "acme", and text of blanks alone becomes empty, which switches the filter off.
CmdbFilter::CmdbFilter(const QString& text) : query(text.trimmed().toLower()) {}

bool CmdbFilter::matchesCustomer(const CustomerView& c) const {
    return !active() || containsQuery({c.id, c.name, c.contact, c.note}, query);
}

bool CmdbFilter::matchesProject(const ProjectView& p) const {
    // The customer's id and name are searched too, so a project can match through its owner.
    return !active() || containsQuery({p.id, p.customerId, p.customerName, p.name, p.description}, query);
}

QList<CustomerView> CmdbFilter::filteredCustomers(const std::optional<CmdbSnapshot>& snapshot) const {
    if (!snapshot)
        return {};
    if (!active())
        return snapshot->customers;
    QList<CustomerView> shown;
    for (const CustomerView& customer : snapshot->customers) {
        const QList<ProjectView> projects = snapshot->projectsFor(customer.id);
        // A customer that does not match itself is still kept when one of its projects does, as
        // that project would otherwise have no section to appear in.
        if (matchesCustomer(customer) ||
            std::ranges::any_of(projects, [this](const ProjectView& p) { return matchesProject(p); }))
            shown.push_back(customer);
    }
    return shown;
}

QList<ProjectView> CmdbFilter::projectsForCustomer(const std::optional<CmdbSnapshot>& snapshot,
                                                   const CustomerView& customer) const {
    if (!snapshot)
        return {};
    QList<ProjectView> projects = snapshot->projectsFor(customer.id);
    // A match on the customer brings all its projects along. With projects "web" and "db" under
    // "Acme", "acme" shows both, while "db" shows just the second, provided no customer field
    // contains it.
    if (!active() || matchesCustomer(customer))
        return projects;
    QList<ProjectView> shown;
    for (const ProjectView& project : projects) {
        if (matchesProject(project))
            shown.push_back(project);
    }
    return shown;
}

// Counts by walking the kept customers, so a project whose customerId belongs to no loaded
// customer is left out here, though projectTotal() includes it.
int CmdbFilter::filteredProjectCount(const std::optional<CmdbSnapshot>& snapshot) const {
    int count = 0;
    for (const CustomerView& customer : filteredCustomers(snapshot))
        count += int(projectsForCustomer(snapshot, customer).size());
    return count;
}

// ---- state ----------------------------------------------------------------------

std::optional<QString> CmdbPageState::bannerText() const {
    // A snapshot message hides error_, so after a failed load a failed change does not replace the
    // banner text.
    return snapshot_ && snapshot_->message ? snapshot_->message : error_;
}

QList<CustomerView> CmdbPageState::shownCustomers() const { return filter().filteredCustomers(snapshot_); }

QList<ProjectView> CmdbPageState::shownProjects(const CustomerView& customer) const {
    return filter().projectsForCustomer(snapshot_, customer);
}

int CmdbPageState::customerTotal() const { return snapshot_ ? int(snapshot_->customers.size()) : 0; }

int CmdbPageState::projectTotal() const { return snapshot_ ? int(snapshot_->projects.size()) : 0; }

QString CmdbPageState::summaryText() const {
    if (loading_)
        return QStringLiteral("正在加载客户与项目...");
    // The shown counts come from the cache that recount() fills. With 1 of 3 customers and 2 of 5
    // projects kept, the numbers read 1 / 3 and 2 / 5.
    if (filter().active())
        return QStringLiteral("%1 / %2 个客户 · %3 / %4 个项目")
            .arg(shownCustomers_)
            .arg(customerTotal())
            .arg(shownProjects_)
            .arg(projectTotal());
    return QStringLiteral("%1 个客户 · %2 个项目").arg(customerTotal()).arg(projectTotal());
}

void CmdbPageState::setSearch(const QString& text) {
    if (text == searchText_)
        return;
    searchText_ = text;
    recount();
}

void CmdbPageState::reload(std::function<void()> then) {
    loading_ = true;
    // Only the error is cleared; the old snapshot stays readable until the answer replaces it.
    error_.reset();
    emit changed();
    // The state is the caller: once it is gone no answer comes back.
    repository_.loadSnapshot(this, [this, then = std::move(then)](const CmdbSnapshot& snapshot) {
        applySnapshot(snapshot);
        if (then)
            then();
    });
}

void CmdbPageState::applySnapshot(const CmdbSnapshot& snapshot) {
    // Failed loads come through here as well, with empty lists and a message, and so replace the
    // previous lists. The count and the busy flag are set before recount() because it emits
    // changed(), whose listeners must already see the new values.
    snapshot_ = snapshot;
    ++snapshotCount_;
    loading_ = false;
    recount();
    emit snapshotApplied();
}

// There is no matching call for success: the busy flag stays set until failMutation() or
// applySnapshot() clears it.
void CmdbPageState::beginMutation() {
    loading_ = true;
    error_.reset();
    emit changed();
}

void CmdbPageState::failMutation(const QString& error) {
    loading_ = false;
    error_ = error;
    emit changed();
}

// Must run after each change to snapshot_ or searchText_, or the cached counts go stale.
void CmdbPageState::recount() {
    const CmdbFilter search = filter();
    shownCustomers_ = int(search.filteredCustomers(snapshot_).size());
    shownProjects_ = search.filteredProjectCount(snapshot_);
    emit changed();
}
