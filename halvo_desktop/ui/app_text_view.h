// Views that keep their Chinese source and show it through
// AppStrings::translate, again on every language change.
#pragma once

#include <functional>

#include <QLabel>
#include <QString>

class QLineEdit;

class AppText : public QLabel {
    Q_OBJECT
public:
    explicit AppText(const QString& chinese = {}, QWidget* parent = nullptr);

    const QString& sourceText() const { return source_; }
    void setSourceText(const QString& chinese);

protected:
    void changeEvent(QEvent* event) override;

private:
    QString source_;
};

// Runs apply now and again on every language change of widget, as long as
// widget lives. A later call with the same role on the same widget replaces
// the earlier one.
void followLanguage(QWidget* widget, const QString& role, std::function<void()> apply);

void setTranslatedToolTip(QWidget* widget, const QString& chinese);
void setTranslatedPlaceholder(QLineEdit* edit, const QString& chinese);
void setTranslatedAccessibleName(QWidget* widget, const QString& chinese);
