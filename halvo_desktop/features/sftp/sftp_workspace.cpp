/*
 * Builds the two-pane file browser and its empty states, with folder rows painted rather than made
 * of widgets. The pane's owner puts entries into the model of the pane's list and chooses the
 * visible body with setBody separately; neither step triggers the other. The delegate reads the
 * model to paint, and one set of geometry functions serves painting, mouse hits and the accessible
 * buttons, so these agree on where a button lies. Presses leave as delegate signals carrying a row
 * number, and the transfer, delete or folder change itself is left to whoever connects to them.
 */
#include "features/sftp/sftp_workspace.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/sftp/sftp_paths.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"
#include "ui/widgets/page_parts.h"

namespace {

// Starting width of the size column; layoutRow may narrow it or drop it, but never widens it.
constexpr int kSizeColumn = 78;
// The mode column is either this wide or absent; unlike the size it is never narrowed.
constexpr int kModeColumn = 92;
// Side of the square delete button in a row and of the square buttons in a pane's header.
constexpr int kSmallButton = 30;

}  // namespace

// ---- small views -------------------------------------------------------------------

EmptySFTPPanel::EmptySFTPPanel(QWidget* parent) : QWidget(parent) {
    // Stretches above, below and on both sides of the card keep it in the middle of whatever space
    // the page gives.
    auto* outer = new QVBoxLayout(this);
    outer->addStretch();
    auto* box = new CardFrame(CardTone::Card, this, 12);
    // 420 wide when there is room; narrower on a narrow page.
    box->setMaximumWidth(420);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(10);
    auto* icon = new QLabel(box);
    icon->setAlignment(Qt::AlignCenter);
    setTranslatedAccessibleName(icon, QStringLiteral("文件夹"));
    auto* title = new AppText(QStringLiteral("暂无 SFTP 标签"), box);
    title->setAlignment(Qt::AlignCenter);
    setTextStyle(title, TextTone::Primary, true);
    auto* hint = new AppText(QStringLiteral("从服务器卡片点击 SFTP 后，会自动打开对应服务器的文件标签。"), box);
    hint->setAlignment(Qt::AlignCenter);
    // Without wrapping, the hint's full length would set the card's minimum width and stop it from
    // narrowing.
    hint->setWordWrap(true);
    setTextStyle(hint, TextTone::Tertiary);
    col->addWidget(icon);
    col->addWidget(title);
    col->addWidget(hint);
    // The pixmap is drawn inside the callback because its tint comes from the palette and its
    // resolution from the label's pixel ratio.
    followTheme(icon, QStringLiteral("icon"),
                [icon] { icon->setPixmap(tintedIcon(QStringLiteral("folder"), AppPalette::of(icon).textTertiary, 36,
                                                    icon->devicePixelRatioF())); });
    auto* centre = new QHBoxLayout;
    centre->addStretch();
    centre->addWidget(box);
    centre->addStretch();
    outer->addLayout(centre);
    outer->addStretch();
}

// ---- rows ----------------------------------------------------------------------------

SFTPEntryModel::SFTPEntryModel(bool remote, QObject* parent) : QAbstractListModel(parent), remote_(remote) {}

// Row numbers and indexes taken before a new list is set must not be used afterwards, since the
// same number may then mean another file.
void SFTPEntryModel::setLocal(const LocalEntries& entries) {
    // A model reset clears the view's selection and current row, so an equal list returns before
    // causing one.
    if (entries == local_)
        return;
    // The list is replaced between the begin and end calls so that attached views drop their old
    // indexes before the row count changes.
    beginResetModel();
    local_ = entries;
    endResetModel();
}

// Fills the remote list only. Which list is read depends on the flag given at construction, so
// calling this on a local model resets its view without changing its rows.
void SFTPEntryModel::setRemote(const RemoteEntries& entries) {
    if (entries == remoteEntries_)
        return;
    beginResetModel();
    remoteEntries_ = entries;
    endResetModel();
}

void SFTPEntryModel::setActionsEnabled(bool enabled) {
    if (enabled == actionsEnabled_)
        return;
    actionsEnabled_ = enabled;
    // An empty model has no first or last index to report. Otherwise the whole range is announced
    // as changed, which repaints the buttons and keeps selection and scroll position, unlike a
    // reset.
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1));
}

int SFTPEntryModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: only the invisible root has children, so a real row reports none.
    if (parent.isValid())
        return 0;
    // A list not set yet is null and counts as zero rows, which lets views attach before anything
    // is loaded.
    if (remote_)
        return remoteEntries_ ? static_cast<int>(remoteEntries_->size()) : 0;
    return local_ ? static_cast<int>(local_->size()) : 0;
}

// This and the other per-row getters do not check the row or the list pointer. Callers must pass a
// row from 0 to rowCount() - 1, which also guarantees that the list is set.
QString SFTPEntryModel::nameAt(int row) const {
    if (!remote_)
        return local_->at(row).name;
    const SFTPFileEntryView& e = remoteEntries_->at(row);
    return e.name.isEmpty() ? basename(e.path) : e.name;
}

bool SFTPEntryModel::isDirAt(int row) const { return remote_ ? remoteEntries_->at(row).isDir : local_->at(row).isDir; }

std::int64_t SFTPEntryModel::sizeAt(int row) const {
    return remote_ ? remoteEntries_->at(row).size : local_->at(row).size;
}

// Local entries give an empty string, which the accessible text relies on to leave the mode out.
QString SFTPEntryModel::modeAt(int row) const { return remote_ ? remoteEntries_->at(row).mode : QString(); }

QVariant SFTPEntryModel::data(const QModelIndex& index, int role) const {
    // Guards the unchecked getters below against an invalid index or one past the end of the
    // current list.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        return nameAt(row);
    case IsDirRole:
        return isDirAt(row);
    case SizeTextRole:
        // A folder shows a word in the size column instead of a byte count; the word is translated
        // on each read, so a repaint is enough to pick up another language.
        return isDirAt(row) ? AppStrings::translate(QStringLiteral("目录")) : formatBytes(sizeAt(row));
    case ModeRole:
        return modeAt(row);
    case PathRole:
        return remote_ ? remoteEntries_->at(row).path : local_->at(row).path;
    case Qt::ToolTipRole:
        return nameAt(row);
    case Qt::AccessibleTextRole: {
        // Asks for the size through its own role so the spoken text matches the painted one. A
        // local folder "logs" gives "logs, 目录" before translation.
        QString text = nameAt(row) + QStringLiteral(", ") + data(index, SizeTextRole).toString();
        if (remote_ && !modeAt(row).isEmpty())
            text += QStringLiteral(", ") + modeAt(row);
        return text;
    }
    case Qt::AccessibleDescriptionRole: {
        // Names what the row's buttons do, using the same source text as the painted label; only
        // remote rows can add deletion.
        QString text = AppStrings::translate(SFTPRowDelegate::actionText(remote_, isDirAt(row)));
        if (remote_)
            text += QStringLiteral(", ") + AppStrings::translate(QStringLiteral("删除远端文件"));
        return text;
    }
    default:
        return {};
    }
}

SFTPRowDelegate::SFTPRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// Returns untranslated source text, so a caller that shows or measures it must pass it through
// AppStrings::translate first.
QString SFTPRowDelegate::actionText(bool remote, bool isDir) {
    if (isDir)
        return QStringLiteral("打开目录");
    return remote ? QStringLiteral("下载到本机") : QStringLiteral("上传到远端");
}

QRect SFTPRowDelegate::deleteRect(const QRect& row) {
    // QRect::right() is the last pixel inside, hence the + 1. In a 600 by 40 row at the origin,
    // the left edge is 599 - 8 - 30 + 1 = 562 and the top is 5, leaving 8 pixels free on the
    // right.
    return QRect(row.right() - 8 - kSmallButton + 1, row.top() + (row.height() - kSmallButton) / 2, kSmallButton,
                 kSmallButton);
}

QRect SFTPRowDelegate::actionRect(const QRect& row, bool remote) { return layoutRow(row, remote).action; }

// Starts from full widths and takes space from the other columns until the name has its share,
// then places the parts from right to left. The result depends only on the row rectangle, the
// pane's side, the application font and the language, not on the entry, so columns line up down
// the list.
SFTPRowDelegate::RowLayout SFTPRowDelegate::layoutRow(const QRect& row, bool remote) {
    // As wide as the longest label in the shown language.
    const QFontMetrics metrics(QApplication::font());
    // 72 is the least width. Both labels are measured, whatever this row holds, so folder and file
    // buttons come out equally wide: a longest label of 60 gives 80, one of 40 stays at 72.
    int fullAction = 72;
    for (const QString& label : {actionText(remote, true), actionText(remote, false)})
        fullAction = qMax(fullAction, metrics.horizontalAdvance(AppStrings::translate(label)) + 20);
    constexpr int kCompactAction = 32;
    constexpr int kNarrowestSize = 44;
    // The icon starts at 12 and is 18 wide, so 40 leaves a 10 pixel gap before the name.
    const int nameLeft = row.left() + 40;
    // Rounded up so the name never falls a fraction short of its share: a 501 wide row asks for
    // 201, not 200.
    const int minName = int(std::ceil(row.width() * kNameShare));
    // The last pixel the action button may use: 6 short of the delete button on remote rows, or 8
    // from the row's edge on local ones, which have no delete button.
    const int actionRight = remote ? deleteRect(row).left() - 6 : row.right() - 8;

    int action = fullAction;
    int size = kSizeColumn;
    int mode = remote ? kModeColumn : 0;
    // What the name gets once the others took their width and gaps.
    const auto nameWidth = [&] {
        // Captures by reference, so each call sees the current widths. A hidden column gives back
        // its gap too. For a remote row 600 wide with a 72 wide action this is 557 - 72 - 10 - 98
        // - 86 - 40 = 251, above the 240 needed, so everything stays.
        return actionRight + 1 - action - 10 - (mode ? mode + 6 : 0) - (size ? size + 8 : 0) - nameLeft;
    };
    // With the same 72 wide action, a remote row of 500 leaves the name 151 of the 200 it needs;
    // dropping the mode raises that to 249.
    if (nameWidth() < minName)
        mode = 0;
    // Takes just the missing pixels from the size. At 400 wide, with the mode gone, the name has
    // 149 of 160, so the size gives up 11 and stays at 67.
    if (nameWidth() < minName)
        size = std::max(0, size - (minName - nameWidth()));
    // A sliver of a column could not hold a readable size. At 360 wide the size would shrink by 35
    // to 43, so it goes altogether and the name gets 195.
    if (size < kNarrowestSize)
        size = 0;
    // The last resort, once the text columns have gone. At 240 wide the name has only 75 of 96
    // beside the full button; the arrow button raises that to 115.
    if (nameWidth() < minName)
        action = kCompactAction;
    if (nameWidth() < minName && size) {
        size = std::max(0, size - (minName - nameWidth()));
        if (size < kNarrowestSize)
            size = 0;
    }

    RowLayout out;
    // The full button is at least 72 wide, so a width of 32 can only mean that it was shrunk.
    out.compactAction = action == kCompactAction;
    out.action = QRect(actionRight - action + 1, row.top() + (row.height() - 28) / 2, action, 28);
    // From here on, right is the edge left for the next part. A column that was dropped keeps its
    // default empty rectangle and does not move this edge, and paint skips it by testing for
    // emptiness.
    int right = out.action.left() - 10;
    if (mode) {
        out.mode = QRect(right - mode + 1, row.top(), mode, row.height());
        right = out.mode.left() - 6;
    }
    if (size) {
        out.size = QRect(right - size + 1, row.top(), size, row.height());
        right = out.size.left() - 8;
    }
    // On very narrow rows even the compact button can leave less than the wanted share; the clamp
    // keeps the width from going negative.
    out.name = QRect(nameLeft, row.top(), std::max(0, right - nameLeft), row.height());
    return out;
}

QSize SFTPRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The height is the same for every row, which the list depends on when it turns on uniform
    // item sizes.
    return QSize(option.rect.width(), kRowHeight);
}

void SFTPRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The cast is unchecked: the view must use SFTPEntryModel directly, without a proxy model in
    // between. The same holds for editorEvent and paintedButtons.
    const auto* model = static_cast<const SFTPEntryModel*>(index.model());
    const AppPalette p = AppPalette::of(option.widget);
    const QRect r = option.rect;
    const bool remote = model->isRemote();
    const bool isDir = model->isDirAt(index.row());
    // Local rows ignore the flag, so uploading and opening local folders stay available while
    // remote actions are disabled.
    const bool enabled = !remote || model->actionsEnabled();
    // The view uses one painter for many rows, so the pen, brush, font and antialiasing set here
    // must be undone by the restore at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(r, p.surfaceHover);
    painter->setPen(QPen(p.border, 1));
    painter->drawLine(r.left() + 12, r.bottom(), r.right() - 12, r.bottom());

    const qreal dpr = painter->device()->devicePixelRatioF();
    const QPixmap icon = tintedIcon(isDir ? QStringLiteral("folder") : QStringLiteral("file"),
                                    isDir ? p.warn : p.textTertiary, 18, dpr);
    painter->drawPixmap(r.left() + 12, r.top() + (r.height() - 18) / 2, icon);

    const RowLayout parts = layoutRow(r, remote);
    const QFont mono = monospaceFont(13);
    painter->setFont(mono);
    painter->setPen(p.textPrimary);
    const QString name = model->nameAt(index.row());
    // Elided with the metrics of the same monospace font that draws it; other metrics could cut
    // too early or run into the next column.
    painter->drawText(parts.name, Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetrics(mono).elidedText(name, Qt::ElideRight, parts.name.width()));
    painter->setFont(option.font);
    painter->setPen(p.textSecondary);
    if (!parts.size.isEmpty())
        painter->drawText(parts.size, Qt::AlignVCenter | Qt::AlignRight,
                          index.data(SFTPEntryModel::SizeTextRole).toString());
    if (!parts.mode.isEmpty()) {
        painter->setFont(mono);
        painter->setPen(p.textTertiary);
        painter->drawText(parts.mode, Qt::AlignVCenter | Qt::AlignLeft, model->modeAt(index.row()));
    }

    // The action button: outlined, muted while a delete runs; an arrow
    // when the row is too narrow for its words.
    const QRect action = parts.action;
    // The font is set again because painting the mode leaves the monospace one active.
    painter->setFont(option.font);
    painter->setPen(QPen(enabled ? p.border : p.borderSubtle, 1));
    painter->setBrush(Qt::NoBrush);
    // A one pixel pen is centred on its path, so moving the path in by half a pixel puts the
    // outline on whole pixels and keeps it inside the rectangle used for hits.
    painter->drawRoundedRect(QRectF(action).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    painter->setPen(enabled ? p.textPrimary : p.textMuted);
    const QString arrow = isDir ? QStringLiteral("\u203A") : remote ? QStringLiteral("\u2193") : QStringLiteral("\u2191");
    painter->drawText(action, Qt::AlignCenter,
                      parts.compactAction ? arrow : AppStrings::translate(actionText(remote, isDir)));
    if (remote) {
        // Same rectangle as the hit test; the 16 pixel icon is centred in the 30 pixel square, 7
        // in from its left and top, so the clickable area is larger than the picture.
        const QRect del = deleteRect(r);
        const QPixmap bin = tintedIcon(QStringLiteral("delete"), enabled ? p.danger : p.border, 16, dpr);
        painter->drawPixmap(del.left() + (del.width() - 16) / 2, del.top() + (del.height() - 16) / 2, bin);
    }
    painter->restore();
}

// Turns a left button release into exactly one outcome: the action, the delete or the row itself.
// Buttons are tested first because they lie inside the row.
bool SFTPRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // Releases of other buttons are reported as not handled and emit nothing.
    if (mouse->button() != Qt::LeftButton)
        return false;
    const auto* entries = static_cast<const SFTPEntryModel*>(model);
    const QPoint at = mouse->position().toPoint();
    const bool enabled = !entries->isRemote() || entries->actionsEnabled();
    if (actionRect(option.rect, entries->isRemote()).contains(at)) {
        // A disabled button still consumes the release; otherwise the click would fall through and
        // count as a press on the row.
        if (enabled)
            emit actionPressed(index.row());
        return true;
    }
    if (entries->isRemote() && deleteRect(option.rect).contains(at)) {
        if (enabled)
            emit deletePressed(index.row());
        return true;
    }
    // Emitted for files as well as folders, so the receiver has to look at isDirAt to decide what
    // a row press means.
    emit rowPressed(index.row());
    return true;
}

// Describes the painted buttons for code that cannot see them, such as accessibility support. The
// text is the full label even where the row shows only an arrow.
QList<PaintedButton> SFTPRowDelegate::paintedButtons(const QModelIndex& index, const QRect& row) const {
    const auto* entries = static_cast<const SFTPEntryModel*>(index.model());
    const bool remote = entries->isRemote();
    const bool enabled = !remote || entries->actionsEnabled();
    // The order is part of the contract: pressPaintedButton takes position 0 as the action and any
    // other as the delete.
    QList<PaintedButton> buttons{
        {AppStrings::translate(actionText(remote, entries->isDirAt(index.row()))), actionRect(row, remote), enabled}};
    if (remote)
        buttons.append({AppStrings::translate(QStringLiteral("删除远端文件")), deleteRect(row), enabled});
    return buttons;
}

// Emits the same signals as a mouse press, so receivers need no separate path for presses that
// come from elsewhere.
void SFTPRowDelegate::pressPaintedButton(const QModelIndex& index, int button) {
    if (button == 0)
        emit actionPressed(index.row());
    else
        emit deletePressed(index.row());
}

// The view does not take ownership of a model or delegate it is given, so both are made children
// of the list and are destroyed with it.
SFTPEntryList::SFTPEntryList(bool remote, QWidget* parent)
    : QListView(parent), model_(new SFTPEntryModel(remote, this)), delegate_(new SFTPRowDelegate(this)) {
    // Setting the model already tells a running screen reader about the list.
    markPaintedButtonView(this);
    setModel(model_);
    setItemDelegate(delegate_);
    // Lets the view measure one row and reuse the result, which matters for folders with thousands
    // of entries.
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Mouse moves without a pressed button, together with the viewport's hover attribute, keep the
    // hover state current that paint uses for the row background.
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTranslatedAccessibleName(this, remote ? QStringLiteral("远端文件") : QStringLiteral("本机文件"));
    viewport()->setAttribute(Qt::WA_Hover);
    followTheme(this, QStringLiteral("list"), [this] {
        const AppPalette p = AppPalette::of(this);
        setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"
                                     "QListView::item:selected { background: %1; }")
                          .arg(cssColour(p.surfaceHover)));
    });
    // Enter on a folder row opens it, as a click does.
    connect(this, &QListView::activated, this, [this](const QModelIndex& index) { emit delegate_->rowPressed(index.row()); });
}

SFTPEmptyList::SFTPEmptyList(QWidget* parent) : QWidget(parent) {
    auto* col = new QVBoxLayout(this);
    col->addStretch();
    text_ = new AppText({}, this);
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    setTextStyle(text_, TextTone::Tertiary);
    col->addWidget(text_);
    action_ = new PageButton(QStringLiteral("授权本机目录"), PageButtonKind::Outlined, this, QStringLiteral("folder-open"));
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(action_);
    row->addStretch();
    col->addLayout(row);
    col->addStretch();
    connect(action_, &QPushButton::clicked, this, &SFTPEmptyList::actionPressed);
}

// A hidden button takes no room in the layout, so without an action the text alone is centred.
void SFTPEmptyList::setContent(const QString& text, const std::optional<QString>& action) {
    text_->setSourceText(text);
    action_->setVisible(action.has_value());
}

// ---- panes -------------------------------------------------------------------------

SFTPPane::SFTPPane(bool remote, QWidget* parent) : QFrame(parent) {
    // The name is also the selector in the pane's style sheet below. It limits the background and
    // border to the pane itself; a plain QFrame rule would reach the frames and labels inside it
    // too.
    setObjectName(remote ? QStringLiteral("sftp-remote-pane") : QStringLiteral("sftp-local-pane"));
    auto* col = new QVBoxLayout(this);
    // One pixel on each side keeps the children from covering the pane's border.
    col->setContentsMargins(1, 1, 1, 1);
    col->setSpacing(0);
    auto* header = new QWidget(this);
    header->setFixedHeight(48);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 0, 8, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(header);
    const QString iconName = remote ? QStringLiteral("server") : QStringLiteral("computer");
    followTheme(icon, QStringLiteral("icon"), [icon, iconName] {
        icon->setPixmap(tintedIcon(iconName, AppPalette::of(icon).accentSoft, 18, icon->devicePixelRatioF()));
    });
    const QString title = remote ? QStringLiteral("目标机器") : QStringLiteral("本机");
    setTranslatedAccessibleName(icon, title);
    // Cut rather than run under the buttons when the pane is narrow.
    auto* titleText = new ElidedText(title, header);
    titleText->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setTextStyle(titleText, TextTone::Primary, true);
    // Only the room left: the path gives way before the title does.
    folder_ = new ElidedText({}, header);
    folder_->setFont(monospaceFont(12));
    setTextStyle(folder_, TextTone::Tertiary, false, true);
    spinner_ = new Spinner(16, header);
    spinner_->hide();
    row->addWidget(icon);
    row->addWidget(titleText);
    // The folder is the only item with a stretch factor, so it takes the spare width and pushes
    // the spinner and buttons to the right edge.
    row->addWidget(folder_, 1);
    row->addWidget(spinner_);
    // Only the local pane gets this button, so chooseButton() is null on the remote one and
    // callers must allow for that.
    if (!remote) {
        choose_ = new IconButton(QStringLiteral("folder-open"), QStringLiteral("选择本机目录"), header);
        choose_->setFixedSize(kSmallButton, kSmallButton);
        row->addWidget(choose_);
    }
    up_ = new IconButton(QStringLiteral("arrow-up"), QStringLiteral("返回上级"), header);
    refresh_ = new IconButton(QStringLiteral("refresh"), QStringLiteral("刷新"), header);
    for (IconButton* b : {up_, refresh_}) {
        b->setFixedSize(kSmallButton, kSmallButton);
        row->addWidget(b);
    }
    col->addWidget(header);
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    followTheme(divider, QStringLiteral("line"), [divider] {
        divider->setStyleSheet(QStringLiteral("background: %1;").arg(cssColour(AppPalette::of(divider).border)));
    });
    col->addWidget(divider);

    stack_ = new QStackedWidget(this);
    list_ = new SFTPEntryList(remote, stack_);
    empty_ = new SFTPEmptyList(stack_);
    stack_->addWidget(list_);
    stack_->addWidget(empty_);
    // Only the remote pane has a loading panel; loading_ stays null on the local one, and setBody
    // checks for that.
    if (remote) {
        loading_ = new LoadingPanel(stack_);
        stack_->addWidget(loading_);
    }
    // Matches the initial value of bodyShown_, so body() is right before the first setBody call.
    // Without this line the stack would show the list, which was added first.
    stack_->setCurrentWidget(empty_);
    col->addWidget(stack_, 1);
    followTheme(this, QStringLiteral("pane"), [this] {
        const AppPalette p = AppPalette::of(this);
        setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                          .arg(objectName(), cssColour(p.card), cssColour(p.borderSubtle)));
    });
}

// Switches the visible page only and does not look at the model, so the caller must choose again
// when rows arrive or disappear.
void SFTPPane::setBody(Body body) {
    bodyShown_ = body;
    QWidget* target = body == Body::Rows ? static_cast<QWidget*>(list_) : empty_;
    // The local pane has no loading panel and shows the empty list for Loading, while body() still
    // returns the requested value.
    if (body == Body::Loading && loading_)
        target = loading_;
    stack_->setCurrentWidget(target);
}

void SFTPPane::setFolder(const QString& folder) { folder_->setSourceText(folder); }

// Independent of setBody, so the spinner can run in the header while the present rows stay
// visible.
void SFTPPane::setBusy(bool busy) { spinner_->setVisible(busy); }
