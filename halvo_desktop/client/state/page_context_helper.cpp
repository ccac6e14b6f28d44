/*
 * Binds a page's fixed key to the contexts it publishes, so callers supply only the title,
 * selection and route. Pushes and clears go straight to the bus, which decides whether anything
 * changed and when to signal; once the bus is destroyed, the QPointer is null and both do nothing.
 */
#include "client/state/page_context_helper.h"

#include <utility>

PublishingPage PublishingPage::servers() { return {QStringLiteral("servers"), QStringLiteral("服务器列表")}; }
PublishingPage PublishingPage::ssh() { return {QStringLiteral("ssh"), QStringLiteral("SSH 终端")}; }
PublishingPage PublishingPage::sftp() { return {QStringLiteral("sftp"), QStringLiteral("SFTP")}; }
PublishingPage PublishingPage::cmdb() { return {QStringLiteral("cmdb"), QStringLiteral("资产 CMDB")}; }
PublishingPage PublishingPage::scan() { return {QStringLiteral("scan"), QStringLiteral("扫描历史")}; }
PublishingPage PublishingPage::audit() { return {QStringLiteral("audit"), QStringLiteral("审计")}; }
PublishingPage PublishingPage::services() { return {QStringLiteral("services"), QStringLiteral("服务列表")}; }

PageContextPublisher::PageContextPublisher(PublishingPage page, PageContextBus* bus)
    : page_(std::move(page)), bus_(bus) {}

void PageContextPublisher::pushPageContext(const QString& title, const std::optional<QString>& selectedId,
                                           const std::optional<AppRoute>& route) {
    // PageContext takes selectedId before title, the reverse of this method's parameters; both
    // fields accept a QString, so swapping them would still compile.
    if (bus_)
        bus_->push(PageContext{page_.key, selectedId, title, route});
}

// Passes no selection, so an item selected by an earlier push is dropped.
void PageContextPublisher::pushPageDefault() { pushPageContext(page_.defaultTitle); }

void PageContextPublisher::clearPageContext() {
    if (bus_)
        bus_->clear();
}
