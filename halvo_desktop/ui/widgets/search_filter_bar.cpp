/*
 * Lays out a search field beside or above a wrapping row of controls, and turns edits and button
 * clicks into signals for the page. Typing and the field's clear button both arrive through
 * textChanged, while clearSearch bypasses it. The width seen in resizeEvent picks one row or two,
 * and fitControls then reserves room for the controls. setCounts measures again, because the
 * count's text changes that room.
 */
#include "ui/widgets/search_filter_bar.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QResizeEvent>

#include "client/text/app_theme.h"
#include "ui/app_theme_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/page_buttons.h"

SearchFilterBar::SearchFilterBar(const Setup& setup, QWidget* parent) : QFrame(parent), setup_(setup) {
    setObjectName(setup_.name);
    clearText_ = new IconButton(QStringLiteral("close"), setup_.clearSearch);
    FieldDecoration decoration;
    decoration.prefixIcon = QStringLiteral("search");
    decoration.suffixView = clearText_;
    FormField* field = darkFieldDecoration(setup_.hint, decoration, nullptr, this);
    field->setMinimumWidth(setup_.fieldMinWidth);
    field_ = qobject_cast<QLineEdit*>(field->input());
    field_->setObjectName(setup_.fieldName);
    clearText_->setVisible(false);

    controls_ = new QWidget(this);
    auto* flow = new FlowLayout(controls_, 8, 8);
    count_ = new DarkCountSummary(0, 0, false, setup_.unit, controls_);
    flow->addWidget(count_);
    clearFilters_ = new IconButton(QStringLiteral("clear-all"), setup_.clearFilters, controls_, true);
    clearFilters_->setEnabled(false);
    flow->addWidget(clearFilters_);

    // Starts stacked to match singleRow_ being false; resizeEvent only acts when the two states
    // differ.
    layout_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
    layout_->setContentsMargins(12, 12, 12, 12);
    layout_->setSpacing(8);
    // Controls that may wrap can grow taller than the field, so both sit at the top then and share
    // the width evenly. On one line the field takes the spare width.
    const Qt::Alignment align = setup_.controlsOnOneLine ? Qt::AlignVCenter : Qt::AlignTop;
    layout_->addWidget(field, 1, align);
    layout_->addWidget(controls_, setup_.controlsOnOneLine ? 0 : 1, align);

    followTheme(this, QStringLiteral("box"), [this] {
        setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                          .arg(objectName(), cssColour(surfaceMutedOf(this)), cssColour(borderSubtleOf(this))));
    });
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        clearText_->setVisible(!text.isEmpty());
        emit searchChanged(text);
    });
    connect(clearText_, &QToolButton::clicked, this, [this] { field_->clear(); });
    connect(clearFilters_, &QToolButton::clicked, this, &SearchFilterBar::clearRequested);
}

void SearchFilterBar::addControl(QWidget* control) {
    control->setParent(controls_);
    auto* flow = static_cast<FlowLayout*>(controls_->layout());
    // Items go in order before the count and the clear button.
    QList<QLayoutItem*> tail;
    // The index stays at placed_ because each take shifts the rest down. With one control placed,
    // [A, count, clear] gives up count and clear, B is appended, and they return as [A, B, count,
    // clear].
    while (flow->count() > placed_)
        tail.push_back(flow->takeAt(placed_));
    flow->addWidget(control);
    for (QLayoutItem* item : tail)
        flow->addItem(item);
    ++placed_;
}

void SearchFilterBar::setCounts(int shown, int total, bool filtered) {
    count_->setCounts(shown, total, filtered);
    clearFilters_->setEnabled(filtered);
    fitControls();
}

void SearchFilterBar::clearSearch() {
    const QSignalBlocker block(field_);
    // Blocked signals also keep the textChanged handler from running, so the clear button is
    // hidden by hand below.
    field_->clear();
    clearText_->setVisible(false);
}

void SearchFilterBar::arrange(bool) {}

void SearchFilterBar::resizeEvent(QResizeEvent* event) {
    const bool single = event->size().width() >= setup_.rowWidth;
    if (single != singleRow_) {
        singleRow_ = single;
        layout_->setDirection(single ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        arrange(single);
        fitControls();
    }
    QFrame::resizeEvent(event);
}

// The count's text decides part of the room.
void SearchFilterBar::fitControls() {
    if (!setup_.controlsOnOneLine)
        return;
    int width = 0;
    if (singleRow_) {
        const QLayout* flow = controls_->layout();
        for (int i = 0; i < flow->count(); ++i) {
            const QWidget* w = flow->itemAt(i)->widget();
            // isHidden rather than isVisible: before the window is shown no widget is visible, yet
            // their widths already count. Widths of 120, 90 and 28 give 128 + 98 + 36 = 262.
            // Stacked, the width stays 0, which lets the controls wrap again.
            if (w && !w->isHidden())
                width += w->sizeHint().expandedTo(w->minimumSize()).boundedTo(w->maximumSize()).width() + 8;
        }
    }
    if (controls_->minimumWidth() != width)
        controls_->setMinimumWidth(width);
}
