/*
 * Checks the placeholder pages and the context badge without running a core. A made-up search host
 * decides whether a core is found, and a scoped resolver hands that answer to each page as it is
 * constructed, so the resolver must be installed before the pages. The pages then show either the
 * not-ready banner or their title, and publish to a context bus that the tests read back. The
 * language preference is shared by the whole process, so tests that compare Chinese texts set it
 * first.
 */
#include <memory>

#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app_appearance.h"
#include "app_localizations.h"
#include "app_text.h"
#include "app_text_view.h"
#include "context_badge.h"
#include "core_resolver.h"
#include "halvo_rpc_client.h"
#include "shared_panels.h"
#include "stand_in_pages.h"

namespace {

// A machine with no core anywhere, or one whose core is named by HALVO_CORE_BIN.
HalvoCoreSearchHost madeUpHost(bool withCore) {
    // Nothing here touches the real machine. isFile denies every path, so the developer search
    // finds nothing and HALVO_CORE_BIN is the only way to a core; the tests with a core expect
    // that path to be accepted as named.
    HalvoCoreSearchHost host;
    host.platform = HalvoCoreSearchHost::Platform::Posix;
    host.variable = [withCore](const QString& name) -> std::optional<QString> {
        if (withCore && name == QStringLiteral("HALVO_CORE_BIN"))
            return QStringLiteral("/opt/halvo/bin/halvo-core");
        return std::nullopt;
    };
    host.executablePath = QStringLiteral("/opt/halvo/bin/halvo_desktop");
    host.currentDirectory = QStringLiteral("/home/op");
    host.isFile = [](const QString&) { return false; };
    host.developerSearch = true;
    return host;
}

// The default argument is evaluated on each call, so resolvers made without a counter do not share
// one.
CoreResolver resolverOver(bool withCore, std::shared_ptr<int> calls = std::make_shared<int>()) {
    return [withCore, calls] {
        ++*calls;
        return HalvoCoreRuntime::resolve(madeUpHost(withCore));
    };
}

struct Buses {
    PageContextBus context;
    DataChangeBus data;
    OptionalTimeValue nextScan;
};

// Every stand-in the dashboard makes, in a host widget.
struct Pages {
    // The host widget owns the pages and deletes them; the vector only points at them. Declare
    // Buses before Pages in a test, so that the buses outlive pages that clear their context on
    // removal.
    explicit Pages(Buses& buses) {
        all = {new ScanPage(&buses.context, &host),
               new ServicesPage(&buses.data, &buses.context, &host)};
    }
    QWidget host;
    std::vector<StandInPage*> all;
};

void runLoopTurn() { QCoreApplication::sendPostedEvents(); }

}  // namespace

TEST(StandInPages, WithoutACoreEachShowsTheNotReadyMessageAndStartsNothing) {
    auto calls = std::make_shared<int>();
    ScopedCoreResolver resolver(resolverOver(false, calls));
    Buses buses;
    Pages pages(buses);
    pages.host.show();
    // isVisible() is true only once the ancestors are shown too, so the banner checks need the
    // host on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pages.host));
    // One resolver call for each page, here 2: a page that resolved again later, or shared
    // another's answer, would change the count.
    EXPECT_EQ(*calls, int(pages.all.size()));
    for (StandInPage* page : pages.all) {
        const char* name = page->metaObject()->className();
        EXPECT_FALSE(page->coreAvailable()) << name;
        ASSERT_NE(page->notReadyBanner(), nullptr) << name;
        EXPECT_TRUE(page->notReadyBanner()->isVisible()) << name;
        EXPECT_EQ(page->notReadyBanner()->messageLabel()->sourceText(), HalvoCoreRuntime::notReadyMessage()) << name;
        EXPECT_TRUE(page->shownText().isEmpty()) << name;
    }
    EXPECT_TRUE(pages.host.findChildren<QProcess*>().isEmpty());
    EXPECT_TRUE(pages.host.findChildren<HalvoRpcClient*>().isEmpty());
}

TEST(StandInPages, WithACoreShowOnlyWhatTheAppCanBack) {
    ScopedCoreResolver resolver(resolverOver(true));
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    Buses buses;
    Pages pages(buses);
    // In the order in which Pages creates them; a page added there needs its title here.
    const QStringList expected{QStringLiteral("扫描历史"),
                               QStringLiteral("服务列表")};
    ASSERT_EQ(pages.all.size(), size_t(expected.size()));
    for (size_t i = 0; i < pages.all.size(); ++i) {
        EXPECT_TRUE(pages.all[i]->coreAvailable());
        EXPECT_EQ(pages.all[i]->notReadyBanner(), nullptr);
        EXPECT_EQ(pages.all[i]->shownText(), expected[int(i)]) << i;
        // The host is never shown in this test, so isVisible() would be false whatever the page
        // did. isVisibleTo() tells whether the panel would appear once its page does.
        for (LoadingPanel* loading : pages.all[i]->findChildren<LoadingPanel*>())
            EXPECT_FALSE(loading->isVisibleTo(pages.all[i])) << i << ": nothing is loading";
    }
    EXPECT_TRUE(pages.host.findChildren<QProcess*>().isEmpty());
}

TEST(StandInPages, PublishLikeTheRealPages) {
    ScopedCoreResolver resolver(resolverOver(true));
    Buses buses;
    const PageContext empty;
    // The context a page publishes by itself: its key and default title, with neither an entity
    // nor a route.
    const auto defaultOf = [](const PublishingPage& page) {
        return PageContext{page.key, std::nullopt, page.defaultTitle, std::nullopt};
    };
    {
        // The default on start, cleared on removal.
        auto scan = std::make_unique<ScanPage>(&buses.context);
        EXPECT_EQ(buses.context.current(), defaultOf(PublishingPage::scan()));
        scan.reset();
        EXPECT_EQ(buses.context.current(), empty);
    }
    // The dashboard deletes its buses after its pages, but a page removed
    // after its bus must touch nothing (the sanitizer pass watches this).
    auto bus = std::make_unique<PageContextBus>();
    auto page = std::make_unique<ServicesPage>(nullptr, bus.get());
    // Reverses the usual order of deletion. The page must notice that its bus is gone and report
    // null, and its destructor must not try to clear a context there.
    bus.reset();
    EXPECT_EQ(page->pageContextBus(), nullptr);
    page.reset();
    runLoopTurn();
}

TEST(ContextBadge, ShowsTheContextAndItsCloseAsksToClear) {
    AppAppearance appearance(SystemThemeReadings{HalvoCoreSearchHost::Platform::Posix, std::nullopt, 20},
                             [] { return QStringList{QStringLiteral("zh-CN")}; });
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    QWidget host;
    auto* badge = new ContextBadge(&host);
    host.resize(360, 200);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // With no context given yet the badge stays hidden.
    EXPECT_FALSE(badge->isVisible());

    struct Case {
        PageContext context;
        QString label;
        QString title;
    };
    // Known keys get a translated label, an unknown one such as settings is shown as it stands,
    // and a missing title becomes an empty text.
    const Case cases[] = {
        {{"servers", "id-1", "web-01", AppRoute::make("servers", "id-1")}, "服务器", "web-01"},
        {{"sftp", "id-1", "web-01:/var/log", std::nullopt}, "SFTP", "web-01:/var/log"},
        {{"alerts", std::nullopt, std::nullopt, std::nullopt}, "告警", ""},
        {{"settings", std::nullopt, "设置", std::nullopt}, "settings", "设置"},
    };
    for (const Case& c : cases) {
        badge->setContext(c.context);
        QTRY_VERIFY_WITH_TIMEOUT(badge->isVisible(), 5000);
        EXPECT_TRUE(badge->isVisible());
        EXPECT_EQ(badge->height(), 28);
        EXPECT_EQ(badge->pageLabelView()->sourceText(), c.label);
        EXPECT_EQ(badge->titleView()->fullText(), c.title);
    }
    EXPECT_EQ(badge->closeButton()->toolTip(), QStringLiteral("清除上下文"));
    EXPECT_EQ(badge->closeButton()->accessibleName(), QStringLiteral("清除上下文"));

    // No new context is set here, so the badge has to retranslate what it already shows. The last
    // case is still in place, and its label has no translation to change to.
    appLanguagePreference().setValue(AppLanguagePreference::English);
    EXPECT_EQ(badge->closeButton()->toolTip(), QStringLiteral("Clear context"));
    EXPECT_EQ(badge->pageLabelView()->text(), QStringLiteral("settings"));
    // Puts the process-wide preference back to the value this test began with.
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);

    QSignalSpy clear(badge, &ContextBadge::clearRequested);
    QTest::mouseClick(badge->closeButton(), Qt::LeftButton);
    EXPECT_EQ(clear.count(), 1);
    // Clicking only has to emit the signal; it is the empty context, given here in the listener's
    // place, that hides the badge.
    badge->setContext(PageContext{});
    QTRY_VERIFY_WITH_TIMEOUT(!badge->isVisible(), 5000);
}
