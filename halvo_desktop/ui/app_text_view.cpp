/*
 * Keeps Chinese source strings and shows their translation again whenever a widget gets a
 * LanguageChange event. AppText does this in its own changeEvent. For other properties
 * followLanguage hangs a small child object on the widget, which filters the widget's events and
 * runs a stored callback. The tooltip, placeholder and accessible-name setters are such callbacks
 * under different roles, so they coexist on one widget.
 */
#include "ui/app_text_view.h"

#include <QEvent>
#include <QLineEdit>

#include "client/text/app_text.h"

namespace {

// Watches its parent widget for language changes; dies with it, so apply
// never outlives the widget it touches.
class LanguageFollower : public QObject {
public:
    LanguageFollower(QWidget* widget, std::function<void()> apply) : QObject(widget), apply_(std::move(apply)) {
        widget->installEventFilter(this);
    }

    void setApply(std::function<void()> apply) { apply_ = std::move(apply); }
    void run() const { apply_(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::LanguageChange)
            apply_();
        // The event is only observed; returning false lets the widget handle it as well.
        return false;
    }

private:
    std::function<void()> apply_;
};

// The follower class declares no Q_OBJECT, so findChild can tell it only by name; the prefix keeps
// that name apart from other children.
QString followerName(const QString& role) { return QStringLiteral("halvo-language:") + role; }

}  // namespace

AppText::AppText(const QString& chinese, QWidget* parent) : QLabel(parent) { setSourceText(chinese); }

void AppText::setSourceText(const QString& chinese) {
    // The source has to be kept, since text() holds just the translation.
    source_ = chinese;
    setText(AppStrings::translate(source_));
}

void AppText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        setText(AppStrings::translate(source_));
    QLabel::changeEvent(event);
}

void followLanguage(QWidget* widget, const QString& role, std::function<void()> apply) {
    const QString name = followerName(role);
    // A recursive search could return the follower of a nested widget with the same role.
    auto* follower = widget->findChild<LanguageFollower*>(name, Qt::FindDirectChildrenOnly);
    if (follower) {
        follower->setApply(std::move(apply));
    } else {
        follower = new LanguageFollower(widget, std::move(apply));
        follower->setObjectName(name);
    }
    follower->run();
}

void setTranslatedToolTip(QWidget* widget, const QString& chinese) {
    followLanguage(widget, QStringLiteral("toolTip"),
                   [widget, chinese] { widget->setToolTip(AppStrings::translate(chinese)); });
}

void setTranslatedPlaceholder(QLineEdit* edit, const QString& chinese) {
    followLanguage(edit, QStringLiteral("placeholder"),
                   [edit, chinese] { edit->setPlaceholderText(AppStrings::translate(chinese)); });
}

void setTranslatedAccessibleName(QWidget* widget, const QString& chinese) {
    followLanguage(widget, QStringLiteral("accessibleName"),
                   [widget, chinese] { widget->setAccessibleName(AppStrings::translate(chinese)); });
}
