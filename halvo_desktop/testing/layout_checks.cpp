/*
 * Walks a shown widget tree, gathers the controls a user can see with their on-screen rectangles,
 * and checks them for overlaps, narrow buttons and cut texts. Each check calls visibleControls()
 * afresh and returns one line of text per finding; the assertion wrappers turn an empty list into
 * success and anything else into a failure that quotes the lines. The window must be shown and its
 * layouts settled first, which showForLayoutCheck() does, because hidden widgets are skipped and
 * unsettled sizes would be measured as they stand.
 */
#include "testing/layout_checks.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>

namespace {

bool hasVisibleChild(const QWidget& widget) {
    for (QObject* object : widget.children()) {
        if (auto* child = qobject_cast<QWidget*>(object); child && !child->isWindow() && child->isVisible())
            return true;
    }
    return false;
}

// Known controls, and any painted widget without children of its own (a
// status dot, a metric bar, a text drawn by hand).
bool isControl(const QWidget& widget) {
    // A label with neither text nor pixmap is no control, so collect() descends into it like any
    // other container.
    if (const auto* label = qobject_cast<const QLabel*>(&widget))
        return !label->text().isEmpty() || !label->pixmap().isNull();
    // The first test also takes in a container whose children are all hidden, so an empty
    // placeholder can take part in overlaps.
    return !hasVisibleChild(widget) || qobject_cast<const QAbstractButton*>(&widget) || qobject_cast<const QLineEdit*>(&widget)
        || qobject_cast<const QComboBox*>(&widget) || qobject_cast<const QAbstractSpinBox*>(&widget)
        || qobject_cast<const QAbstractSlider*>(&widget) || qobject_cast<const QTabBar*>(&widget)
        || qobject_cast<const QAbstractItemView*>(&widget) || qobject_cast<const QTextEdit*>(&widget)
        || qobject_cast<const QPlainTextEdit*>(&widget);
}

// The widget's rectangle in its window's coordinates, cut by every ancestor:
// what a scroll area or a too small parent hides is not on screen.
QRect clippedToAncestors(const QWidget& widget) {
    QRect rect(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size());
    // The loop stops before the window, so clipping comes from the widgets in between. A 100 px
    // wide button at x 250 inside a 300 px wide parent at x 0 keeps 50 px.
    for (const QWidget* up = widget.parentWidget(); up && !up->isWindow(); up = up->parentWidget())
        rect &= QRect(up->mapTo(up->window(), QPoint(0, 0)), up->size());
    return rect;
}

void collect(const QWidget& widget, const LayoutCheckOptions& options, QList<LaidOutControl>& out) {
    for (QObject* object : widget.children()) {
        auto* child = qobject_cast<QWidget*>(object);
        // Child windows such as dialogs have their own coordinates and are left out; an ignored
        // widget takes its whole subtree with it.
        if (!child || child->isWindow() || !child->isVisible() || options.ignored.contains(child))
            continue;
        if (isControl(*child)) {
            const QRect rect = clippedToAncestors(*child);
            // A control scrolled fully out of view has an empty rectangle and is dropped here,
            // along with its insides.
            if (!rect.isEmpty())
                out.append({child, rect});
            continue;  // a control's insides belong to it
        }
        // A container adds only its descendants, never itself, so a parent is not reported as
        // overlapping its own children.
        collect(*child, options, out);
    }
}

QString textOf(const QWidget& widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(&widget))
        return label->text();
    return {};
}

QString rectText(const QRect& rect) {
    return QStringLiteral("[%1,%2 %3x%4]").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

::testing::AssertionResult fromLines(const QStringList& lines, const char* what) {
    if (lines.isEmpty())
        return ::testing::AssertionSuccess();
    // Two findings under "layout faults" read "2 layout faults:", then each finding indented on
    // its own line.
    return ::testing::AssertionFailure() << lines.size() << ' ' << what << ":\n  "
                                         << lines.join(QStringLiteral("\n  ")).toStdString();
}

}  // namespace

void showForLayoutCheck(QWidget& window, QSize size) {
    window.resize(size);
    window.show();
    // Layouts settle over a few passes: a size hint can change once a child
    // has its own size (wrapping labels, flow layouts).
    for (int pass = 0; pass < 4; ++pass) {
        // Pending layout requests go first; the events handled next may resize children and post
        // new requests, which the following pass picks up.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

QList<LaidOutControl> visibleControls(const QWidget& root, const LayoutCheckOptions& options) {
    QList<LaidOutControl> out;
    // A hidden root yields an empty list, and every check built on it then passes.
    if (root.isVisible())
        collect(root, options, out);
    return out;
}

QString describeControl(const QWidget& widget) {
    QString name = widget.objectName();
    if (name.isEmpty())
        name = widget.accessibleName();
    if (name.isEmpty())
        name = textOf(widget).left(40);
    // This is the full, unclipped rectangle, so a message can show a wider control than the
    // visible part it complains about.
    const QRect rect(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size());
    return QStringLiteral("%1 '%2' %3").arg(QString::fromLatin1(widget.metaObject()->className()), name, rectText(rect));
}

QStringList overlappingControls(const QWidget& root, const LayoutCheckOptions& options) {
    const QList<LaidOutControl> controls = visibleControls(root, options);
    QStringList lines;
    for (qsizetype i = 0; i < controls.size(); ++i) {
        // Starting at i + 1 reports each pair once and never compares a control with itself.
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            // Controls that only touch do not overlap: [0,0 80x24] and [80,0 80x24] share nothing,
            // while moving the second to x 70 gives [70,0 10x24].
            const QRect common = controls[i].visibleRect & controls[j].visibleRect;
            if (common.isEmpty())
                continue;
            lines << QStringLiteral("%1 overlaps %2 by %3")
                         .arg(describeControl(*controls[i].widget), describeControl(*controls[j].widget), rectText(common));
        }
    }
    return lines;
}

QStringList narrowActionButtons(const QWidget& root, const LayoutCheckOptions& options) {
    QStringList lines;
    for (const LaidOutControl& control : visibleControls(root, options)) {
        // Check boxes and radio buttons are abstract buttons too, but the minimum width is not
        // applied to them.
        const bool action = qobject_cast<const QAbstractButton*>(control.widget)
            && !qobject_cast<const QCheckBox*>(control.widget) && !qobject_cast<const QRadioButton*>(control.widget);
        if (!action)
            continue;
        // A button listed in ownSize is measured against its own width, so it fails only when an
        // ancestor cuts it: 24 px wide passes in full and fails with 20 px showing.
        const int least = options.ownSize.contains(control.widget) ? control.widget->width() : options.minButtonWidth;
        if (control.visibleRect.width() < least)
            lines << QStringLiteral("%1 shows %2 px").arg(describeControl(*control.widget)).arg(control.visibleRect.width());
    }
    return lines;
}

QStringList clippedTexts(const QWidget& root, const LayoutCheckOptions& options) {
    QStringList lines;
    for (const LaidOutControl& control : visibleControls(root, options)) {
        const auto* label = qobject_cast<const QLabel*>(control.widget);
        if (!label || label->text().isEmpty())
            continue;
        if (label->wordWrap()) {
            // Measured on the label's own size, not its visible part, so scrolling does not count
            // as clipping. If the text wraps to 34 px at this width, a 17 px high label is
            // reported.
            const int needed = label->heightForWidth(label->width());
            if (label->height() < needed)
                lines << QStringLiteral("%1 needs %2 px of height").arg(describeControl(*label)).arg(needed);
        } else if (const int needed = label->minimumSizeHint().width(); label->width() < needed) {
            // One line that neither wraps nor elides is cut mid-word.
            lines << QStringLiteral("%1 needs %2 px of width").arg(describeControl(*label)).arg(needed);
        }
    }
    return lines;
}

::testing::AssertionResult noOverlappingControls(const QWidget& root, const LayoutCheckOptions& options) {
    return fromLines(overlappingControls(root, options), "overlapping controls");
}

::testing::AssertionResult actionButtonsWideEnough(const QWidget& root, const LayoutCheckOptions& options) {
    return fromLines(narrowActionButtons(root, options), "buttons too narrow");
}

::testing::AssertionResult layoutHolds(const QWidget& root, const LayoutCheckOptions& options) {
    // One control can appear in several findings, so the count in the message is of findings, not
    // of controls.
    QStringList lines = overlappingControls(root, options);
    lines << narrowActionButtons(root, options);
    lines << clippedTexts(root, options);
    return fromLines(lines, "layout faults");
}
