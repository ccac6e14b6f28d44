/*
 * Checks a ListPageScaffold from the outside: which body it shows for the loading flag and the
 * counts, where bars and banner sit in its layout, which signals its buttons raise, and how its
 * header moves the actions when room runs out. Setups come from setupWith, which HeaderPage
 * narrows to an unstacked title and a fixed header height. The first three tests never show the
 * page and read state and layout order alone. The header tests need real geometry, so they lay the
 * page out at a given size first and then compare positions in page coordinates.
 */
#include <QBoxLayout>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "testing/layout_checks.h"
#include "ui/app_text_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/list_page_scaffold.h"
#include "ui/widgets/page_buttons.h"

namespace {

using Body = ListPageScaffold::Body;

// Both empty texts are filled in with different icons and wording, since the page keeps a separate
// panel for no records at all and for no records that match the filter.
ListPageScaffold::Setup setupWith(bool bannerAboveBars) {
    ListPageScaffold::Setup setup;
    setup.title = QStringLiteral("列表");
    setup.bannerAboveBars = bannerAboveBars;
    setup.empty = {QStringLiteral("receipt"), QStringLiteral("暂无记录"), QStringLiteral("说明")};
    setup.emptyFiltered = {QStringLiteral("filter-off"), QStringLiteral("没有匹配的记录"), QStringLiteral("调整")};
    return setup;
}

// The widgets between the header and the body, top to bottom.
QList<QWidget*> middle(ListPageScaffold& page) {
    auto* layout = static_cast<QBoxLayout*>(page.layout());
    QList<QWidget*> out;
    // Item 0 is the header and the last item is the body, so the loop starts at 1 and stops one
    // short of the end. With two bars and the banner it returns three widgets. An item that is not
    // a widget would come back as null.
    for (int i = 1; i + 1 < layout->count(); ++i)
        out.push_back(layout->itemAt(i)->widget());
    return out;
}

// A page whose title line stands beside an add button and a refresh button,
// in a header of fixed height while they fit.
struct HeaderPage {
    // Static because it runs in the initializer list, before the page exists.
    static ListPageScaffold::Setup setupFor(const QString& title) {
        ListPageScaffold::Setup setup = setupWith(false);
        setup.title = title;
        setup.stackedTitle = false;
        setup.headerHeight = 56;
        return setup;
    }

    HeaderPage(const QString& title, const QString& subtitle, const QString& addText)
        : page(setupFor(title)), add(new PageButton(addText, PageButtonKind::Filled)) {
        page.setSubtitle(subtitle);
        page.addAction(add);
        page.setRefreshButton(new IconButton(QStringLiteral("refresh"), QStringLiteral("刷新")));
        // Not loading with no rows selects the empty panel, so the body under the header is the
        // same in each header test.
        page.showBody(false, 0, 0);
    }

    ListPageScaffold page;
    PageButton* add;
};

}  // namespace

TEST(ListPageScaffold, BodyFollowsLoadingTotalAndShown) {
    const struct {
        bool loading;
        int total;
        int shown;
        // Loading wins over the counts, as the row with 5 of 5 shows. After that a total of 0
        // means empty, a total of 3 with 0 shown means the filter hid everything, and 1 shown is
        // enough for the list.
        Body body;
    } cases[] = {
        {true, 0, 0, Body::Loading},  {true, 5, 5, Body::Loading},        {false, 0, 0, Body::Empty},
        {false, 3, 0, Body::EmptyFiltered}, {false, 3, 1, Body::List},
    };
    ListPageScaffold page(setupWith(false));
    auto* list = new QWidget;
    page.setList(list);
    auto* refresh = new IconButton(QStringLiteral("refresh"), QStringLiteral("刷新"));
    page.setRefreshButton(refresh);
    for (const auto& c : cases) {
        // The rule is checked on its own first, then through the page, so a failure tells a wrong
        // choice from a wrong panel. One page serves all rows, which also covers going from one
        // body to the next.
        EXPECT_EQ(ListPageScaffold::bodyFor(c.loading, c.total, c.shown), c.body);
        page.showBody(c.loading, c.total, c.shown);
        QWidget* expected = c.body == Body::Loading         ? page.loadingPanel()
                            : c.body == Body::Empty         ? page.emptyPanel()
                            : c.body == Body::EmptyFiltered ? page.emptyFilteredPanel()
                                                            : list;
        EXPECT_EQ(page.shownBody(), expected) << c.loading << c.total << c.shown;
        EXPECT_EQ(refresh->isEnabled(), !c.loading) << "the refresh rests while loading";
    }
}

TEST(ListPageScaffold, BarsKeepTheirOrderAndTheBannerItsSide) {
    // The flag moves the banner only; the bars keep the order they were added in on both sides of
    // it.
    for (const bool above : {false, true}) {
        ListPageScaffold page(setupWith(above));
        auto* first = new QWidget;
        auto* second = new QWidget;
        page.addBar(first);
        page.addBar(second);
        const QList<QWidget*> expected = above ? QList<QWidget*>{page.banner(), first, second}
                                               : QList<QWidget*>{first, second, page.banner()};
        EXPECT_EQ(middle(page), expected) << above;
    }
}

TEST(ListPageScaffold, BannerClearAndRefreshSpeak) {
    ListPageScaffold page(setupWith(false));
    page.setRefreshButton(new IconButton(QStringLiteral("refresh"), QStringLiteral("刷新")));
    page.setMessage(QStringLiteral("无法连接"));
    // isHidden reads the banner's own flag. isVisible would be false in any case here, because the
    // page is never shown.
    EXPECT_FALSE(page.banner()->isHidden());
    EXPECT_EQ(page.banner()->messageLabel()->sourceText(), QStringLiteral("无法连接"));
    page.setMessage(std::nullopt);
    EXPECT_TRUE(page.banner()->isHidden());

    QSignalSpy clear(&page, &ListPageScaffold::clearFiltersRequested);
    QSignalSpy refresh(&page, &ListPageScaffold::refreshRequested);
    // click() works on a button that is not on screen as long as it is enabled, so neither panel
    // has to be brought up first.
    page.clearFiltersButton()->click();
    page.refreshButton()->click();
    EXPECT_EQ(clear.count(), 1);
    EXPECT_EQ(refresh.count(), 1);
    EXPECT_EQ(page.clearFiltersButton()->sourceText(), QStringLiteral("清空筛选"));
    // The clear button belongs to the filtered-empty panel, so it comes and goes with that panel.
    EXPECT_TRUE(page.emptyFilteredPanel()->isAncestorOf(page.clearFiltersButton()));
}

// A narrow page puts the actions under the title and shrinks its empty box;
// wide again, they go back beside the title, with a fixed header height.
TEST(ListPageScaffold, TheHeaderWrapsItsActionsWhenTheyDoNotFitBesideTheTitle) {
    HeaderPage shown(QStringLiteral("A rather long page title"), QStringLiteral("12 records · 3 failed"),
                           QStringLiteral("Add a customer"));
    ListPageScaffold& page = shown.page;
    PageButton* add = shown.add;
    QWidget* header = page.layout()->itemAt(0)->widget();
    // The second 1200 checks that wrapping is undone, not just that a fresh wide page starts
    // unwrapped.
    for (const int width : {1200, 420, 1200}) {
        showForLayoutCheck(page, QSize(width, 600));
        // 600 merely separates the two widths tried here; the page decides by whether the actions
        // fit.
        const bool wrapped = width < 600;
        // If the header's minimum width kept the page from narrowing to 420, the wrap checks below
        // would prove nothing.
        EXPECT_EQ(page.width(), width);
        // The button's top edge in page coordinates tells the rows apart: beside the title it
        // starts at 40 or above, under the title it starts lower.
        EXPECT_EQ(add->mapTo(&page, QPoint()).y() > 40, wrapped) << width;
        // The fixed 56 from setupFor holds only while everything fits on one line; a wrapped
        // header has to take another height.
        EXPECT_EQ(header->height() == 56, !wrapped) << width;
        EXPECT_TRUE(layoutHolds(page)) << width;
    }
}

// Counts arrive after the page is laid out: a subtitle that grows past the
// room beside the actions moves them under the title, and one that shrinks
// brings them back, without a resize.
TEST(ListPageScaffold, TheHeaderRefitsWhenTheSubtitleChangesItsWidth) {
    HeaderPage shown(QStringLiteral("Scans"), QStringLiteral("…"), QStringLiteral("Scan all servers"));
    ListPageScaffold& page = shown.page;
    PageButton* add = shown.add;
    showForLayoutCheck(page, QSize(560, 600));
    // The short subtitle must leave the button beside the title, or the later move would not be a
    // change.
    ASSERT_LT(add->mapTo(&page, QPoint()).y(), 40);

    AppText* title = page.findChildren<AppText*>().at(0);
    auto* subtitle = page.findChildren<AppText*>().at(1);
    // The two texts are found by child order, title first. This stops the test if that order
    // changes, before the wrong widget is measured.
    ASSERT_EQ(subtitle->sourceText(), QStringLiteral("…"));
    const int titleY = title->mapTo(&page, QPoint()).y();
    page.setSubtitle(QStringLiteral("0 scans · 0 failed · 0 metric snapshots · 12 servers watched"));
    // A changed size hint reaches the layout as a posted event, so the queue is emptied here
    // before positions are read. No resize takes place.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_GT(add->mapTo(&page, QPoint()).y(), 40);
    // Once the actions are out of the way the subtitle gets its full width and is not cut.
    EXPECT_GE(subtitle->width(), subtitle->sizeHint().width());
    // The title stays where it was; only the actions move.
    EXPECT_EQ(title->mapTo(&page, QPoint()).y(), titleY);
    EXPECT_TRUE(layoutHolds(page));

    page.setSubtitle(QStringLiteral("2 scans"));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_LT(add->mapTo(&page, QPoint()).y(), 40);
    EXPECT_TRUE(layoutHolds(page));
}
