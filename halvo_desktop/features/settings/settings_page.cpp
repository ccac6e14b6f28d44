/*
 * Builds the settings page: a header with count and refresh, an error banner, sections of setting
 * cards, and a bottom row with the version card and an optional sign-out button. SettingsPageState
 * loads and stores the values and its signals drive the page: loaded rebuilds the whole content,
 * while savingChanged and settingStored reach a single card through cards_, looked up by key. A
 * card picks its editor from the setting's kind. The editors store nothing themselves; they call
 * the save or edit callback, which leads back to saveSetting or editSetting and from there to the
 * state.
 */
#include "features/settings/settings_page.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include "client/state/app_values.h"
#include "client/text/app_localizations.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/settings/settings_page_state.h"
#include "features/update/version_cards.h"
#include "ui/accessible_buttons.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"

namespace {

// Measured against two widths: a card's own in SettingCard::resizeEvent and the page's in
// placeBottomActions. At 760 both take the side-by-side layout, at 759 the stacked one.
constexpr int kWideCard = 760;
// Shared by the sections and the bottom row, so that their edges line up on a wide page.
constexpr int kMaxContentWidth = 1080;

const AppLocalizations& texts() { return AppLocalizations::current(); }
QLocale activeLocale() { return texts().locale(); }

// The colour comes as a pointer to a palette member, not as a finished colour, so each run of the
// callback reads it afresh from the palette that applies to the label then.
void styleText(QLabel* label, QColor AppPalette::*colour, int pixelSize, bool bold = false) {
    followTheme(label, QStringLiteral("settings-text"), [label, colour, pixelSize, bold] {
        label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; %3")
                                 .arg(cssColour(AppPalette::of(label).*colour))
                                 .arg(pixelSize)
                                 .arg(bold ? QStringLiteral("font-weight: 600;") : QString()));
    });
}

// A painted on/off switch: a track filled in accent when on and outlined
// when off, so it reads in either theme whatever the platform style draws.
class SettingSwitch : public QCheckBox {
public:
    explicit SettingSwitch(QWidget* parent) : QCheckBox(parent) {
        setCursor(Qt::PointingHandCursor);
        followTheme(this, QStringLiteral("switch"), [this] { update(); });
    }
    QSize sizeHint() const override { return {44, 24}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // QCheckBox by default accepts clicks only where the platform style would draw its box and
    // label. Nothing of that is drawn here, so the whole widget counts as the switch.
    bool hitButton(const QPoint& at) const override { return rect().contains(at); }
    void paintEvent(QPaintEvent*) override {
        const AppPalette p = AppPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The track keeps its 40 by 22 size and is centred in whatever room the layout gives; at
        // the hinted 44 by 24 it starts at (2, 1).
        const QRectF track = QRectF(0, 0, 40, 22).translated((width() - 40) / 2.0, (height() - 22) / 2.0);
        const bool on = isChecked();
        painter.setOpacity(isEnabled() ? 1.0 : 0.5);
        painter.setPen(QPen(on ? p.accent : p.textTertiary, 1.5));
        painter.setBrush(on ? p.accent : p.surfaceMuted);
        // Half the 1.5 pen width is taken off each side, because a stroke is drawn centred on its
        // path and would otherwise spill over the track's edge.
        painter.drawRoundedRect(track.adjusted(0.75, 0.75, -0.75, -0.75), 11, 11);
        const qreal knob = 16;
        // The knob keeps 3 px from the track's end. With the track running from 2 to 42 its centre
        // lies at 42 - 3 - 8 = 31 when on and at 2 + 3 + 8 = 13 when off.
        const QPointF centre(on ? track.right() - 3 - knob / 2 : track.left() + 3 + knob / 2, track.center().y());
        painter.setPen(Qt::NoPen);
        painter.setBrush(on ? p.bg : p.textTertiary);
        painter.drawEllipse(centre, knob / 2, knob / 2);
        if (hasFocus()) {
            painter.setPen(QPen(p.borderFocus, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), 13, 13);
        }
    }
};

// A button whose tooltip wakes after 350 ms, whatever the style's delay.
class SettingOptionButton : public QPushButton {
public:
    // The look is fixed at construction: the mark in the text follows the selected argument, not
    // later check changes. A new selection therefore needs new buttons, which
    // SettingCard::refreshEditor makes. An option without a description uses its label as the
    // tooltip.
    SettingOptionButton(const AppSettingOption& option, bool selected, QWidget* parent)
        : QPushButton(parent), tip_(option.description.isEmpty() ? option.label : option.description) {
        // Has to come before setChecked, which does nothing on a button that is not checkable.
        setCheckable(true);
        markOneOfChoice(this);
        setChecked(selected);
        // The mark before the label is the checked state, which a radio
        // button already says.
        setAccessibleName(option.label);
        setAccessibleDescription(tip_);
        // A filled check when selected, an empty circle otherwise.
        setText((selected ? QStringLiteral("\u2714 ") : QStringLiteral("\u25CB ")) + option.label);
        timer_.setSingleShot(true);
        timer_.setInterval(350);
        // Leaving the button already stops the timer; underMouse is asked again at the moment of
        // showing, so a tip does not open for a button the pointer is no longer on.
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (underMouse())
                QToolTip::showText(QCursor::pos(), tip_, this);
        });
        followTheme(this, QStringLiteral("option"), [this] {
            const AppPalette p = AppPalette::of(this);
            setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3;"
                                         " border-radius: 8px; padding: 6px 10px; }"
                                         " QPushButton:checked { color: %4; border-color: %4; }")
                              .arg(cssColour(p.textSecondary), cssColour(p.card), cssColour(p.borderSubtle),
                                   cssColour(p.accent)));
        });
    }
    const QString& tip() const { return tip_; }

protected:
    // Returning true for ToolTip ends the event here, so the base class does not show a second tip
    // after the style's delay. Enter and Leave go on to QPushButton, which needs them for its
    // hover state. A pointer that leaves after 200 ms stops the timer and no tip appears.
    bool event(QEvent* event) override {
        switch (event->type()) {
        case QEvent::ToolTip:
            return true;  // shown by our own timer
        case QEvent::Enter:
            timer_.start();
            break;
        case QEvent::Leave:
            timer_.stop();
            QToolTip::hideText();
            break;
        default:
            break;
        }
        return QPushButton::event(event);
    }

private:
    QString tip_;
    QTimer timer_;
};

// Makes one button per option, pushed to the right by the leading stretch. The selected state is
// worked out once from the stored value; a stored value that matches no option leaves all buttons
// unselected.
QWidget* optionsEditor(const AppSettingView& setting, bool saving, const SettingSaveAction& onSave,
                       QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    for (const AppSettingOption& option : setting.optionsForLocale(activeLocale())) {
        const bool selected = option.value == setting.value;
        auto* button = new SettingOptionButton(option, selected, box);
        button->setObjectName(QStringLiteral("setting-option-%1-%2").arg(setting.key, option.value));
        // A click has already flipped the checkable button when this runs, so the flip is undone
        // first. The buttons stay enabled during a save, so the saving flag is tested here, and a
        // click on the selected option sends nothing. Setting, value and callback are captured as
        // copies because the handler runs long after this function has returned.
        QObject::connect(button, &QPushButton::clicked, box, [button, selected, saving, setting, onSave, value = option.value] {
            button->setChecked(selected);  // the stored value decides
            if (selected || saving)
                return;
            onSave(setting, value);
        });
        row->addWidget(button);
    }
    return box;
}

// Only the exact text "true" counts as on; anything else, an empty value or "True" included, shows
// as off.
QWidget* toggleEditor(const AppSettingView& setting, bool saving, const SettingSaveAction& onSave, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    const bool on = setting.value == u"true";
    const bool chinese = settingLocaleIsChinese(activeLocale());
    auto* state = new QLabel(on ? (chinese ? QStringLiteral("已开启") : QStringLiteral("Enabled"))
                                : (chinese ? QStringLiteral("已关闭") : QStringLiteral("Disabled")),
                             box);
    styleText(state, &AppPalette::textSecondary, 13);
    auto* toggle = new SettingSwitch(box);
    toggle->setObjectName(QStringLiteral("setting-toggle-%1").arg(setting.key));
    toggle->setAccessibleName(setting.titleForLocale(activeLocale()));
    toggle->setChecked(on);
    // The switch is locked for the length of a save. The card rebuilds this editor when the saving
    // flag changes, which is what unlocks it again.
    toggle->setEnabled(!saving);
    QObject::connect(toggle, &QCheckBox::toggled, box, [toggle, on, setting, onSave](bool checked) {
        // Putting the old state back would emit toggled again and run this handler a second time,
        // so signals are blocked first. With a stored "true", a click arrives as checked = false:
        // the switch goes back to on and "false" is sent to be saved.
        QSignalBlocker block(toggle);
        toggle->setChecked(on);  // shows the stored value until the save lands
        onSave(setting, checked ? QStringLiteral("true") : QStringLiteral("false"));
    });
    row->addWidget(state);
    row->addWidget(toggle);
    return box;
}

// Shows the value as plain text with a button that opens the edit dialog. Cards use it for text
// settings and for numbers without a known range. The line for updatedAt is left out when there is
// none.
QWidget* valueEditor(const AppSettingView& setting, const SettingEditAction& onEdit, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    auto* column = new QVBoxLayout;
    auto* value = new ElidedText(setting.displayValueForLocale(activeLocale()), box);
    value->setMaximumWidth(260);
    value->setFont(monospaceFont());
    column->addWidget(value);
    if (!setting.updatedAt.isEmpty()) {
        auto* updated = new QLabel(setting.updatedAt, box);
        styleText(updated, &AppPalette::textMuted, 12);
        column->addWidget(updated);
    }
    row->addLayout(column);
    auto* edit = new QToolButton(box);
    edit->setObjectName(QStringLiteral("setting-edit-%1").arg(setting.key));
    edit->setIcon(tintedIconSet(QStringLiteral("tune"), AppPalette::of(parent).textSecondary, 18));
    edit->setToolTip(texts().editSetting());
    edit->setAccessibleName(texts().editSetting());
    QObject::connect(edit, &QToolButton::clicked, box, [setting, onEdit] { onEdit(setting); });
    row->addWidget(edit);
    return box;
}

}  // namespace

// ---- number slider -------------------------------------------------------------

SettingNumberSlider::SettingNumberSlider(const AppSettingView& setting, SettingRange range,
                                         OptionalTimeValue* nextScan, SettingSaveAction onSave, QWidget* parent)
    : QWidget(parent), setting_(setting), range_(range), onSave_(std::move(onSave)), nextScanValue_(nextScan) {
    // The slider holds the number and the box mirrors it through rewriteBox; typed text counts
    // only once commitBox has accepted it. The nextScan pointer may be null and is tested before
    // each use.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    box_ = new QLineEdit(this);
    box_->setObjectName(QStringLiteral("setting-number-input-%1").arg(setting.key));
    box_->setFixedSize(76, 36);
    box_->setAlignment(Qt::AlignCenter);
    // The pattern also matches an empty text, so editingFinished still fires for an emptied box
    // and commitBox has to deal with it. A minus sign cannot be typed.
    box_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), box_));
    box_->setInputMethodHints(Qt::ImhDigitsOnly);
    box_->setAccessibleName(setting.titleForLocale(activeLocale()));
    followTheme(box_, QStringLiteral("number-box"), [this] {
        const AppPalette p = AppPalette::of(box_);
        box_->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: %2; border: 1px solid %3;"
                                           " border-radius: 8px; } QLineEdit:focus { border-color: %4; }")
                                .arg(cssColour(p.textPrimary), cssColour(p.surfaceMuted), cssColour(p.borderSubtle),
                                     cssColour(p.accent)));
    });
    row->addWidget(box_);
    const QString unit = settingUnitLabel(setting, activeLocale());
    if (!unit.isEmpty()) {
        auto* unitLabel = new QLabel(unit, this);
        styleText(unitLabel, &AppPalette::textSecondary, 13);
        row->addWidget(unitLabel);
    }
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("setting-number-slider-%1").arg(setting.key));
    // One step per whole number, also over the interval's wide range.
    slider_->setRange(range.minimum, range.maximum);
    slider_->setSingleStep(1);
    slider_->setAccessibleName(setting.titleForLocale(activeLocale()));
    row->addWidget(slider_, 1);
    spinner_ = new Spinner(16, this);
    spinner_->hide();
    row->addWidget(spinner_);
    column->addLayout(row);

    setMinimumWidth(360);
    auto* ends = new QHBoxLayout;
    auto* minimum = new QLabel(QString::number(range.minimum), this);
    auto* maximum = new QLabel(QString::number(range.maximum), this);
    styleText(minimum, &AppPalette::textMuted, 11);
    styleText(maximum, &AppPalette::textMuted, 11);
    // Moves the minimum label clear of the number box: 76 px of box plus 8 gives 84. The width is
    // already right before any layout has run, because setFixedSize resizes the widget at once.
    ends->addSpacing(box_->width() + 8);
    ends->addWidget(minimum);
    ends->addStretch(1);
    ends->addWidget(maximum);
    column->addLayout(ends);

    // Only this key gets the label. showNextScan writes to nextScan_ without testing it, so both
    // callers, the changed signal and the language callback, are hooked up inside this branch.
    if (setting.key == u"scan.interval_seconds") {
        nextScan_ = new QLabel(this);
        nextScan_->setObjectName(QStringLiteral("next-scan-time"));
        styleText(nextScan_, &AppPalette::textSecondary, 12);
        column->addWidget(nextScan_);
        if (nextScanValue_)
            connect(nextScanValue_, &OptionalTimeValue::changed, this, &SettingNumberSlider::showNextScan);
        followLanguage(nextScan_, QStringLiteral("text"), [this] { showNextScan(); });
    }

    // The first value is set before valueChanged is connected and with the flag raised, so showing
    // a setting does not count as an edit. If the stored text is out of range, the controls show
    // the corrected number while the stored value stays as it is.
    settingSlider_ = true;
    slider_->setValue(normalisedValue(setting.value));
    settingSlider_ = false;
    rewriteBox();
    updateEnabled();

    // Between press and release valueChanged only updates the box, so dragging from 10 to 50 sends
    // one save at the release instead of one for each number passed.
    connect(slider_, &QSlider::sliderPressed, this, [this] { dragging_ = true; });
    connect(slider_, &QSlider::valueChanged, this, [this] {
        if (settingSlider_)
            return;
        rewriteBox();
        if (!dragging_)  // a key or a click beside the handle ends at once
            onSave_(setting_, QString::number(slider_->value()));
    });
    // The flag is cleared before the save is sent, so a setSetting call that follows from the save
    // is no longer held back by the drag.
    connect(slider_, &QSlider::sliderReleased, this, [this] {
        dragging_ = false;
        rewriteBox();
        onSave_(setting_, QString::number(slider_->value()));
    });
    // Fires on Return and also when the box loses focus, so pressing Return and then clicking
    // elsewhere runs commitBox twice.
    connect(box_, &QLineEdit::editingFinished, this, &SettingNumberSlider::commitBox);
}

// Turns stored text into a slider position. With a range of 5 to 100, "60" gives 60, "3" gives 5,
// "500" gives 100, and "abc" or an empty text gives the minimum, 5. Parsing as 64 bits lets a
// number too large for int still be limited to the maximum; one too large even for that fails to
// parse and gives the minimum.
int SettingNumberSlider::normalisedValue(const QString& value) const {
    // No trimming: " 60" is no number (toLongLong would skip the blank).
    bool ok = false;
    const qlonglong parsed = value.toLongLong(&ok);
    if (!ok || value.trimmed().size() != value.size())
        return range_.minimum;
    // std::clamp requires the minimum not to exceed the maximum, so the range handed to the
    // constructor must be in order. The cast to int loses nothing, as both limits are ints.
    return int(std::clamp<qlonglong>(parsed, range_.minimum, range_.maximum));
}

// Takes over a newly stored setting without disturbing the user. The record is replaced in any
// case, but the handle stays put during a drag, and also when the value text is the same as
// before.
void SettingNumberSlider::setSetting(const AppSettingView& setting) {
    // Has to be worked out before the next line overwrites the old value.
    const bool changed = setting.value != setting_.value;
    setting_ = setting;
    if (!changed || dragging_)
        return;
    // Without the flag, moving the slider to a stored value would look like a user's change and
    // send that value to be saved again.
    settingSlider_ = true;
    slider_->setValue(normalisedValue(setting.value));
    settingSlider_ = false;
    // A box with focus may hold a number that is still being typed, so it is left alone; commitBox
    // settles it when editing ends.
    if (!box_->hasFocus())
        rewriteBox();
}

void SettingNumberSlider::setSaving(bool saving) {
    saving_ = saving;
    spinner_->setVisible(saving);
    updateEnabled();
}

// Both controls are locked during a save and when minimum and maximum are equal, which leaves
// nothing to choose. The box becomes read-only rather than disabled, so its text can still be
// selected and copied.
void SettingNumberSlider::updateEnabled() {
    const bool enabled = !saving_ && range_.minimum < range_.maximum;
    box_->setReadOnly(!enabled);
    slider_->setEnabled(enabled);
}

// setText does not emit editingFinished, so rewriting the box cannot set off commitBox.
void SettingNumberSlider::rewriteBox() {
    box_->setText(QString::number(slider_->value()));
    box_->setCursorPosition(box_->text().size());
}

// Accepts the typed number or puts the slider's number back. Unlike normalisedValue it does not
// move an out-of-range number to the nearest limit. With a range of 5 to 100 and the slider at 60,
// typing 3, 500 or nothing brings back 60, while 75 moves the slider and is saved.
void SettingNumberSlider::commitBox() {
    if (saving_)
        return;
    bool ok = false;
    const int typed = box_->text().trimmed().toInt(&ok);
    // The comparison with the slider also absorbs the second editingFinished after Return: by then
    // the slider already holds the number, so it is not saved twice. Typing 060 is only tidied to
    // 60.
    if (!ok || typed < range_.minimum || typed > range_.maximum || typed == slider_->value()) {
        rewriteBox();
        return;
    }
    // The flag keeps valueChanged from saving, since the save is sent explicitly below; otherwise
    // one entry would be saved twice.
    settingSlider_ = true;
    slider_->setValue(typed);
    settingSlider_ = false;
    rewriteBox();
    onSave_(setting_, QString::number(typed));
}

// With no source, or a source without a time, the label is emptied. The time is joined on before
// translate is called, so translate receives the whole line and not just the words in front.
void SettingNumberSlider::showNextScan() {
    const std::optional<QDateTime> at = nextScanValue_ ? nextScanValue_->value() : std::nullopt;
    nextScan_->setText(at ? AppStrings::translate(QStringLiteral("下一次扫描：") +
                                                  at->toLocalTime().toString(QStringLiteral("HH:mm:ss")))
                          : QString());
}

// ---- card ---------------------------------------------------------------------

SettingCard::SettingCard(const AppSettingView& setting, OptionalTimeValue* nextScan, SettingEditAction onEdit,
                         SettingSaveAction onSave, QWidget* parent)
    : QFrame(parent), setting_(setting), onSave_(std::move(onSave)) {
    setObjectName(QStringLiteral("settings-card"));
    // A plain QBoxLayout, because its direction can be switched in place; resizeEvent does so when
    // the card's width crosses the limit.
    layout_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
    layout_->setContentsMargins(20, 16, 20, 16);
    layout_->setSpacing(12);
    auto* details = new QWidget(this);
    auto* detailColumn = new QVBoxLayout(details);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(setting.titleForLocale(activeLocale()), details);
    styleText(title, &AppPalette::textPrimary, 14, true);
    detailColumn->addWidget(title);
    // A Select card has no description line; its option buttons carry their own texts as tooltips.
    if (setting.editorKind() != SettingEditorKind::Select) {
        auto* description = new QLabel(setting.descriptionForLocale(activeLocale()), details);
        description->setWordWrap(true);
        styleText(description, &AppPalette::textSecondary, 12);
        detailColumn->addWidget(description);
    }
    layout_->addWidget(details, 1);

    const std::optional<SettingRange> range = settingRangeFor(setting.key);
    switch (setting.editorKind()) {
    case SettingEditorKind::Number:
        if (range) {
            // Passes the member onSave_, because the parameter onSave was moved from in the
            // initialiser list and must not be used any more.
            editor_ = new SettingNumberSlider(setting, *range, nextScan, onSave_, this);
            layout_->addWidget(editor_);
            break;
        }
        // A number without a known range cannot have a slider, so it gets the value text and the
        // edit dialog, like a text setting.
        [[fallthrough]];
    case SettingEditorKind::Text:
        editor_ = valueEditor(setting, onEdit, this);
        layout_->addWidget(editor_);
        break;
    case SettingEditorKind::Select:
    case SettingEditorKind::Toggle:
        refreshEditor();
        break;
    }
}

// Option buttons and the switch are built for one value and one saving state, so a change of
// either replaces the whole editor instead of adjusting it. The first call, from the constructor,
// finds no editor yet and simply adds one.
void SettingCard::refreshEditor() {
    QWidget* next = nullptr;
    if (setting_.editorKind() == SettingEditorKind::Select)
        next = optionsEditor(setting_, saving_, onSave_, this);
    else if (setting_.editorKind() == SettingEditorKind::Toggle)
        next = toggleEditor(setting_, saving_, onSave_, this);
    else
        return;
    if (editor_) {
        delete layout_->replaceWidget(editor_, next);  // the old item is ours
        // A save started by a click can lead here while the clicked button's handler is still
        // running, so the old editor may not be deleted on the spot. It is hidden because it would
        // otherwise stay visible, outside the layout, until the event loop deletes it.
        editor_->deleteLater();
        editor_->hide();
    } else {
        layout_->addWidget(next);
    }
    editor_ = next;
}

// The slider is updated in place, since a new one would lose a drag or half-typed number. The cast
// yields null for the other editors, and for a missing one.
void SettingCard::setSetting(const AppSettingView& setting) {
    setting_ = setting;
    if (auto* slider = qobject_cast<SettingNumberSlider*>(editor_))
        slider->setSetting(setting);
    else
        refreshEditor();
}

// An unchanged flag returns early, which spares the switch and option editors a needless rebuild;
// the page calls this for each new card, saving or not.
void SettingCard::setSaving(bool saving) {
    if (saving_ == saving)
        return;
    saving_ = saving;
    if (auto* slider = qobject_cast<SettingNumberSlider*>(editor_))
        slider->setSaving(saving);
    else
        refreshEditor();
}

// The new direction arranges the same widgets, so the editor keeps its state while the window is
// resized.
void SettingCard::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    const bool wide = event->size().width() >= kWideCard;
    layout_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    layout_->setSpacing(wide ? 24 : 12);
}

// ---- edit dialog --------------------------------------------------------------

EditSettingDialog::EditSettingDialog(const AppSettingView& setting, QWidget* parent)
    : QDialog(parent), setting_(setting) {
    setModal(true);
    setObjectName(QStringLiteral("edit-setting-dialog"));
    const QLocale locale = activeLocale();
    const bool chinese = texts().isChinese();
    const QList<AppSettingOption> options = setting.options();
    bool known = false;
    for (const AppSettingOption& option : options)
        known = known || option.value == setting.value;
    // A stored value that is not among the options is replaced by the first option, so saving
    // without touching the list returns that one. With options a and b and a stored x, the choice
    // starts at a. Without options the stored value is kept.
    selectedValue_ = known || options.isEmpty() ? setting.value : options.first().value;

    setWindowTitle(texts().editSettingTitle(setting.titleForLocale(locale)));
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(windowTitle(), this);
    applyDarkDialogTitleStyle(title);
    column->addWidget(title);

    FieldDecoration decoration;
    decoration.labelText = setting.key;
    decoration.helperText = setting.editHelperForLocale(locale);
    if (setting.editorKind() == SettingEditorKind::Select) {
        dropdown_ = new QComboBox;
        dropdown_->setAccessibleName(setting.key);
        for (const AppSettingOption& option : setting.optionsForLocale(locale))
            dropdown_->addItem(QStringLiteral("%1 (%2)").arg(option.label, option.value), option.value);
        // findData returns -1 when nothing matches, hence the lower limit of 0. The index is set
        // before the signal is connected because the handler uses decoration_, which is assigned
        // only afterwards.
        dropdown_->setCurrentIndex(std::max(0, dropdown_->findData(selectedValue_)));
        connect(dropdown_, &QComboBox::currentIndexChanged, this, [this] {
            selectedValue_ = dropdown_->currentData().toString();
            decoration_->setErrorText(std::nullopt);
        });
        decoration_ = darkFieldDecoration(setting.key, decoration, dropdown_, this);
    } else {
        field_ = new QLineEdit;
        field_->setText(setting.value);
        field_->setPlaceholderText(setting.key);
        field_->setAccessibleName(setting.key);
        if (setting.editorKind() == SettingEditorKind::Number) {
            // Filters keystrokes only. An empty text still passes, so submit has to check for a
            // real number itself.
            field_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field_));
            field_->setInputMethodHints(Qt::ImhDigitsOnly);
        }
        connect(field_, &QLineEdit::textEdited, this, [this] { decoration_->setErrorText(std::nullopt); });
        connect(field_, &QLineEdit::returnPressed, this, &EditSettingDialog::submit);
        decoration_ = darkFieldDecoration(setting.key, decoration, field_, this);
    }
    decoration_->setFixedWidth(420);
    column->addWidget(decoration_);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    cancel_ = new QPushButton(chinese ? QStringLiteral("取消") : QStringLiteral("Cancel"), this);
    save_ = new QPushButton(texts().save(), this);
    // Push buttons in a dialog are auto-default unless told otherwise. Return in the field already
    // runs submit; with auto-default left on, the same key press would also click one of the
    // buttons, and Cancel comes first.
    save_->setDefault(false);
    save_->setAutoDefault(false);
    cancel_->setAutoDefault(false);
    actions->addWidget(cancel_);
    actions->addWidget(save_);
    column->addLayout(actions);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &EditSettingDialog::submit);
    if (dropdown_)
        dropdown_->setFocus();
    else
        field_->setFocus();
}

// Checks the entry and closes the dialog only if it holds. An error leaves the dialog open with
// the message under the field until the next edit clears it. Text loses its surrounding blanks
// before it is checked and returned.
void EditSettingDialog::submit() {
    const QString value = dropdown_ ? selectedValue_ : field_->text().trimmed();
    if (setting_.editorKind() == SettingEditorKind::Number) {
        const std::optional<SettingRange> range = settingRangeFor(setting_.key);
        bool ok = false;
        // Read as 64 bits so that a number such as 5000000000, too large for int, gets the message
        // about the maximum, where there is one, and not the one about whole numbers. An empty
        // text fails here and counts as no integer. Both limits are themselves allowed.
        const qlonglong number = value.toLongLong(&ok);
        std::optional<QString> error;
        if (!ok)
            error = texts().integerRequired();
        else if (range && number < range->minimum)
            error = texts().cannotBeLessThan(range->minimum);
        else if (range && number > range->maximum)
            error = texts().cannotBeGreaterThan(range->maximum);
        if (error) {
            decoration_->setErrorText(error);
            return;
        }
    }
    // The early return above leaves result_ untouched, and so does cancelling; this is how
    // editSetting tells a saved entry from an abandoned one.
    result_ = value;
    accept();
}

// ---- page ---------------------------------------------------------------------

SettingsPage::SettingsPage(OptionalTimeValue* nextScan, std::function<void()> reschedule,
                           std::function<void()> signOut, QWidget* parent)
    : QWidget(parent),
      state_(new SettingsPageState(std::move(reschedule), this)),
      nextScan_(nextScan),
      signOut_(std::move(signOut)) {
    setObjectName(QStringLiteral("settings-page"));
    setAutoFillBackground(true);
    followTheme(this, QStringLiteral("page"), [this] {
        QPalette ground = palette();
        ground.setColor(QPalette::Window, AppPalette::of(this).bg);
        setPalette(ground);
    });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 0, 24, 16);
    column->setSpacing(12);

    auto* header = new QWidget(this);
    header->setFixedHeight(56);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    title_ = new QLabel(header);
    styleText(title_, &AppPalette::textPrimary, 20, true);
    count_ = new QLabel(header);
    count_->setObjectName(QStringLiteral("settings-count"));
    styleText(count_, &AppPalette::textSecondary, 13);
    refresh_ = new QPushButton(header);
    refresh_->setObjectName(QStringLiteral("settings-refresh-button"));
    refresh_->setIcon(tintedIconSet(QStringLiteral("radar"), AppPalette::of(this).textSecondary, 18));
    headerRow->addWidget(title_);
    headerRow->addWidget(count_);
    headerRow->addStretch(1);
    headerRow->addWidget(refresh_);
    column->addWidget(header);
    connect(refresh_, &QPushButton::clicked, this, &SettingsPage::loadSnapshot);

    banner_ = new DarkInfoBanner(QString(), this);
    banner_->hide();
    column->addWidget(banner_);

    body_ = new QVBoxLayout;
    column->addLayout(body_, 1);

    bottom_ = new QWidget(this);
    bottom_->setObjectName(QStringLiteral("settings-bottom-actions"));
    bottom_->setMaximumWidth(kMaxContentWidth);
    bottomGrid_ = new QGridLayout(bottom_);
    bottomGrid_->setContentsMargins(0, 0, 0, 0);
    bottomGrid_->setSpacing(12);
    versionCard_ = new VersionStatusCard(bottom_);
    connect(versionCard_, &VersionStatusCard::checkRequested, this, &SettingsPage::checkForUpdatesRequested);
    connect(versionCard_, &VersionStatusCard::downloadRequested, this, &SettingsPage::downloadUpdateRequested);
    // Without a sign-out action there is no button and no spinner, so the other methods test
    // signOutButton_ before using either.
    if (signOut_) {
        signOutButton_ = new QPushButton(bottom_);
        signOutButton_->setObjectName(QStringLiteral("sign-out-button"));
        signOutButton_->setMinimumSize(132, 42);
        signOutSpinner_ = new Spinner(16, signOutButton_);
        signOutSpinner_->hide();
        followTheme(signOutButton_, QStringLiteral("danger"), [this] {
            const AppPalette p = AppPalette::of(signOutButton_);
            signOutButton_->setStyleSheet(
                QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: 8px; padding: 8px 16px;"
                               " background: transparent; }")
                    .arg(cssColour(p.danger)));
            signOutButton_->setIcon(tintedIconSet(QStringLiteral("close"), p.danger, 18));
        });
        connect(signOutButton_, &QPushButton::clicked, this, &SettingsPage::signOut);
    }
    // A stretch of 1000 against 1 on each side gives the row nearly all the width until it reaches
    // its limit. On a page 1400 wide, 1352 remain between the margins; the row takes 1080 and
    // about 136 stay free on each side.
    auto* bottomCentred = new QHBoxLayout;
    bottomCentred->addStretch(1);
    bottomCentred->addWidget(bottom_, 1000);
    bottomCentred->addStretch(1);
    column->addLayout(bottomCentred);
    // This call puts the version card and the button into the grid, so it has to follow the
    // creation of both.
    placeBottomActions();

    notices_ = new NoticeArea(this);

    connect(state_, &SettingsPageState::loaded, this, [this] {
        refreshHeader();
        rebuild();
    });
    connect(state_, &SettingsPageState::errorChanged, this, &SettingsPage::refreshBanner);
    // A key without a card gives a null pointer and is skipped, for example when a save ends while
    // the loading panel is shown. rebuild reads the saving keys again for the cards it makes.
    connect(state_, &SettingsPageState::savingChanged, this, [this](const QString& key, bool saving) {
        if (SettingCard* card = cards_.value(key))
            card->setSaving(saving);
    });
    // Only the one card is touched, not the whole list, so the scroll position and the other
    // editors stay as they are. The notice appears even if the setting has no card at the moment.
    connect(state_, &SettingsPageState::settingStored, this, [this](const AppSettingView& stored) {
        if (SettingCard* card = cards_.value(stored.key))
            card->setSetting(stored);
        notices_->showNotice(texts().settingUpdated(stored.titleForLocale(activeLocale())));
    });
    // Cards and sections take their texts when they are built, so a change of language needs a
    // full rebuild and not just new labels in the header.
    followLanguage(this, QStringLiteral("settings-page"), [this] {
        refreshHeader();
        rebuild();
    });
    // Comes last, so that the signals are connected and the widgets they update exist before
    // loading starts.
    loadSnapshot();
}

void SettingsPage::setVersionState(const std::optional<VersionCheckResult>& result,
                                   const std::optional<VersionCheckException>& error, bool checking) {
    versionCard_->setState(result, error, checking);
}

void SettingsPage::setUpdatesConfigured(bool configured) { versionCard_->setUpdatesConfigured(configured); }

void SettingsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBottomActions();
}

// Does its work only when the page crosses the width limit, not on each resize step. When wide,
// the button stands in a second column at the lower right; when narrow, in a second row below the
// version card. Each widget is taken out of the grid first, as it would otherwise be listed in two
// cells.
void SettingsPage::placeBottomActions() {
    const bool wide = width() >= kWideCard;
    if (bottomWide_ == wide)
        return;
    bottomWide_ = wide;
    bottomGrid_->removeWidget(versionCard_);
    bottomGrid_->addWidget(versionCard_, 0, 0);
    bottomGrid_->setColumnStretch(0, 1);
    if (!signOutButton_)
        return;
    bottomGrid_->removeWidget(signOutButton_);
    if (wide)
        bottomGrid_->addWidget(signOutButton_, 0, 1, Qt::AlignRight | Qt::AlignBottom);
    else
        bottomGrid_->addWidget(signOutButton_, 1, 0, Qt::AlignRight);
}

void SettingsPage::refreshHeader() {
    title_->setText(texts().appSettings());
    const bool loading = state_->isLoading();
    count_->setText(loading ? (texts().isChinese() ? QStringLiteral("正在加载应用设置...")
                                                    : QStringLiteral("Loading app settings..."))
                            : texts().settingCount(state_->settingCount()));
    refresh_->setEnabled(!loading);
    refresh_->setToolTip(texts().refreshSettings());
    refresh_->setAccessibleName(texts().refreshSettings());
    if (signOutButton_) {
        // While signing out the visible text makes room for the spinner, but the accessible name
        // keeps the label, so a screen reader still has a name for the button.
        const QString label = AppStrings::translate(QStringLiteral("退出登录"));
        signOutButton_->setText(signingOut_ ? QString() : label);
        signOutButton_->setAccessibleName(label);
        signOutButton_->setEnabled(!signingOut_);
        signOutSpinner_->setVisible(signingOut_);
        // The spinner is a bare child of the button with no layout, so it is centred by hand. In a
        // button of 132 by 42 it lands at (58, 13).
        signOutSpinner_->move((signOutButton_->width() - 16) / 2, (signOutButton_->height() - 16) / 2);
    }
}

void SettingsPage::refreshBanner() {
    const std::optional<QString> message = state_->bannerMessage();
    banner_->setVisible(message.has_value());
    banner_->setMessage(message.value_or(QString()));
}

// Replaces everything between banner and bottom row with one of three contents: the loading panel,
// the empty panel or the list of sections. Loading wins even if an earlier snapshot is still
// there; a missing snapshot and one without settings look the same.
void SettingsPage::rebuild() {
    // The map holds bare pointers to cards inside the old content. Clearing it first means a later
    // signal cannot reach a card that is about to be deleted.
    cards_.clear();
    if (content_) {
        body_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
        content_ = nullptr;
    }
    refreshBanner();
    const std::optional<SettingsSnapshot>& snapshot = state_->snapshot();
    if (state_->isLoading()) {
        content_ = new LoadingPanel(this);
    } else if (!snapshot || snapshot->settings.isEmpty()) {
        auto* holder = new QWidget(this);
        auto* centre = new QVBoxLayout(holder);
        auto* card = new QFrame(holder);
        card->setObjectName(QStringLiteral("empty-settings-panel"));
        // 420 wide when there is room; narrower on a narrow page.
        card->setMaximumWidth(420);
        card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* cardColumn = new QVBoxLayout(card);
        auto* icon = new QLabel(card);
        icon->setPixmap(tintedIcon(QStringLiteral("tune"), AppPalette::of(this).textTertiary, 32));
        icon->setAlignment(Qt::AlignCenter);
        auto* text = new QLabel(texts().noAppSettings(), card);
        text->setAlignment(Qt::AlignCenter);
        styleText(text, &AppPalette::textSecondary, 14);
        cardColumn->addWidget(icon);
        cardColumn->addWidget(text);
        // One part of the free height goes above the panel and two below, so it sits higher than
        // the middle: of 300 spare pixels, 100 are above and 200 below.
        centre->addStretch(1);
        centre->addWidget(card, 0, Qt::AlignHCenter);
        centre->addStretch(2);
        content_ = holder;
    } else {
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("settings-sections-list"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* list = new QWidget(scroll);
        auto* listColumn = new QVBoxLayout(list);
        listColumn->setContentsMargins(0, 0, 0, 0);
        listColumn->setSpacing(22);
        // The callbacks are copied into cards and their handlers. The guarded pointer turns null
        // when the page is destroyed, so a late call does nothing instead of using a deleted page.
        QPointer<SettingsPage> self(this);
        const SettingSaveAction save = [self](const AppSettingView& setting, const QString& value) {
            if (self)
                self->saveSetting(setting, value);
        };
        const SettingEditAction edit = [self](const AppSettingView& setting) {
            if (self)
                self->editSetting(setting);
        };
        for (const SettingsSection& spec : state_->sections()) {
            auto* section = new QWidget(list);
            section->setObjectName(QStringLiteral("settings-section-") + spec.title);
            section->setMaximumWidth(kMaxContentWidth);
            auto* sectionColumn = new QVBoxLayout(section);
            sectionColumn->setContentsMargins(0, 0, 0, 0);
            auto* titleRow = new QHBoxLayout;
            auto* bar = new QFrame(section);
            bar->setFixedSize(4, 18);
            followTheme(bar, QStringLiteral("bar"), [bar] {
                bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;")
                                       .arg(cssColour(AppPalette::of(bar).accent)));
            });
            auto* title = new QLabel(spec.title, section);
            styleText(title, &AppPalette::textPrimary, 16, true);
            auto* description = new ElidedText(spec.description, section);
            styleText(description, &AppPalette::textSecondary, 13);
            titleRow->addWidget(bar);
            titleRow->addWidget(title);
            titleRow->addWidget(description, 1);
            sectionColumn->addLayout(titleRow);
            auto* cardBox = new QFrame(section);
            cardBox->setObjectName(QStringLiteral("settings-section-card"));
            followTheme(cardBox, QStringLiteral("card"), [cardBox] {
                const AppPalette p = AppPalette::of(cardBox);
                // A style sheet also applies to the widgets inside, and QLabel is itself a QFrame.
                // Selecting by object name keeps the border and rounding off the cards and labels
                // within the frame.
                cardBox->setStyleSheet(
                    QStringLiteral("QFrame#settings-section-card { background: %1; border: 1px solid %2;"
                                   " border-radius: 12px; } QFrame#settings-divider { background: %2; }")
                        .arg(cssColour(p.card), cssColour(p.border)));
            });
            auto* cardColumn = new QVBoxLayout(cardBox);
            cardColumn->setContentsMargins(0, 0, 0, 0);
            cardColumn->setSpacing(0);
            for (qsizetype i = 0; i < spec.settings.size(); ++i) {
                // Dividers go before each card except the first, so three settings get two lines
                // and a single one gets none.
                if (i > 0) {
                    auto* divider = new QFrame(cardBox);
                    divider->setObjectName(QStringLiteral("settings-divider"));
                    divider->setFixedHeight(1);
                    cardColumn->addWidget(divider);
                }
                const AppSettingView& setting = spec.settings[i];
                auto* card = new SettingCard(setting, nextScan_, edit, save, cardBox);
                // A rebuild can happen in the middle of a save; the new card must then start out
                // locked, as the savingChanged signal for its key has already passed.
                card->setSaving(state_->savingKeys().contains(setting.key));
                // There is one entry per key. If a key came twice, the later card would replace
                // the earlier one here and alone receive updates.
                cards_.insert(setting.key, card);
                cardColumn->addWidget(card);
            }
            sectionColumn->addWidget(cardBox);
            // Centred and at most 1080 wide: the section grows first, the
            // blanks beside it take what is left.
            auto* centred = new QHBoxLayout;
            centred->addStretch(1);
            centred->addWidget(section, 1000);
            centred->addStretch(1);
            listColumn->addLayout(centred);
        }
        // Takes the height left over, so that a few sections stay at the top instead of spreading
        // over the page.
        listColumn->addStretch(1);
        scroll->setWidget(list);
        content_ = scroll;
    }
    body_->addWidget(content_);
    content_->show();
}

bool SettingsPage::isLoading() const { return state_->isLoading(); }
const std::optional<SettingsSnapshot>& SettingsPage::snapshot() const { return state_->snapshot(); }
const std::optional<QString>& SettingsPage::errorText() const { return state_->errorText(); }
const QSet<QString>& SettingsPage::savingKeys() const { return state_->savingKeys(); }

void SettingsPage::loadSnapshot() { state_->load(); }

// Slider, switch, option buttons and the edit dialog all end up here. The outcome comes back
// through the state's signals and not as a return value.
void SettingsPage::saveSetting(const AppSettingView& setting, const QString& value) { state_->save(setting, value); }

// exec waits until the dialog is closed, by Save or by Cancel. An empty optional means there is
// nothing to save, whereas an empty text is a real value and is passed on. The result is copied
// out before the dialog that holds it is deleted.
void SettingsPage::editSetting(const AppSettingView& setting) {
    QPointer<SettingsPage> self(this);
    auto* dialog = new EditSettingDialog(setting, this);
    dialog->exec();
    const std::optional<QString> value = dialog->result();
    delete dialog;
    if (self && value)
        saveSetting(setting, *value);
}

// Asks for confirmation, then runs the action with the button locked. A second call during the
// action returns at once because of signingOut_.
void SettingsPage::signOut() {
    if (signingOut_ || !signOut_)
        return;
    QPointer<SettingsPage> self(this);
    const bool confirmed = showDangerConfirmationDialog(this, QStringLiteral("退出登录"),
                                                      QStringLiteral("确定要退出当前账号吗？本机保存的登录凭据将被清除。"),
                                                      QStringLiteral("退出登录"));
    // The page may have been destroyed while the confirmation was open, so the guarded pointer is
    // tested before any member is touched again.
    if (!confirmed || !self)
        return;
    signingOut_ = true;
    refreshHeader();
    // The action may destroy the page and with it signOut_. Running a local copy keeps the
    // function object alive until the call returns.
    const std::function<void()> action = signOut_;
    // Clears the flag when the function is left, also by an exception, so the button does not stay
    // locked after a failed sign-out. If the action destroyed the page, the pointer is null and
    // nothing is touched.
    struct ClearFlag {
        QPointer<SettingsPage> page;
        ~ClearFlag() {
            if (page) {
                page->signingOut_ = false;
                page->refreshHeader();
            }
        }
    } clear{self};
    action();
}
