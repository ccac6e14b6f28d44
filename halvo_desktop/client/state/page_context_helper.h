// What a publishing page shares: its page key and default title, and the
// pushes of its own context to the dashboard's bus.
#pragma once

#include <optional>

#include <QPointer>
#include <QString>

#include "client/state/page_context_bus.h"

struct PublishingPage {
    QString key;
    QString defaultTitle;

    static PublishingPage servers();
    static PublishingPage ssh();
    static PublishingPage sftp();
    static PublishingPage cmdb();
    static PublishingPage scan();
    static PublishingPage audit();
    static PublishingPage services();
};

// Held by a page. The bus outlives the pages, but a page removed after the
// bus has gone touches nothing.
class PageContextPublisher {
public:
    PageContextPublisher(PublishingPage page, PageContextBus* bus);

    PageContextBus* pageContextBus() const { return bus_.data(); }
    const PublishingPage& page() const { return page_; }

    void pushPageContext(const QString& title, const std::optional<QString>& selectedId = std::nullopt,
                         const std::optional<AppRoute>& route = std::nullopt);
    void pushPageDefault();
    void clearPageContext();

private:
    PublishingPage page_;
    QPointer<PageContextBus> bus_;
};
