// The fixed column on the left of the dashboard: wordmark, the eight section
// buttons and, for a signed-in user, the account footer. It keeps no state of
// its own; the dashboard sets its inputs.
#pragma once

#include <functional>
#include <map>
#include <optional>

#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "app/app_section.h"
#include "features/update/version_check.h"

class AutoScanStatusCard;
class FlagValue;

class QToolButton;

// The trimmed display name, else the trimmed e-mail up to its first "@".
QString accountName(const std::optional<QString>& displayName, const std::optional<QString>& email);
// Initials in UTF-16 units: first and last word's first characters, or the
// first two characters of a single word, upper-cased.
QString avatarLabel(const QString& accountName);
// The wordmark's resource by the shown language and the theme's brightness.
QString logoAssetFor(bool chinese, bool dark);

// One line of text cut with an ellipsis, in a palette colour read when painted.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    using Colour = QColor (*)(const QObject*);
    ElidedLabel(Colour colour, int pixelSize, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Colour colour_;
};

class NavButton : public QAbstractButton {
    Q_OBJECT
public:
    NavButton(AppSection section, QString iconName, QWidget* parent = nullptr);

    AppSection section() const { return section_; }
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected) { setChecked(selected); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // A tap never unselects: the dashboard decides.
    void nextCheckState() override {}

private:
    AppSection section_;
    QString iconName_;
};

class SidebarAccountFooter : public QWidget {
    Q_OBJECT
public:
    explicit SidebarAccountFooter(QWidget* parent = nullptr);

    void setAccountName(const QString& name);
    // The update button shows only for a result with an update and an action.
    void setUpdate(const std::optional<VersionCheckResult>& result, std::function<void()> action);

    QLabel* avatar() const { return avatar_; }
    ElidedLabel* nameLabel() const { return name_; }
    QToolButton* updateButton() const { return update_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void relabel();

    QLabel* avatar_;
    ElidedLabel* name_;
    QToolButton* update_;
    std::optional<VersionCheckResult> result_;
    std::function<void()> updateAction_;
};

class NavigationRailPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 234;

    explicit NavigationRailPanel(QWidget* parent = nullptr);

    void setCurrentSection(AppSection section);
    // The footer shows only when the account name is not empty.
    void setAccount(const std::optional<QString>& displayName, const std::optional<QString>& email);
    void setUpdate(const std::optional<VersionCheckResult>& result, std::function<void()> action);
    // The scheduled scans' running flag, shown by the auto-scan card.
    void setScanRunning(FlagValue* running);
    // The "scan.enabled" setting, which the card's idle text follows.
    void setScanEnabled(FlagValue* enabled);

    NavButton* button(AppSection section) const { return buttons_.at(section); }
    QList<NavButton*> buttonsInOrder() const;
    QLabel* logo() const { return logo_; }
    // The wordmark resource painted now.
    QString logoAsset() const;
    ElidedLabel* assistantLabel() const { return assistant_; }
    SidebarAccountFooter* accountFooter() const { return footer_; }
    AutoScanStatusCard* autoScanCard() const { return autoScanCard_; }
    QWidget* footerDivider() const { return divider_; }

signals:
    // Every tap, also on the section already shown.
    void sectionSelected(AppSection section);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relabel();

    QLabel* logo_;
    ElidedLabel* assistant_;
    std::map<AppSection, NavButton*> buttons_;
    AutoScanStatusCard* autoScanCard_;
    QWidget* divider_;
    SidebarAccountFooter* footer_;
};
