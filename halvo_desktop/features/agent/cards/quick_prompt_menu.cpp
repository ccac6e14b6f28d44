/*
 * Shows a small button while the pointer is over the parent widget and opens a list of prompts
 * from it. The constructor filters the parent's events; Enter and Leave reach setHovering, which
 * fades the button and decides whether it takes the mouse. A click or a call to open leads to
 * openList, which builds a new QMenu each time. A chosen entry is filled in by renderPrompt and
 * passed to onSelected_.
 */
#include "features/agent/cards/quick_prompt_menu.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPropertyAnimation>
#include <QToolButton>

#include "client/state/agent_prefill_hook.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"

namespace {

constexpr int kFadeMs = 100;
// In pixels, used as both the least and the greatest item height, so entries are equally tall.
constexpr int kEntryHeight = 48;

// A button of one fixed size. Layouts still ask for its hint, and measuring
// its emoji decodes the colour glyph's bitmap each time: on a page of a
// hundred cards that was a third of building them.
class FixedSizeToolButton : public QToolButton {
public:
    FixedSizeToolButton(int side, QWidget* parent) : QToolButton(parent), side_(side) { setFixedSize(side, side); }
    QSize sizeHint() const override { return {side_, side_}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    int side_;
};

}  // namespace

void prefillAgentInput(const QString& text) { agentPrefillHook()(text); }

QuickPromptMenu::QuickPromptMenu(QList<QuickPrompt> prompts, QHash<QString, QString> values, OnSelected onSelected,
                                 QWidget* parent)
    : QWidget(parent), prompts_(std::move(prompts)), values_(std::move(values)), onSelected_(std::move(onSelected)) {
    // Returning early leaves button_, effect_ and fade_ null and the parent unfiltered. That is
    // why open, opacity and setHovering test for null.
    if (prompts_.isEmpty()) {
        // Takes no room and shows nothing.
        setFixedSize(0, 0);
        hide();
        return;
    }
    setFixedSize(kButtonSize, kButtonSize);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new FixedSizeToolButton(kButtonSize, this);
    button_->setAutoRaise(true);
    button_->setCursor(Qt::PointingHandCursor);
    button_->setText(QStringLiteral("🤖"));
    setTranslatedToolTip(button_, QStringLiteral("Agent 快捷操作"));
    setTranslatedAccessibleName(button_, QStringLiteral("Agent 快捷操作"));
    // The hover colour is written into the style sheet as text, so the sheet has to be composed
    // again when the theme changes.
    followTheme(button_, QStringLiteral("look"), [this] {
        const AppPalette c = AppPalette::of(button_);
        button_->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; padding: 0;"
                                              " font-size: 12px; border-radius: 4px; }"
                                              "QToolButton:hover { background: %1; }")
                                   .arg(cssColour(c.surfaceHover)));
    });
    layout->addWidget(button_);

    // The button is faded, not hidden, so it keeps its place in the layout. At opacity 0 it would
    // still catch the mouse, hence the attribute set below.
    effect_ = new QGraphicsOpacityEffect(button_);
    effect_->setOpacity(0.0);
    button_->setGraphicsEffect(effect_);
    button_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    fade_ = new QPropertyAnimation(effect_, "opacity", this);
    fade_->setDuration(kFadeMs);
    // The mouse attribute doesn't stop a key press on a focused button, so a click can arrive
    // unhovered and is ignored here. open skips this test.
    connect(button_, &QToolButton::clicked, this, [this] {
        if (hovering_)
            openList();
    });
    if (parent)
        parent->installEventFilter(this);
}

void QuickPromptMenu::open() {
    if (button_)
        openList();
}

qreal QuickPromptMenu::opacity() const { return effect_ ? effect_->opacity() : 0.0; }

QSize QuickPromptMenu::sizeHint() const {
    return prompts_.isEmpty() ? QSize(0, 0) : QSize(kButtonSize, kButtonSize);
}

bool QuickPromptMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Enter)
            setHovering(true);
        else if (event->type() == QEvent::Leave)
            setHovering(false);
    }
    // The base class returns false, so the card still receives its own events.
    return QWidget::eventFilter(watched, event);
}

// An open list goes first, while this menu can still take its
// destroyed signal; as a plain child it would go after our members.
QuickPromptMenu::~QuickPromptMenu() { delete menu_; }

// Leaving when nothing changed keeps a repeated event from restarting a fade under way.
void QuickPromptMenu::setHovering(bool hovering) {
    if (!button_ || hovering == hovering_)
        return;
    hovering_ = hovering;
    // Unhovered it cannot be clicked even where it would be.
    button_->setAttribute(Qt::WA_TransparentForMouseEvents, !hovering);
    fade_->stop();
    // Starting from the present opacity avoids a jump: if the pointer leaves at 0.4, the fade runs
    // from 0.4 to 0.
    fade_->setStartValue(effect_->opacity());
    fade_->setEndValue(hovering ? 1.0 : 0.0);
    fade_->start();
}

void QuickPromptMenu::openList() {
    QPointer<QuickPromptMenu> self(this);
    auto* menu = new QMenu(this);
    // Hidden after a choice or a click outside; its action runs first.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    setTranslatedAccessibleName(menu, QStringLiteral("Agent 快捷操作"));
    const AppPalette c = AppPalette::of(this);
    // The first arg call fills %1 to %3 together. Each later one replaces the lowest marker left,
    // so 48 goes into both %4 places and the hover colour into %5.
    menu->setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                                       " padding: 4px; }"
                                       "QMenu::item { min-height: %4px; max-height: %4px; padding: 0 16px;"
                                       " border-radius: 6px; }"
                                       "QMenu::item:selected { background: %5; }")
                            .arg(cssColour(c.card), cssColour(c.textPrimary), cssColour(c.borderSubtle))
                            .arg(kEntryHeight)
                            .arg(cssColour(c.surfaceHover)));
    for (const QuickPrompt& prompt : std::as_const(prompts_)) {
        QAction* action = menu->addAction(AppStrings::translate(prompt.label));
        // The prompt is copied, but values_ is read when the entry is chosen, so a setValues call
        // made while the list is open still counts.
        connect(action, &QAction::triggered, this, [this, prompt] {
            // The request goes in the language the user reads.
            if (onSelected_)
                onSelected_(renderPrompt({prompt.label, AppStrings::translate(prompt.templateText)}, values_));
        });
    }
    menu_ = menu;
    connect(menu, &QObject::destroyed, this, [self] {
        if (self)
            self->menu_ = nullptr;
    });
    // popup returns at once, so the menu outlives this call and menu_ is cleared by the destroyed
    // handler. The list opens at the button's lower left corner.
    menu->popup(button_->mapToGlobal(QPoint(0, button_->height())));
}
