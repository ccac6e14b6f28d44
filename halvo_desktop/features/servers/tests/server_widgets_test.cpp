/*
 * Checks the server widgets' colours, texts and painted pixels against the palette from
 * AppPalette::of(). Tables pair an input with a pointer to a palette member, which is resolved on
 * that palette when the case runs. The widgets are built directly and never shown, but Qt still
 * needs a QApplication before the first one.
 */
#include <QImage>

#include <gtest/gtest.h>

#include "client/text/app_theme.h"
#include "features/servers/server_widgets.h"

namespace {

TEST(ServerWidgets, BarColourFollowsUsageThresholdsAndClamps) {
    struct Case {
        int percent;
        int shown;
        QColor AppPalette::*colour;
    };
    // 72 is the first value in warn and 88 the first in danger, so 71 and 87 pin the last value
    // below each. -5 is shown as 0 and 250 as 100.
    const Case cases[] = {
        {-5, 0, &AppPalette::accentSoft}, {0, 0, &AppPalette::accentSoft},  {71, 71, &AppPalette::accentSoft},
        {72, 72, &AppPalette::warn},      {87, 87, &AppPalette::warn},      {88, 88, &AppPalette::danger},
        {100, 100, &AppPalette::danger},  {250, 100, &AppPalette::danger},
    };
    const AppPalette palette = AppPalette::of();
    for (const Case& c : cases) {
        MetricBar bar(QStringLiteral("CPU"), c.percent);
        EXPECT_EQ(bar.percent(), c.shown) << c.percent;
        EXPECT_EQ(bar.fillColor(), palette.*c.colour) << c.percent;
        MiniMetricBar mini(QStringLiteral("CPU"), c.percent);
        EXPECT_EQ(mini.fillColor(), palette.*c.colour) << c.percent;
        EXPECT_EQ(mini.text(), QStringLiteral("CPU %1%").arg(c.shown));
    }
}

TEST(ServerWidgets, BarTextShowsDetailOnlyWhenGiven) {
    MetricBar plain(QStringLiteral("CPU"), 42);
    EXPECT_EQ(plain.valueText(), QStringLiteral("42%"));
    // 130 is clamped before the text is built, so the percentage after the detail reads 100%.
    MetricBar detailed(QStringLiteral("内存"), 130, QStringLiteral("3.2 GB / 8 GB"));
    EXPECT_EQ(detailed.valueText(), QStringLiteral("3.2 GB / 8 GB · 100%"));
    EXPECT_TRUE(detailed.accessibleName().endsWith(QStringLiteral("3.2 GB / 8 GB · 100%")));
    // An empty detail drops the separator too, leaving 50% alone.
    detailed.setValues(50, {});
    EXPECT_EQ(detailed.valueText(), QStringLiteral("50%"));
}

TEST(ServerWidgets, BarFillPaintsTheShareOfTheTrack) {
    MetricBar bar(QStringLiteral("CPU"), 50);
    bar.resize(200, bar.sizeHint().height());
    QImage image = bar.grab().toImage();
    // Half of a 200 pixel bar ends at about x = 100, so x = 40 lies in the fill and x = 160 in the
    // bare track. The track must cover the third row from the bottom for this to hold.
    const int y = image.height() - 3;
    const QColor fill = bar.fillColor();
    EXPECT_EQ(image.pixelColor(40, y).rgb(), fill.rgb());
    EXPECT_NE(image.pixelColor(160, y).rgb(), fill.rgb());
}

TEST(ServerWidgets, EnvironmentColourTable) {
    const AppPalette palette = AppPalette::of();
    // Matching ignores case and finds a word inside longer text, as PROD and preprod show.
    // Production wins over test in test-prod, and staging is not treated as stg.
    const std::pair<const char16_t*, QColor AppPalette::*> cases[] = {
        {u"prod", &AppPalette::warn},         {u"PROD", &AppPalette::warn},
        {u"preprod", &AppPalette::warn},      {u"华东生产", &AppPalette::warn},
        {u"test-prod", &AppPalette::warn},    {u"Test", &AppPalette::info},
        {u"功能测试", &AppPalette::info},     {u"stg", &AppPalette::agentColor},
        {u"预发", &AppPalette::agentColor},   {u"staging", &AppPalette::textTertiary},
        {u"", &AppPalette::textTertiary},     {u"dev", &AppPalette::textTertiary},
    };
    for (const auto& [text, colour] : cases) {
        EnvironmentPill pill(QString::fromUtf16(text));
        EXPECT_EQ(pill.textColor(), palette.*colour) << QString::fromUtf16(text).toStdString();
    }
}

TEST(ServerWidgets, BadgeUsesAccentWhateverTheText) {
    const AppPalette palette = AppPalette::of();
    EnvironmentBadge badge(QStringLiteral("prod"));
    // The pill gives prod the warn colour; the badge must not.
    EXPECT_EQ(badge.textColor(), palette.accentSoft);
    EXPECT_EQ(badge.accessibleName(), QStringLiteral("prod"));
    EXPECT_GT(badge.sizeHint().width(), badge.fontMetrics().horizontalAdvance(QStringLiteral("prod")));
}

TEST(ServerWidgets, StatusColours) {
    const AppPalette palette = AppPalette::of();
    EXPECT_EQ(serverStatusColor(nullptr, ServerStatus::healthy), palette.accent);
    EXPECT_EQ(serverStatusColor(nullptr, ServerStatus::warning), palette.warn);
    EXPECT_EQ(serverStatusColor(nullptr, ServerStatus::critical), palette.danger);
    EXPECT_EQ(serverStatusColor(nullptr, ServerStatus::offline), palette.textMuted);
}

}  // namespace
