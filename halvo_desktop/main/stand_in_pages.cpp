#include "stand_in_pages.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app_localizations.h"
#include "app_text.h"
#include "app_text_view.h"
#include "app_theme.h"
#include "app_theme_view.h"
#include "context_badge.h"
#include "core_resolver.h"
#include "shared_panels.h"

StandInPage::StandInPage(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(24, 20, 24, 20);
    layout_->setSpacing(12);
    const HalvoCoreRuntime runtime = resolveCore();
    coreAvailable_ = runtime.isAvailable();
    if (!coreAvailable_) {
        banner_ = new DarkInfoBanner(runtime.errorMessage().value_or(HalvoCoreRuntime::notReadyMessage()), this);
        layout_->addWidget(banner_);
    }
    layout_->addStretch(1);
}

QString StandInPage::shownText() const { return text_ ? text_->text() : QString(); }

void StandInPage::showText(const QString& chinese) {
    showText([chinese] { return AppStrings::translate(chinese); });
}

void StandInPage::showText(std::function<QString()> text) {
    if (!coreAvailable_)
        return;
    text_ = new QLabel(this);
    QFont heading = text_->font();
    heading.setPointSizeF(heading.pointSizeF() * 1.3);
    heading.setBold(true);
    text_->setFont(heading);
    followLanguage(text_, QStringLiteral("text"), [label = text_, text = std::move(text)] { label->setText(text()); });
    followTheme(text_, QStringLiteral("colour"), [label = text_] {
        label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(AppPalette::of(label).textPrimary)));
    });
    // Above the closing stretch.
    layout_->insertWidget(layout_->count() - 1, text_);
}

PublishingStandInPage::PublishingStandInPage(PublishingPage page, PageContextBus* bus, QWidget* parent)
    : StandInPage(parent), publisher_(std::move(page), bus) {
    publisher_.pushPageDefault();
}

PublishingStandInPage::~PublishingStandInPage() { publisher_.clearPageContext(); }

ServerPage::ServerPage(PageContextBus* bus, QWidget* parent)
    : PublishingStandInPage(PublishingPage::servers(), bus, parent) {
    showText(publisher_.page().defaultTitle);
}

TabbedStandInPage::TabbedStandInPage(PublishingPage page, PageContextBus* bus, const QString& noTabsText,
                                     QWidget* parent)
    : PublishingStandInPage(std::move(page), bus, parent) {
    // No tab can be open yet.
    showText(noTabsText);
}

void TabbedStandInPage::setRequest(const std::optional<QString>& serverId, int requestCounter) {
    requestedServerId_ = serverId;
    requestCounter_ = requestCounter;
    publishWhileShown();
}

void TabbedStandInPage::setSectionShown(bool shown) {
    shown_ = shown;
    publishWhileShown();
}

void TabbedStandInPage::publishWhileShown() {
    // With no tab open the active context is the page's default.
    if (shown_)
        publisher_.pushPageDefault();
}

SSHPage::SSHPage(SshAgentBus* agentBus, PageContextBus* bus, QWidget* parent)
    : TabbedStandInPage(PublishingPage::ssh(), bus, QStringLiteral("暂无 SSH 标签"), parent), agentBus_(agentBus) {}

SFTPPage::SFTPPage(PageContextBus* bus, QWidget* parent)
    : TabbedStandInPage(PublishingPage::sftp(), bus, QStringLiteral("暂无 SFTP 标签"), parent) {}

ScanPage::ScanPage(PageContextBus* bus, QWidget* parent) : PublishingStandInPage(PublishingPage::scan(), bus, parent) {
    showText(publisher_.page().defaultTitle);
}

CmdbPage::CmdbPage(PageContextBus* bus, QWidget* parent) : PublishingStandInPage(PublishingPage::cmdb(), bus, parent) {
    showText(publisher_.page().defaultTitle);
}

AuditPage::AuditPage(PageContextBus* bus, QWidget* parent)
    : PublishingStandInPage(PublishingPage::audit(), bus, parent) {
    showText(publisher_.page().defaultTitle);
}

ServicesPage::ServicesPage(DataChangeBus* dataBus, PageContextBus* bus, QWidget* parent)
    : PublishingStandInPage(PublishingPage::services(), bus, parent), dataBus_(dataBus) {
    showText(publisher_.page().defaultTitle);
}

SettingsPage::SettingsPage(OptionalTimeValue* nextScan, QWidget* parent) : StandInPage(parent), nextScan_(nextScan) {
    showText([] { return AppLocalizations::current().appSettings(); });
}

AgentPage::AgentPage(SshAgentBus* agentBus, DataChangeBus* dataBus, PageContextBus* bus, QWidget* parent)
    : StandInPage(parent), agentBus_(agentBus), dataBus_(dataBus), bus_(bus), badge_(new ContextBadge(this)) {
    setObjectName(QStringLiteral("agent-side-panel"));
    pageLayout()->addWidget(badge_);
    if (bus_) {
        badge_->setContext(bus_->current());
        connect(bus_, &PageContextBus::changed, badge_, [this] {
            if (bus_)
                badge_->setContext(bus_->current());
        });
        connect(badge_, &ContextBadge::clearRequested, this, [this] {
            if (bus_)
                bus_->clear();
        });
    }
}
