// The scan page: a manual scan of one server, and the recent scan jobs and
// metric snapshots the core keeps, narrowed in the page by a search and
// three dropdowns.
#pragma once

#include <optional>

#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "client/state/page_context_helper.h"
#include "features/scan/scan_repository.h"
#include "ui/widgets/page_parts.h"
#include "ui/widgets/search_filter_bar.h"

class AppText;
class DarkCountSummary;
class FormField;
class DarkFilterDropdown;
class DarkInfoBanner;
class ElidedText;
class IconButton;
class LoadingPanel;
class NoticeArea;
class PageButton;
class QuickPromptMenu;
class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class Spinner;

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

// A title and its count.
class ScanSectionTitle : public QWidget {
    Q_OBJECT
public:
    ScanSectionTitle(const QString& chinese, int count, QWidget* parent = nullptr);

    void setCount(int count);
    int count() const { return count_; }

private:
    int count_ = 0;
    QLabel* countLabel_;
};

// A label and its value on one line; values are shown as given.
class ScanJobDetailLine : public QWidget {
    Q_OBJECT
public:
    ScanJobDetailLine(const QString& label, const QString& value, QWidget* parent = nullptr);

    ElidedText* value() const { return value_; }

private:
    ElidedText* value_;
};

class MetricSnapshotCard : public CardFrame {
    Q_OBJECT
public:
    explicit MetricSnapshotCard(const MetricSnapshotView& metric, QWidget* parent = nullptr);

    const MetricSnapshotView& metric() const { return metric_; }
    const QString& searchText() const { return searchText_; }

private:
    MetricSnapshotView metric_;
    QString searchText_;
};

class ScanJobCard : public CardFrame {
    Q_OBJECT
public:
    explicit ScanJobCard(const ScanJobView& job, QWidget* parent = nullptr);

    const ScanJobView& job() const { return job_; }
    const QString& searchText() const { return searchText_; }
    // Null when the job has no error.
    QLabel* errorLabel() const { return error_; }
    QuickPromptMenu* quickPromptMenu() const { return menu_; }

private:
    ScanJobView job_;
    QString searchText_;
    QLabel* error_ = nullptr;
    QuickPromptMenu* menu_;
};

class ManualScanPanel : public QFrame {
    Q_OBJECT
public:
    explicit ManualScanPanel(QWidget* parent = nullptr);

    void setServers(const QList<ServerView>& servers);
    // The entry of the id, or the first server's when the id is not listed.
    void setManualServerId(const std::optional<QString>& id);
    void setManualScanType(const QString& type);
    void setBusy(bool loading, bool recording);

    QComboBox* serverField() const { return server_; }
    QComboBox* typeField() const { return type_; }
    PageButton* recordButton() const { return record_; }
    Spinner* spinner() const { return spinner_; }
    bool stacked() const { return stacked_; }

signals:
    void serverChosen(const QString& id);
    void typeChosen(const QString& type);
    void recordRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshButton();

    QComboBox* server_;
    QComboBox* type_;
    FormField* serverBox_;
    FormField* typeBox_;
    PageButton* record_;
    Spinner* spinner_;
    QBoxLayout* layout_;
    bool hasServers_ = false;
    bool hasChoice_ = false;
    bool loading_ = false;
    bool recording_ = false;
    bool stacked_ = false;
};

class ScanFilterBar : public SearchFilterBar {
    Q_OBJECT
public:
    explicit ScanFilterBar(QWidget* parent = nullptr);

    DarkFilterDropdown* serverDropdown() const { return server_; }
    DarkFilterDropdown* typeDropdown() const { return type_; }
    DarkFilterDropdown* statusDropdown() const { return status_; }
    bool wrapped() const { return !singleRow(); }

signals:
    void serverChosen(const QString& value);
    void typeChosen(const QString& value);
    void statusChosen(const QString& value);

protected:
    void arrange(bool singleRow) override;

private:
    DarkFilterDropdown* server_;
    DarkFilterDropdown* type_;
    DarkFilterDropdown* status_;
};

// The cards of both lists, side by side from 1040 wide, else in one list.
// Cards are made for items not shown before and move between the two
// arrangements; filtering only shows and hides them.
class ScanResultsPanel : public QWidget {
    Q_OBJECT
public:
    explicit ScanResultsPanel(QWidget* parent = nullptr);

    void setItems(const QList<MetricSnapshotView>& metrics, const QList<ScanJobView>& jobs);
    void applyFilters(const ScanFilters& filters);

    bool twoColumns() const { return twoColumns_; }
    int shownMetrics() const { return shownMetrics_; }
    int shownJobs() const { return shownJobs_; }
    QList<MetricSnapshotCard*> shownMetricCards() const;
    QList<ScanJobCard*> shownJobCards() const;
    ScanSectionTitle* metricsTitle() const { return metricsTitle_; }
    ScanSectionTitle* jobsTitle() const { return jobsTitle_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    ScanFilters filters_;
    bool twoColumns_ = false;
    int shownMetrics_ = 0;
    int shownJobs_ = 0;
    QWidget* arrangement_ = nullptr;
    ScanSectionTitle* metricsTitle_ = nullptr;
    ScanSectionTitle* jobsTitle_ = nullptr;
    QList<MetricSnapshotCard*> metricCards_;
    QList<ScanJobCard*> jobCards_;
};

class ScanPage : public QWidget {
    Q_OBJECT
public:
    explicit ScanPage(PageContextBus* bus, QWidget* parent = nullptr);
    ~ScanPage() override;

    // A new, present id becomes the manual choice at once.
    void setPresetServerId(const std::optional<QString>& id);

    void loadSnapshot();
    void recordManualScan();
    void clearScanFilters();
    void setManualServerId(const QString& id);
    void setManualScanType(const QString& type);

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

    QList<ScanJobView> filteredScanJobs() const;
    QList<MetricSnapshotView> filteredMetrics() const;
    int totalJobs() const;
    int totalMetrics() const;
    int failedCount() const;
    QStringList serverOptions() const;
    QStringList typeOptions() const;
    QStringList statusOptions() const;

    QString headerSource() const;
    PageButton* refreshButton() const { return refresh_; }
    ManualScanPanel* manualPanel() const { return manualPanel_; }
    ScanFilterBar* filterBar() const { return filterBar_; }
    DarkInfoBanner* banner() const { return banner_; }
    NoticeArea* notices() const { return notices_; }
    QWidget* shownBody() const;
    LoadingPanel* loadingPanel() const { return loadingPanel_; }
    QWidget* emptyPanel() const { return empty_; }
    QWidget* emptyFilteredPanel() const { return emptyFiltered_; }
    ScanResultsPanel* resultsPanel() const { return results_; }

signals:
    void snapshotApplied();
    void scanFinished();

private:
    // A job field's values: the last result's, then the history's.
    QStringList jobOptions(QString ScanJobView::*field, const QString& current) const;
    // After the snapshot or the last result changed.
    void refreshItems();
    void refreshOptions();
    void applyFilters();
    void refreshChrome();

    PageContextPublisher publisher_;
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

    AppText* header_;
    PageButton* refresh_;
    ManualScanPanel* manualPanel_;
    ScanFilterBar* filterBar_;
    DarkInfoBanner* banner_;
    QStackedWidget* body_;
    LoadingPanel* loadingPanel_;
    QWidget* empty_;
    QWidget* emptyFiltered_;
    ScanResultsPanel* results_;
    NoticeArea* notices_;
};
