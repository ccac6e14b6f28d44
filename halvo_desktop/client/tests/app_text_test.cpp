/*
 * Pins down how the client's Chinese interface texts become English and when they stay as they
 * are. The Chinese text itself is the lookup key: AppStrings::translate() hands it back unchanged
 * in Chinese mode, and in English mode answers from a table of whole texts or from patterns around
 * a number or a name. The mode comes from two pieces of process-wide state, the language
 * preference and the last resolved locale, so the fixture clears both around each test.
 * AppLocalizations objects, in contrast, take their language from the locale they are built with.
 */
#include "client/text/app_text.h"

#include <QSet>

#include <gtest/gtest.h>

#include "client/runtime/halvo_core_runtime.h"
#include "client/text/app_localizations.h"

namespace {

// Each test starts from a process that has resolved nothing and follows the
// system; the preference is process-wide.
class AppTextTest : public ::testing::Test {
protected:
    // Resetting on both sides means that a test neither inherits a language from code that ran
    // earlier in the process nor leaves one behind, so the tests can run in any order.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Both steps are needed. With the preference alone back at System, useEnglish() would still
    // follow a locale resolved by an earlier test and start out true after fr-FR, for example.
    static void reset() {
        appLanguagePreference().setValue(AppLanguagePreference::System);
        app_localizations_testing::forgetResolvedLocale();
    }
};

// Runs one table in both modes. In English each row must give its english column; in Chinese the
// input must come back untouched, even for keys written in English such as "user".
TEST_F(AppTextTest, TranslateInBothModes) {
    // A row with the same value in both columns says that no table entry and no pattern may fit
    // the text, so it passes through in English mode too.
    struct Case {
        QString text;
        QString english;
    };
    // A name with a line feed inside does not fit the "已删除 ..." pattern, so this text stays
    // Chinese in English mode, while "已删除 web-01" becomes "Deleted web-01".
    const QString lineBreak = QStringLiteral("已删除 a\nb");
    // Neighbouring rows mark the edges of one pattern. "注意   3" gives "Warning 3", so a run of
    // white space shrinks to one blank, but "注意3" with none stays as it is. "告警: 4" with the ASCII
    // colon is translated and "告警：4" with the full-width one is not. A captured part can itself be
    // translated: "nginx stop：success" ends in "Succeeded", whereas "首次出现 昨天" keeps its 昨天.
    // Singular depends on the whole number, so 1 gives "1 customer" but 11 gives "11 services",
    // and with "1 / 6 次扫描" the total decides: "1 / 6 scans".
    const Case cases[] = {
        {QStringLiteral("刷新"), QStringLiteral("Refresh")},
        {QStringLiteral("注意 3"), QStringLiteral("Warning 3")},
        {QStringLiteral("注意   3"), QStringLiteral("Warning 3")},
        {QStringLiteral("注意\u30003"), QStringLiteral("Warning 3")},  // ideographic space is white space
        {QStringLiteral("注意\u00A03"), QStringLiteral("Warning 3")},
        {QStringLiteral("注意3"), QStringLiteral("注意3")},
        {QStringLiteral("3 个项目"), QStringLiteral("3 projects")},
        {QStringLiteral("３ 个项目"), QStringLiteral("３ 个项目")},  // full-width digit
        {QStringLiteral("已删除 web-01"), QStringLiteral("Deleted web-01")},
        {lineBreak, lineBreak},
        {QStringLiteral("已删除 a\n"), QStringLiteral("已删除 a\n")},  // no match before a final line feed
        {QStringLiteral("已删除 a\u2028b"), QStringLiteral("已删除 a\u2028b")},
        {QStringLiteral("风险 high"), QStringLiteral("High risk")},
        {QStringLiteral("风险 高"), QStringLiteral("High risk")},
        {QStringLiteral("告警: 4"), QStringLiteral("4 alerts")},
        {QStringLiteral("告警：4"), QStringLiteral("告警：4")},
        {QStringLiteral("刷新 "), QStringLiteral("刷新 ")},
        {QString(), QString()},
        {QStringLiteral("user"), QStringLiteral("You")},
        {QStringLiteral("success"), QStringLiteral("Succeeded")},
        {QStringLiteral("12 台服务器 · 在线 9"), QStringLiteral("12 servers · 9 online")},
        {QStringLiteral("12 台 · 在线 9"), QStringLiteral("12 servers · 9 online")},
        {QStringLiteral("12 台服务器"), QStringLiteral("12 servers")},
        {QStringLiteral("2 / 5 个客户 · 3 / 7 个项目"), QStringLiteral("2 / 5 customers · 3 / 7 projects")},
        {QStringLiteral("4 / 9 条记录 · 失败 1 · 高风险 2"), QStringLiteral("4 / 9 records · 1 failed · 2 high risk")},
        {QStringLiteral("6 次扫描 · 失败 1 · 5 条指标快照"), QStringLiteral("6 scans · 1 failed · 5 metric snapshots")},
        {QStringLiteral("已复制链接：https://x/y"), QStringLiteral("Link copied: https://x/y")},
        {QStringLiteral("→ 在 SFTP 中打开 /var/log"), QStringLiteral("→ Open in SFTP /var/log")},
        {QStringLiteral("连接后显示 web-01 的文件"), QStringLiteral("Connect to display files for web-01")},
        {QStringLiteral("3 个客户 · 4 个项目"), QStringLiteral("3 customers · 4 projects")},
        // One of a thing reads singular.
        {QStringLiteral("1 个客户 · 1 个项目"), QStringLiteral("1 customer · 1 project")},
        {QStringLiteral("1 台 · 在线 1"), QStringLiteral("1 server · 1 online")},
        {QStringLiteral("1 条"), QStringLiteral("1 item")},
        {QStringLiteral("1 次扫描 · 失败 0 · 1 条指标快照"), QStringLiteral("1 scan · 0 failed · 1 metric snapshot")},
        {QStringLiteral("告警: 1"), QStringLiteral("1 alert")},
        {QStringLiteral("11 个服务"), QStringLiteral("11 services")},
        {QStringLiteral("8 个服务"), QStringLiteral("8 services")},
        {QStringLiteral("2 / 8 个服务"), QStringLiteral("2 / 8 services")},
        {QStringLiteral("9 条记录 · 失败 0 · 高风险 1"), QStringLiteral("9 records · 0 failed · 1 high risk")},
        {QStringLiteral("1 / 6 次扫描 · 2 / 5 条指标"), QStringLiteral("1 / 6 scans · 2 / 5 metrics")},
        {QStringLiteral("扫描于 2026-03-01 08:00"), QStringLiteral("Scanned 2026-03-01 08:00")},
        {QStringLiteral("首次出现 昨天"), QStringLiteral("First seen 昨天")},
        {QStringLiteral("42 条"), QStringLiteral("42 items")},
        {QStringLiteral("高风险 2"), QStringLiteral("2 high risk")},
        {QStringLiteral("失败 7"), QStringLiteral("7 failed")},
        {QStringLiteral("更新于 08:00"), QStringLiteral("Updated 08:00")},
        {QStringLiteral("已切换到 Claude Code"), QStringLiteral("Switched to Claude Code")},
        {QStringLiteral("秒"), QStringLiteral("seconds")},
        // The chat's failure rows: the lead and, where the table has it, what happened.
        {QStringLiteral("发送失败：本地服务无响应"), QStringLiteral("Send failed: The local service did not respond")},
        {QStringLiteral("确认失败：没有等待确认的该步骤"), QStringLiteral("Confirmation failed: 没有等待确认的该步骤")},
        {QStringLiteral("无法重新开始会话：本地服务无法启动"),
         QStringLiteral("Could not start a new session: The local service could not start")},
        {QStringLiteral("无法启动会话：未知错误"), QStringLiteral("Could not start the session: Unknown error")},
        // Step titles as the core writes them; names pass through.
        {QStringLiteral("服务 web：restart（服务器 box）"), QStringLiteral("Service web: restart (server box)")},
        {QStringLiteral("新增服务 api（服务器 box）"), QStringLiteral("Add service api (server box)")},
        {QStringLiteral("编辑服务器 db (10.0.0.5)"), QStringLiteral("Edit server db (10.0.0.5)")},
        {QStringLiteral("新增客户 acme"), QStringLiteral("Add customer acme")},
        {QStringLiteral("记下记忆「deploy」"), QStringLiteral("Remember \u201cdeploy\u201d")},
        {QStringLiteral("SFTP Upload（无法执行：bad op）"), QStringLiteral("SFTP Upload (cannot run: bad op)")},
        {QStringLiteral("执行命令（无法执行：no server）"), QStringLiteral("Run command (cannot run: no server)")},
        {QStringLiteral("执行命令"), QStringLiteral("Run command")},
        // Counts and notices built around a number or a name.
        {QStringLiteral("0 项"), QStringLiteral("0 items")},
        {QStringLiteral("5 个"), QStringLiteral("5 items")},
        {QStringLiteral("下一次扫描：08:11:25"), QStringLiteral("Next scan: 08:11:25")},
        {QStringLiteral("运行 3 days"), QStringLiteral("Up 3 days")},
        {QStringLiteral("已贴到 web-01，按 Enter 执行"), QStringLiteral("Pasted to web-01; press Enter to run")},
        {QStringLiteral("已捕获 web-01 输出 12 行 · 下次发送时一并附上"),
         QStringLiteral("Captured 12 lines of web-01 output · sent with the next message")},
        {QStringLiteral("已记录 web-01 的 deep 扫描任务。"), QStringLiteral("Recorded the deep scan of web-01.")},
        {QStringLiteral("web-01 的 manual 扫描失败。"), QStringLiteral("The manual scan of web-01 failed.")},
        {QStringLiteral("web-01 的 manual 扫描失败：connection refused"),
         QStringLiteral("The manual scan of web-01 failed: connection refused")},
        {QStringLiteral("nginx restart 操作失败：bind() failed"), QStringLiteral("nginx restart failed: bind() failed")},
        {QStringLiteral("nginx stop 操作失败"), QStringLiteral("nginx stop failed")},
        {QStringLiteral("nginx stop：success"), QStringLiteral("nginx stop: Succeeded")},
        {QStringLiteral("查看服务状态 nginx"), QStringLiteral("View service status nginx")},
        {QStringLiteral("查看扫描 #7"), QStringLiteral("View scan #7")},
        // Confirmations, notices and failure leads that carry a name.
        {QStringLiteral("即将删除客户 Acme。关联项目会按本地数据策略处理，服务器和审计记录会保留但解除客户关联。"),
         QStringLiteral("Customer Acme will be deleted. Its projects follow the local data policy; servers and audit "
                        "records are kept without the customer.")},
        {QStringLiteral("即将删除 web-01 上的服务 nginx。"), QStringLiteral("Service nginx on web-01 will be deleted.")},
        {QStringLiteral("即将删除 web-01 上的 /srv/a.txt。"), QStringLiteral("/srv/a.txt on web-01 will be deleted.")},
        {QStringLiteral("即将重启 web-01 上的 nginx。"), QStringLiteral("This will restart nginx on web-01.")},
        {QStringLiteral("已删除客户 Acme"), QStringLiteral("Deleted customer Acme")},
        {QStringLiteral("已新增服务"), QStringLiteral("Added service")},
        {QStringLiteral("web-01 刷新完成：success"), QStringLiteral("web-01 refreshed: Succeeded")},
        {QStringLiteral("anthropic · m · 已配置 Key"), QStringLiteral("anthropic · m · key set")},
        {QStringLiteral("已下架服务器 (id=s9)"), QStringLiteral("Removed server (id=s9)")},
        {QStringLiteral("上传 · a.txt"), QStringLiteral("Upload · a.txt")},
        {QStringLiteral("服务 nginx：restart（无法执行：服务不存在）"),
         QStringLiteral("Service nginx: restart (cannot run: Service not found)")},
        {QStringLiteral("删除失败：本地服务无响应"), QStringLiteral("Could not delete: The local service did not respond")},
        {QStringLiteral("确认删除引擎「Claude」？已保存的 API Key 也会一并清除。"),
         QStringLiteral("Delete engine \u201cClaude\u201d? Its saved API key is removed too.")},
        {QStringLiteral("从未见过的文字"), QStringLiteral("从未见过的文字")},
    };
    // Both modes are set explicitly, so the locale resolution, which the fixture has cleared,
    // plays no part in this test.
    for (const auto preference : {AppLanguagePreference::Chinese, AppLanguagePreference::English}) {
        appLanguagePreference().setValue(preference);
        const bool english = preference == AppLanguagePreference::English;
        // Checked ahead of the rows, so that a wrong mode shows up as such and not merely as a
        // long list of wrong texts.
        EXPECT_EQ(AppStrings::useEnglish(), english);
        // All rows share one expectation and run twice, so the failure message has to name both
        // the input and the mode.
        for (const Case& c : cases)
            EXPECT_EQ(AppStrings::translate(c.text), english ? c.english : c.text)
                << c.text.toStdString() << (english ? " (English)" : " (Chinese)");
    }
}

// Takes the System preference through three states: nothing resolved gives Chinese, fr-FR gives
// English and zh-TW gives Chinese again. resolveSupportedLocale() is called here for its side
// effect, the recorded locale, and its return value is dropped.
TEST_F(AppTextTest, SystemPreferenceFollowsTheLastResolution) {
    const QString refresh = QStringLiteral("刷新");
    // With no resolution on record, System means Chinese. Text asked for before the first
    // resolution is therefore shown untranslated.
    EXPECT_FALSE(lastResolvedLocale().has_value());
    EXPECT_FALSE(AppStrings::useEnglish());
    EXPECT_EQ(AppStrings::translate(refresh), refresh);

    // French is not a supported language and resolves to English, so the System preference
    // switches to the English texts.
    resolveSupportedLocale(QLocale(QStringLiteral("fr-FR")));
    EXPECT_TRUE(AppStrings::useEnglish());
    EXPECT_EQ(AppStrings::translate(refresh), QStringLiteral("Refresh"));

    // A resolution can be repeated and the latest one counts, here taking the mode from English
    // back to Chinese.
    resolveSupportedLocale(QLocale(QStringLiteral("zh-TW")));
    EXPECT_EQ(AppStrings::translate(refresh), refresh);

    // An explicit preference wins over the resolution.
    appLanguagePreference().setValue(AppLanguagePreference::English);
    // The recorded locale is still zh-TW at this point, so only the explicit preference can have
    // produced the English text.
    EXPECT_EQ(AppStrings::translate(refresh), QStringLiteral("Refresh"));
}

// Compares two views of the same table: the ordered list from englishPairs() and the size reported
// by englishTableSize(), which counts distinct keys. If a key were listed twice, the list could
// still hold 492 entries while the second number fell short.
TEST_F(AppTextTest, TableHasUniqueKeysAndTheFixedValues) {
    const auto& pairs = AppStrings::englishPairs();
    // ASSERT, because front(), back() and at(39) below rely on these entries being there. Adding
    // or removing a text means changing this number and the next one together.
    ASSERT_EQ(pairs.size(), 492);
    EXPECT_EQ(AppStrings::englishTableSize(), 492);  // no key repeats
    QSet<QString> seen;
    for (const auto& [key, value] : pairs) {
        EXPECT_FALSE(key.isEmpty());
        EXPECT_FALSE(value.isEmpty()) << key.toStdString();
        // For any other key, a value equal to the key would mean a text that shows up untranslated
        // in English mode.
        if (key != u"Agent")  // the one key that maps to itself
            EXPECT_NE(value, key) << key.toStdString();
        seen.insert(key);
    }
    // Position matters here: the first and last entries and the one at index 39 are checked by
    // place. An entry inserted ahead of index 39 fails the test even if all its texts are right.
    EXPECT_EQ(pairs.front().first, QStringLiteral("Agent"));
    EXPECT_EQ(pairs.front().second, QStringLiteral("Agent"));
    EXPECT_EQ(pairs.back().first, QStringLiteral("(无输出)"));

    // The core locator's message has its place in the table.
    EXPECT_EQ(pairs.at(39).first, HalvoCoreRuntime::notReadyMessage());
    // Only the lead of the English sentence is fixed, so the rest can be reworded without touching
    // this test. The key has no such freedom: it must equal the runtime's message character for
    // character, or the lookup would miss it.
    EXPECT_TRUE(pairs.at(39).second.startsWith(QStringLiteral("Local services are unavailable. ")));

    // Texts whose exact English is fixed. Different keys may share a value, as "system" and "系统"
    // both give "System"; only the keys have to be unique. A whole text such as "注意" has its own
    // entry and gives plain "Warning", apart from the pattern that expects a number after it.
    const std::pair<const char16_t*, const char16_t*> fixed[] = {
        {u"agent", u"Agent"},
        {u"user", u"You"},
        {u"system", u"System"},
        {u"系统", u"System"},
        {u"success", u"Succeeded"},
        {u"failed", u"Failed"},
        {u"running", u"Running"},
        {u"pending", u"Pending"},
        {u"low", u"Low"},
        {u"medium", u"Medium"},
        {u"high", u"High"},
        {u"全部", u"All"},
        {u"正常", u"Healthy"},
        {u"注意", u"Warning"},
        {u"异常", u"Critical"},
        {u"离线", u"Offline"},
        {u"秒", u"seconds"},
        {u"本地服务暂未就绪，当前显示内置样例数据。", u"Local services are unavailable. Showing built-in demo data."},
        {u"哈沃需要一个大模型引擎来理解你的指令。可填入自己的 API Key，或连接本地已安装的 Claude Code / Codex CLI。",
         u"Halvo needs an AI engine to understand your instructions. Add your own API key or connect a local "
         u"Claude Code or Codex CLI installation."},
        {u"真实密钥仅写入哈沃本地加密保险库，界面不回读明文。",
         u"Secrets are stored only in Halvo's local encrypted vault and cannot be read back here."},
        {u"哈沃的记忆", u"Agent memory"},
        {u"给哈沃下达指令，例如：在 prod-api-01 上查看负载",
         u"Ask Agent anything, for example: check the load on prod-api-01"},
        {u"给哈沃下达指令…", u"Ask Agent for help…"},
        {u"哈沃", u"Agent"},
        {u"单次 SSH 命令的最长等待，1 - 3600。", u"Maximum wait time for a single SSH command: 1–3600."},
        {u"查看日志时 tail -n 的行数，1 - 2000。", u"Number of lines used by tail -n when viewing logs: 1–2000."},
        {u"服务操作超时秒数需要在 1 到 3600 之间。", u"Service operation timeout must be between 1 and 3600 seconds."},
        {u"服务日志行数需要在 1 到 2000 之间。", u"Service log lines must be between 1 and 2000."},
        {u"操作超时需要在 1 到 3600 秒之间。", u"Operation timeout must be between 1 and 3600 seconds."},
        {u"日志行数需要在 1 到 2000 之间。", u"Log lines must be between 1 and 2000."},
        {u"端口范围 0-65535", u"Port must be between 0 and 65535"},
        {u"确定要退出当前账号吗？本机保存的登录凭据将被清除。",
         u"Sign out of this account? The credentials stored on this device will be removed."},
        {u"(无输出)", u"(no output)"},
    };
    // In Chinese mode translate() returns its input, so English must be set before the values can
    // be compared.
    appLanguagePreference().setValue(AppLanguagePreference::English);
    for (const auto& [key, value] : fixed) {
        const QString k = QString::fromUtf16(key);
        // Membership is checked apart from the translation, because translate() also answers
        // through patterns and could hide that the entry itself is gone from the table.
        EXPECT_TRUE(seen.contains(k)) << k.toStdString();
        EXPECT_EQ(AppStrings::translate(k), QString::fromUtf16(value)) << k.toStdString();
    }
}

// Covers two separate spellings of the preference: textForm() writes a qualified name such as
// "AppLanguagePreference.english", while languagePreferenceFromSetting() reads a short code such
// as "en".
TEST_F(AppTextTest, LanguagePreferenceForms) {
    EXPECT_EQ(textForm(AppLanguagePreference::System), QStringLiteral("AppLanguagePreference.system"));
    EXPECT_EQ(textForm(AppLanguagePreference::Chinese), QStringLiteral("AppLanguagePreference.chinese"));
    EXPECT_EQ(textForm(AppLanguagePreference::English), QStringLiteral("AppLanguagePreference.english"));
    // Only the exact lower-case codes "zh" and "en" pick a language here. Wrong case, a leading
    // blank and an empty setting are not errors; they fall back to System, which then follows the
    // resolved locale.
    const std::pair<const char*, AppLanguagePreference> settings[] = {
        {"zh", AppLanguagePreference::Chinese}, {"en", AppLanguagePreference::English},
        {"EN", AppLanguagePreference::System},  {"ZH", AppLanguagePreference::System},
        {"", AppLanguagePreference::System},    {"system", AppLanguagePreference::System},
        {" en", AppLanguagePreference::System},
    };
    for (const auto& [value, preference] : settings)
        EXPECT_EQ(languagePreferenceFromSetting(QString::fromUtf8(value)), preference) << value;
}

// Feeds in locales with a region, with a script and with no value at all. The three Chinese ones
// end at Chinese whatever their region or script, and the French, British and missing ones end at
// English.
TEST_F(AppTextTest, ResolutionGivesOnlyChineseOrEnglish) {
    // The nullopt row is a resolution made without a known locale and gives English. That differs
    // from the state before any resolution, in which the System preference means Chinese.
    const std::pair<std::optional<QLocale>, QLocale::Language> cases[] = {
        {QLocale(QStringLiteral("zh-CN")), QLocale::Chinese}, {QLocale(QStringLiteral("zh-TW")), QLocale::Chinese},
        {QLocale(QStringLiteral("zh-Hant")), QLocale::Chinese}, {QLocale(QStringLiteral("fr-FR")), QLocale::English},
        {QLocale(QStringLiteral("en-GB")), QLocale::English},   {std::nullopt, QLocale::English},
    };
    for (const auto& [locale, language] : cases) {
        const QLocale resolved = resolveSupportedLocale(locale);
        // Only the language is compared, which leaves open what region the resolved locale
        // carries.
        EXPECT_EQ(resolved.language(), language) << (locale ? locale->name().toStdString() : "none");
        // The result must also be recorded, since that record is what the System preference reads.
        // ASSERT ends the test before the next line could read an empty optional.
        ASSERT_TRUE(lastResolvedLocale().has_value());
        EXPECT_EQ(lastResolvedLocale()->language(), language);
    }
}

// Builds a Chinese and an English set of texts side by side and compares them directly. No
// preference is set, because each object answers in the language of its own locale.
TEST_F(AppTextTest, TypedTexts) {
    // This must come before anything installs a set of texts. A test in this binary that installs
    // an English one would make the line depend on the order of the tests.
    EXPECT_TRUE(AppLocalizations::current().isChinese());  // nothing installed yet in this binary
    const AppLocalizations zh(QLocale(QLocale::Chinese));
    const AppLocalizations en(QLocale(QLocale::English));
    EXPECT_TRUE(zh.isChinese());
    EXPECT_FALSE(en.isChinese());
    EXPECT_EQ(zh.appTitle(), QStringLiteral("哈沃（Halvo）"));
    EXPECT_EQ(en.appTitle(), QStringLiteral("Halvo"));
    EXPECT_EQ(zh.settingCount(9), QStringLiteral("9 项设置"));
    EXPECT_EQ(en.settingCount(9), QStringLiteral("9 settings"));
    // Each language owns its whole sentence around the number, including the blanks and the
    // closing stop, which is the full-width 。 in Chinese.
    EXPECT_EQ(zh.cannotBeGreaterThan(20), QStringLiteral("不能大于 20。"));
    EXPECT_EQ(en.cannotBeGreaterThan(20), QStringLiteral("Cannot be greater than 20."));
    // A negative bound must keep its sign inside the sentence: -1 gives "不能小于 -1。".
    EXPECT_EQ(zh.cannotBeLessThan(-1), QStringLiteral("不能小于 -1。"));
    EXPECT_EQ(en.cannotBeLessThan(1), QStringLiteral("Cannot be less than 1."));
    EXPECT_EQ(zh.editSettingTitle(QStringLiteral("扫描")), QStringLiteral("编辑 扫描"));
    EXPECT_EQ(en.settingUpdated(QStringLiteral("Theme")), QStringLiteral("Updated Theme"));
    EXPECT_EQ(zh.seconds(), QStringLiteral("秒"));
    // The typed text is "sec", whereas the AppStrings table turns 秒 into "seconds". The two
    // sources are separate, so a change to one does not carry over to the other.
    EXPECT_EQ(en.seconds(), QStringLiteral("sec"));
    EXPECT_EQ(en.operationsAssistant(), QStringLiteral("OPERATIONS ASSISTANT"));
    EXPECT_EQ(en.customersAndProjects(), QStringLiteral("Customers & projects"));
    EXPECT_EQ(zh.updateReadyDescription(),
              QStringLiteral("下载和完整性校验已完成。应用将退出、静默安装更新并自动重新启动。"));
    // A Chinese locale of any region counts as Chinese.
    EXPECT_TRUE(AppLocalizations(QLocale(QStringLiteral("zh-TW"))).isChinese());
}

}  // namespace
