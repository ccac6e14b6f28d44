// One look for every dialog and form field of the pages, and one way of
// asking before anything risky. Callers hand Chinese texts; they are shown
// through AppStrings::translate.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

// Asks before a delete: confirm label, message, title; true to go on.
using DeleteConfirmation =
    std::function<bool(QWidget* parent, const QString& confirmLabel, const QString& message, const QString& title)>;

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
struct AppPalette;

// Radius of the dialog outline and of field outlines.
inline constexpr qreal kDialogRadius = 12.0;
inline constexpr qreal kFieldRadius = 8.0;

// The dialog shape: a surfaceMuted ground inside a rounded borderSubtle
// outline, repainted with the theme.
class AppDialog : public QDialog {
    Q_OBJECT
public:
    explicit AppDialog(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Never taller or wider than the window it opens over, so a form that
    // scrolls keeps its buttons on screen.
    void showEvent(QShowEvent* event) override;
};

// Bold title text in textPrimary.
void applyDarkDialogTitleStyle(QLabel* label);
// Field text in textPrimary; the mono variant in the "monospace" family.
void applyDarkFieldTextStyle(QWidget* field);
void applyDarkMonoFieldTextStyle(QWidget* field);

// The confirm button's fill: accent, or danger for a question that removes.
enum class ConfirmTone { Accent, Danger };

// A dialog's quiet (cancel, later) and filled (confirm) button looks.
QString dialogTextButtonStyle(const AppPalette& colours);
QString dialogFilledButtonStyle(const AppPalette& colours, ConfirmTone tone = ConfirmTone::Accent);

class RiskConfirmationDialog : public AppDialog {
    Q_OBJECT
public:
    RiskConfirmationDialog(const QString& confirmLabel, const QString& message, const QString& title,
                           QWidget* parent = nullptr, ConfirmTone tone = ConfirmTone::Accent);

    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    QPushButton* cancelButton() const { return cancel_; }
    // Its "tone" property reads "danger" or "accent".
    QPushButton* confirmButton() const { return confirm_; }

private:
    QLabel* title_;
    QLabel* message_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

// Runs the dialog modally, reads what it collected and deletes it; none
// when the dialog went away meanwhile. The caller checks its own QPointer
// after.
template <typename Dialog, typename Value>
std::optional<Value> execForValue(Dialog* raw, const std::optional<Value>& (Dialog::*value)() const) {
    QPointer<Dialog> dialog = raw;
    dialog->exec();
    std::optional<Value> collected;
    if (dialog)
        collected = (dialog.data()->*value)();
    delete dialog.data();
    return collected;
}

// Modal; true only when the confirm button was pressed. Esc, closing the
// window and cancel give false. The caller checks its own QPointer after.
bool showRiskConfirmationDialog(QWidget* parent, const QString& confirmLabel, const QString& message,
                                const QString& title);
// The same question with the confirm button filled in danger.
bool showDangerConfirmationDialog(QWidget* parent, const QString& confirmLabel, const QString& message,
                                  const QString& title);

// What darkFieldDecoration shows around an input.
struct FieldDecoration {
    std::optional<QString> labelText = std::nullopt;
    std::optional<QString> helperText = std::nullopt;
    std::optional<QString> errorText = std::nullopt;
    std::optional<QString> prefixIcon = std::nullopt;  // an icon name of app_icons
    QWidget* suffixView = nullptr;                     // shown as it is; the field takes it
    std::optional<QString> suffixText = std::nullopt;
};

// A form field: label above, a card-filled box with a borderSubtle outline
// (accent while the input has focus) holding the prefix icon, the input, the
// suffix text and view, and the helper and error lines below.
class FormField : public QWidget {
    Q_OBJECT
public:
    // input defaults to a QLineEdit; the field takes it.
    FormField(const QString& hint, FieldDecoration decoration, QWidget* input = nullptr, QWidget* parent = nullptr);

    QWidget* input() const { return input_; }
    QLabel* label() const { return label_; }
    QLabel* helper() const { return helper_; }
    QLabel* error() const { return error_; }
    // The error line goes away as soon as the user edits the input.
    void setErrorText(const std::optional<QString>& chinese);
    bool hasError() const;
    // Scrolls the field into view in the scroll area holding it and focuses its input.
    void reveal();
    void setHelperText(const std::optional<QString>& chinese);
    // True while the outline is drawn in accent.
    bool outlineFocused() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* box_;
    QWidget* input_;
    QLabel* label_;
    QLabel* helper_;
    QLabel* error_;
};

// The first of the fields that shows an error is revealed; false when none does.
bool revealFirstError(std::initializer_list<FormField*> fields);

FormField* darkFieldDecoration(const QString& hint, FieldDecoration decoration = {}, QWidget* input = nullptr,
                               QWidget* parent = nullptr);

// The parts the page dialogs are built of: a text input two lines high
// growing to four, a decoration with only a label, the dialog's title and
// the right-aligned row of cancel and save.
QPlainTextEdit* multiLineFieldInput();
FieldDecoration labelledField(const QString& chinese);
QLabel* darkDialogTitle(const QString& chinese, QWidget* parent);
QHBoxLayout* dialogActionRow(QPushButton* cancel, QPushButton* save);
