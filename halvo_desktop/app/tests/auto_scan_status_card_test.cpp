// The auto-scan card offscreen: its texts in both languages, the border
// segment's pixels at fixed progress, and the rail with the card running
// saved as auto-scan-card.png for a person to look at.
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include "app/auto_scan_status_card.h"
#include "app/navigation_rail.h"
#include "client/state/app_values.h"
#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "testing/glyph_check.h"
#include "ui/app_appearance.h"
#include "ui/app_text_view.h"

namespace {

// Renders the border painter and the card into images and checks colours at chosen fractions of
// the outline, while flags and preferences drive the card from outside. The outline is rebuilt
// here with the painter's own inset, so a fraction names the same spot in the test and in the
// picture. A Look is made before the card, because it installs the appearance and sets the theme
// and language that the card reads. For a steady picture the animation is paused and then set to a
// fixed time, which fixes the progress and with it the segment.
bool near(const QColor& a, const QColor& b, int tolerance = 60) {
    // The three channel differences are added up, so 60 is the budget for the sum: 20 off in each
    // channel still passes, 21 in each does not. Alpha is ignored.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <=
           tolerance;
}

// The outline the painter follows, to find where along it a pixel lies.
QPainterPath outlineOf(const QSize& size) {
    // The path has to match the painter's in inset, radius, start and direction; otherwise a
    // fraction would point at another pixel.
    const qreal inset = ScanProgressBorderPainter::kInset;
    QPainterPath path;
    path.addRoundedRect(QRectF(inset, inset, size.width() - 2 * inset, size.height() - 2 * inset), 8, 8);
    return path;
}

QColor pixelAt(const QImage& image, const QPainterPath& path, qreal fraction) {
    // On a path with curves, Qt's percent does not grow evenly with length. Going through
    // percentAtLength makes 0.5 mean half of the distance.
    const QPointF p = path.pointAtPercent(path.percentAtLength(fraction * path.length()));
    // pixelColor needs coordinates inside the image, so a point on the outer edge is pulled back
    // to the last column or row.
    return image.pixelColor(std::clamp(int(p.x()), 0, image.width() - 1), std::clamp(int(p.y()), 0, image.height() - 1));
}

// With a constant pen width the count grows with the length of the stroke, which lets two segments
// be compared by it.
int pixelsNear(const QImage& image, const QColor& colour, int tolerance = 60) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += near(image.pixelColor(x, y), colour, tolerance) ? 1 : 0;
    return n;
}

struct Look {
    // The default readings and the fixed language list keep the machine's own theme and language
    // out of the results.
    Look(AppThemeMode theme, AppLanguagePreference language)
        : appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("en-US")}; }) {
        appThemeMode().setValue(theme);
        appLanguagePreference().setValue(language);
        // Sends what the two changes may have posted, so that a widget built next starts from the
        // new values.
        QCoreApplication::sendPostedEvents();
    }
    // As a member it is built before the constructor's body runs, so it is there when the
    // preferences change.
    AppAppearance appearance;
};

const QSize kCardSize(210, 64);
// The colours lie far apart for the tolerance of 60: highlight to border is 11 + 137 + 43 = 191,
// and highlight to ground 58 + 206 + 112 = 376.
const QColor kHighlight(0x4a, 0xde, 0x80);
const QColor kBorder(0x55, 0x55, 0x55);
const QColor kGround(0x10, 0x10, 0x10);

QImage painted(qreal progress, bool running) {
    QImage image(kCardSize, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; without the fill, leftovers could count as lit.
    image.fill(kGround);
    QPainter painter(&image);
    ScanProgressBorderPainter{kHighlight, kBorder, progress, running}.paint(painter, kCardSize);
    return image;
}

}  // namespace

TEST(ScanProgressBorder, TheSegmentCoversItsQuarterOfThePerimeterAndWraps) {
    const QPainterPath path = outlineOf(kCardSize);
    struct Row {
        qreal progress;
        std::vector<qreal> lit;
        std::vector<qreal> dark;
    };
    // The samples sit close to both ends of the segment, which is about 0.26 long. From 0.3 it
    // reaches 0.56, so 0.55 is lit and 0.62 dark; from 0.8 it passes the end and stops near 0.06,
    // so 0.05 is lit and 0.12 dark.
    const Row rows[] = {
        {0.3, {0.31, 0.43, 0.55}, {0.2, 0.62, 0.9}},
        {0.0, {0.01, 0.13, 0.25}, {0.33, 0.6, 0.95}},
        // Past 0.74 in two pieces: to the path's end and from its start.
        {0.8, {0.82, 0.95, 0.99, 0.01, 0.05}, {0.12, 0.5, 0.75}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.progress);
        const QImage image = painted(row.progress, true);
        for (qreal at : row.lit)
            EXPECT_TRUE(near(pixelAt(image, path, at), kHighlight)) << "lit at " << at;
        for (qreal at : row.dark)
            EXPECT_FALSE(near(pixelAt(image, path, at), kHighlight)) << "dark at " << at;
    }
    // Idle: the plain outline, nothing in the highlight colour.
    const QImage idle = painted(0.3, false);
    // The progress is that of the first row, so only the running flag can have removed the
    // segment.
    EXPECT_EQ(pixelsNear(idle, kHighlight), 0);
    // The outline is about 534 long before the inset, so 200 leaves ample room for edge pixels
    // blended with the ground.
    EXPECT_GT(pixelsNear(idle, kBorder), 200);
    // The two pieces together are as long as one piece in the middle.
    const int whole = pixelsNear(painted(0.3, true), kHighlight);
    const int split = pixelsNear(painted(0.8, true), kHighlight);
    // A tenth of slack allows for blending at corners and ends: a whole of 260 pixels would accept
    // 234 to 286.
    EXPECT_NEAR(split, whole, whole / 10);
}

TEST(ScanProgressBorder, RepaintsOnlyWhenSomethingDrawnChanges) {
    const ScanProgressBorderPainter base{kHighlight, kBorder, 0.5, true};
    EXPECT_FALSE(base.shouldRepaint(base));
    // Each variant differs from the base in one field, so a field left out of the comparison fails
    // its own row.
    for (ScanProgressBorderPainter changed : {ScanProgressBorderPainter{kHighlight, kBorder, 0.6, true},
                                              ScanProgressBorderPainter{kHighlight, kBorder, 0.5, false},
                                              ScanProgressBorderPainter{kBorder, kBorder, 0.5, true},
                                              ScanProgressBorderPainter{kHighlight, kHighlight, 0.5, true}})
        EXPECT_TRUE(changed.shouldRepaint(base));
}

TEST(AutoScanStatusCard, TextsFollowTheStateAndTheLanguage) {
    // Declared before the card, which holds its address, and therefore destroyed after it.
    FlagValue running(false);
    struct Row {
        AppLanguagePreference language;
        QString idle;
        QString title;
        QString detail;
    };
    const Row rows[] = {
        {AppLanguagePreference::Chinese, QStringLiteral("AI 定时扫描已开启"), QStringLiteral("正在扫描服务器"),
         QStringLiteral("正在采集服务器健康指标")},
        {AppLanguagePreference::English, QStringLiteral("AI scheduled scan is on"), QStringLiteral("Scanning servers"),
         QStringLiteral("Collecting server health metrics")},
    };
    Look look(AppThemeMode::Dark, AppLanguagePreference::Chinese);
    AutoScanStatusCard card(&running);
    card.resize(kCardSize);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    EXPECT_EQ(card.objectName(), QStringLiteral("auto-scan-progress-border"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title.toStdString());
        appLanguagePreference().setValue(row.language);
        QCoreApplication::sendPostedEvents();
        // The second row arrives here with the flag still true from the first, so the way back
        // from running to idle is covered too.
        running.setValue(false);
        EXPECT_TRUE(card.idleTitle()->isVisible());
        EXPECT_FALSE(card.runningTitle()->isVisible());
        EXPECT_FALSE(card.runningDetail()->isVisible());
        EXPECT_EQ(card.idleTitle()->text(), row.idle);
        EXPECT_EQ(card.accessibleName(), row.idle);
        running.setValue(true);
        EXPECT_FALSE(card.idleTitle()->isVisible());
        EXPECT_EQ(card.runningTitle()->text(), row.title);
        EXPECT_EQ(card.runningDetail()->text(), row.detail);
        EXPECT_TRUE(card.runningDetail()->isVisible());
        // While running, the accessible name is the title alone, without the detail line.
        EXPECT_EQ(card.accessibleName(), row.title);
        // Equal text does not show that the font can draw it; a missing Chinese glyph would pass
        // the comparisons above.
        EXPECT_TRUE(everyGlyphPresent(row.detail, card.runningDetail()->font()));
    }
    // A language switch while running changes the pair at once.
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    // The loop ended in English with the flag true, so here the language alone has to refresh the
    // running texts.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(card.runningTitle()->text(), QStringLiteral("正在扫描服务器"));
}

// The idle text follows the "scan.enabled" setting as it changes, in both
// languages; a running cycle still shows its own texts.
TEST(AutoScanStatusCard, IdleTextFollowsWhetherScansAreEnabled) {
    Look look(AppThemeMode::Dark, AppLanguagePreference::Chinese);
    FlagValue running(false);
    FlagValue enabled(true);
    AutoScanStatusCard card(&running);
    card.resize(kCardSize);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    EXPECT_TRUE(card.isScanEnabled()) << "without the setting the card reads on";
    card.setScanEnabled(&enabled);
    struct Row {
        AppLanguagePreference language;
        bool enabled;
        QString idle;
    };
    // From one row to the next either the setting or the language changes, not both, so each of
    // them has to refresh the text by itself.
    const Row rows[] = {
        {AppLanguagePreference::Chinese, true, QStringLiteral("AI 定时扫描已开启")},
        {AppLanguagePreference::Chinese, false, QStringLiteral("AI 定时扫描已关闭")},
        {AppLanguagePreference::English, false, QStringLiteral("AI scheduled scan is off")},
        {AppLanguagePreference::English, true, QStringLiteral("AI scheduled scan is on")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.idle.toStdString());
        appLanguagePreference().setValue(row.language);
        QCoreApplication::sendPostedEvents();
        enabled.setValue(row.enabled);
        EXPECT_EQ(card.isScanEnabled(), row.enabled);
        EXPECT_EQ(card.idleTitle()->text(), row.idle);
        EXPECT_EQ(card.accessibleName(), row.idle);
        EXPECT_TRUE(everyGlyphPresent(row.idle, card.idleTitle()->font()));
    }
    enabled.setValue(false);
    // With scans disabled and a cycle running, the running flag decides what is shown.
    running.setValue(true);
    EXPECT_FALSE(card.idleTitle()->isVisible());
    EXPECT_TRUE(card.runningTitle()->isVisible());
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    QCoreApplication::sendPostedEvents();
}

TEST(AutoScanStatusCard, TheSegmentRunsWhileRunningAndGoesAtOnceWhenItStops) {
    Look look(AppThemeMode::Dark, AppLanguagePreference::Chinese);
    FlagValue running(false);
    AutoScanStatusCard card(&running);
    card.resize(kCardSize);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    const QColor soft = AppPalette::of(&card).accentSoft;
    // Uses the card's real size after showing, not the requested one, so the samples stay on its
    // border.
    const QPainterPath path = outlineOf(card.size());
    EXPECT_EQ(card.animation()->state(), QAbstractAnimation::Stopped);
    // The period turns times into progress below: 480 / 1600 = 0.3 and 1280 / 1600 = 0.8.
    EXPECT_EQ(card.animation()->duration(), 1600);
    // Minus one makes a Qt animation repeat until it is stopped.
    EXPECT_EQ(card.animation()->loopCount(), -1);

    running.setValue(true);
    EXPECT_EQ(card.animation()->state(), QAbstractAnimation::Running);
    // Shows that real time moves the progress, before the test sets the time by hand.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.progress() > 0; }, 5000)) << "the animation ticks";
    // Hold it at 0.3 of the period for a steady picture.
    card.animation()->pause();
    // Paused first, or the clock could move on between setting the time and grabbing the picture.
    card.animation()->setCurrentTime(480);
    EXPECT_DOUBLE_EQ(card.progress(), 0.3);
    QImage shot = card.grab().toImage();
    EXPECT_TRUE(near(pixelAt(shot, path, 0.42), soft)) << "the segment in the soft accent";
    EXPECT_FALSE(near(pixelAt(shot, path, 0.8), soft));

    card.animation()->setCurrentTime(1280);  // 0.8: two pieces
    shot = card.grab().toImage();
    EXPECT_TRUE(near(pixelAt(shot, path, 0.9), soft));
    // From 0.8 the segment wraps to about 0.06, so 0.9 and 0.03 lie in its two pieces and 0.5 in
    // neither.
    EXPECT_TRUE(near(pixelAt(shot, path, 0.03), soft));
    EXPECT_FALSE(near(pixelAt(shot, path, 0.5), soft));

    running.setValue(false);
    EXPECT_EQ(card.animation()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(card.progress(), 0);
    shot = card.grab().toImage();
    // These spots were lit in the two pictures above. 0.03 would also catch a segment still drawn
    // at progress 0.
    for (qreal at : {0.03, 0.42, 0.9})
        EXPECT_FALSE(near(pixelAt(shot, path, at), soft)) << "no segment at " << at;

    // The next run starts again from the start of the path.
    running.setValue(true);
    EXPECT_EQ(card.animation()->state(), QAbstractAnimation::Running);
    // Resuming from the old position would give at least 1280; the 400 leaves time for the start
    // itself.
    EXPECT_LT(card.animation()->currentTime(), 400);
}

TEST(AutoScanStatusCard, FollowsTheNotifierItIsGiven) {
    Look look(AppThemeMode::Dark, AppLanguagePreference::Chinese);
    FlagValue first(true);
    FlagValue second(false);
    AutoScanStatusCard card(&first);
    // The flag was true before the card existed, so the card has to read its value and not just
    // wait for a change.
    EXPECT_TRUE(card.isRunning());
    card.setRunning(&second);
    EXPECT_FALSE(card.isRunning());
    EXPECT_EQ(card.animation()->state(), QAbstractAnimation::Stopped);
    first.setValue(false);
    // The old flag ends at true, the value that would show if the card still listened to it.
    first.setValue(true);
    EXPECT_FALSE(card.isRunning());
    second.setValue(true);
    EXPECT_TRUE(card.isRunning());
    EXPECT_EQ(card.animation()->state(), QAbstractAnimation::Running);
    {
        FlagValue gone(true);
        card.setRunning(&gone);
    }
    // The flag was true when it was destroyed at the brace, so a remembered value would still read
    // as running. The card has to notice the loss and count as stopped.
    EXPECT_FALSE(card.isRunning());
}

TEST(AutoScanStatusCard, RailScreenshotWithTheCardRunning) {
    Look look(AppThemeMode::Dark, AppLanguagePreference::Chinese);
    FlagValue running(true);
    NavigationRailPanel rail;
    rail.setScanRunning(&running);
    rail.resize(NavigationRailPanel::kWidth, 720);
    rail.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rail));
    AutoScanStatusCard* card = rail.autoScanCard();
    ASSERT_TRUE(card->isVisible());
    // At the rail's foot, below the section buttons.
    const QRect cardBox(card->mapTo(&rail, QPoint(0, 0)), card->size());
    // Both positions are mapped into the rail's coordinates, since each widget's own position is
    // relative to its parent.
    EXPECT_GT(cardBox.top(), rail.button(AppSection::Settings)->mapTo(&rail, QPoint(0, 0)).y());
    // The card's top has to lie below 580, within the lowest 140 pixels of the rail.
    EXPECT_GT(cardBox.top(), 720 - 140);
    card->animation()->pause();
    card->animation()->setCurrentTime(480);
    EXPECT_TRUE(everyGlyphPresent(card->runningTitle()->text(), card->runningTitle()->font()));
    const QImage shot = rail.grab().toImage();
    const QPainterPath path = outlineOf(card->size());
    const QPointF lit = path.pointAtPercent(path.percentAtLength(0.42 * path.length()));
    // The outline point is in the card's coordinates and the picture in the rail's, so the card's
    // corner is added: with the card at (12, 600), the point (100, 2) is read at (112, 602).
    EXPECT_TRUE(near(shot.pixelColor(cardBox.topLeft() + lit.toPoint()), AppPalette::of(card).accentSoft));
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(shot.save(folder + QStringLiteral("/auto-scan-card.png")));
}
