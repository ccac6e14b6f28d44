// What assistive tools see of the app's own buttons. Qt's checkable buttons
// offer only a "toggle" action that flips the mark without a click, so the
// owner's clicked handler never runs; here both press and toggle click.
// Painted row buttons become accessible children of their rows.
#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QList>
#include <QRect>
#include <QString>

class QAbstractButton;
class QAbstractItemView;
class QModelIndex;

// Once per application: the factory for checkable buttons and painted rows.
void installAccessibleButtons();
// A checkable button that is one choice of several (a segment of a switch,
// one of a setting's options): assistive tools see a radio button even when
// its owner, not Qt, keeps the others unchecked.
void markOneOfChoice(QAbstractButton* button);
// A view whose delegate paints buttons, marked before its delegate is set so
// an early query already gets the row children.
void markPaintedButtonView(QAbstractItemView* view);

// A checkable button whose accessible actions do what a click does. The name
// is the accessible name or the text as shown ("&" kept: it is no mnemonic).
class ClickingButtonAccessible : public QAccessibleWidget {
public:
    explicit ClickingButtonAccessible(QAbstractButton* button, QAccessible::Role role = QAccessible::NoRole);

    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

private:
    QAbstractButton* button() const;
    QAccessible::Role role_;
};

// A button a delegate paints on a row: its name, where it lies in the row and
// whether it takes presses now.
struct PaintedButton {
    QString name;
    QRect rect;
    bool enabled = true;
};

// Implemented by a delegate that paints buttons, so its view's rows expose
// them as pressable children.
class PaintedButtonSource {
public:
    virtual ~PaintedButtonSource() = default;
    virtual QList<PaintedButton> paintedButtons(const QModelIndex& index, const QRect& row) const = 0;
    // Does what a click on the button does.
    virtual void pressPaintedButton(const QModelIndex& index, int button) = 0;
};
