/*
 * Provides simple pages that show one heading, or a banner when the core cannot be resolved.
 * StandInPage checks the core once, in its constructor, and showText() respects the result. The
 * publishing variant also announces the page's context for as long as the page lives.
 */
#include "stand_in_pages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app_localizations.h"
#include "app_text.h"
#include "app_text_view.h"
#include "app_theme.h"
#include "app_theme_view.h"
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
    // Keeps the content at the top; showText() inserts its label before it.
    layout_->addStretch(1);
}

QString StandInPage::shownText() const { return text_ ? text_->text() : QString(); }

void StandInPage::showText(const QString& chinese) {
    // Translates inside the callback, so each language change looks the text up again.
    showText([chinese] { return AppStrings::translate(chinese); });
}

void StandInPage::showText(std::function<QString()> text) {
    // With the banner up no heading is made, and shownText() returns an empty string.
    if (!coreAvailable_)
        return;
    text_ = new QLabel(this);
    QFont heading = text_->font();
    heading.setPointSizeF(heading.pointSizeF() * 1.3);
    heading.setBold(true);
    text_->setFont(heading);
    // Captures the label itself rather than this, so the callback stays tied to the widget it was
    // registered for.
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

ScanPage::ScanPage(PageContextBus* bus, QWidget* parent) : PublishingStandInPage(PublishingPage::scan(), bus, parent) {
    // The base classes are complete by now, so publisher_ can already supply the title.
    showText(publisher_.page().defaultTitle);
}

ServicesPage::ServicesPage(DataChangeBus* dataBus, PageContextBus* bus, QWidget* parent)
    : PublishingStandInPage(PublishingPage::services(), bus, parent), dataBus_(dataBus) {
    showText(publisher_.page().defaultTitle);
}
