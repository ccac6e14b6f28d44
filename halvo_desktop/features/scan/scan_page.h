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
#include "features/scan/scan_job_list.h"
#include "features/scan/scan_page_state.h"
#include "ui/widgets/page_parts.h"
#include "ui/widgets/search_filter_bar.h"

class DarkFilterDropdown;
class DarkInfoBanner;
class FormField;
class ListPageScaffold;
class LoadingPanel;
class NoticeArea;
class PageButton;
class QBoxLayout;
class QComboBox;
class QLabel;
class QuickPromptMenu;
class Spinner;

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

// The snapshot tiles and the job list, side by side from 1040 wide, else in
// one list. Tiles are made for snapshots not shown before and move between
// the two arrangements with the job list; filtering only shows and hides
// tiles and narrows the list's rows.
class ScanResultsPanel : public QWidget {
    Q_OBJECT
public:
    explicit ScanResultsPanel(QWidget* parent = nullptr);

    // A manual scan adds one snapshot to a hundred: the others keep their cards.
    void setItems(const QList<MetricSnapshotView>& metrics, const QList<ScanJobView>* jobs);
    void showRows(const QList<int>& metricRows, const QList<int>& jobRows);

    bool twoColumns() const { return twoColumns_; }
    QList<MetricSnapshotCard*> shownMetricCards() const;
    ScanSectionTitle* metricsTitle() const { return metricsTitle_; }
    ScanSectionTitle* jobsTitle() const { return jobsTitle_; }
    ScanJobList* jobList() const { return jobList_; }
    ScanJobModel* jobModel() const { return jobModel_; }
    // One menu for the jobs, over the row under the pointer.
    QuickPromptMenu* jobMenu() const { return jobMenu_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();
    void placeMenu();

    bool twoColumns_ = false;
    QWidget* arrangement_ = nullptr;
    ScanSectionTitle* metricsTitle_ = nullptr;
    ScanSectionTitle* jobsTitle_ = nullptr;
    QList<MetricSnapshotCard*> metricCards_;
    QList<int> metricRows_;
    const QList<ScanJobView>* jobs_ = nullptr;
    QList<int> jobRows_;
    ScanJobList* jobList_;
    ScanJobModel* jobModel_;
    ScanJobDelegate* jobDelegate_;
    QuickPromptMenu* jobMenu_;
    int menuRow_ = 0;
};

class ScanPage : public QWidget {
    Q_OBJECT
public:
    explicit ScanPage(PageContextBus* bus, QWidget* parent = nullptr);
    ~ScanPage() override;

    // A new, present id becomes the manual choice at once.
    void setPresetServerId(const std::optional<QString>& id) { state_->setPresetServerId(id); }

    void loadSnapshot() { state_->reload(); }
    void recordManualScan() { state_->recordManualScan(); }
    void clearScanFilters();
    void setManualServerId(const QString& id) { state_->setManualServerId(id); }
    void setManualScanType(const QString& type) { state_->setManualScanType(type); }

    ScanPageState* state() const { return state_; }
    bool loading() const { return state_->loading(); }
    bool recording() const { return state_->recording(); }
    const std::optional<ScanSnapshot>& snapshot() const { return state_->snapshot(); }
    const std::optional<ScanRecordResultView>& lastResult() const { return state_->lastResult(); }
    const std::optional<QString>& error() const { return state_->error(); }
    const std::optional<QString>& manualServerId() const { return state_->manualServerId(); }
    const QString& manualScanType() const { return state_->manualScanType(); }
    const ScanFilters& filters() const { return state_->filters(); }
    std::optional<ServerView> selectedManualScanServer() const { return state_->selectedManualScanServer(); }

    QList<ScanJobView> filteredScanJobs() const { return state_->filteredScanJobs(); }
    QList<MetricSnapshotView> filteredMetrics() const { return state_->filteredMetrics(); }
    int totalJobs() const { return state_->totalJobs(); }
    int totalMetrics() const { return state_->totalMetrics(); }
    int failedCount() const { return state_->failedCount(); }
    QStringList serverOptions() const { return state_->serverOptions(); }
    QStringList typeOptions() const { return state_->typeOptions(); }
    QStringList statusOptions() const { return state_->statusOptions(); }

    QString headerSource() const;
    PageButton* refreshButton() const { return refresh_; }
    ManualScanPanel* manualPanel() const { return manualPanel_; }
    ScanFilterBar* filterBar() const { return filterBar_; }
    DarkInfoBanner* banner() const;
    NoticeArea* notices() const { return notices_; }
    QWidget* shownBody() const;
    LoadingPanel* loadingPanel() const;
    QWidget* emptyPanel() const;
    QWidget* emptyFilteredPanel() const;
    ScanResultsPanel* resultsPanel() const { return results_; }

signals:
    void snapshotApplied();
    void scanFinished();

private:
    void render();

    PageContextPublisher publisher_;
    ScanPageState* state_;
    // What the dropdowns hold, so an unchanged list is not rebuilt.
    QStringList serverOptions_;
    QStringList typeOptions_;
    QStringList statusOptions_;

    ListPageScaffold* scaffold_;
    PageButton* refresh_;
    ManualScanPanel* manualPanel_;
    ScanFilterBar* filterBar_;
    ScanResultsPanel* results_;
    NoticeArea* notices_;
};
