// One registered service in the services page's grid: what it is and where
// it runs, its inspection actions, the risky actions behind one menu, and
// edit and delete. The card holds no state: the page decides what each
// control does.
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include "features/services/service_repository.h"
#include "ui/widgets/page_parts.h"

class ElidedText;
class QLabel;
class IconButton;
class QuickPromptMenu;
class QAction;
class QHBoxLayout;
class QMenu;

// The label a service type is offered under; systemd and unknown types
// show themselves.
QString serviceTypeLabel(const QString& type);

// An outlined 34 by 34 icon button; disabled it is muted and has no border.
class ServiceActionButton : public QToolButton {
    Q_OBJECT
public:
    ServiceActionButton(const QString& tooltip, const QString& icon, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QString icon_;
};

// Start, stop and restart behind one power button in the danger colour.
class ServiceRiskMenuButton : public QToolButton {
    Q_OBJECT
public:
    explicit ServiceRiskMenuButton(QWidget* parent = nullptr);

    // Enabled while not busy and at least one action has a command.
    void setState(bool busy, bool canStart, bool canStop, bool canRestart);
    QMenu* riskMenu() const { return menu_; }
    // "start", "stop" and "restart", in the menu's order.
    QList<QAction*> entries() const;

signals:
    void selected(const QString& action);

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QMenu* menu_;
};

// A fixed 42-wide label column and the value in monospace, cut to one line.
class DarkServiceInfoLine : public QWidget {
    Q_OBJECT
public:
    DarkServiceInfoLine(const QString& label, const QString& value, QWidget* parent = nullptr);

    QLabel* labelView() const { return label_; }
    ElidedText* valueView() const { return value_; }

private:
    QLabel* label_;
    ElidedText* value_;
};

class ServiceCard : public CardFrame {
    Q_OBJECT
public:
    explicit ServiceCard(const ManagedServiceView& service, QWidget* parent = nullptr);

    const ManagedServiceView& service() const { return service_; }
    // Shows another service in place: one card follows the pointer over the
    // painted list.
    void setService(const ManagedServiceView& service);
    // The page's action flag: every control but the quick prompts waits.
    void setBusy(bool busy);
    bool busy() const { return busy_; }

    QLabel* nameView() const { return name_; }
    QWidget* typeBadge() const { return typeBadge_; }
    IconButton* editButton() const { return edit_; }
    IconButton* deleteButton() const { return delete_; }
    const QList<DarkServiceInfoLine*>& infoLines() const { return infoLines_; }
    // "status", "logs", "ports", "deploy" in that order.
    const QList<ServiceActionButton*>& actionButtons() const { return actions_; }
    ServiceRiskMenuButton* riskMenuButton() const { return risk_; }
    QuickPromptMenu* quickPromptMenu() const { return menu_; }
    // Every button in reading order: edit, delete, the quick prompts (when
    // there are any), the four inspections and the risk menu.
    QList<QAbstractButton*> buttons() const;
    // Does what a click on buttons()[index] does, as assistive tools ask:
    // a menu opens at once, a dialog only after the caller has returned, so
    // a tool waiting on its call is not held by the dialog's own loop.
    void pressButton(int index);

signals:
    void editRequested();
    void deleteRequested();
    void operateRequested(const QString& action);

private:
    void refreshControls();

    ManagedServiceView service_;
    bool busy_ = false;
    QHBoxLayout* heading_;
    QLabel* name_;
    QWidget* typeBadge_;
    IconButton* edit_;
    IconButton* delete_;
    QList<DarkServiceInfoLine*> infoLines_;
    QList<ServiceActionButton*> actions_;
    ServiceRiskMenuButton* risk_;
    QuickPromptMenu* menu_;
};
