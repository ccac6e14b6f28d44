// The sign-in landing page: the brand panel beside (or, on a narrow window,
// above) the sign-in panel, whose one action signs in through the browser.
#pragma once

#include <exception>
#include <functional>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "features/auth/auth_api.h"

class AuthRepository;
class QBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QAction;
class QScrollArea;

// A small turning arc for busy buttons.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget* parent = nullptr);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor color_;
    int angle_ = 0;
    int timer_ = 0;
};

class AuthBrandPanel : public QWidget {
    Q_OBJECT
public:
    explicit AuthBrandPanel(QWidget* parent = nullptr);
    void setCompact(bool compact);
    void retranslate(bool chinese);
    void restyle();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool compact_ = false;
    QLabel* overline_;
    QLabel* headline_;
    QLabel* text_;
    QWidget* dot_;
    QLabel* status_;
};

// A failure's text for the sign-in screen, in its language: the app's own
// texts in Chinese or English, the core's state errors without their
// prefix, and a general sentence where a text would be in the other language.
QString signInFailureText(const std::exception_ptr& error, bool chinese);

class AuthScreen : public QWidget {
    Q_OBJECT
public:
    // Below this width the compact layout is shown.
    static constexpr int kWideLayoutMinWidth = 800;

    AuthScreen(AuthRepository* repository, std::function<void(const AuthUser&)> onAuthenticated,
               std::exception_ptr initialError, std::function<void()> onRetryRestore, QWidget* parent = nullptr);

    void setOnAuthenticated(std::function<void(const AuthUser&)> onAuthenticated) {
        onAuthenticated_ = std::move(onAuthenticated);
    }
    // The screen's own error, shown in the error box before initialError.
    void setError(std::exception_ptr error);

    // Chinese for the Chinese preference, English for English, and for the
    // system choice the app's current locale.
    static bool showsChinese();
    // The text logo for the language and the theme's brightness.
    QString logoAsset() const;
    bool isBusy() const { return busy_; }
    bool isCompact() const { return compact_; }
    // The error box's text, empty when it is hidden.
    QString shownError() const;

    QPushButton* signInButton() const { return signIn_; }
    QPushButton* retryButton() const { return retry_; }
    QToolButton* languageButton() const { return language_; }
    QMenu* languageMenu() const { return languageMenu_; }
    QLabel* titleLabel() const { return title_; }
    AuthBrandPanel* brandPanel() const { return brand_; }

    // Runs the browser sign-in with the current locale's language code.
    void submit();
    // Ends the sign-in under way: the button is back and nothing is shown.
    void cancel();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setBusy(bool busy);
    void setCompact(bool compact);
    void retranslate();
    void restyle();
    void updateError();

    QPointer<AuthRepository> repository_;
    std::function<void(const AuthUser&)> onAuthenticated_;
    std::exception_ptr initialError_;
    std::function<void()> onRetryRestore_;
    std::exception_ptr error_;
    bool busy_ = false;
    bool compact_ = false;

    QScrollArea* scroll_;
    QWidget* card_;
    QBoxLayout* cardLayout_;
    AuthBrandPanel* brand_;
    QWidget* panel_;
    QLabel* logo_;
    QToolButton* language_;
    QMenu* languageMenu_;
    QAction* english_;
    QAction* chinese_;
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* errorBox_;
    QPushButton* signIn_;
    BusySpinner* spinner_;
    QPushButton* retry_;
    QLabel* lockIcon_;
    QLabel* lockText_;
};
