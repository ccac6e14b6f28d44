// The app's version on the settings page and the dialog that offers a
// newer one.
#pragma once

#include <optional>

#include <QFrame>

#include "features/update/version_check.h"
#include "ui/shared_dialogs.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class Spinner;

// The last check's outcome with the check and download buttons. Holds no
// state of its own beyond what it was last given.
class VersionStatusCard : public QFrame {
    Q_OBJECT
public:
    explicit VersionStatusCard(QWidget* parent = nullptr);

    void setState(const std::optional<VersionCheckResult>& result, const std::optional<VersionCheckException>& error,
                  bool checking);
    // A build without a release service: the card shows this build's
    // version and says so, without check or download buttons.
    void setUpdatesConfigured(bool configured);
    bool updatesConfigured() const { return configured_; }

    QLabel* titleLabel() const { return title_; }
    QLabel* versionsLabel() const { return versions_; }
    QLabel* statusLabel() const { return status_; }
    QPushButton* downloadButton() const { return download_; }
    QPushButton* checkButton() const { return check_; }

signals:
    void checkRequested();
    void downloadRequested(const VersionCheckResult& result);

public:
    // As narrow as the card with its buttons below the texts, whichever
    // way they stand now, so a wide card never keeps the page wide.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    // Beside the texts when wide, on their own line below when narrow.
    void placeButtons();

    std::optional<VersionCheckResult> result_;
    std::optional<VersionCheckException> error_;
    bool checking_ = false;
    bool configured_ = true;

    QLabel* title_;
    QLabel* versions_;
    QLabel* status_;
    QPushButton* download_;
    QPushButton* check_;
    Spinner* spinner_;
    class QGridLayout* grid_;
    class QHBoxLayout* buttons_;
    std::optional<bool> buttonsBeside_;
};

// Offers a newer version: a required one cannot be put off (no "later", no
// Esc, no close). Accepted means download and install.
class VersionUpdateDialog : public AppDialog {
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

// The download's progress: cannot be closed by the user; finish() closes it.
// The bar and the percentage repaint at most once per frame.
class UpdateProgressDialog : public AppDialog {
    Q_OBJECT
public:
    explicit UpdateProgressDialog(QWidget* parent = nullptr);

    // 0..1, clamped.
    void setProgress(double value);
    void finish();

    QProgressBar* bar() const { return bar_; }
    QLabel* percentLabel() const { return percent_; }

    void reject() override;

private:
    void repaintProgress();

    double value_ = 0;
    bool finishing_ = false;
    QTimer* frame_;
    QLabel* title_;
    QProgressBar* bar_;
    QLabel* percent_;
};

// After a verified download: restart and install now, or (unless required)
// later. Accepted means restart.
class UpdateReadyDialog : public AppDialog {
    Q_OBJECT
public:
    explicit UpdateReadyDialog(bool required, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* descriptionLabel() const { return description_; }
    QPushButton* laterButton() const { return later_; }
    QPushButton* restartButton() const { return restart_; }

    void reject() override;

private:
    bool required_;
    QLabel* title_;
    QLabel* description_;
    QPushButton* later_ = nullptr;
    QPushButton* restart_;
};

// Button looks shared by the version and update views.
void styleOutlinedButton(QPushButton* button, const QString& icon);
void styleFilledButton(QPushButton* button, const QString& icon);
