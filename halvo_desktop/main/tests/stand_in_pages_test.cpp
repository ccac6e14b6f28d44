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

CoreResolver resolverOver(bool withCore, std::shared_ptr<int> calls = std::make_shared<int>()) {
    return [withCore, calls] {
        ++*calls;
        return HalvoCoreRuntime::resolve(madeUpHost(withCore));
    };
}

struct Buses {
    PageContextBus context;
    DataChangeBus data;
    SshAgentBus agent;
    OptionalTimeValue nextScan;
};

// Every stand-in the dashboard makes, in a host widget.
struct Pages {
    explicit Pages(Buses& buses) {
        all = {new AgentPage(&buses.agent, &buses.data, &buses.context, &host)};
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pages.host));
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
    const QStringList expected{QString()};
    ASSERT_EQ(pages.all.size(), size_t(expected.size()));
    for (size_t i = 0; i < pages.all.size(); ++i) {
        EXPECT_TRUE(pages.all[i]->coreAvailable());
        EXPECT_EQ(pages.all[i]->notReadyBanner(), nullptr);
        EXPECT_EQ(pages.all[i]->shownText(), expected[int(i)]) << i;
        for (LoadingPanel* loading : pages.all[i]->findChildren<LoadingPanel*>())
            EXPECT_FALSE(loading->isVisibleTo(pages.all[i])) << i << ": nothing is loading";
    }
    EXPECT_EQ(pages.all.back()->objectName(), QStringLiteral("agent-side-panel"));
    EXPECT_TRUE(pages.host.findChildren<QProcess*>().isEmpty());
}

TEST(StandInPages, PanelOutlivingItsBusTouchesNothing) {
    ScopedCoreResolver resolver(resolverOver(true));
    // The dashboard deletes its buses after its pages, but a panel removed
    // after its bus must touch nothing (the sanitizer pass watches this).
    auto bus = std::make_unique<PageContextBus>();
    auto agent = std::make_unique<AgentPage>(nullptr, nullptr, bus.get());
    bus.reset();
    agent->contextBadge()->closeButton()->click();
    agent.reset();
    runLoopTurn();
}

TEST(ContextBadge, FollowsTheBusAndItsCloseEmptiesIt) {
    ScopedCoreResolver resolver(resolverOver(true));
    AppAppearance appearance(SystemThemeReadings{HalvoCoreSearchHost::Platform::Posix, std::nullopt, 20},
                             [] { return QStringList{QStringLiteral("zh-CN")}; });
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    Buses buses;
    AgentPage agent(&buses.agent, &buses.data, &buses.context);
    agent.resize(360, 600);
    agent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&agent));
    ContextBadge* badge = agent.contextBadge();
    EXPECT_FALSE(badge->isVisible());

    struct Case {
        PageContext context;
        QString label;
        QString title;
    };
    const Case cases[] = {
        {{"servers", "id-1", "web-01", AppRoute::make("servers", "id-1")}, "服务器", "web-01"},
        {{"sftp", "id-1", "web-01:/var/log", std::nullopt}, "SFTP", "web-01:/var/log"},
        {{"alerts", std::nullopt, std::nullopt, std::nullopt}, "告警", ""},
        {{"settings", std::nullopt, "设置", std::nullopt}, "settings", "设置"},
    };
    for (const Case& c : cases) {
        buses.context.push(c.context);
        QTRY_VERIFY_WITH_TIMEOUT(badge->context() == c.context, 5000);
        EXPECT_TRUE(badge->isVisible());
        EXPECT_EQ(badge->height(), 28);
        EXPECT_EQ(badge->pageLabelView()->sourceText(), c.label);
        EXPECT_EQ(badge->titleView()->fullText(), c.title);
    }
    EXPECT_EQ(badge->closeButton()->toolTip(), QStringLiteral("清除上下文"));
    EXPECT_EQ(badge->closeButton()->accessibleName(), QStringLiteral("清除上下文"));

    appLanguagePreference().setValue(AppLanguagePreference::English);
    EXPECT_EQ(badge->closeButton()->toolTip(), QStringLiteral("Clear context"));
    EXPECT_EQ(badge->pageLabelView()->text(), QStringLiteral("settings"));
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);

    QTest::mouseClick(badge->closeButton(), Qt::LeftButton);
    EXPECT_EQ(buses.context.current(), PageContext{});
    QTRY_VERIFY_WITH_TIMEOUT(!badge->isVisible(), 5000);
}
