/*
 * Turns the loaded services and the three filters into row indexes, dropdown choices and texts for
 * the page. The filter setters and applySnapshot() end in refilter(), which rebuilds indexes and
 * choices before it emits changed(), so listeners find indexes that fit the current snapshot. A
 * load raises loading_ in reload() and comes back through applySnapshot(). A mutation raises the
 * same flag in beginMutation(), and failMutation() or the next applied snapshot lowers it.
 */
#include "features/services/services_page_state.h"

#include <algorithm>

// The values " web ", "", "web" and "db" with the current choice "old" give db, old, web.
QStringList serviceOptions(const QStringList& values, const QString& current) {
    QStringList options;
    for (const QString& value : values) {
        const QString trimmed = value.trimmed();
        if (!trimmed.isEmpty() && !options.contains(trimmed))
            options.push_back(trimmed);
    }
    if (!current.isEmpty() && !options.contains(current))
        options.push_back(current);
    // Code units, as the values are stored; no locale order.
    std::sort(options.begin(), options.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    return options;
}

bool matchesServiceFilters(const ManagedServiceView& service, const QString& serverFilter, const QString& typeFilter,
                           const QString& searchText) {
    if (!serverFilter.isEmpty() && serverFilter != service.serverName)
        return false;
    if (!typeFilter.isEmpty() && typeFilter != service.type)
        return false;
    const QString query = searchText.trimmed().toLower();
    if (query.isEmpty())
        return true;
    // A port of 0 joins as an empty text, so a search for 0 does not hit it. A service app of type
    // docker on web-01 begins the text with "app docker web-01", which the query "docker web"
    // matches.
    const QStringList fields{service.name,           service.type,          service.serverName,
                             service.port == 0 ? QString() : QString::number(service.port),
                             service.deployPath,     service.logPath,       service.statusCommand,
                             service.startCommand,   service.stopCommand,   service.restartCommand,
                             service.note};
    return fields.join(QLatin1Char(' ')).toLower().contains(query);
}

ServicesPageState::ServicesPageState(const QString& serverFilter, const QString& searchText, QObject* parent)
    : QObject(parent),
      serverFilter_(serverFilter),
      searchText_(searchText),
      inputServerFilter_(serverFilter),
      inputSearchText_(searchText) {
    // Without a snapshot this gives no rows, but it already puts the initial server filter among
    // the choices.
    refilter();
}

std::optional<QString> ServicesPageState::bannerText() const {
    // reload() keeps the old snapshot, so its message stays up until the next one is applied.
    return snapshot_ && snapshot_->message ? snapshot_->message : error_;
}

bool ServicesPageState::filtered() const {
    return !searchText_.trimmed().isEmpty() || !serverFilter_.isEmpty() || !typeFilter_.isEmpty();
}

const QList<ManagedServiceView>& ServicesPageState::services() const {
    // The result is a reference, so the empty list has to outlive the call.
    static const QList<ManagedServiceView> none;
    return snapshot_ ? snapshot_->services : none;
}

QList<ManagedServiceView> ServicesPageState::shownServices() const {
    QList<ManagedServiceView> shown;
    for (int row : rows_)
        shown.push_back(services()[row]);
    return shown;
}

QString ServicesPageState::countText() const {
    if (loading_)
        return QStringLiteral("正在加载服务清单...");
    // Two of five services passing reads "2 / 5", and a filter that all five pass still reads "5 /
    // 5".
    if (filtered())
        return QStringLiteral("%1 / %2 个服务").arg(shownCount()).arg(totalCount());
    return QStringLiteral("%1 个服务").arg(totalCount());
}

void ServicesPageState::select(const QString& id) { selectedId_ = id; }

void ServicesPageState::setOperationOptions(const QString& timeoutSeconds, const QString& logLines) {
    timeoutText_ = timeoutSeconds;
    logLinesText_ = logLines;
}

std::optional<ServiceOperationLimits> ServicesPageState::checkedLimits() {
    // Text that yields no number counts as 30 or 200, not as an error. The time-out is checked
    // first, so with both out of range its message is the one shown.
    const std::int64_t timeout = parseFieldInteger(timeoutText_).value_or(30);
    const std::int64_t lines = parseFieldInteger(logLinesText_).value_or(200);
    if (timeout < 1 || timeout > 3600) {
        setError(QStringLiteral("服务操作超时秒数需要在 1 到 3600 之间。"));
        return std::nullopt;
    }
    if (lines < 1 || lines > 2000) {
        setError(QStringLiteral("服务日志行数需要在 1 到 2000 之间。"));
        return std::nullopt;
    }
    return ServiceOperationLimits{int(timeout), int(lines)};
}

void ServicesPageState::setInputs(const QString& serverFilter, const QString& searchText) {
    // Compared with the host's last inputs, not the current filters: if the host passed web-01 and
    // the user then picked db-01, passing web-01 again leaves db-01 in place.
    if (serverFilter == inputServerFilter_ && searchText == inputSearchText_)
        return;
    inputServerFilter_ = serverFilter;
    inputSearchText_ = searchText;
    serverFilter_ = serverFilter;
    searchText_ = searchText;
    refilter();
}

void ServicesPageState::setSearch(const QString& text) {
    if (text == searchText_)
        return;
    searchText_ = text;
    refilter();
}

void ServicesPageState::setServerFilter(const QString& server) {
    serverFilter_ = server;
    refilter();
}

void ServicesPageState::setTypeFilter(const QString& type) {
    typeFilter_ = type;
    refilter();
}

// The remembered host inputs stay, so the same inputs passed again do not bring the cleared
// filters back.
void ServicesPageState::clearFilters() {
    serverFilter_.clear();
    typeFilter_.clear();
    searchText_.clear();
    refilter();
}

void ServicesPageState::reload(std::function<void()> then) {
    loading_ = true;
    changedDuringLoad_ = false;
    error_.reset();
    emit changed();
    // The state is the caller: once it is gone no answer comes back.
    repository_.loadSnapshot(this, [this, then = std::move(then)](const ServiceSnapshot& snapshot) {
        // The snapshot goes in before then runs, and then runs before the check below. If a
        // listener or then has started another load, loading_ is true again and no second one is
        // sent.
        applySnapshot(snapshot);
        if (then)
            then();
        // A change made while this load ran may be missing from it.
        if (changedDuringLoad_ && !loading_)
            reload();
    });
}

void ServicesPageState::dataChanged() {
    if (loading_) {
        changedDuringLoad_ = true;
        return;
    }
    reload();
}

void ServicesPageState::applySnapshot(const ServiceSnapshot& snapshot) {
    snapshot_ = snapshot;
    ++snapshotCount_;
    // Lowered before refilter(), whose changed() makes listeners read countText(); otherwise they
    // would still get the loading line.
    loading_ = false;
    if (std::ranges::none_of(snapshot_->services,
                             [this](const ManagedServiceView& service) { return service.id == selectedId_; }))
        selectedId_.clear();
    refilter();
    emit snapshotApplied();
}

void ServicesPageState::beginMutation() {
    loading_ = true;
    error_.reset();
    emit changed();
}

void ServicesPageState::failMutation(const QString& error) {
    loading_ = false;
    error_ = error;
    emit changed();
}

void ServicesPageState::setOperating(bool operating) {
    operating_ = operating;
    // Cleared at the start alone, so an error set while the action ran outlives its end.
    if (operating)
        error_.reset();
    emit changed();
}

void ServicesPageState::setError(std::optional<QString> error) {
    error_ = std::move(error);
    emit changed();
}

void ServicesPageState::refilter() {
    rows_.clear();
    QStringList servers;
    QStringList types;
    const QList<ManagedServiceView>& all = services();
    for (int i = 0; i < all.size(); ++i) {
        // Choices come from all services, not just the passing ones, so picking one server leaves
        // the others on offer.
        servers.push_back(all[i].serverName);
        types.push_back(all[i].type);
        if (matchesServiceFilters(all[i], serverFilter_, typeFilter_, searchText_))
            rows_.push_back(i);
    }
    serverOptions_ = serviceOptions(servers, serverFilter_);
    typeOptions_ = serviceOptions(types, typeFilter_);
    emit changed();
}
