// The services section: the registered services as a grid of cards with a
// search and two filters, their inspection actions with the output in a
// dialog, start, stop and restart after an explicit confirmation, adding,
// editing and deleting, and the page-wide operation options.
#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "client/state/data_change_bus.h"
#include "client/state/page_context_helper.h"
#include "features/services/service_repository.h"

class AppText;
class DarkCountSummary;
class DarkFilterDropdown;
class DarkInfoBanner;
class IconButton;
class LoadingPanel;
class NoticeArea;
class PageButton;
class QBoxLayout;
class QLineEdit;
class QStackedWidget;
class ServiceCard;

// The values trimmed, blanks dropped, each once, sorted by code units; a
// current choice the values lack is added, so it is still offered.
QStringList serviceOptions(const QStringList& values, const QString& current);

// Exact server and type filters (empty: any), then the search text,
// trimmed and lower-cased, within the service's eleven fields joined by
// single spaces, so a query may span two neighbouring fields.
bool matchesServiceFilters(const ManagedServiceView& service, const QString& serverFilter, const QString& typeFilter,
                           const QString& searchText);

class ServiceFilterBar : public QWidget {
    Q_OBJECT
public:
    explicit ServiceFilterBar(QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; }
    IconButton* clearSearchButton() const { return clearSearch_; }
    DarkFilterDropdown* serverDropdown() const { return server_; }
    DarkFilterDropdown* typeDropdown() const { return type_; }
    DarkCountSummary* countSummary() const { return count_; }
    IconButton* clearFiltersButton() const { return clearFilters_; }
    // True while the controls stand beside the search field.
    bool singleRow() const { return singleRow_; }

    void setChoices(const QString& server, const QStringList& servers, const QString& type, const QStringList& types);
    void setCounts(int shown, int total, bool filtered);

signals:
    void searchChanged(const QString& text);
    void serverChosen(const QString& server);
    void typeChosen(const QString& type);
    void clearRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLineEdit* search_;
    IconButton* clearSearch_;
    DarkFilterDropdown* server_;
    DarkFilterDropdown* type_;
    DarkCountSummary* count_;
    IconButton* clearFilters_;
    QBoxLayout* layout_;
    bool singleRow_ = true;
};

class ServicesPage : public QWidget {
    Q_OBJECT
public:
    // serverFilter is a server's name and searchText a service's name, each
    // empty for none.
    ServicesPage(const QString& serverFilter, const QString& searchText, DataChangeBus* dataBus,
                 PageContextBus* bus, QWidget* parent = nullptr);
    ~ServicesPage() override;

    // The host's inputs: when either differs from the last ones passed, both
    // become the server filter and the search text; the type filter stays.
    void setInputs(const QString& serverFilter, const QString& searchText);

    bool loading() const { return loading_; }
    bool operating() const { return operating_; }
    const std::optional<ServiceSnapshot>& snapshot() const { return snapshot_; }
    const std::optional<QString>& error() const { return error_; }
    const QString& serverFilter() const { return serverFilter_; }
    const QString& typeFilter() const { return typeFilter_; }
    QString searchText() const;
    bool hasServiceFilters() const;
    QList<ManagedServiceView> filteredServices() const;
    const QString& timeoutText() const { return timeoutText_; }
    const QString& logLinesText() const { return logLinesText_; }

    // The header's count line before translation.
    QString countSource() const;
    PageButton* addButton() const { return add_; }
    IconButton* optionsButton() const { return options_; }
    IconButton* refreshButton() const { return refresh_; }
    DarkInfoBanner* banner() const { return banner_; }
    ServiceFilterBar* filterBar() const { return filterBar_; }
    NoticeArea* notices() const { return notices_; }
    QWidget* shownBody() const;
    QWidget* loadingPanel() const;
    QWidget* emptyPanel() const { return empty_; }
    QWidget* emptyFilteredPanel() const { return emptyFiltered_; }
    QWidget* gridPanel() const { return gridArea_; }
    // The cards the grid shows, in order; none unless the grid is shown.
    QList<ServiceCard*> shownCards() const;

    void reload();
    void operateService(const ManagedServiceView& service, const QString& action);
    void showAddServiceDialog();
    void showEditServiceDialog(const ManagedServiceView& service);
    void deleteService(const ManagedServiceView& service);
    void showServiceOptionsDialog();
    // The two option texts as the options dialog hands them back.
    void setOperationOptions(const QString& timeoutSeconds, const QString& logLines);
    void clearServiceFilters();

signals:
    // After every load has been applied (tests wait on it).
    void snapshotApplied();
    // After an action has ended, its dialog closed or its notice shown.
    void operationFinished();

private:
    using Done = std::function<void(std::exception_ptr)>;

    void loadSnapshot(std::function<void()> then = {});
    void runMutation(std::function<void(Done)> action, std::function<QString()> notice);
    void buildCards();
    void applyFilters();
    void refreshChrome();

    PageContextPublisher publisher_;
    QPointer<DataChangeBus> dataBus_;
    ServiceRepository repository_;
    std::optional<ServiceSnapshot> snapshot_;
    bool loading_ = true;
    bool operating_ = false;
    // A data change came in while a load ran: load once more after it.
    bool changedDuringLoad_ = false;
    std::optional<QString> error_;
    QString serverFilter_;
    QString typeFilter_;
    QString inputServerFilter_;
    QString inputSearchText_;
    QString timeoutText_ = QStringLiteral("30");
    QString logLinesText_ = QStringLiteral("200");

    AppText* count_;
    PageButton* add_;
    IconButton* options_;
    IconButton* refresh_;
    DarkInfoBanner* banner_;
    ServiceFilterBar* filterBar_;
    QStackedWidget* body_;
    LoadingPanel* loadingPanel_;
    QWidget* empty_;
    QWidget* emptyFiltered_;
    QWidget* gridArea_;
    QWidget* grid_;
    QList<ServiceCard*> cards_;
    NoticeArea* notices_;
};
