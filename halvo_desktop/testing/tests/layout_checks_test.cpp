// The layout checks find what a user would see as broken and nothing else.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "testing/layout_checks.h"

namespace {

// The rectangle is in the parent's coordinates, so a button's place in the window is this
// rectangle shifted by the parent's own position. The parent owns the button, and since no layout
// manages it, the geometry stays exactly as set.
QPushButton* placedButton(QWidget* parent, const char* name, QRect rect) {
    auto* button = new QPushButton(QStringLiteral("Go"), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(rect);
    return button;
}

}  // namespace

// The two parents overlap as well, left covering x 0..199 and right 150..349. Widgets with visible
// children are not controls, so only the buttons inside them may be reported.
TEST(LayoutChecks, ReportsOverlappingCousinsByNameAndNothingElse) {
    QWidget window;
    auto* left = new QWidget(&window);
    left->setGeometry(0, 0, 200, 100);
    auto* right = new QWidget(&window);
    right->setGeometry(150, 0, 200, 100);
    placedButton(left, "saveButton", QRect(100, 10, 80, 30));   // window x 100..179
    placedButton(right, "cancelButton", QRect(10, 10, 80, 30)); // window x 160..239
    placedButton(right, "farButton", QRect(100, 10, 80, 30));   // clear of both
    // It has the same rectangle as saveButton, so counting hidden widgets would add more lines.
    // The explicit hide() keeps it hidden when the window is shown.
    auto* hidden = placedButton(left, "hiddenButton", QRect(100, 10, 80, 30));
    hidden->hide();
    // An editable combo's line edit lies inside the combo: one control.
    auto* combo = new QComboBox(&window);
    combo->setEditable(true);
    combo->setGeometry(0, 200, 150, 30);
    // A parent's frame does not overlap its own label.
    auto* box = new QWidget(&window);
    box->setGeometry(0, 300, 200, 50);
    (new QLabel(QStringLiteral("inside"), box))->setGeometry(5, 5, 100, 20);
    // A painted widget without children counts: it overlaps what it covers.
    auto* painted = new QWidget(&window);
    painted->setObjectName(QStringLiteral("meter"));
    // The meter covers x 300..349 and the label below starts at 320, so they share a strip 30
    // wide.
    painted->setGeometry(300, 200, 50, 20);
    auto* under = new QLabel(QStringLiteral("under the meter"), &window);
    under->setGeometry(320, 200, 60, 20);

    showForLayoutCheck(window, QSize(400, 400));

    // The order matters to the indexes used here: the pair of buttons comes first, then the meter
    // and its label.
    const QStringList lines = overlappingControls(window);
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("QWidget 'meter'")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("QLabel 'under the meter'")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("QPushButton 'saveButton' [100,10 80x30]")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("QPushButton 'cancelButton' [160,10 80x30]")));
    // The line also gives the shared area: saveButton ends at x 179 and cancelButton starts at
    // 160, which leaves 20 columns over the full height of 30.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("[160,10 20x30]")));
    const auto result = noOverlappingControls(window);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("saveButton"), std::string::npos);

    LayoutCheckOptions options;
    // Ignoring right drops its whole subtree, cancelButton included. Each overlapping pair thereby
    // loses one partner, and nothing is left to report.
    options.ignored = {right, painted};
    EXPECT_TRUE(noOverlappingControls(window, options));
}

TEST(LayoutChecks, WhatAScrollAreaClipsAwayDoesNotOverlapWhatLiesBelowIt) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* scroll = new QScrollArea;
    scroll->setFixedHeight(80);
    auto* content = new QWidget;
    // At 400 high in an area of 80, most rows lie below the visible part. Without clipping, their
    // rectangles would reach over the line edit.
    content->setMinimumSize(300, 400);
    auto* inner = new QVBoxLayout(content);
    for (int i = 0; i < 10; ++i)
        inner->addWidget(new QLabel(QStringLiteral("row %1").arg(i)));
    scroll->setWidget(content);
    layout->addWidget(scroll);
    auto* below = new QLineEdit;
    below->setObjectName(QStringLiteral("below"));
    layout->addWidget(below);
    layout->addStretch();
    showForLayoutCheck(window, QSize(400, 300));
    EXPECT_TRUE(noOverlappingControls(window));

    // The same label moved under the line edit is found, by its text.
    auto* stray = new QLabel(QStringLiteral("stray label"), &window);
    // Both widgets are direct children of the window, so the line edit's geometry can be used for
    // the label unchanged. Shifting it by 10 still leaves a wide overlap.
    stray->setGeometry(below->geometry().translated(10, 0));
    // A child added to a window already on screen stays hidden until shown, and hidden widgets are
    // skipped.
    stray->show();
    const QStringList lines = overlappingControls(window);
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("QLabel 'stray label'")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("QLineEdit 'below'")));
}

TEST(LayoutChecks, ActionButtonsNarrowerThanTheMinimumAreListed) {
    struct Case {
        int width;
        bool narrow;
    };
    // 23 and 24 sit on either side of the default minimum: a button exactly 24 wide passes.
    for (const Case c : {Case{16, true}, Case{23, true}, Case{24, false}, Case{60, false}}) {
        QWidget window;
        auto* button = new QToolButton(&window);
        // With no object name set, the description falls back to the accessible name.
        button->setAccessibleName(QStringLiteral("更多操作"));
        button->setGeometry(10, 10, c.width, 24);
        showForLayoutCheck(window, QSize(200, 100));
        const QStringList lines = narrowActionButtons(window);
        EXPECT_EQ(lines.size(), c.narrow ? 1 : 0) << c.width;
        // EXPECT_EQ does not end the test, so the empty check keeps lines[0] from reading past an
        // empty list.
        if (c.narrow && !lines.isEmpty())
            EXPECT_TRUE(lines[0].contains(QStringLiteral("QToolButton '更多操作'"))) << lines[0].toStdString();
    }
    // A button half cut off by its parent shows only what is left.
    QWidget window;
    auto* strip = new QWidget(&window);
    strip->setGeometry(0, 0, 100, 40);
    // The strip ends at x 100 and the button starts at 90, so 10 of its 60 columns remain visible,
    // fewer than the minimum of 24.
    placedButton(strip, "cutButton", QRect(90, 5, 60, 30));
    showForLayoutCheck(window, QSize(200, 100));
    EXPECT_FALSE(actionButtonsWideEnough(window));
    EXPECT_FALSE(layoutHolds(window));
}

// A button small on purpose passes while it shows whole, and not once cut.
TEST(LayoutChecks, ButtonsOfTheirOwnSizeOnlyHaveToShowWhole) {
    QWidget window;
    auto* strip = new QWidget(&window);
    strip->setGeometry(0, 0, 100, 40);
    auto* small = new QToolButton(strip);
    showForLayoutCheck(window, QSize(200, 100));
    LayoutCheckOptions options;
    options.ownSize << small;
    // At x 10 the button lies wholly inside the strip. At x 88 it would reach 108, so the strip
    // cuts it to 12 of its 20 columns.
    for (const auto& [x, holds] : {std::pair{10, true}, std::pair{88, false}}) {
        small->setGeometry(x, 10, 20, 20);
        // Without the option, 20 is below the minimum at both positions, so only ownSize can make
        // the first one pass.
        EXPECT_FALSE(actionButtonsWideEnough(window)) << x;
        EXPECT_EQ(bool(actionButtonsWideEnough(window, options)), holds) << x;
    }
}

// A label its text does not fit is listed: wrapped lines cut top and bottom,
// or one line cut mid-word. A label that elides itself asks for less room.
TEST(LayoutChecks, TextsCutByTheirSizeAreListed) {
    class Eliding : public QLabel {
    public:
        using QLabel::QLabel;
        // A least width of 0 tells the check that the label accepts any width, while the height
        // still counts.
        QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    };
    const QString text = QStringLiteral("0 scans · 0 failed · 0 metric snapshots");
    struct Case {
        const char* name;
        bool wrap;
        bool eliding;
        int width;
        int height;
        bool cut;
    };
    // Sizes are measured from the font in use, so the cases hold whichever font the machine has.
    const QFontMetrics metrics{QLabel().font()};
    const int wide = metrics.horizontalAdvance(text) + 8;
    const int line = metrics.height() + 4;
    // Half the width may need a third line because wrapping breaks at words, hence room for three.
    // A third of the width needs several lines, but the height holds only one.
    for (const Case c : {Case{"one line, room", false, false, wide, line, false},
                         Case{"one line, narrow", false, false, wide / 2, line, true},
                         Case{"eliding, narrow", false, true, wide / 2, line, false},
                         Case{"wrapped, tall enough", true, false, wide / 2, 3 * line, false},
                         Case{"wrapped, one line high", true, false, wide / 3, line, true}}) {
        QWidget window;
        QLabel* label = c.eliding ? new Eliding(text, &window) : new QLabel(text, &window);
        label->setWordWrap(c.wrap);
        label->setGeometry(10, 10, c.width, c.height);
        // The widest label ends at wide + 10, so the window itself never cuts one and the label's
        // own size decides the result.
        showForLayoutCheck(window, QSize(wide + 40, 200));
        const QStringList lines = clippedTexts(window);
        EXPECT_EQ(lines.size(), c.cut ? 1 : 0) << c.name << " " << lines.join(u'\n').toStdString();
        EXPECT_EQ(bool(layoutHolds(window)), !c.cut) << c.name;
    }
}
