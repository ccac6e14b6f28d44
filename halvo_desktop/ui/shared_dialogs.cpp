/*
 * Builds the themed dialogs and form fields and asks modal yes-or-no questions. Colours are read
 * from AppPalette inside followTheme callbacks and paint handlers, while texts stay Chinese in
 * AppText or followLanguage callbacks and are translated for display. Both show functions go
 * through one routine that creates a RiskConfirmationDialog, runs it and deletes it. A FormField
 * wraps an input in a painted box, watches its focus to repaint the outline, and shows its helper
 * line only while no error is shown.
 */
#include "ui/shared_dialogs.h"

#include <algorithm>

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "client/text/app_localizations.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"

namespace {

// Paints the card-filled outline around a field's input and adornments.
class FieldBox : public QWidget {
public:
    // The field is also the parent, so field_ stays valid for as long as the box can paint.
    explicit FieldBox(FormField* field) : QWidget(field), field_(field) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette colours = AppPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool focused = field_->outlineFocused();
        painter.setPen(QPen(focused ? colours.accent : colours.borderSubtle, focused ? 1.5 : 1.0));
        painter.setBrush(colours.card);
        // The inset is half the widest pen, 1.5 / 2 = 0.75, so the focused outline is not clipped
        // at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), kFieldRadius, kFieldRadius);
    }

private:
    FormField* field_;
};

// Takes a pointer to a palette member instead of a colour, so the callback reads the current value
// after each theme change. It replaces the widget's whole style sheet: do not combine it with
// another role that sets one on the same widget.
void setTextColour(QWidget* widget, const QString& role, QColor AppPalette::*colour) {
    followTheme(widget, role, [widget, colour] {
        widget->setStyleSheet(
            QStringLiteral("color: %1;").arg(cssColour((AppPalette::of(widget).*colour))));
    });
}

// A missing text still yields a line, only hidden, so that setErrorText and setHelperText can fill
// and show it later without touching the layout.
AppText* optionalLine(const std::optional<QString>& chinese, QWidget* parent) {
    auto* line = new AppText(chinese.value_or(QString()), parent);
    line->setWordWrap(true);
    line->setVisible(chinese.has_value());
    return line;
}

}  // namespace

AppDialog::AppDialog(QWidget* parent) : QDialog(parent) {
    // The ground and outline are painted by hand, so a new theme shows only after a repaint.
    followTheme(this, QStringLiteral("dialog"), [this] { update(); });
}

void AppDialog::paintEvent(QPaintEvent*) {
    const AppPalette colours = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), colours.surfaceMuted);
    painter.setPen(QPen(colours.borderSubtle, 1.0));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the 1 px pen on the outermost pixels; without it half the line
    // would fall outside the dialog.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kDialogRadius, kDialogRadius);
}

void AppDialog::showEvent(QShowEvent* event) {
    if (QWidget* host = parentWidget() ? parentWidget()->window() : nullptr) {
        const int margin = 24;
        const QSize room = host->size() - QSize(margin, margin);
        // In an 800 x 600 window the room is 776 x 576, so a 900 x 500 dialog becomes 776 x 500.
        // The minimum size wins over the room: a dialog at least 420 wide stays 420 in a window
        // 400 wide. A window narrower or lower than the margin gives a negative, invalid room and
        // leaves the size alone, as does having no parent.
        if (room.isValid() && (width() > room.width() || height() > room.height()))
            resize(std::min(width(), std::max(room.width(), minimumWidth())),
                   std::min(height(), std::max(room.height(), minimumHeight())));
    }
    // Called after resizing, because QDialog places the dialog over its parent here, using its
    // size.
    QDialog::showEvent(event);
}

void applyDarkDialogTitleStyle(QLabel* label) {
    QFont font = label->font();
    font.setBold(true);
    // Scales the label's present size, so 10 pt becomes 11.5 pt. A second call on the same label
    // would enlarge it again.
    font.setPointSizeF(font.pointSizeF() * 1.15);
    label->setFont(font);
    setTextColour(label, QStringLiteral("dialogTitle"), &AppPalette::textPrimary);
}

void applyDarkFieldTextStyle(QWidget* field) {
    // Ground and border are switched off because FieldBox paints both behind the input.
    followTheme(field, QStringLiteral("fieldText"), [field] {
        field->setStyleSheet(QStringLiteral("background: transparent; border: none; color: %1;")
                                 .arg(cssColour(AppPalette::of(field).textPrimary)));
    });
}

void applyDarkMonoFieldTextStyle(QWidget* field) {
    QFont font = field->font();
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    field->setFont(font);
    applyDarkFieldTextStyle(field);
}

RiskConfirmationDialog::RiskConfirmationDialog(const QString& confirmLabel, const QString& message,
                                               const QString& title, QWidget* parent, ConfirmTone tone)
    : AppDialog(parent) {
    setModal(true);
    setMinimumWidth(420);
    // The title is captured by value, since the callback runs again long after the constructor's
    // arguments are gone.
    followLanguage(this, QStringLiteral("windowTitle"), [this, title] { setWindowTitle(AppStrings::translate(title)); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(14);
    title_ = new AppText(title, this);
    title_->setWordWrap(true);
    applyDarkDialogTitleStyle(title_);
    layout->addWidget(title_);
    message_ = new AppText(message, this);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColour(message_, QStringLiteral("message"), &AppPalette::textSecondary);
    layout->addWidget(message_);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    cancel_ = new QPushButton(this);
    followLanguage(cancel_, QStringLiteral("text"),
                   [this] { cancel_->setText(AppLocalizations::current().cancel()); });
    // Both buttons must exist before the "buttons" callback below, which styles them as soon as it
    // is registered.
    confirm_ = new QPushButton(this);
    // Readable by tests and UI automation: which look the confirm button has.
    confirm_->setProperty("tone", tone == ConfirmTone::Danger ? QStringLiteral("danger") : QStringLiteral("accent"));
    followLanguage(confirm_, QStringLiteral("text"),
                   [this, confirmLabel] { confirm_->setText(AppStrings::translate(confirmLabel)); });
    // Enter presses the focused button, which starts on cancel: a risky step
    // is never one key away.
    followTheme(this, QStringLiteral("buttons"), [this, tone] {
        const AppPalette colours = AppPalette::of(this);
        cancel_->setStyleSheet(dialogTextButtonStyle(colours));
        confirm_->setStyleSheet(dialogFilledButtonStyle(colours, tone));
    });
    actions->addWidget(cancel_);
    actions->addWidget(confirm_);
    layout->addLayout(actions);
    cancel_->setFocus();

    // reject and accept end exec() with the result that askConfirmation compares with
    // QDialog::Accepted.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
}

QString dialogTextButtonStyle(const AppPalette& colours) {
    return QStringLiteral("QPushButton { background: transparent; border: none; color: %1; "
                          "padding: 7px 14px; border-radius: 8px; }"
                          "QPushButton:hover { background: %2; }"
                          "QPushButton:focus { border: 1px solid %3; }")
        .arg(cssColour(colours.textSecondary), cssColour(colours.surfaceHover), cssColour(colours.borderFocus));
}

// The accent fill has its own hover colour in the palette, accentSoft; the danger fill derives one
// with lighter(115), which is 15 % brighter.
QString dialogFilledButtonStyle(const AppPalette& colours, ConfirmTone tone) {
    const bool danger = tone == ConfirmTone::Danger;
    return QStringLiteral("QPushButton { background: %1; border: none; color: %2; "
                          "padding: 7px 16px; border-radius: 8px; font-weight: bold; }"
                          "QPushButton:hover { background: %3; }"
                          "QPushButton:focus { border: 1px solid %4; }")
        .arg(cssColour(danger ? colours.danger : colours.accent), cssColour(colours.bg),
             cssColour(danger ? colours.danger.lighter(115) : colours.accentSoft), cssColour(colours.textPrimary));
}

namespace {

bool askConfirmation(QWidget* parent, const QString& confirmLabel, const QString& message, const QString& title,
                     ConfirmTone tone) {
    // On the heap: deleting the parent during exec() takes the dialog with it.
    QPointer<RiskConfirmationDialog> dialog = new RiskConfirmationDialog(confirmLabel, message, title, parent, tone);
    const int result = dialog->exec();
    // The pointer is tested as well as the result: if the parent was deleted during exec(), the
    // QPointer is null and the answer counts as no.
    const bool confirmed = dialog && result == QDialog::Accepted;
    // Deleting a null pointer does nothing, so a dialog that already went with its parent is not
    // deleted twice.
    delete dialog.data();
    return confirmed;
}

}  // namespace

bool showRiskConfirmationDialog(QWidget* parent, const QString& confirmLabel, const QString& message,
                                const QString& title) {
    return askConfirmation(parent, confirmLabel, message, title, ConfirmTone::Accent);
}

// The signature matches DeleteConfirmation, so this function can be passed where one is wanted.
bool showDangerConfirmationDialog(QWidget* parent, const QString& confirmLabel, const QString& message,
                                  const QString& title) {
    return askConfirmation(parent, confirmLabel, message, title, ConfirmTone::Danger);
}

FormField::FormField(const QString& hint, FieldDecoration decoration, QWidget* input, QWidget* parent)
    : QWidget(parent), input_(input ? input : new QLineEdit) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    label_ = optionalLine(decoration.labelText, this);
    setTextColour(label_, QStringLiteral("label"), &AppPalette::textTertiary);
    layout->addWidget(label_);

    box_ = new FieldBox(this);
    auto* row = new QHBoxLayout(box_);
    row->setContentsMargins(10, 4, 8, 4);
    row->setSpacing(6);
    if (decoration.prefixIcon) {
        auto* icon = new QLabel(box_);
        icon->setObjectName(QStringLiteral("prefixIcon"));
        // Copied out, as the callback outlives the decoration parameter.
        const QString name = *decoration.prefixIcon;
        followTheme(icon, QStringLiteral("icon"), [icon, name] {
            icon->setPixmap(tintedIcon(name, AppPalette::of(icon).textTertiary, 16, icon->devicePixelRatioF()));
        });
        row->addWidget(icon);
    }
    // From here the box owns the input, whether it was passed in or created above without a
    // parent.
    input_->setParent(box_);
    if (auto* edit = qobject_cast<QLineEdit*>(input_))
        edit->setFrame(false);
    // The property is looked up by name because the possible input types share no base class that
    // has it; an input without it simply gets no hint. The role is the one
    // setTranslatedPlaceholder uses, so a later call of that on the input replaces this hint.
    if (input_->metaObject()->indexOfProperty("placeholderText") >= 0) {
        followLanguage(input_, QStringLiteral("placeholder"), [this, hint] {
            input_->setProperty("placeholderText", AppStrings::translate(hint));
        });
    }
    // The hint serves as the accessible name when the field has no label.
    setTranslatedAccessibleName(input_, decoration.labelText.value_or(hint));
    // The style hint decides: an input whose font came from monospaceFont keeps a fixed-width
    // face.
    if (input_->font().styleHint() == QFont::Monospace)
        applyDarkMonoFieldTextStyle(input_);
    else
        applyDarkFieldTextStyle(input_);
    // The style sheet above sets just the text colour, so the muted placeholder goes through its
    // own palette role.
    followTheme(input_, QStringLiteral("placeholderColour"), [this] {
        QPalette palette = input_->palette();
        palette.setColor(QPalette::PlaceholderText, AppPalette::of(input_).textMuted);
        input_->setPalette(palette);
    });
    input_->installEventFilter(this);
    row->addWidget(input_, 1);
    if (decoration.suffixText) {
        auto* suffix = new AppText(*decoration.suffixText, box_);
        suffix->setObjectName(QStringLiteral("suffixText"));
        setTextColour(suffix, QStringLiteral("suffix"), &AppPalette::textTertiary);
        row->addWidget(suffix);
    }
    if (decoration.suffixView) {
        decoration.suffixView->setParent(box_);
        row->addWidget(decoration.suffixView);
    }
    layout->addWidget(box_);

    helper_ = optionalLine(decoration.helperText, this);
    setTextColour(helper_, QStringLiteral("helper"), &AppPalette::textMuted);
    layout->addWidget(helper_);
    error_ = optionalLine(decoration.errorText, this);
    setTextColour(error_, QStringLiteral("error"), &AppPalette::danger);
    layout->addWidget(error_);
    // An error line takes the helper's place.
    if (decoration.errorText)
        helper_->hide();
    // What triggers this differs by input. textEdited and activated come from the user alone, but
    // a QPlainTextEdit's textChanged also fires for text set by code, so set an error after
    // filling such an input. With any other input type the error stays until setErrorText is
    // called.
    const auto clearError = [this] {
        if (hasError())
            setErrorText(std::nullopt);
    };
    if (auto* edit = qobject_cast<QLineEdit*>(input_))
        connect(edit, &QLineEdit::textEdited, this, clearError);
    else if (auto* text = qobject_cast<QPlainTextEdit*>(input_))
        connect(text, &QPlainTextEdit::textChanged, this, clearError);
    else if (auto* box = qobject_cast<QComboBox*>(input_))
        connect(box, &QComboBox::activated, this, clearError);
}

// Asks isHidden rather than isVisible: isVisible is also false while the surrounding dialog is not
// yet shown, so an error set early would be missed.
bool FormField::hasError() const { return !error_->isHidden(); }

// Climbs the parents to the innermost scroll area and scrolls that one, leaving 16 px free above
// and below. Without a scroll area the input just gets the focus.
void FormField::reveal() {
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            scroll->ensureWidgetVisible(this, 0, 16);
            break;
        }
    }
    input_->setFocus(Qt::OtherFocusReason);
}

// The order of the list decides which field is first, so pass the fields from top to bottom. The
// pointers must not be null.
bool revealFirstError(std::initializer_list<FormField*> fields) {
    for (FormField* field : fields) {
        if (field->hasError()) {
            field->reveal();
            return true;
        }
    }
    return false;
}

void FormField::setErrorText(const std::optional<QString>& chinese) {
    // The cast holds because optionalLine creates an AppText for both the error and the helper
    // line.
    static_cast<AppText*>(error_)->setSourceText(chinese.value_or(QString()));
    error_->setVisible(chinese.has_value());
    // Once the error is cleared the helper returns, but only if it has text; otherwise an empty
    // line would take up room.
    helper_->setVisible(!chinese.has_value() && !static_cast<AppText*>(helper_)->sourceText().isEmpty());
}

// The text is stored even while an error is shown. The helper then stays hidden, and setErrorText
// brings it up when the error is cleared.
void FormField::setHelperText(const std::optional<QString>& chinese) {
    static_cast<AppText*>(helper_)->setSourceText(chinese.value_or(QString()));
    helper_->setVisible(chinese.has_value() && error_->isHidden());
}

bool FormField::outlineFocused() const { return input_->hasFocus(); }

bool FormField::eventFilter(QObject* watched, QEvent* event) {
    // update() only schedules the repaint, so FieldBox asks outlineFocused once the focus has
    // moved. The event itself goes on to the input.
    if (watched == input_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        box_->update();
    return QWidget::eventFilter(watched, event);
}

FormField* darkFieldDecoration(const QString& hint, FieldDecoration decoration, QWidget* input, QWidget* parent) {
    return new FormField(hint, std::move(decoration), input, parent);
}

// The input is returned without a parent; a FormField it is handed to takes it over.
QPlainTextEdit* multiLineFieldInput() {
    auto* edit = new QPlainTextEdit;
    edit->setFrameShape(QFrame::NoFrame);
    // Tab moves to the next field instead of inserting a tab character.
    edit->setTabChangesFocus(true);
    // Taken from the font at creation: with a line spacing of 16 px the height may range from 42
    // to 74 px, and longer text scrolls. Changing the font later does not adjust these limits.
    const int line = edit->fontMetrics().lineSpacing();
    edit->setMinimumHeight(line * 2 + 10);
    edit->setMaximumHeight(line * 4 + 10);
    // Holds until a FormField takes the input and puts its own style sheet in place of this one.
    edit->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
    return edit;
}

FieldDecoration labelledField(const QString& chinese) {
    FieldDecoration decoration;
    decoration.labelText = chinese;
    return decoration;
}

// The label is an AppText behind the QLabel type, so it follows the language as well as the theme.
QLabel* darkDialogTitle(const QString& chinese, QWidget* parent) {
    auto* title = new AppText(chinese, parent);
    applyDarkDialogTitleStyle(title);
    return title;
}

// The row has no parent yet; adding it to a dialog's layout gives it an owner and places both
// buttons in that dialog.
QHBoxLayout* dialogActionRow(QPushButton* cancel, QPushButton* save) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(save);
    return row;
}
