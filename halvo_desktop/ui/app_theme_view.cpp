/*
 * Runs colour callbacks now and again on every AppThemeNotifier::applied signal. followTheme keeps
 * one follower object per role as a direct child of the widget, and a repeated role swaps the
 * callback in the existing follower.
 */
#include "ui/app_theme_view.h"

#include <QWidget>

namespace {

// Lives as a child of the widget it serves, so apply never outlives it.
class ThemeFollower : public QObject {
public:
    ThemeFollower(QWidget* widget, std::function<void()> apply) : QObject(widget), apply_(std::move(apply)) {
        // With the follower as context the connection ends when it dies. The lambda reads apply_
        // at each signal, so setApply takes effect without connecting again.
        connect(&AppThemeNotifier::instance(), &AppThemeNotifier::applied, this, [this] { apply_(); });
    }

    void setApply(std::function<void()> apply) { apply_ = std::move(apply); }
    void run() const { apply_(); }

private:
    std::function<void()> apply_;
};

}  // namespace

AppThemeNotifier& AppThemeNotifier::instance() {
    static AppThemeNotifier notifier;
    return notifier;
}

void followTheme(QWidget* widget, const QString& role, std::function<void()> apply) {
    const QString name = QStringLiteral("halvo-theme:") + role;
    auto* follower = widget->findChild<ThemeFollower*>(name, Qt::FindDirectChildrenOnly);
    if (follower) {
        follower->setApply(std::move(apply));
    } else {
        follower = new ThemeFollower(widget, std::move(apply));
        follower->setObjectName(name);
    }
    follower->run();
}

QFont monospaceFont(int pixelSize) {
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    return font;
}
