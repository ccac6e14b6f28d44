// The services section: the registered services as a grid of cards with a
// search and two filters, their inspection actions with the output in a
// dialog, start, stop and restart after an explicit confirmation, adding,
// editing and deleting, and the page-wide operation options.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include "client/state/data_change_bus.h"
#include "client/state/page_context_helper.h"
#include "features/services/service_repository.h"
#include "features/services/services_page_state.h"
#include "ui/accessible_buttons.h"
#include "ui/widgets/search_filter_bar.h"

class DarkFilterDropdown;
class DarkInfoBanner;
class IconButton;
class ListPageScaffold;
class NoticeArea;
class PageButton;
class QLineEdit;
class ServiceCard;

// The painted texts for assistive tools: the service's name, then where it
// runs and what is configured.
QString serviceRecordDescription(const ManagedServiceView& service);

// The shown services: rows of the state's list, in its order.
class ServiceListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setRows(const QList<ManagedServiceView>* services, QList<int> rows);
    const ManagedServiceView& serviceAt(int row) const { return (*services_)[rows_[row]]; }
    // The row showing the service with this id, or -1.
    int rowOf(const QString& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const QList<ManagedServiceView>* services_ = nullptr;
    QList<int> rows_;
};

// Paints each service as its card. One hidden card is the stamp: it shows a
// service, is drawn once per size, look and busy flag, and the picture is
// kept, so the list looks exactly like the live card that follows the pointer.
// The stamp also tells assistive tools where each card's buttons are.
class ServiceCardDelegate : public QStyledItemDelegate, public PaintedButtonSource {
    Q_OBJECT
public:
    explicit ServiceCardDelegate(QObject* parent = nullptr);
    ~ServiceCardDelegate() override;

    // Forgets the pictures: the services, language, theme or busy flag changed.
    void clearCache();
    void setBusy(bool busy);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // ServiceCard::buttons() of each card, named as the live card names them.
    QList<PaintedButton> paintedButtons(const QModelIndex& index, const QRect& row) const override;
    void pressPaintedButton(const QModelIndex& index, int button) override;

signals:
    // A card's button pressed by its accessible action: the row and the
    // button's place in ServiceCard::buttons().
    void buttonPressed(int row, int button);

private:
    // The stamp showing the service at the card's size, laid out.
    ServiceCard& stamp(const ManagedServiceView& service, QSize size) const;

    struct Cache;
    std::unique_ptr<Cache> cache_;
};

// Tiles of one height in as many columns as fit at most 420 wide, sharing
// the width, 12 apart; it tells the page when tiles move.
class ServiceCardList : public QListView {
    Q_OBJECT
public:
    static constexpr int kTileMaxWidth = 420;
    static constexpr int kTileHeight = 232;
    static constexpr int kTileGap = 12;

    explicit ServiceCardList(QWidget* parent = nullptr);

    // The card's rect inside its grid cell.
    static QRect cardRect(const QRect& cell);
    // Where a row's card is now, after any pending layout.
    QRect cardRectOf(const QModelIndex& index);

signals:
    void rowsMoved();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void fitGrid();
};

class ServiceFilterBar : public SearchFilterBar {
    Q_OBJECT
public:
    explicit ServiceFilterBar(QWidget* parent = nullptr);

    QLineEdit* searchField() const { return field(); }
    IconButton* clearSearchButton() const { return clearTextButton(); }
    DarkFilterDropdown* serverDropdown() const { return server_; }
    DarkFilterDropdown* typeDropdown() const { return type_; }

    void setChoices(const QString& server, const QStringList& servers, const QString& type, const QStringList& types);

signals:
    void serverChosen(const QString& server);
    void typeChosen(const QString& type);

private:
    DarkFilterDropdown* server_;
    DarkFilterDropdown* type_;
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

    ServicesPageState* state() const { return state_; }
    bool loading() const { return state_->loading(); }
    bool operating() const { return state_->operating(); }
    const std::optional<ServiceSnapshot>& snapshot() const { return state_->snapshot(); }
    const std::optional<QString>& error() const { return state_->error(); }
    const QString& serverFilter() const { return state_->serverFilter(); }
    const QString& typeFilter() const { return state_->typeFilter(); }
    QString searchText() const { return state_->searchText(); }
    bool hasServiceFilters() const { return state_->filtered(); }
    QList<ManagedServiceView> filteredServices() const { return state_->shownServices(); }
    const QString& timeoutText() const { return state_->timeoutText(); }
    const QString& logLinesText() const { return state_->logLinesText(); }

    // The header's count line before translation.
    QString countSource() const;
    PageButton* addButton() const { return add_; }
    IconButton* optionsButton() const { return options_; }
    IconButton* refreshButton() const { return refresh_; }
    DarkInfoBanner* banner() const;
    ServiceFilterBar* filterBar() const { return filterBar_; }
    NoticeArea* notices() const { return notices_; }
    QWidget* shownBody() const;
    QWidget* loadingPanel() const;
    QWidget* emptyPanel() const;
    QWidget* emptyFilteredPanel() const;
    QWidget* gridPanel() const { return list_; }
    ServiceCardList* listView() const { return list_; }
    // The services the grid shows, in order; none unless the grid is shown.
    QList<ManagedServiceView> shownServices() const;
    // The one live card, over the row under the pointer.
    ServiceCard* hoverCard() const { return card_; }
    // Puts the live card over a shown row, as the pointer does.
    void hoverRow(int row);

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

    void runMutation(std::function<void(Done)> action, std::function<QString()> notice);
    void render();
    void placeCard();

    PageContextPublisher publisher_;
    QPointer<DataChangeBus> dataBus_;
    ServicesPageState* state_;
    QList<int> shownRows_;
    int shownSnapshot_ = 0;
    int hoverRow_ = 0;

    ListPageScaffold* scaffold_;
    PageButton* add_;
    IconButton* options_;
    IconButton* refresh_;
    ServiceFilterBar* filterBar_;
    ServiceCardList* list_;
    ServiceListModel* model_;
    ServiceCardDelegate* delegate_;
    ServiceCard* card_;
    NoticeArea* notices_;
};
