// The window sizes and looks a page's layout is checked at: the page gets
// the dashboard's main area (the window less the rail, the handle and the
// open agent panel), on the smallest window, common ones and wide ones, in
// Chinese/dark and English/light.
#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QList>
#include <QScrollBar>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QToolButton>

#include "app/dashboard_screen.h"
#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "features/agent/cards/quick_prompt_menu.h"
#include "testing/layout_checks.h"

struct PageLayoutCase {
    QSize window;
    // The agent panel's chosen width, before the dashboard clamps it.
    double panel;
    const char* panelTag;
    AppThemeMode theme;
    AppLanguagePreference language;
    const char* look;

    QSize page() const {
        const double shown = AgentPanelLayout::panelWidth(panel, AgentPanelLayout::maxPanel(window.width()));
        return {window.width() - AgentPanelLayout::kRail - AgentPanelLayout::kHandle - qRound(shown), window.height()};
    }
    // "1024x700-zh-dark", "1920x1080-widepanel-en-light".
    QString name() const {
        return QStringLiteral("%1x%2%3-%4")
            .arg(window.width())
            .arg(window.height())
            .arg(QString::fromLatin1(panelTag), QString::fromLatin1(look));
    }
    void apply() const {
        appThemeMode().setValue(theme);
        appLanguagePreference().setValue(language);
    }
};

inline QList<PageLayoutCase> pageLayoutCases() {
    struct Window {
        QSize size;
        double panel;
        const char* tag;
    };
    // The panel at its first width, and dragged as wide as it goes.
    const Window windows[] = {{QSize(1024, 700), AgentPanelLayout::kInitialPanel, ""},
                              {QSize(1280, 800), AgentPanelLayout::kInitialPanel, ""},
                              {QSize(1440, 900), AgentPanelLayout::kInitialPanel, ""},
                              {QSize(1920, 1080), AgentPanelLayout::kInitialPanel, ""},
                              {QSize(1920, 1080), AgentPanelLayout::kMaxPanel, "-widepanel"}};
    QList<PageLayoutCase> cases;
    for (const Window& w : windows) {
        cases.append({w.size, w.panel, w.tag, AppThemeMode::Dark, AppLanguagePreference::Chinese, "zh-dark"});
        cases.append({w.size, w.panel, w.tag, AppThemeMode::Light, AppLanguagePreference::English, "en-light"});
    }
    return cases;
}

// "<test folder>/screenshots/<page>-<case>.png"; the folder is made.
inline QString pageLayoutShot(const QString& page, const PageLayoutCase& c) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    return QStringLiteral("%1/%2-%3.png").arg(folder, page, c.name());
}

// The layout checks for a page: the cards' quick-prompt buttons keep their
// own small size and only have to show whole.
inline LayoutCheckOptions pageLayoutOptions(const QWidget& page) {
    LayoutCheckOptions options;
    for (const QuickPromptMenu* menu : page.findChildren<QuickPromptMenu*>()) {
        for (const QToolButton* button : menu->findChildren<QToolButton*>())
            options.ownSize << button;
    }
    return options;
}

// No list on the page is wider than its view: nothing hides to the right
// behind a sideways scroll bar.
inline ::testing::AssertionResult nothingScrollsSideways(const QWidget& page) {
    QStringList wide;
    for (const QAbstractScrollArea* area : page.findChildren<QAbstractScrollArea*>()) {
        if (area->isVisible() && area->horizontalScrollBar()->isVisible())
            wide << describeControl(*area);
    }
    if (wide.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "scrolls sideways: " << wide.join(QStringLiteral(", ")).toStdString();
}

// Lays the page out at the case's size and saves it as the shot of that
// name; holds when the page keeps the size (its least width fits), nothing
// overlaps, every button can be pressed and nothing scrolls sideways.
inline ::testing::AssertionResult pageHolds(QWidget& page, const PageLayoutCase& c, const QString& name) {
    showForLayoutCheck(page, c.page());
    QStringList faults;
    if (!page.grab().save(pageLayoutShot(name, c)))
        faults << QStringLiteral("not saved");
    if (page.size() != c.page())
        faults << QStringLiteral("the page is %1x%2").arg(page.width()).arg(page.height());
    for (const ::testing::AssertionResult& check :
         {layoutHolds(page, pageLayoutOptions(page)), nothingScrollsSideways(page)}) {
        if (!check)
            faults << QString::fromUtf8(check.message());
    }
    if (faults.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name.toStdString() << ": " << faults.join(QStringLiteral("\n")).toStdString();
}

// Back to the tests' default look.
inline void resetPageLook() {
    appThemeMode().setValue(AppThemeMode::Dark);
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
}

// Opens the dialog over a window of that size (as a page would), saves it
// to shot, and holds when it fits the window, keeps every button inside it
// and passes the layout checks. The dialog is handed back without a parent.
inline ::testing::AssertionResult dialogFitsWindow(QDialog& dialog, QSize window, const QString& shot) {
    QWidget host;
    showForLayoutCheck(host, window);
    const Qt::WindowFlags flags = dialog.windowFlags();
    dialog.setParent(&host, flags);
    dialog.show();
    for (int pass = 0; pass < 4; ++pass) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
    QStringList faults;
    if (dialog.width() > window.width() || dialog.height() > window.height())
        faults << QStringLiteral("%1x%2 does not fit").arg(dialog.width()).arg(dialog.height());
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        const QRect inDialog(button->mapTo(&dialog, QPoint(0, 0)), button->size());
        if (button->isVisible() && !dialog.rect().contains(inDialog))
            faults << describeControl(*button) + QStringLiteral(" outside the dialog");
    }
    const bool saved = dialog.grab().save(shot);
    const ::testing::AssertionResult holds = layoutHolds(dialog);
    dialog.hide();
    dialog.setParent(nullptr, flags);
    if (!saved)
        faults << QStringLiteral("not saved: ") + shot;
    if (!holds)
        faults << QString::fromUtf8(holds.message());
    if (faults.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << faults.join(QStringLiteral("\n")).toStdString();
}
