/*
 * Describes the app's settings for display and editing. A fixed table maps each known key to its
 * editor kind, texts in Chinese and English, numeric limits and choices. AppSettingView holds the
 * key, value and update time taken from a DTO, and its methods look the key up afresh on each
 * call, then pick a language from the given locale. A key missing from the table still works,
 * through fallbacks such as a plain text editor and the raw key as title. Unit labels are chosen
 * apart from the table.
 */
#include "features/settings/app_setting_records.h"

#include <array>

#include "client/rpc/halvo_rpc_records.h"
#include "client/text/app_localizations.h"

namespace {

// Holds bare pointers to UTF-16 literals, which live as long as the program, so copies are cheap
// and nothing needs freeing.
struct Bilingual {
    const char16_t* zh;
    const char16_t* en;

    QString pick(bool chinese) const { return QString::fromUtf16(chinese ? zh : en); }
};

// The value is the same in both languages, while label and description are translated:
// "audit_only" stays put whether its label reads in Chinese or English.
struct OptionSpec {
    const char16_t* value;
    Bilingual label;
    Bilingual description;
};

// In the table, Number entries carry a range and no options, Select entries carry options and no
// range, and the Toggle entry has neither.
struct KeySpec {
    const char16_t* key;
    SettingEditorKind editor;
    Bilingual title;
    Bilingual description;
    std::optional<SettingRange> range;
    QList<OptionSpec> options;
};

// Built on the first call and kept until the program ends, never changed in between, so pointers
// to its entries stay valid.
const QList<KeySpec>& keySpecs() {
    static const QList<KeySpec> specs = {
        {u"scan.enabled", SettingEditorKind::Toggle, {u"自动扫描", u"Automatic scanning"},
         {u"应用运行期间自动扫描启用监控的服务器。",
          u"Run scheduled scans for monitored servers while the app is open."},
         std::nullopt, {}},
        {u"scan.interval_seconds", SettingEditorKind::Number, {u"扫描间隔", u"Scan interval"},
         {u"App 运行期间自动扫描的间隔秒数。", u"Seconds between automatic scans while the app is running."},
         SettingRange{30, 8640}, {}},
        {u"scan.max_concurrency", SettingEditorKind::Number, {u"扫描并发", u"Scan concurrency"},
         {u"同时连接服务器的最大数量。", u"Maximum number of servers to connect to at the same time."},
         SettingRange{1, 20}, {}},
        {u"alerts.usage_warning_percent", SettingEditorKind::Number,
         {u"资源告警阈值", u"Resource warning threshold"},
         {u"CPU、内存或磁盘使用率达到该百分比时生成 warning 告警。",
          u"Create a warning when CPU, memory, or disk usage reaches this percentage."},
         SettingRange{1, 99}, {}},
        {u"alerts.usage_critical_percent", SettingEditorKind::Number,
         {u"资源严重阈值", u"Resource critical threshold"},
         {u"CPU、内存或磁盘使用率达到该百分比时生成 critical 告警。",
          u"Create a critical alert when CPU, memory, or disk usage reaches this percentage."},
         SettingRange{1, 100}, {}},
        {u"risk.high_command_policy", SettingEditorKind::Select,
         {u"高风险命令策略", u"High-risk command policy"},
         {u"高风险命令的处理方式：confirm、audit_only 或 block。",
          u"How to handle high-risk commands: confirm, audit only, or block."},
         std::nullopt,
         {{u"confirm", {u"执行前确认", u"Confirm before execution"},
           {u"执行高风险命令前先请求你确认。", u"Ask before executing a high-risk command."}},
          {u"audit_only", {u"只记录审计", u"Audit only"},
           {u"允许命令继续执行，只记录风险审计事件。", u"Allow the command and record a risk audit event."}},
          {u"block", {u"直接阻断", u"Block"},
           {u"识别为高风险后直接阻止执行。", u"Block commands identified as high risk."}}}},
        {u"agent.confirm_policy", SettingEditorKind::Select,
         {u"Agent 确认策略", u"Agent confirmation policy"},
         {u"哈沃 Agent 执行每一步前是否需要你点击确认。「每次确认」是当前行为；「智能确认」会自动放行只读查询"
          u"（列表、状态、扫描、ls、systemctl status/logs，以及 df/cat /proc 这类低风险命令），"
          u"改动类操作（启动/停止/重启服务、修改资产、危险命令）仍然弹确认。",
          u"Choose whether the Agent needs confirmation before each action."},
         std::nullopt,
         {{u"always", {u"每次确认（默认）", u"Always confirm (default)"},
           {u"Agent 每一步执行前都需要你手动确认。", u"Require confirmation before every Agent action."}},
          {u"smart", {u"智能确认（查询自动执行）", u"Smart confirmation"},
           {u"只读查询自动执行，变更类和危险命令仍需确认。",
            u"Run read-only queries automatically; changes still need confirmation."}}}},
        {u"ui.theme_mode", SettingEditorKind::Select, {u"界面主题", u"Theme"},
         {u"应用整体配色：跟随系统、强制浅色或强制深色。",
          u"Use the system appearance or always use a light or dark theme."},
         std::nullopt,
         {{u"system", {u"跟随系统", u"Follow system"},
           {u"根据系统外观自动切换浅色或深色。", u"Match the system appearance."}},
          {u"light", {u"浅色", u"Light"}, {u"始终使用浅色界面。", u"Always use the light appearance."}},
          {u"dark", {u"深色", u"Dark"}, {u"始终使用深色界面。", u"Always use the dark appearance."}}}},
        {u"ui.language", SettingEditorKind::Select, {u"语言", u"Language"},
         {u"应用语言：默认英文；也可选择中文或跟随系统。非中文系统语言将使用英文。",
          u"Use the system language, Chinese, or English. Non-Chinese system languages use English."},
         std::nullopt,
         {{u"system", {u"跟随系统", u"Follow system"},
           {u"中文系统使用中文，其他系统语言使用英文。", u"Use Chinese on Chinese systems and English otherwise."}},
          {u"zh", {u"中文", u"Chinese"}, {u"始终使用中文。", u"Always use Chinese."}},
          {u"en", {u"英文", u"English"}, {u"始终使用英文。", u"Always use English."}}}},
    };
    return specs;
}

// Exact, case-sensitive search in table order; with a duplicated key the first entry would win.
// The result points into the shared table and must not be deleted. Null means an unlisted key, so
// callers test it before use.
const KeySpec* specFor(const QString& key) {
    for (const KeySpec& spec : keySpecs()) {
        // The view compares against the literal without building a QString for each entry.
        if (key == QStringView(spec.key))
            return &spec;
    }
    return nullptr;
}

}  // namespace

// Script and territory play no part, so zh_CN and zh_TW both get the Chinese texts.
bool settingLocaleIsChinese(const QLocale& locale) {
    // QLocale has already mapped deprecated language codes to current ones.
    return locale.language() == QLocale::Chinese;
}

// An empty result means either an unlisted key or a listed one without limits:
// "scan.max_concurrency" gives 1 to 20, "ui.language" gives nothing.
std::optional<SettingRange> settingRangeFor(const QString& key) {
    const KeySpec* spec = specFor(key);
    return spec ? spec->range : std::nullopt;
}

// The values are matched by position, so their order must follow the declaration of
// AppSettingView.
AppSettingView AppSettingView::fromDto(const AppSettingDto& dto) {
    return {dto.key, dto.value, dto.updatedAt};
}

SettingEditorKind AppSettingView::editorKind() const {
    const KeySpec* spec = specFor(key);
    return spec ? spec->editor : SettingEditorKind::Text;
}

QString AppSettingView::titleForLocale(const QLocale& locale) const {
    const KeySpec* spec = specFor(key);
    return spec ? spec->title.pick(settingLocaleIsChinese(locale)) : key;
}

QString AppSettingView::descriptionForLocale(const QLocale& locale) const {
    const bool chinese = settingLocaleIsChinese(locale);
    if (const KeySpec* spec = specFor(key))
        return spec->description.pick(chinese);
    return chinese ? QStringLiteral("自定义设置。") : QStringLiteral("Custom setting.");
}

// For "scan.max_concurrency" in English this gives "Maximum number of servers to connect to at the
// same time. Range: 1–20."
QString AppSettingView::editHelperForLocale(const QLocale& locale) const {
    const QString description = descriptionForLocale(locale);
    const std::optional<SettingRange> range = settingRangeFor(key);
    // Past this check the range is known to exist, which the dereferences below rely on.
    if (editorKind() != SettingEditorKind::Number || !range)
        return description;
    // No space is added before the range, since the Chinese description already ends in a
    // full-width stop; the English text needs one.
    if (settingLocaleIsChinese(locale))
        return description + QStringLiteral("范围：%1 - %2。").arg(range->minimum).arg(range->maximum);
    return description + QStringLiteral(" Range: %1\u2013%2.").arg(range->minimum).arg(range->maximum);
}

// Only an empty value counts as not set; "0" or "false" is shown as it is. A choice appears as its
// stored value, such as "audit_only", not its translated label.
QString AppSettingView::displayValueForLocale(const QLocale& locale) const {
    if (!value.isEmpty())
        return value;
    return settingLocaleIsChinese(locale) ? QStringLiteral("未设置") : QStringLiteral("Not set");
}

// Keeps the table's order. The list is empty for an unlisted key and for one whose editor offers
// no choices.
QList<AppSettingOption> AppSettingView::optionsForLocale(const QLocale& locale) const {
    QList<AppSettingOption> options;
    const KeySpec* spec = specFor(key);
    if (!spec)
        return options;
    const bool chinese = settingLocaleIsChinese(locale);
    for (const OptionSpec& option : spec->options)
        options.append({QString::fromUtf16(option.value), option.label.pick(chinese),
                        option.description.pick(chinese)});
    return options;
}

// Fixed to Chinese whatever the system language; use optionsForLocale when the labels must follow
// the user's locale.
QList<AppSettingOption> AppSettingView::options() const {
    return optionsForLocale(QLocale(QLocale::Chinese, QLocale::China));
}

// Keys are matched here by their literal text, so renaming one in the table means changing it here
// too. Other keys, the percentage thresholds among them, get an empty string.
QString settingUnitLabel(const AppSettingView& setting, const QLocale& locale) {
    const AppLocalizations texts(locale);
    if (setting.key == u"scan.interval_seconds")
        return texts.seconds();
    if (setting.key == u"scan.max_concurrency")
        return texts.machines();
    return {};
}
