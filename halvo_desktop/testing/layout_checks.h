// Layout checks for page tests: shows a widget at a window size and reports
// controls that sit on top of each other or buttons too narrow to press.
#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

class QWidget;

struct LayoutCheckOptions {
    // Subtrees left out of the overlap check, e.g. an overlay meant to cover
    // the page (a drawer, a toast).
    QList<const QWidget*> ignored;
    int minButtonWidth = 24;
    // Buttons drawn smaller on purpose (a card's quick-prompt button): they
    // only have to show whole.
    QList<const QWidget*> ownSize;
};

// Shows the top-level widget offscreen at the size and lets its layouts settle.
void showForLayoutCheck(QWidget& window, QSize size);

// The visible controls under root, each with its rectangle in window
// coordinates after clipping by its ancestors (scrolled-away parts removed).
// A control is a button, label, edit, combo box, spin box, slider, tab bar,
// item/text view, or any widget without visible children (painted by hand);
// what lies inside a control is part of it.
struct LaidOutControl {
    const QWidget* widget;
    QRect visibleRect;
};
QList<LaidOutControl> visibleControls(const QWidget& root, const LayoutCheckOptions& options = {});

// "Class 'name' [x,y wxh]": objectName, else accessible name, else text.
QString describeControl(const QWidget& widget);

// One line per pair of controls whose visible rectangles overlap.
QStringList overlappingControls(const QWidget& root, const LayoutCheckOptions& options = {});

// One line per visible button (not a check box or radio button) narrower
// than the minimum, or for one of its own size, shown cut.
QStringList narrowActionButtons(const QWidget& root, const LayoutCheckOptions& options = {});

// One line per visible label its text does not fit: a word-wrapped one
// shorter than its lines need at its width (cut at the top and bottom), or a
// one-line one narrower than its text (cut mid-word; eliding labels ask for
// less).
QStringList clippedTexts(const QWidget& root, const LayoutCheckOptions& options = {});

// The checks as gtest assertions: EXPECT_TRUE(noOverlappingControls(page)).
::testing::AssertionResult noOverlappingControls(const QWidget& root, const LayoutCheckOptions& options = {});
::testing::AssertionResult actionButtonsWideEnough(const QWidget& root, const LayoutCheckOptions& options = {});
::testing::AssertionResult layoutHolds(const QWidget& root, const LayoutCheckOptions& options = {});
