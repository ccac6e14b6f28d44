// The robot button a card carries to offer prepared requests to the agent
// about its item. It shows only while the pointer is over the card: the
// hover region is the widget it is placed in. A choice hands the filled
// text to onSelected; nothing is sent.
//
// A card places it with its page's prompts and its placeholder values:
//   new QuickPromptMenu(quickPromptsFor("servers"),
//                       {{"server_id", id}, {"server_name", name}},
//                       prefillAgentInput, card);
#pragma once

#include <functional>

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include "features/agent/quick_prompts.h"

// The selection action every card passes: the text replaces the agent's
// input while a chat view is shown, and goes nowhere otherwise. Nothing is
// sent.
void prefillAgentInput(const QString& text);

class QGraphicsOpacityEffect;
class QMenu;
class QPropertyAnimation;
class QToolButton;

class QuickPromptMenu : public QWidget {
    Q_OBJECT
public:
    using OnSelected = std::function<void(const QString& text)>;
    // The button's side: the smallest a pointer hits reliably.
    static constexpr int kButtonSize = 24;

    // parent is the card: entering and leaving it show and hide the button.
    QuickPromptMenu(QList<QuickPrompt> prompts, QHash<QString, QString> values, OnSelected onSelected,
                    QWidget* parent);
    ~QuickPromptMenu() override;

    // The card's item changed (the menu stays where it is).
    void setValues(QHash<QString, QString> values) { values_ = std::move(values); }

    const QList<QuickPrompt>& prompts() const { return prompts_; }
    const QHash<QString, QString>& values() const { return values_; }
    bool hovering() const { return hovering_; }
    // Null with no prompts.
    QToolButton* button() const { return button_; }
    // The list while it is open, else null.
    QMenu* openMenu() const { return menu_; }
    // Opens the list as a click on the shown button does, for the keyboard
    // and assistive tools that reach the card without hovering it.
    void open();
    // The button's opacity now (0 unhovered, 1 once faded in).
    qreal opacity() const;

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setHovering(bool hovering);
    void openList();

    QList<QuickPrompt> prompts_;
    QHash<QString, QString> values_;
    OnSelected onSelected_;
    bool hovering_ = false;
    QToolButton* button_ = nullptr;
    QGraphicsOpacityEffect* effect_ = nullptr;
    QPropertyAnimation* fade_ = nullptr;
    QMenu* menu_ = nullptr;
};
