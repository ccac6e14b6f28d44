/*
 * Exercises the risk dialog, the filter dropdown, the count summary, the loading panel, the form
 * field, the notice area and the eliding texts as real widgets, under a chosen theme and language.
 * Most tests open with an Appearance, which sets both for their scope; several then change a
 * setting midway to see live widgets follow. The dialog functions block in their own event loop,
 * so answerRiskDialog plants a timer first and acts on the dialog from inside that loop. Whatever
 * a test wants to know about the dialog has to be copied out there.
 */
#include <functional>

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include "client/text/app_text.h"
#include "ui/app_text_view.h"

#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "ui/app_appearance.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"

namespace {

// Sets the app's theme and language for one test and puts System back after.
class Appearance {
public:
    // The member is built before this body runs, so the settings are applied with the app's
    // appearance already in place. The fixed zh-CN list keeps the machine's own locale out of the
    // result.
    Appearance(AppThemeMode theme, AppLanguagePreference language)
        : appearance_(SystemThemeReadings{HalvoCoreSearchHost::Platform::Posix, std::nullopt, 20},
                      [] { return QStringList{QStringLiteral("zh-CN")}; }) {
        appThemeMode().setValue(theme);
        appLanguagePreference().setValue(language);
    }
    ~Appearance() {
        appThemeMode().setValue(AppThemeMode::System);
        appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    }

private:
    // Destroyed after the destructor's body, so it is still there while the settings are put back.
    AppAppearance appearance_;
};

// Runs act on the modal dialog once it is up, while showRiskConfirmationDialog
// waits in its own loop.
using AskConfirmation = bool (*)(QWidget*, const QString&, const QString&, const QString&);

// Returns what the ask function returned. The act callback has to end the dialog, by a click, a
// key, close() or reject(), because the ask call waits until the dialog is done. The ask argument
// lets the same driver serve both the plain and the danger question.
bool answerRiskDialog(std::function<void(RiskConfirmationDialog*)> act, QWidget* parent = nullptr,
                      AskConfirmation ask = showRiskConfirmationDialog) {
    auto* poll = new QTimer;
    int tries = 0;
    // The count is captured by reference. That holds because the ask call keeps this frame alive
    // and the timer is deleted before the function returns.
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &tries, act] {
        // The cast gives null both when no modal window is up and when it is of another type, so
        // the timer just tries again.
        auto* dialog = qobject_cast<RiskConfirmationDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            // Stopped before acting, because the action may run events itself and a second tick
            // would then act twice.
            poll->stop();
            act(dialog);
        } else if (++tries > 500) {
            poll->stop();
            ADD_FAILURE() << "the dialog never came up";
        }
    });
    // Started before the question is asked: nothing after the ask call runs until the dialog has
    // been answered.
    poll->start(10);
    const bool confirmed =
        ask(parent, QStringLiteral("确认删除"), QStringLiteral("即将删除服务器 web-01。"),
                                   QStringLiteral("确认删除服务器"));
    delete poll;
    return confirmed;
}

}  // namespace

TEST(RiskConfirmationDialog, OnlyTheConfirmButtonSaysYes) {
    Appearance appearance(AppThemeMode::Dark, AppLanguagePreference::Chinese);
    struct Case {
        const char* name;
        std::function<void(RiskConfirmationDialog*)> act;
        bool expected;
    };
    // Five ways out of the dialog, of which only the click on confirm may give true. Each row gets
    // a fresh dialog, so focus starts anew.
    const Case cases[] = {
        {"escape", [](RiskConfirmationDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
        {"close", [](RiskConfirmationDialog* d) { d->close(); }, false},
        // Enter presses the focused button, and focus starts on cancel.
        {"enter",
         [](RiskConfirmationDialog* d) {
             // Without this check the row would also pass if focus sat on some widget that ignores
             // Enter.
             ASSERT_EQ(d->focusWidget(), d->cancelButton());
             QTest::keyClick(d->cancelButton(), Qt::Key_Return);
         },
         false},
        {"cancel", [](RiskConfirmationDialog* d) { QTest::mouseClick(d->cancelButton(), Qt::LeftButton); }, false},
        {"confirm", [](RiskConfirmationDialog* d) { QTest::mouseClick(d->confirmButton(), Qt::LeftButton); }, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answerRiskDialog(c.act), c.expected) << c.name;
}

// A question that removes or stops something fills its confirm button in
// danger; every other one in accent. Either way it still answers.
TEST(RiskConfirmationDialog, DangerQuestionsHaveADangerConfirmButton) {
    Appearance appearance(AppThemeMode::Dark, AppLanguagePreference::Chinese);
    struct Case {
        const char* name;
        AskConfirmation ask;
        QString tone;
        // A pointer to a palette member lets the row name the colour without a palette at hand; it
        // is resolved against the dialog's own palette while the dialog is open.
        QColor AppPalette::*fill;
    };
    const Case cases[] = {
        {"risk", showRiskConfirmationDialog, QStringLiteral("accent"), &AppPalette::accent},
        {"danger", showDangerConfirmationDialog, QStringLiteral("danger"), &AppPalette::danger},
    };
    for (const Case& c : cases) {
        QString tone, style, fill;
        // Tone, style and colour are copied into locals by reference capture, since the dialog is
        // not to be used once the call is back.
        const bool confirmed = answerRiskDialog(
            [&](RiskConfirmationDialog* d) {
                tone = d->confirmButton()->property("tone").toString();
                style = d->confirmButton()->styleSheet();
                fill = cssColour(AppPalette::of(d).*c.fill);
                QTest::mouseClick(d->confirmButton(), Qt::LeftButton);
            },
            nullptr, c.ask);
        EXPECT_TRUE(confirmed) << c.name;
        EXPECT_EQ(tone, c.tone) << c.name;
        // The style sheet must open with the fill, so a match on the same colour further on, such
        // as in a border, does not count.
        EXPECT_TRUE(style.startsWith(QStringLiteral("QPushButton { background: ") + fill + u';'))
            << c.name << " " << style.toStdString();
    }
}

TEST(RiskConfirmationDialog, ShowsTranslatedTextsAndSurvivesItsParent) {
    {
        // The inner scope ends the English setting before the Chinese half begins.
        Appearance appearance(AppThemeMode::Light, AppLanguagePreference::English);
        QString cancel, confirm, title;
        answerRiskDialog([&](RiskConfirmationDialog* d) {
            cancel = d->cancelButton()->text();
            confirm = d->confirmButton()->text();
            title = d->titleLabel()->text();
            EXPECT_TRUE(d->titleLabel()->font().bold());
            // Ends the waiting loop. The answer is ignored, as only the texts matter here.
            d->reject();
        });
        EXPECT_EQ(cancel, QStringLiteral("Cancel"));
        // Compared through the translation table, so rewording the English text does not break the
        // test.
        EXPECT_EQ(confirm, AppStrings::translate(QStringLiteral("确认删除")));
        EXPECT_EQ(title, AppStrings::translate(QStringLiteral("确认删除服务器")));
    }
    {
        Appearance appearance(AppThemeMode::Dark, AppLanguagePreference::Chinese);
        QString cancel;
        answerRiskDialog([&](RiskConfirmationDialog* d) {
            cancel = d->cancelButton()->text();
            d->reject();
        });
        EXPECT_EQ(cancel, QStringLiteral("取消"));
    }
    // The page that asked goes away while the dialog is open.
    auto* page = new QWidget;
    QPointer<QWidget> watch = page;
    // The parent is deleted from inside the dialog's waiting loop. The call still has to come
    // back, and a question whose page is gone counts as a no.
    EXPECT_FALSE(answerRiskDialog([page](RiskConfirmationDialog*) { delete page; }, page));
    // The guarded pointer turns null on deletion, which proves that the callback ran and the false
    // above did not come from a dialog that was never reached.
    EXPECT_TRUE(watch.isNull());
}

TEST(DarkFilterDropdown, ShowsTheAllEntryForEmptyOrUnknownValuesAndReportsOnlyChoices) {
    Appearance appearance(AppThemeMode::Dark, AppLanguagePreference::Chinese);
    const QStringList options{QStringLiteral("客户甲"), QStringLiteral("客户乙")};
    struct Case {
        QString value;
        int index;
        QString shown;
    };
    // The all entry takes index 0 and shifts the options by one, so the second customer sits at 2
    // and two options give a count of 3. A value that is not listed shows as the all entry.
    const Case cases[] = {
        {QString(), 0, QStringLiteral("全部客户")},
        {QStringLiteral("客户乙"), 2, QStringLiteral("客户乙")},
        {QStringLiteral("已删除的客户"), 0, QStringLiteral("全部客户")},
    };
    for (const Case& c : cases) {
        DarkFilterDropdown dropdown(QStringLiteral("全部客户"), c.value, options);
        QSignalSpy chosen(&dropdown, &DarkFilterDropdown::valueChosen);
        EXPECT_EQ(dropdown.currentIndex(), c.index) << c.value.toStdString();
        EXPECT_EQ(dropdown.currentText(), c.shown);
        EXPECT_EQ(dropdown.count(), 3);
        // Setting a value from code, even an unknown one that resets the selection, must stay
        // silent. Otherwise a page that refreshes its dropdown would hear its own update as a
        // user's choice.
        dropdown.setValue(QStringLiteral("另一个未知值"));
        EXPECT_EQ(dropdown.currentIndex(), 0);
        EXPECT_EQ(chosen.count(), 0);

        // The user picks an option, then the all entry.
        emit dropdown.activated(1);
        emit dropdown.activated(0);
        ASSERT_EQ(chosen.count(), 2);
        EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("客户甲"));
        // The all entry reports an empty value and not its visible text, so listeners need not
        // know its wording.
        EXPECT_EQ(chosen.at(1).at(0).toString(), QString());
        EXPECT_TRUE(chosen.at(1).at(0).toString().isEmpty());
    }

    DarkFilterDropdown wide(QStringLiteral("全部操作者"), QString(), options, true, 260);
    EXPECT_EQ(wide.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    // The popup may be wider than the closed box, so long entries stay readable; 260 is the last
    // constructor argument.
    EXPECT_GE(wide.view()->minimumWidth(), 260);
}

TEST(DarkFilterDropdown, EntriesFollowTheLanguage) {
    Appearance appearance(AppThemeMode::Dark, AppLanguagePreference::Chinese);
    DarkFilterDropdown dropdown(QStringLiteral("全部状态"), QString(), {QStringLiteral("成功")});
    EXPECT_EQ(dropdown.itemText(0), QStringLiteral("全部状态"));
    appLanguagePreference().setValue(AppLanguagePreference::English);
    EXPECT_EQ(dropdown.itemText(0), AppStrings::translate(QStringLiteral("全部状态")));
    // Guards the line above, which would also pass if the text had no translation and came back
    // unchanged.
    EXPECT_NE(dropdown.itemText(0), QStringLiteral("全部状态"));
    // Only the visible text is translated. The stored value keeps its original wording, so a
    // choice means the same in either language.
    EXPECT_EQ(dropdown.itemData(1).toString(), QStringLiteral("成功"));
}

TEST(DarkCountSummary, IgnoresTheShownCountWithoutAFilter) {
    Appearance appearance(AppThemeMode::Dark, AppLanguagePreference::Chinese);
    const AppPalette dark = AppPalette::dark();
    struct Case {
        int shown;
        int total;
        bool filter;
        QString text;
        QColor colour;
    };
    // With a filter 3 of 12 reads "3 / 12" in the primary colour. Without one the 3 is dropped and
    // the total stands with its unit in a quieter colour.
    const Case cases[] = {
        {3, 12, true, QStringLiteral("3 / 12"), dark.textPrimary},
        {3, 12, false, QStringLiteral("12 项"), dark.textTertiary},
        {0, 0, false, QStringLiteral("0 项"), dark.textTertiary},
    };
    for (const Case& c : cases) {
        DarkCountSummary summary(c.shown, c.total, c.filter, QStringLiteral("项"));
        EXPECT_EQ(summary.text(), c.text);
        EXPECT_TRUE(summary.styleSheet().contains(cssColour(c.colour))) << summary.styleSheet().toStdString();
        EXPECT_EQ(summary.alignment(), Qt::AlignCenter);
    }
    DarkCountSummary summary(1, 2, false, QStringLiteral("条"));
    // Turning the filter on later changes the form of the text too, from a total with its unit to
    // a pair without one.
    summary.setCounts(5, 9, true);
    EXPECT_EQ(summary.text(), QStringLiteral("5 / 9"));
}

TEST(SharedPanels, FollowTheThemeAndSpinOnlyWhileShown) {
    Appearance appearance(AppThemeMode::Dark, AppLanguagePreference::Chinese);
    QWidget host;
    auto* summary = new DarkCountSummary(1, 4, false, QStringLiteral("个"), &host);
    auto* loading = new LoadingPanel(&host);
    auto* field = darkFieldDecoration(QStringLiteral("搜索名称"), {.labelText = QStringLiteral("名称"),
                                                              .helperText = QStringLiteral("必填"),
                                                              .prefixIcon = QStringLiteral("search")},
                                      nullptr, &host);
    // The panel exists but is not on screen yet, so the animation must not be running and costing
    // time.
    EXPECT_FALSE(loading->spinner()->isSpinning());
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_TRUE(loading->spinner()->isSpinning());
    EXPECT_EQ(loading->text()->text(), QStringLiteral("正在加载..."));
    // Hiding the panel alone, with its host still up, is enough to stop the animation.
    loading->hide();
    EXPECT_FALSE(loading->spinner()->isSpinning());

    EXPECT_TRUE(summary->styleSheet().contains(cssColour(AppPalette::dark().card)));
    // The widgets already exist at this point, so they must restyle themselves; nothing is
    // rebuilt.
    appThemeMode().setValue(AppThemeMode::Light);
    EXPECT_TRUE(summary->styleSheet().contains(cssColour(AppPalette::light().card)));
    EXPECT_TRUE(field->label()->styleSheet().contains(cssColour(AppPalette::light().textTertiary)));

    // The field: placeholder, helper until an error replaces it, focus outline.
    auto* edit = qobject_cast<QLineEdit*>(field->input());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->placeholderText(), QStringLiteral("搜索名称"));
    EXPECT_EQ(edit->accessibleName(), QStringLiteral("名称"));
    EXPECT_FALSE(field->helper()->isHidden());
    EXPECT_TRUE(field->error()->isHidden());
    // Helper and error take turns: setting an error hides the helper, and clearing it with nullopt
    // brings the helper back.
    field->setErrorText(QStringLiteral("名称不能为空"));
    EXPECT_TRUE(field->helper()->isHidden());
    EXPECT_FALSE(field->error()->isHidden());
    // The light palette applies because the theme was switched above.
    EXPECT_TRUE(field->error()->styleSheet().contains(cssColour(AppPalette::light().danger)));
    field->setErrorText(std::nullopt);
    EXPECT_FALSE(field->helper()->isHidden());
    // A widget gets keyboard focus only in the active window, and activation can take a moment, so
    // the outline is polled for.
    host.activateWindow();
    edit->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(field->outlineFocused(), 5000);
}

TEST(NoticeArea, ShowsATranslatedNoticeForItsTime) {
    Appearance appearance(AppThemeMode::Dark, AppLanguagePreference::English);
    QWidget host;
    host.resize(600, 400);
    // 200 ms is the time a notice stays up, short enough that the test can wait for its end.
    auto* notices = new NoticeArea(&host, 200);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_FALSE(notices->isVisible());
    notices->showNotice(QStringLiteral("已删除 web-01"));
    EXPECT_TRUE(notices->isVisible());
    // The name inside the sentence survives translation: only the words around "web-01" change.
    EXPECT_EQ(notices->text(), QStringLiteral("Deleted web-01"));
    // The notice must fall inside the host, although no layout places it.
    EXPECT_LE(notices->geometry().bottom(), host.height());
    EXPECT_GE(notices->x(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!notices->isVisible(), 5000);
}

// A text too long for the box is shown whole in the tooltip; a short one has
// none.
TEST(ElidingComboBox, ALongTextShowsWholeInTheTooltip) {
    ElidingComboBox box;
    box.addItem(QStringLiteral("web-01"));
    box.addItem(QStringLiteral("production-web-frontend-eu-west-01.northwind.internal"));
    // Wide enough for "web-01" but far too narrow for the full host name, so the two items land on
    // either side of the limit.
    box.setFixedWidth(160);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // The short one first: a hidden tooltip fades out for a while.
    for (const auto& [index, tip] : {std::pair{0, false}, std::pair{1, true}}) {
        box.setCurrentIndex(index);
        // The help event is sent by hand, so the test needs neither a real pointer nor the hover
        // delay.
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), box.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&box, &help);
        EXPECT_EQ(QToolTip::isVisible(), tip) << index;
        if (tip)
            EXPECT_EQ(QToolTip::text(), box.itemText(1));
    }
    // The tooltip is shared by the whole application and would otherwise stay up into the next
    // test.
    QToolTip::hideText();
}

// Asked to, the tooltip holds the whole text through each change and a
// language switch; by default there is none.
TEST(ElidedText, TheWholeTextTooltipFollowsTheTextAndTheLanguage) {
    Appearance appearance(AppThemeMode::Dark, AppLanguagePreference::Chinese);
    // The plain text is the control: it goes through the same language switch and must stay
    // without a tooltip.
    ElidedText plain(QStringLiteral("全部状态"));
    ElidedText tipped(QStringLiteral("全部状态"));
    tipped.showWholeTextAsToolTip();
    EXPECT_TRUE(plain.toolTip().isEmpty());
    EXPECT_EQ(tipped.toolTip(), QStringLiteral("全部状态"));
    tipped.setSourceText(QStringLiteral("web-01 · /var/log/nginx"));
    EXPECT_EQ(tipped.toolTip(), QStringLiteral("web-01 · /var/log/nginx"));
    // Back to a text that has a translation, since a server name and path would read the same
    // after the switch.
    tipped.setSourceText(QStringLiteral("全部状态"));
    appLanguagePreference().setValue(AppLanguagePreference::English);
    EXPECT_EQ(tipped.toolTip(), AppStrings::translate(QStringLiteral("全部状态")));
    EXPECT_NE(tipped.toolTip(), QStringLiteral("全部状态"));
    EXPECT_TRUE(plain.toolTip().isEmpty());
}
