// The app's version on the settings page and the dialog that offers a
// newer one.
#pragma once

#include <optional>

#include <QFrame>

#include "shared_dialogs.h"
#include "update/version_check.h"

class QLabel;
class QPushButton;
class Spinner;

// The last check's outcome with the check and download buttons. Holds no
// state of its own beyond what it was last given.
class VersionStatusCard : public QFrame {
    Q_OBJECT
public:
    explicit VersionStatusCard(QWidget* parent = nullptr);

    void setState(const std::optional<VersionCheckResult>& result, const std::optional<VersionCheckException>& error,
                  bool checking);

    QLabel* titleLabel() const { return title_; }
    QLabel* versionsLabel() const { return versions_; }
    QLabel* statusLabel() const { return status_; }
    QPushButton* downloadButton() const { return download_; }
    QPushButton* checkButton() const { return check_; }

signals:
    void checkRequested();
    void downloadRequested(const VersionCheckResult& result);

private:
    void refresh();

    std::optional<VersionCheckResult> result_;
    std::optional<VersionCheckException> error_;
    bool checking_ = false;

    QLabel* title_;
    QLabel* versions_;
    QLabel* status_;
    QPushButton* download_;
    QPushButton* check_;
    Spinner* spinner_;
};

// Offers a newer version: a required one cannot be put off (no "later", no
// Esc, no close). Accepted means download and install.
class VersionUpdateDialog : public DarkDialog {
    Q_OBJECT
public:
    explicit VersionUpdateDialog(const VersionCheckResult& result, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* descriptionLabel() const { return description_; }
    QLabel* versionsLabel() const { return versions_; }
    QLabel* notesLabel() const { return notes_; }
    // Null for a required update.
    QPushButton* laterButton() const { return later_; }
    QPushButton* downloadButton() const { return download_; }

    // Esc and the window's close land here.
    void reject() override;

private:
    VersionCheckResult result_;
    QLabel* title_;
    QLabel* description_;
    QLabel* versions_;
    QLabel* notes_;
    QPushButton* later_ = nullptr;
    QPushButton* download_;
};

// Button looks shared by the version and update views.
void styleOutlinedButton(QPushButton* button, const QString& icon);
void styleFilledButton(QPushButton* button, const QString& icon);
