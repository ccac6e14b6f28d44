// The pages the dashboard hosts, before the real ones are built. Each takes
// the real page's inputs as setters and offers its actions as signals, and
// publishes its context as the real page will. None shows sample data or a
// claim the app cannot back: without a core the not-ready message, otherwise
// only the page's title.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "app_values.h"
#include "data_change_bus.h"
#include "page_context_bus.h"
#include "page_context_helper.h"

class DarkInfoBanner;
class QLabel;
class QVBoxLayout;

class StandInPage : public QWidget {
    Q_OBJECT
public:
    // Resolves the core once, through resolveCore(); starts no process.
    explicit StandInPage(QWidget* parent = nullptr);

    bool coreAvailable() const { return coreAvailable_; }
    // The not-ready banner; null when a core is available.
    DarkInfoBanner* notReadyBanner() const { return banner_; }
    // What the page shows instead of its content; empty when none.
    QString shownText() const;

protected:
    // Shown only when a core is available: a Chinese text through translate,
    // or a typed text of AppLocalizations.
    void showText(const QString& chinese);
    void showText(std::function<QString()> text);
    QVBoxLayout* pageLayout() const { return layout_; }

private:
    QVBoxLayout* layout_;
    bool coreAvailable_ = false;
    DarkInfoBanner* banner_ = nullptr;
    QLabel* text_ = nullptr;
};

// A page that publishes its default context from start to removal.
class PublishingStandInPage : public StandInPage {
    Q_OBJECT
public:
    PublishingStandInPage(PublishingPage page, PageContextBus* bus, QWidget* parent = nullptr);
    ~PublishingStandInPage() override;

    PageContextBus* pageContextBus() const { return publisher_.pageContextBus(); }

protected:
    PageContextPublisher publisher_;
};

class ScanPage : public PublishingStandInPage {
    Q_OBJECT
public:
    explicit ScanPage(PageContextBus* bus, QWidget* parent = nullptr);

    void setPresetServerId(const std::optional<QString>& id) { presetServerId_ = id; }

private:
    std::optional<QString> presetServerId_;
};

class ServicesPage : public PublishingStandInPage {
    Q_OBJECT
public:
    ServicesPage(DataChangeBus* dataBus, PageContextBus* bus, QWidget* parent = nullptr);

    void setServerFilter(const QString& serverName) { serverFilter_ = serverName; }
    void setSearchText(const QString& serviceName) { searchText_ = serviceName; }

private:
    QPointer<DataChangeBus> dataBus_;
    QString serverFilter_;
    QString searchText_;
};
