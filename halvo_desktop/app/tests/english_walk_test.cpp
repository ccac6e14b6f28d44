// Every page of the dashboard in the English display, on a real core whose
// data is ASCII: any Chinese character a page shows (text, tooltip,
// placeholder or accessible name) is a text that missed its English entry.
#include <set>

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

#include "app/dashboard_screen.h"
#include "app/navigation_rail.h"
#include "client/rpc/halvo_rpc_client.h"
#include "client/text/app_localizations.h"
#include "features/servers/server_page.h"
#include "testing/page_test_support.h"
#include "testing/rpc_test_support.h"
#include "testing/seed_records.h"
#include "testing/test_cores.h"
#include "ui/app_appearance.h"

namespace {

bool hasCjk(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x3000 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

// Collects "where: text" for each Chinese text a widget tree shows.
class LeakCollector {
public:
    void walk(QWidget* root, const QString& where) {
        QList<QWidget*> widgets = root->findChildren<QWidget*>();
        widgets.prepend(root);
        for (QWidget* w : widgets) {
            if (w != root && !w->isVisibleTo(root))
                continue;
            const QString at = where + u'/' + QString::fromLatin1(w->metaObject()->className()) + u'#' +
                               w->objectName();
            check(at + u" tooltip"_s, w->toolTip());
            check(at + u" name"_s, w->accessibleName());
            check(at + u" description"_s, w->accessibleDescription());
            if (w->isWindow())
                check(at + u" title"_s, w->windowTitle());
            if (auto* label = qobject_cast<QLabel*>(w))
                check(at, label->text());
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                check(at, button->text());
            if (auto* edit = qobject_cast<QLineEdit*>(w))
                check(at + u" placeholder"_s, edit->placeholderText());
            if (auto* edit = qobject_cast<QTextEdit*>(w))
                check(at + u" placeholder"_s, edit->placeholderText());
            if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
                check(at + u" placeholder"_s, edit->placeholderText());
            if (auto* combo = qobject_cast<QComboBox*>(w)) {
                check(at + u" placeholder"_s, combo->placeholderText());
                for (int i = 0; i < combo->count(); ++i)
                    check(at + u" item"_s, combo->itemText(i));
            }
            if (auto* tabs = qobject_cast<QTabBar*>(w)) {
                for (int i = 0; i < tabs->count(); ++i) {
                    check(at + u" tab"_s, tabs->tabText(i));
                    check(at + u" tab tooltip"_s, tabs->tabToolTip(i));
                }
            }
        }
        // Painted rows and cards are seen only through their accessible children.
        walkAccessible(QAccessible::queryAccessibleInterface(root), where + u" a11y"_s, 0);
    }

    const std::set<QString>& leaks() const { return leaks_; }

private:
    void check(const QString& where, const QString& text) {
        if (hasCjk(text))
            leaks_.insert(where + u": "_s + text);
    }

    void walkAccessible(QAccessibleInterface* node, const QString& where, int depth) {
        if (!node || !node->isValid() || depth > 40 || node->state().invisible)
            return;
        check(where + u" name"_s, node->text(QAccessible::Name));
        check(where + u" description"_s, node->text(QAccessible::Description));
        for (int i = 0; i < node->childCount(); ++i)
            walkAccessible(node->child(i), where, depth + 1);
    }

    std::set<QString> leaks_;
};

QString joined(const std::set<QString>& lines) {
    QString out;
    for (const QString& line : lines)
        out += line + u'\n';
    return out;
}

void settle(int ms = 1500) {
    QCoreApplication::sendPostedEvents();
    QTest::qWait(ms);
}

}  // namespace

TEST(EnglishWalk, NoChineseOnAnyPage) {
    TemporaryCoreEnvironment home;
    ScopedCoreResolver resolver(environmentCoreResolver());
    // A Chinese system; the user switches to English while the app runs, so
    // texts already shown (counts among them) must follow.
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });

    {
        // One server without customer or project, and one service on it, so
        // the services page shows a card.
        std::unique_ptr<HalvoRpcClient> client = resolveCore().createClient();
        ASSERT_FALSE(seedServerWithService(*client, QStringLiteral("web-01"), QStringLiteral("127.0.0.1"), 9, 80).isEmpty());
        client->close();
    }

    LeakCollector leaks;
    DashboardScreen dashboard(std::nullopt, nullptr);
    dashboard.resize(1440, 900);
    dashboard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dashboard));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard.serversResult() && !dashboard.loadingServers(); }, 15000));
    appLanguagePreference().setValue(AppLanguagePreference::English);
    settle();

    for (AppSection section : kAppSections) {
        dashboard.showSection(section);
        settle();
        leaks.walk(&dashboard, sectionName(section));
    }

    // The servers page's drawer for the one server, and the add dialog.
    dashboard.showSection(AppSection::Servers);
    settle();
    auto* servers = qobject_cast<ServerPage*>(dashboard.sectionPage());
    ASSERT_NE(servers, nullptr);
    servers->selectServerForDetail(dashboard.serversResult()->servers.value(0).id);
    settle();
    ASSERT_NE(servers->drawer(), nullptr);
    leaks.walk(&dashboard, QStringLiteral("drawer"));

    bool dialogSeen = false;
    whenModal<QDialog>([&](QDialog* dialog) {
        dialogSeen = true;
        leaks.walk(dialog, QStringLiteral("server dialog"));
        dialog->reject();
    });
    dashboard.showAddServerDialog();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogSeen; }, 15000));

    EXPECT_TRUE(leaks.leaks().empty()) << joined(leaks.leaks()).toStdString();
    appLanguagePreference().setValue(AppLanguagePreference::System);
}
