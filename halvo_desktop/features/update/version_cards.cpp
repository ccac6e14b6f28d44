/*
 * Shows the app's version state and leads the user through an update with one card and three modal
 * dialogs. The card stores the result, error and checking flag it was last given, redraws itself
 * from them in refresh(), and reports clicks as signals instead of acting on them. The dialogs
 * answer through accept and reject, and a required update blocks the reject path. Texts and
 * colours are set in callbacks handed to followLanguage() and followTheme(), which look up the
 * current language or palette when they run. Progress values are stored at once but painted by a
 * timer.
 */
#include "features/update/version_cards.h"

#include <algorithm>

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"

namespace {

const AppLocalizations& texts() { return AppLocalizations::current(); }

// The card's own pairs, picked by language rather than the table.
QPushButton* makeLaterButton(QDialog* dialog) {
    // The button has no text yet: the dialog that asks for it sets one in its own language
    // callback.
    auto* later = new QPushButton(dialog);
    later->setObjectName(QStringLiteral("remind-me-later-button"));
    followTheme(later, QStringLiteral("later"), [later] { later->setStyleSheet(dialogTextButtonStyle(AppPalette::of(later))); });
    // reject() is virtual, so the click runs the dialog's own override. Both callers create this
    // button only when the update is not required, which is when that override lets the dialog
    // close.
    QObject::connect(later, &QPushButton::clicked, dialog, &QDialog::reject);
    return later;
}

// The English text is read as Latin-1, so it must not hold characters outside that set. The
// language is looked up at the call, so a label built from this has to be set again when the
// language changes.
QString pick(const char16_t* chinese, const char* english) {
    return texts().isChinese() ? QString::fromUtf16(chinese) : QString::fromLatin1(english);
}

// Replaces the label's whole style sheet, so colour, size and weight must be passed together each
// time. For 15 and bold the result ends in "font-size: 15px; font-weight: 600;".
void colourLabel(QLabel* label, const QColor& colour, int pixelSize, bool bold = false) {
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; %3")
                             .arg(cssColour(colour))
                             .arg(pixelSize)
                             .arg(bold ? QStringLiteral("font-weight: 600;") : QString()));
}

// Takes a pointer to a palette member, not a colour, so that the callback reads the member from
// the palette in force when it runs. A colour passed by value would stay that of the old theme.
void followColour(QLabel* label, const QString& role, QColor AppPalette::*colour) {
    followTheme(label, role, [label, colour] {
        label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(AppPalette::of(label).*colour)));
    });
}

}  // namespace

void styleOutlinedButton(QPushButton* button, const QString& icon) {
    followTheme(button, QStringLiteral("outlined"), [button, icon] {
        const AppPalette p = AppPalette::of(button);
        button->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 8px; padding: 7px 14px;"
                           " background: transparent; }"
                           " QPushButton:hover { background: %3; }"
                           " QPushButton:focus { border-color: %4; }"
                           " QPushButton:disabled { color: %5; }")
                .arg(cssColour(p.textPrimary), cssColour(p.borderSubtle), cssColour(p.surfaceHover),
                     cssColour(p.borderFocus), cssColour(p.textMuted)));
        // The style sheet colours the text but not the icon, so the icon is tinted from the same
        // palette here and renewed along with the sheet.
        button->setIcon(tintedIconSet(icon, p.textSecondary, 18));
    });
}

void styleFilledButton(QPushButton* button, const QString& icon) {
    followTheme(button, QStringLiteral("filled"), [button, icon] {
        const AppPalette p = AppPalette::of(button);
        button->setStyleSheet(dialogFilledButtonStyle(p));
        // The icon sits on the button's fill, so it is tinted with the palette's bg instead of the
        // textSecondary used on the transparent outlined button.
        button->setIcon(tintedIconSet(icon, p.bg, 18));
    });
}

// ---- VersionStatusCard ------------------------------------------------------------

VersionStatusCard::VersionStatusCard(QWidget* parent)
    : QFrame(parent),
      title_(new QLabel(this)),
      versions_(new QLabel(this)),
      status_(new QLabel(this)),
      download_(new QPushButton(this)),
      check_(new QPushButton(this)),
      spinner_(new Spinner(14, check_)) {
    // The style sheet below selects the card by this name, so the two must change together. A
    // plain QFrame selector would also match the labels inside, since QLabel derives from QFrame,
    // and give each of them a border.
    setObjectName(QStringLiteral("version-status-card"));
    check_->setObjectName(QStringLiteral("check-for-updates-button"));
    download_->setObjectName(QStringLiteral("download-update-button"));
    followTheme(this, QStringLiteral("card"), [this] {
        const AppPalette p = AppPalette::of(this);
        setStyleSheet(QStringLiteral("QFrame#version-status-card { background: %1; border: 1px solid %2;"
                                     " border-radius: 12px; }")
                          .arg(cssColour(p.card), cssColour(p.borderSubtle)));
    });

    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(18, 16, 18, 16);
    grid_->setHorizontalSpacing(14);
    grid_->setVerticalSpacing(12);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("version-status-icon"));
    icon->setFixedSize(40, 40);
    icon->setAlignment(Qt::AlignCenter);
    followTheme(icon, QStringLiteral("icon"), [icon] {
        const AppPalette p = AppPalette::of(icon);
        icon->setPixmap(tintedIcon(QStringLiteral("system-update"), p.info, 22, icon->devicePixelRatioF()));
        icon->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(cssColour(p.surfaceHover)));
    });
    grid_->addWidget(icon, 0, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    title_->setWordWrap(true);
    versions_->setWordWrap(true);
    status_->setWordWrap(true);
    versions_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(title_);
    column->addWidget(versions_);
    column->addWidget(status_);
    grid_->addLayout(column, 0, 1);
    // The text column takes the spare width, so the icon and the buttons beside it keep their own
    // size.
    grid_->setColumnStretch(1, 1);

    styleOutlinedButton(download_, QStringLiteral("download"));
    styleOutlinedButton(check_, QStringLiteral("refresh"));
    check_->setMinimumWidth(120);
    spinner_->hide();
    // The row is built without a place in the grid; placeButtons() puts it there. Both buttons are
    // centred vertically, so they keep the height of their size hint, which refresh() counts on
    // when it positions the spinner.
    buttons_ = new QHBoxLayout;
    buttons_->setSpacing(14);
    buttons_->addStretch(1);
    buttons_->addWidget(download_, 0, Qt::AlignVCenter);
    buttons_->addWidget(check_, 0, Qt::AlignVCenter);
    placeButtons();

    connect(check_, &QPushButton::clicked, this, [this] {
        // refresh() also disables the button while a check runs. Testing the flag as well keeps a
        // second request from going out however the click was raised.
        if (!checking_)
            emit checkRequested();
    });
    connect(download_, &QPushButton::clicked, this, [this] {
        // The button is hidden without an available update, but result_ is optional and must be
        // tested before it is dereferenced.
        if (result_ && result_->isUpdateAvailable)
            emit downloadRequested(*result_);
    });
    // Language and theme changes share refresh(), because it sets the wording and the colours of
    // the labels in one pass.
    followLanguage(this, QStringLiteral("version-card"), [this] { refresh(); });
    followTheme(this, QStringLiteral("version-card-text"), [this] { refresh(); });
}

void VersionStatusCard::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    placeButtons();
}

// Takes the wider of the button row and the icon with its text column, plus the margins. The texts
// need 40 for the icon, 14 spacing and 160 for the words, 214 in all; with buttons of 180 and 130
// the row needs 180 + 14 + 130 = 324 and wins, giving 324 + 36 = 360. The download button counts
// even while hidden, so the minimum does not jump when it appears.
QSize VersionStatusCard::minimumSizeHint() const {
    const QMargins margins = grid_->contentsMargins();
    // minimumSizeHint() leaves out a width set with setMinimumWidth(), so the check button's 120
    // is compared with it explicitly.
    const int buttons = download_->minimumSizeHint().width() + buttons_->spacing() +
                        std::max(check_->minimumWidth(), check_->minimumSizeHint().width());
    const int texts = 40 + grid_->horizontalSpacing() + 160;
    return {margins.left() + std::max(buttons, texts) + margins.right(), QFrame::minimumSizeHint().height()};
}

void VersionStatusCard::placeButtons() {
    // The texts keep at least half the card; English labels are long.
    const bool beside = width() >= 680;
    // buttonsBeside_ starts empty and an empty optional equals neither true nor false, so the
    // first call places the row whatever the width. Later resizes on the same side of the limit
    // stop here and leave the layout alone.
    if (buttonsBeside_ == beside)
        return;
    buttonsBeside_ = beside;
    // A layout can have just one parent, so the row leaves its old cell before it is added again.
    // removeItem() does not delete it, and on the first call it finds nothing to remove. A width
    // of 680 puts the row in column 2; 679 puts it on a second line across the first two columns.
    grid_->removeItem(buttons_);
    if (beside)
        grid_->addLayout(buttons_, 0, 2, Qt::AlignVCenter);
    else
        grid_->addLayout(buttons_, 1, 0, 1, 2);
}

void VersionStatusCard::setState(const std::optional<VersionCheckResult>& result,
                                 const std::optional<VersionCheckException>& error, bool checking) {
    // All three values are stored before the single refresh(), so the card is not drawn with a new
    // result beside an old error. Passing an empty optional clears the earlier value.
    result_ = result;
    error_ = error;
    checking_ = checking;
    refresh();
}

void VersionStatusCard::setUpdatesConfigured(bool configured) {
    configured_ = configured;
    refresh();
}

// Derives every text, colour and visibility from the stored fields, so it can be called at any
// time and as often as needed. New state belongs in a field read here, or the next language or
// theme change will overwrite it.
void VersionStatusCard::refresh() {
    const AppPalette p = AppPalette::of(this);
    title_->setText(texts().appVersion());
    colourLabel(title_, p.textPrimary, 15, true);

    // Without an update service the stored result and error are ignored, and the early return
    // keeps the code below from showing the buttons again.
    if (!configured_) {
        const PackageInfo package = PackageInfo::ofThisBuild();
        bool numeric = false;
        // A build number that is not an integer counts as 0, and versionLabel() then gives the
        // version alone, without brackets.
        const qint64 build = package.buildNumber.toLongLong(&numeric);
        versions_->setText(pick(u"当前版本", "Current version") + QLatin1Char(' ') +
                           versionLabel(package.version, numeric ? build : 0));
        colourLabel(versions_, p.textSecondary, 13);
        status_->setText(pick(u"此版本未配置更新服务", "Updates are not configured for this build"));
        colourLabel(status_, p.textTertiary, 13, true);
        download_->hide();
        check_->hide();
        spinner_->hide();
        return;
    }
    // Undoes the hide() of the branch above in case updates are configured later. The download
    // button and the spinner get their visibility further down.
    check_->show();

    versions_->setText(result_ ? pick(u"当前版本", "Current version") + QLatin1Char(' ') + result_->currentLabel() +
                                     QStringLiteral("  \u00B7  ") + pick(u"最新版本", "Latest version") +
                                     QLatin1Char(' ') + result_->latestLabel()
                               : texts().appVersionDescription());
    colourLabel(versions_, p.textSecondary, 13);

    QString status;
    QColor colour;
    // An error outranks a result: if both were given, the status line shows the error while the
    // versions line still shows the result.
    if (error_) {
        status = versionCheckErrorMessage(error_->error());
        colour = p.danger;
    } else if (!result_) {
        status = texts().versionNotChecked();
        colour = p.textTertiary;
    } else {
        // Required is tested before available, so a result with both flags reads as required.
        if (result_->isRequired)
            status = pick(u"必须更新", "Update required");
        else if (result_->isUpdateAvailable)
            status = pick(u"发现新版本", "Update available");
        else
            status = texts().upToDate();
        colour = result_->isUpdateAvailable ? p.warn : p.accent;
    }
    status_->setText(status);
    colourLabel(status_, colour, 13, true);

    const QString download = pick(u"下载并安装", "Download and install");
    download_->setText(download);
    download_->setAccessibleName(download);
    // This follows the result alone, so the button can stay visible during a new check or after a
    // failed one if the caller still passes the earlier result.
    download_->setVisible(result_ && result_->isUpdateAvailable);

    const QString check = checking_ ? texts().checkingForUpdates() : texts().checkForUpdates();
    // The leading spaces make room for the spinner at the button's left. The accessible name below
    // gets the wording without them.
    check_->setText(checking_ ? QStringLiteral("     ") + check : check);
    check_->setAccessibleName(check);
    check_->setEnabled(!checking_);
    // The progress circle takes the icon's place while checking.
    check_->setIcon(checking_ ? QIcon() : tintedIconSet(QStringLiteral("refresh"), p.textSecondary, 18));
    spinner_->setVisible(checking_);
    // Uses the hinted height because the button may not have been laid out yet. A hint of 36 gives
    // (36 - 14) / 2 = 11 from the top; the 14 from the left equals the button's horizontal
    // padding.
    spinner_->move(14, (check_->sizeHint().height() - 14) / 2);
}

// ---- VersionUpdateDialog -----------------------------------------------------------

VersionUpdateDialog::VersionUpdateDialog(const VersionCheckResult& result, QWidget* parent)
    : AppDialog(parent),
      result_(result),
      title_(new QLabel(this)),
      description_(new QLabel(this)),
      versions_(new QLabel(this)),
      notes_(new QLabel(this)),
      download_(new QPushButton(this)) {
    setObjectName(QStringLiteral("version-update-dialog"));
    setModal(true);
    setMinimumWidth(420);
    // Required takes away three ways out: the title bar's close button here, the later button
    // below, and Esc through reject().
    const bool required = result_.isRequired;
    if (required)
        setWindowFlag(Qt::WindowCloseButtonHint, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(14);
    // The texts share a widget of their own so that the 440 limit wraps them without limiting the
    // dialog or its button row.
    auto* content = new QWidget(this);
    content->setMaximumWidth(440);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    title_->setWordWrap(true);
    applyDarkDialogTitleStyle(title_);
    description_->setWordWrap(true);
    followColour(description_, QStringLiteral("description"), &AppPalette::textSecondary);
    versions_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    applyDarkMonoFieldTextStyle(versions_);
    notes_->setWordWrap(true);
    notes_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notes_->setObjectName(QStringLiteral("version-update-notes"));
    followColour(notes_, QStringLiteral("notes"), &AppPalette::textSecondary);
    // A hidden label takes no room in the layout, so empty notes leave no gap above the buttons.
    notes_->setVisible(!result_.notes.isEmpty());
    column->addWidget(title_);
    column->addWidget(description_);
    column->addWidget(versions_);
    column->addWidget(notes_);
    layout->addWidget(content);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    if (!required) {
        later_ = makeLaterButton(this);
        actions->addWidget(later_);
    }
    download_->setObjectName(QStringLiteral("download-and-install-button"));
    styleFilledButton(download_, QStringLiteral("download"));
    actions->addWidget(download_);
    layout->addLayout(actions);
    connect(download_, &QPushButton::clicked, this, &QDialog::accept);

    // The layout is fixed at construction and only wording changes here. later_ stays null for a
    // required update, hence the test before its text is set.
    followLanguage(this, QStringLiteral("version-dialog"), [this, required] {
        const QString title = required ? texts().updateRequired() : texts().updateAvailable();
        setWindowTitle(title);
        title_->setText(title);
        description_->setText(required ? texts().updateRequiredDescription() : texts().updateAvailableDescription());
        versions_->setText(texts().currentVersion() + QStringLiteral(": ") + result_.currentLabel() +
                           QLatin1Char('\n') + texts().latestVersion() + QStringLiteral(": ") +
                           result_.latestLabel());
        notes_->setText(result_.notes);
        if (later_)
            later_->setText(texts().remindMeLater());
        download_->setText(texts().downloadAndInstallUpdate());
    });
}

// Swallows the request for a required update, which leaves accept(), wired to the download button,
// as the user's way on.
void VersionUpdateDialog::reject() {
    if (result_.isRequired)
        return;
    AppDialog::reject();
}

// ---- UpdateProgressDialog ----------------------------------------------------------

UpdateProgressDialog::UpdateProgressDialog(QWidget* parent)
    : AppDialog(parent),
      frame_(new QTimer(this)),
      title_(new QLabel(this)),
      bar_(new QProgressBar(this)),
      percent_(new QLabel(this)) {
    setObjectName(QStringLiteral("update-progress-dialog"));
    setModal(true);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 22);
    layout->setSpacing(14);
    applyDarkDialogTitleStyle(title_);
    layout->addWidget(title_);
    // A thousand steps let the bar move in tenths of a percent, while the label shows whole
    // percents.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(400);
    bar_->setFixedHeight(8);
    followTheme(bar_, QStringLiteral("bar"), [this] {
        const AppPalette p = AppPalette::of(this);
        bar_->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 4px; }"
                                           " QProgressBar::chunk { background: %2; border-radius: 4px; }")
                                .arg(cssColour(p.surfaceHover), cssColour(p.accent)));
    });
    layout->addWidget(bar_);
    followColour(percent_, QStringLiteral("percent"), &AppPalette::textSecondary);
    layout->addWidget(percent_);
    // One repaint per frame, whatever the rate of the network's chunks.
    frame_->setSingleShot(true);
    // 16 ms is about one frame at 60 Hz.
    frame_->setInterval(16);
    connect(frame_, &QTimer::timeout, this, &UpdateProgressDialog::repaintProgress);
    followLanguage(this, QStringLiteral("progress-dialog"), [this] {
        setWindowTitle(texts().downloadingUpdate());
        title_->setText(texts().downloadingUpdate());
        bar_->setAccessibleName(texts().downloadingUpdate());
    });
    // Paints the starting value, so the label reads 0% before any progress arrives.
    repaintProgress();
}

void UpdateProgressDialog::setProgress(double value) {
    // Stores the newest value and leaves a running timer alone. Restarting it on each call would
    // put off the repaint for as long as values came in faster than every 16 ms; this way the
    // pending repaint picks up the latest one.
    value_ = std::clamp(value, 0.0, 1.0);
    if (!frame_->isActive())
        frame_->start();
}

void UpdateProgressDialog::repaintProgress() {
    // A value of 0.1234 sets the bar to 123 and the label to 12%. Rounding means 0.996 already
    // reads 100% while the bar stands at 996.
    bar_->setValue(qRound(value_ * 1000));
    const QString percent = QString::number(qRound(std::clamp(value_ * 100, 0.0, 100.0))) + QLatin1Char('%');
    percent_->setText(percent);
    percent_->setAccessibleName(percent);
}

void UpdateProgressDialog::finish() {
    // Set before done(), so that a reject() arriving while the dialog closes is let through.
    // Stopping the timer drops a repaint that is still pending.
    finishing_ = true;
    frame_->stop();
    done(QDialog::Accepted);
}

void UpdateProgressDialog::reject() {
    if (finishing_)
        AppDialog::reject();
}

// ---- UpdateReadyDialog --------------------------------------------------------------

UpdateReadyDialog::UpdateReadyDialog(bool required, QWidget* parent)
    : AppDialog(parent),
      required_(required),
      title_(new QLabel(this)),
      description_(new QLabel(this)),
      restart_(new QPushButton(this)) {
    setObjectName(QStringLiteral("update-ready-dialog"));
    setModal(true);
    setMinimumWidth(420);
    if (required_)
        setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(14);
    title_->setWordWrap(true);
    applyDarkDialogTitleStyle(title_);
    description_->setWordWrap(true);
    description_->setMaximumWidth(440);
    followColour(description_, QStringLiteral("description"), &AppPalette::textSecondary);
    layout->addWidget(title_);
    layout->addWidget(description_);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    // The button exists only when the update can wait; later_ otherwise stays null, and the
    // language callback tests for that.
    if (!required_) {
        later_ = makeLaterButton(this);
        actions->addWidget(later_);
    }
    restart_->setObjectName(QStringLiteral("restart-and-update-button"));
    styleFilledButton(restart_, QStringLiteral("restart"));
    actions->addWidget(restart_);
    layout->addLayout(actions);
    connect(restart_, &QPushButton::clicked, this, &QDialog::accept);
    followLanguage(this, QStringLiteral("ready-dialog"), [this] {
        setWindowTitle(texts().updateReady());
        title_->setText(texts().updateReady());
        description_->setText(texts().updateReadyDescription());
        if (later_)
            later_->setText(pick(u"稍后提醒", "Remind me later"));
        restart_->setText(texts().restartAndUpdate());
    });
}

// Ignores Esc and the window's close for a required update, so the dialog stays until restart is
// chosen.
void UpdateReadyDialog::reject() {
    if (!required_)
        AppDialog::reject();
}
