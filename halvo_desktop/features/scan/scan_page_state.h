// The scan page without its widgets: the snapshot and the last manual scan,
// the filters over both lists, the manual scan's server and type, and what
// the page shows of them.
#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "client/rpc/halvo_rpc_client.h"
#include "features/scan/scan_repository.h"

struct ScanFilters {
    QString search = {};
    QString server = {};
    QString type = {};
    QString status = {};

    bool active() const;
};

// A server's name, or its id when the name is empty.
QString serverLabel(const QString& name, const QString& id);
// Trimmed, without blanks or doubles, sorted by code units; a chosen value
// stays among them.
QStringList scanOptions(const QStringList& values, const QString& current);
// The texts the search looks through, joined with blanks and lower-cased.
QString scanJobSearchText(const ScanJobView& job);
QString metricSearchText(const MetricSnapshotView& metric);
bool matchesScanJobFilters(const ScanJobView& job, const ScanFilters& filters);
// The type and status filters do not apply to snapshots.
bool matchesMetricFilters(const MetricSnapshotView& metric, const ScanFilters& filters);
// The current choice, else the preset, when listed; else the first server.
std::optional<QString> resolveManualScanServerId(const QList<ServerView>& servers,
                                                 const std::optional<QString>& manualServerId,
                                                 const std::optional<QString>& presetServerId);

class ScanPageState : public QObject {
    Q_OBJECT
public:
    explicit ScanPageState(QObject* parent = nullptr);

    // Loads the servers, jobs and snapshots anew.
    void reload();
    // A listed manual choice stays; else the preset, else the first server.
    void applySnapshot(const ScanSnapshot& snapshot);
    // Scans the chosen server; a failure goes to the banner.
    void recordManualScan();
    // A recorded scan is listed first and the filters turn to its server
    // and type.
    void applyScanResult(const HalvoResult<ScanRecordResultView>& result);

    // A new id becomes the manual choice at once.
    void setPresetServerId(const std::optional<QString>& id);
    void setManualServerId(const QString& id);
    // Empty is no type and changes nothing.
    void setManualScanType(const QString& type);
    void setSearch(const QString& text);
    void setServerFilter(const QString& value);
    void setTypeFilter(const QString& value);
    void setStatusFilter(const QString& value);
    void clearFilters();

    bool loading() const { return loading_; }
    bool recording() const { return recording_; }
    const std::optional<ScanSnapshot>& snapshot() const { return snapshot_; }
    const std::optional<ScanRecordResultView>& lastResult() const { return lastResult_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& manualServerId() const { return manualServerId_; }
    const QString& manualScanType() const { return manualScanType_; }
    const ScanFilters& filters() const { return filters_; }
    // The manual scan's server: the chosen one, else the first.
    std::optional<ServerView> selectedManualScanServer() const;

    // The last result's items first, then the snapshot's.
    const QList<ScanJobView>& jobs() const { return jobs_; }
    const QList<MetricSnapshotView>& metrics() const { return metrics_; }
    // Rows of jobs() and metrics() the filters let through, in order.
    const QList<int>& shownJobRows() const { return shownJobRows_; }
    const QList<int>& shownMetricRows() const { return shownMetricRows_; }
    QList<ScanJobView> filteredScanJobs() const;
    QList<MetricSnapshotView> filteredMetrics() const;
    int totalJobs() const { return int(jobs_.size()); }
    int totalMetrics() const { return int(metrics_.size()); }
    // The snapshot's failed jobs; the last result is not counted.
    int failedCount() const;
    // The snapshot's items: none means the empty panel.
    int historyCount() const;
    QStringList serverOptions() const;
    QStringList typeOptions() const;
    QStringList statusOptions() const;
    QString headerText() const;
    // The snapshot's message, else the last error.
    std::optional<QString> message() const;

signals:
    // Anything shown changed.
    void changed();
    // The lists themselves changed, not only what the filters let through.
    void itemsChanged();
    void snapshotApplied();
    // A scan was recorded; its message is for the user.
    void scanRecorded(const QString& message);
    void scanFinished();

private:
    // A job field's values: the last result's, then the history's.
    QStringList jobOptions(QString ScanJobDto::*field, const QString& current) const;
    void rebuildItems();
    void refilter();

    ScanRepository repository_;
    std::optional<QString> presetServerId_;
    std::optional<ScanSnapshot> snapshot_;
    std::optional<ScanRecordResultView> lastResult_;
    bool loading_ = true;
    bool recording_ = false;
    std::optional<QString> error_;
    std::optional<QString> manualServerId_;
    QString manualScanType_ = QStringLiteral("manual");
    ScanFilters filters_;

    QList<ScanJobView> jobs_;
    QList<MetricSnapshotView> metrics_;
    // Lower-cased search texts, made once per list.
    QStringList jobTexts_;
    QStringList metricTexts_;
    QList<int> shownJobRows_;
    QList<int> shownMetricRows_;
};
