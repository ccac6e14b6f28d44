#include "stand_in_pages.h"

#include <QHBoxLayout>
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
