/*
 * Answers assistive tools for checkable buttons and for buttons that a delegate only paints.
 * installAccessibleButtons() gives Qt accessibleFactory(), which picks a class for a widget or
 * returns null to leave it to Qt. A PaintedListAccessible makes its row interfaces on demand, and
 * a row makes its button interfaces, both through the list's cached(). Rows and buttons hold just
 * a position: names, places and states are read from the view, model and delegate at query time,
 * so changes show without an update step. The list must outlive its rows and buttons, and its
 * destructor deletes them.
 */
#include "ui/accessible_buttons.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QHash>
#include <QPointer>
#include <QToolButton>

namespace {

constexpr const char* kOneOfChoice = "oneOfChoice";

}  // namespace

ClickingButtonAccessible::ClickingButtonAccessible(QAbstractButton* button, QAccessible::Role role)
    : QAccessibleWidget(button, QAccessible::Button), role_(role) {}

QAbstractButton* ClickingButtonAccessible::button() const { return static_cast<QAbstractButton*>(widget()); }

QAccessible::Role ClickingButtonAccessible::role() const {
    if (role_ != QAccessible::NoRole)
        return role_;
    const QAbstractButton* shown = button();
    // Exclusivity can come from the button itself, from its group or from markOneOfChoice(); one
    // of the three is enough for a radio button. It is read per query, so a button later put into
    // an exclusive group changes its role.
    const bool oneOf = shown->autoExclusive() || (shown->group() && shown->group()->exclusive()) ||
                       shown->property(kOneOfChoice).toBool();
    return oneOf ? QAccessible::RadioButton : QAccessible::CheckBox;
}

QAccessible::State ClickingButtonAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    // Set without asking, since accessibleFactory() makes this class only for checkable buttons.
    state.checkable = true;
    state.checked = button()->isChecked();
    state.pressed = button()->isDown();
    // role() works out only RadioButton or CheckBox itself, so PageTab means the constructor was
    // given it; a tab reports its check mark as selection too.
    if (role() == QAccessible::PageTab)
        state.selected = button()->isChecked();
    return state;
}

QString ClickingButtonAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
        return button()->text();
    return QAccessibleWidget::text(t);
}

QStringList ClickingButtonAccessible::actionNames() const {
    QStringList names;
    if (widget()->isEnabled())
        names << pressAction() << toggleAction();
    return names + QAccessibleWidget::actionNames();
}

void ClickingButtonAccessible::doAction(const QString& actionName) {
    if (actionName != pressAction() && actionName != toggleAction())
        return QAccessibleWidget::doAction(actionName);
    // actionNames() lists these only for an enabled button, but a tool may act on an older list,
    // so the check is made again.
    if (widget()->isEnabled())
        button()->click();
}

namespace {

constexpr const char* kPaintedButtons = "paintedButtons";

class PaintedRowAccessible;

// One painted button of a row; pressing it asks the delegate.
class PaintedButtonAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PaintedButtonAccessible(PaintedRowAccessible* row, int index) : row_(row), index_(index) {}

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast matters: with two base classes the action part lies at its own address, and a
        // bare this turned into void* would point to the wrong one.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    std::optional<PaintedButton> button() const;

    PaintedRowAccessible* row_;
    int index_;
};

// The list view whose delegate paints buttons: its rows are list items and
// each row's buttons are their children.
class PaintedListAccessible : public QAccessibleWidget {
public:
    explicit PaintedListAccessible(QAbstractItemView* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~PaintedListAccessible() override {
        // Deletion runs in hash order, so a row may go before its buttons: their destructors must
        // not use row_ or list_.
        for (const QAccessible::Id id : std::as_const(ids_))
            QAccessible::deleteAccessibleInterface(id);
    }

    QAbstractItemView* view() const { return static_cast<QAbstractItemView*>(widget()); }
    // Looked up anew each time, as the delegate can be set or replaced later; null when there is
    // none or it is no PaintedButtonSource.
    PaintedButtonSource* source() const { return dynamic_cast<PaintedButtonSource*>(view()->itemDelegate()); }
    int rows() const { return view()->model() ? view()->model()->rowCount(view()->rootIndex()) : 0; }
    // Needs a model. Users of a row's index check isValid() first, and that fails without a model
    // because rows() is then 0.
    QModelIndex indexAt(int row) const { return view()->model()->index(row, 0, view()->rootIndex()); }

    int childCount() const override { return rows(); }
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    // Interfaces owned by QAccessible's registry, made once per key.
    template <typename Make>
    QAccessibleInterface* cached(quint64 key, Make make) const {
        // The same key must give the same pointer, since a row's indexOfChild() compares pointers.
        // An entry stays until the list goes: if row 5 is removed and another takes its place, the
        // old interface serves the new row.
        if (const auto it = ids_.constFind(key); it != ids_.cend())
            return QAccessible::accessibleInterface(*it);
        QAccessibleInterface* made = make();
        ids_.insert(key, QAccessible::registerAccessibleInterface(made));
        return made;
    }

private:
    mutable QHash<quint64, QAccessible::Id> ids_;
};

class PaintedRowAccessible : public QAccessibleInterface {
public:
    PaintedRowAccessible(const PaintedListAccessible* list, int row) : list_(list), row_(row) {}

    const PaintedListAccessible* list() const { return list_; }
    int row() const { return row_; }
    QModelIndex index() const { return list_->indexAt(row_); }
    QRect visualRect() const { return list_->view()->visualRect(index()); }
    QList<PaintedButton> buttons() const {
        PaintedButtonSource* source = list_->source();
        // The delegate gets the row's rectangle in viewport coordinates; onScreen() takes the
        // button rectangles it returns to be in the same ones.
        return source && isValid() ? source->paintedButtons(index(), visualRect()) : QList<PaintedButton>();
    }
    // Viewport coordinates to screen ones.
    QRect onScreen(const QRect& area) const {
        return QRect(list_->view()->viewport()->mapToGlobal(area.topLeft()), area.size());
    }

    bool isValid() const override { return list_->view() && row_ < list_->rows(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_->window(); }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (child(i)->rect().contains(x, y))
                return child(i);
        return nullptr;
    }
    QAccessibleInterface* parent() const override { return const_cast<PaintedListAccessible*>(list_); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount())
            return nullptr;
        // The row sits above 16 low bits that hold index + 1; the row's own key has 0 there. Row 2
        // is 131072 and its first button 131073, so without the + 1 the two would collide. Holds
        // for up to 65535 buttons a row.
        const quint64 key = (quint64(row_) << 16) | quint64(index + 1);
        return list_->cached(key, [this, index] {
            return new PaintedButtonAccessible(const_cast<PaintedRowAccessible*>(this), index);
        });
    }
    int childCount() const override { return int(buttons().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child)
                return i;
        return -1;
    }
    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return {};
        if (t == QAccessible::Name)
            return index().data(Qt::AccessibleTextRole).toString();
        if (t == QAccessible::Description)
            return index().data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return isValid() ? onScreen(visualRect()) : QRect(); }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.selectable = true;
        state.selected = isValid() && list_->view()->selectionModel() &&
                         list_->view()->selectionModel()->isSelected(index());
        // Invisible only when wholly scrolled out: in a viewport 300 pixels high a row starting at
        // 290 still counts as visible, one starting at 300 does not.
        state.invisible = !isValid() || !list_->view()->viewport()->rect().intersects(visualRect());
        return state;
    }

private:
    const PaintedListAccessible* list_;
    int row_;
};

QAccessibleInterface* PaintedListAccessible::child(int index) const {
    if (index < 0 || index >= rows())
        return nullptr;
    return cached(quint64(index) << 16, [this, index] { return new PaintedRowAccessible(this, index); });
}

int PaintedListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* row = dynamic_cast<const PaintedRowAccessible*>(child);
    // A row knows its number, so no search is needed; rows of another list and rows no longer in
    // the model give -1.
    return row && row->list() == this && row->isValid() ? row->row() : -1;
}

QAccessibleInterface* PaintedListAccessible::childAt(int x, int y) const {
    // The way back from onScreen(): screen to viewport, then the view finds the row. Empty space
    // gives an invalid index and so null.
    const QModelIndex at = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
    return at.isValid() ? child(at.row()) : nullptr;
}

bool PaintedButtonAccessible::isValid() const { return row_->isValid() && index_ < row_->childCount(); }

QWindow* PaintedButtonAccessible::window() const { return row_->window(); }

QAccessibleInterface* PaintedButtonAccessible::parent() const { return row_; }

std::optional<PaintedButton> PaintedButtonAccessible::button() const {
    const QList<PaintedButton> buttons = row_->buttons();
    // The row may now paint fewer buttons: with 2 left, the interface for index 2 has none to
    // show.
    if (index_ >= buttons.size())
        return std::nullopt;
    return buttons[index_];
}

QString PaintedButtonAccessible::text(QAccessible::Text t) const {
    const auto shown = button();
    return shown && t == QAccessible::Name ? shown->name : QString();
}

QRect PaintedButtonAccessible::rect() const {
    const auto shown = button();
    return shown ? row_->onScreen(shown->rect) : QRect();
}

QAccessible::State PaintedButtonAccessible::state() const {
    QAccessible::State state;
    const auto shown = button();
    // A button that is gone reports disabled, in line with the empty actionNames() and the ignored
    // doAction().
    state.disabled = !shown || !shown->enabled;
    state.invisible = row_->state().invisible;
    return state;
}

QStringList PaintedButtonAccessible::actionNames() const {
    const auto shown = button();
    return shown && shown->enabled ? QStringList{pressAction()} : QStringList();
}

void PaintedButtonAccessible::doAction(const QString& actionName) {
    const auto shown = button();
    if (actionName != pressAction() || !shown || !shown->enabled)
        return;
    // No mouse event is made: the delegate itself carries out the press, told the row's current
    // index and the button's position.
    if (PaintedButtonSource* source = row_->list()->source())
        source->pressPaintedButton(row_->index(), index_);
}

// Qt asks with the object's own class name first and then with its bases. It keeps the interface
// it gets, so what is read here (the mark, the delegate, isCheckable) counts as of the first
// query.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    // Only for the object's own class, before Qt's factory sees a base class.
    if (!object || !object->isWidgetType() || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    if (auto* view = qobject_cast<QAbstractItemView*>(object)) {
        if (view->property(kPaintedButtons).toBool() || dynamic_cast<PaintedButtonSource*>(view->itemDelegate()))
            return new PaintedListAccessible(view);
        return nullptr;
    }
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (!button || !button->isCheckable())
        return nullptr;
    // A tool button with a menu keeps Qt's menu action.
    if (auto* tool = qobject_cast<QToolButton*>(button); tool && tool->menu())
        return nullptr;
    return new ClickingButtonAccessible(button);
}

}  // namespace

// Read by role() at query time, so it may be set before or after the interface is made.
void markOneOfChoice(QAbstractButton* button) { button->setProperty(kOneOfChoice, true); }

// Read by the factory alone, so it has no effect once the view's interface exists.
void markPaintedButtonView(QAbstractItemView* view) { view->setProperty(kPaintedButtons, true); }

void installAccessibleButtons() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&accessibleFactory);
}
