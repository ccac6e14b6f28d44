/*
 * Builds the page frame as one column: header, optional divider, bars and banner, then a stack
 * with the loading, empty and list views. The page adds its actions, bars and list, then calls
 * showBody() with its counts, which picks the view and enables or rests the refresh button. Clicks
 * on refresh and clear leave as signals, so loading and filtering stay with the page. The header
 * switches between one and two rows by itself, from the width hints of its two boxes.
 */
#include "ui/widgets/list_page_scaffold.h"

#include <algorithm>

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QStackedWidget>

#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"
#include "ui/widgets/page_parts.h"

namespace {

// Caps the frame named empty-state inside the panel, not the panel itself. Without a frame of that
// name the width stays as it is.
QWidget* emptyBox(const ListPageScaffold::EmptyText& text, QPushButton* button, int boxWidth, QWidget* parent) {
    QWidget* panel = emptyStatePanel(text.icon, text.title, text.text, button, parent);
    if (boxWidth > 0) {
        if (auto* box = panel->findChild<QFrame*>(QStringLiteral("empty-state")))
            box->setMaximumWidth(boxWidth);
    }
    return panel;
}

// The title and the actions on one row; when the page is too narrow for
// both, the actions move to a row of their own under the title.
class WrappingHeader : public QWidget {
public:
    WrappingHeader(int oneRowHeight, int spacing, QWidget* parent)
        : QWidget(parent), oneRowHeight_(oneRowHeight), titleBox_(new QWidget(this)),
          actionsBox_(new QWidget(this)), grid_(new QGridLayout(this)) {
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setHorizontalSpacing(spacing);
        grid_->setVerticalSpacing(10);
        place(false);
        // A subtitle's counts arrive after the first layout and change its
        // width without a resize; the title box's layout requests tell.
        titleBox_->installEventFilter(this);
    }

    QWidget* titleBox() const { return titleBox_; }
    QWidget* actionsBox() const { return actionsBox_; }

    // As narrow as the wider of the two rows.
    QSize minimumSizeHint() const override {
        // The base hint adds both boxes up while they share a row, which would keep a layout from
        // narrowing the header below that sum.
        const QSize one = QWidget::minimumSizeHint();
        return {std::max(titleBox_->minimumSizeHint().width(), actionsBox_->minimumSizeHint().width()), one.height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        fit();
        QWidget::resizeEvent(event);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == titleBox_ && event->type() == QEvent::LayoutRequest)
            fit();
        return QWidget::eventFilter(watched, event);
    }

private:
    void fit() {
        // With a title of 200, a gap of 14 and actions of 150, one row needs 364: at 364 they
        // share it, at 363 they split. place() runs just when the answer changes, as it requests a
        // new layout itself.
        const int oneRow =
            titleBox_->minimumSizeHint().width() + grid_->horizontalSpacing() + actionsBox_->sizeHint().width();
        if (const bool twoRows = width() < oneRow; twoRows != twoRows_)
            place(twoRows);
    }

    void place(bool twoRows) {
        twoRows_ = twoRows;
        // Both leave the grid before they get their new cells. On the constructor's call neither
        // is in it yet, and the removal does nothing.
        grid_->removeWidget(titleBox_);
        grid_->removeWidget(actionsBox_);
        if (twoRows) {
            grid_->addWidget(titleBox_, 0, 0, 1, 2);
            grid_->addWidget(actionsBox_, 1, 0, 1, 2, Qt::AlignRight);
        } else {
            grid_->addWidget(titleBox_, 0, 0);
            grid_->addWidget(actionsBox_, 0, 1);
        }
        grid_->setColumnStretch(0, 1);
        // setFixedHeight() sets minimum and maximum alike, so the two-row form has to lift both,
        // or the second row would be squeezed into the one-row height.
        if (oneRowHeight_ > 0 && !twoRows) {
            setFixedHeight(oneRowHeight_);
        } else {
            setMinimumHeight(0);
            setMaximumHeight(QWIDGETSIZE_MAX);
        }
        // Wrapped, the title keeps the height and place it had beside the actions.
        grid_->setRowMinimumHeight(0, twoRows ? oneRowHeight_ : 0);
        updateGeometry();
    }

    int oneRowHeight_;
    bool twoRows_ = true;
    QWidget* titleBox_;
    QWidget* actionsBox_;
    QGridLayout* grid_;
};

}  // namespace

ListPageScaffold::ListPageScaffold(const Setup& setup, QWidget* parent)
    : QWidget(parent), actionAlignment_(setup.actionAlignment) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(setup.margins);
    layout_->setSpacing(14);

    auto* headerBar = new WrappingHeader(setup.headerHeight, setup.headerSpacing, this);
    auto* titleBox = headerBar->titleBox();
    auto* titleRow = new QHBoxLayout(titleBox);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(setup.headerSpacing);
    header_ = new QHBoxLayout(headerBar->actionsBox());
    header_->setContentsMargins(0, 0, 0, 0);
    header_->setSpacing(setup.headerSpacing);
    auto* title = new AppText(setup.title, titleBox);
    setTitleStyle(title);
    subtitle_ = new AppText({}, titleBox);
    setTextStyle(subtitle_, TextTone::Tertiary, false, setup.monoSubtitle);
    if (setup.stackedTitle) {
        auto* titles = new QVBoxLayout;
        titles->setSpacing(4);
        titles->addWidget(title);
        titles->addWidget(subtitle_);
        titleRow->addLayout(titles, 1);
    } else {
        titleRow->addWidget(title, 0, setup.actionAlignment);
        titleRow->addWidget(subtitle_, 1, setup.subtitleAlignment);
    }
    layout_->addWidget(headerBar);

    if (setup.dividerColour) {
        auto* divider = new QFrame(this);
        divider->setFixedHeight(1);
        // The colour function is copied into the callback, which may outlive setup.
        followTheme(divider, QStringLiteral("divider"), [divider, colour = setup.dividerColour] {
            divider->setStyleSheet(QStringLiteral("background: %1;").arg(cssColour(colour(divider))));
        });
        layout_->addWidget(divider);
    }

    banner_ = new DarkInfoBanner({}, this);
    banner_->setVisible(false);
    if (setup.bannerAboveBars)
        layout_->addWidget(banner_);
    // Taken before a banner that stands below the bars is added. With header and divider in place
    // it is 2; each addBar() inserts there and moves it on by one, so the bars keep their order
    // and push that banner down.
    barIndex_ = layout_->count();
    if (!setup.bannerAboveBars)
        layout_->addWidget(banner_);

    body_ = new QStackedWidget(this);
    loadingPanel_ = new LoadingPanel(body_);
    empty_ = emptyBox(setup.empty, nullptr, setup.emptyBoxWidth, body_);
    clear_ = new PageButton(QStringLiteral("清空筛选"), PageButtonKind::Outlined, nullptr, QStringLiteral("clear-all"));
    emptyFiltered_ = emptyBox(setup.emptyFiltered, clear_, setup.emptyBoxWidth, body_);
    // The cast gives the braced list a single element type. The first widget added to a stack
    // becomes its current one, so the page shows loading until showBody() says otherwise.
    for (QWidget* panel : {static_cast<QWidget*>(loadingPanel_), empty_, emptyFiltered_})
        body_->addWidget(panel);
    layout_->addWidget(body_, 1);

    connect(clear_, &QPushButton::clicked, this, &ListPageScaffold::clearFiltersRequested);
}

void ListPageScaffold::addAction(QWidget* action) {
    action->setParent(header_->parentWidget());
    header_->addWidget(action, 0, actionAlignment_);
}

void ListPageScaffold::setRefreshButton(QAbstractButton* refresh) {
    // Call this after the other addAction() calls, since the button goes in at the current end. A
    // page without one leaves refresh_ null, which showBody() allows for.
    refresh_ = refresh;
    addAction(refresh);
    connect(refresh, &QAbstractButton::clicked, this, &ListPageScaffold::refreshRequested);
}

void ListPageScaffold::addBar(QWidget* bar) { layout_->insertWidget(barIndex_++, bar); }

void ListPageScaffold::setList(QWidget* list) {
    // removeWidget() takes the old list out of the stack but does not delete it; it remains a
    // child of the stack. The new list comes to the front when showBody() picks it.
    if (list_)
        body_->removeWidget(list_);
    list_ = list;
    body_->addWidget(list);
}

void ListPageScaffold::setSubtitle(const QString& chinese) { subtitle_->setSourceText(chinese); }

QString ListPageScaffold::subtitleSource() const { return subtitle_->sourceText(); }

void ListPageScaffold::setMessage(const std::optional<QString>& chinese) {
    // A present but empty text still shows the banner.
    banner_->setVisible(chinese.has_value());
    if (chinese)
        banner_->setMessage(*chinese);
}

ListPageScaffold::Body ListPageScaffold::bodyFor(bool loading, int total, int shown) {
    // Records from an earlier load do not count while loading. After it, 40 records with 0 shown
    // give EmptyFiltered, and 0 records give Empty whatever shown is.
    if (loading)
        return Body::Loading;
    if (total == 0)
        return Body::Empty;
    return shown == 0 ? Body::EmptyFiltered : Body::List;
}

void ListPageScaffold::showBody(bool loading, int total, int shown) {
    if (refresh_)
        refresh_->setEnabled(!loading);
    switch (bodyFor(loading, total, shown)) {
    case Body::Loading:
        body_->setCurrentWidget(loadingPanel_);
        break;
    case Body::Empty:
        body_->setCurrentWidget(empty_);
        break;
    case Body::EmptyFiltered:
        body_->setCurrentWidget(emptyFiltered_);
        break;
    case Body::List:
        // Before setList() there is no list to bring up, and the panel shown so far stays.
        if (list_)
            body_->setCurrentWidget(list_);
        break;
    }
}

QWidget* ListPageScaffold::shownBody() const { return body_->currentWidget(); }
