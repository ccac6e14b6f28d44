// One stored application setting together with everything a page needs to
// show and edit it: titles, descriptions, editor, choices, range and unit,
// in Chinese or English. The tables are fixed in the app and keyed by the
// setting's key text; an unknown key still gets a plain text editor.
#pragma once

#include <optional>

#include <QList>
#include <QLocale>
#include <QString>

struct AppSettingDto;

enum class SettingEditorKind { Toggle, Number, Select, Text };

struct AppSettingOption {
    QString value;
    QString label;
    QString description;

    bool operator==(const AppSettingOption&) const = default;
};

struct SettingRange {
    int minimum = 0;
    int maximum = 0;

    bool operator==(const SettingRange&) const = default;
};

// True when the locale's language is Chinese; every other language reads
// the English texts.
bool settingLocaleIsChinese(const QLocale& locale);

// The whole-number range of a key, none for keys without one.
std::optional<SettingRange> settingRangeFor(const QString& key);

struct AppSettingView {
    QString key;
    QString value;
    QString updatedAt;

    static AppSettingView fromDto(const AppSettingDto& dto);

    SettingEditorKind editorKind() const;
    QString titleForLocale(const QLocale& locale) const;
    QString descriptionForLocale(const QLocale& locale) const;
    // The description, followed by the range for a number with one.
    QString editHelperForLocale(const QLocale& locale) const;
    // The value, or "未设置" / "Not set" when it is empty.
    QString displayValueForLocale(const QLocale& locale) const;
    QList<AppSettingOption> optionsForLocale(const QLocale& locale) const;
    // The Chinese list; the values are the same in both languages.
    QList<AppSettingOption> options() const;

    bool operator==(const AppSettingView&) const = default;
};

// The unit shown behind a number box: "秒"/"sec" for the interval,
// "台"/"hosts" for the concurrency, empty for every other key.
QString settingUnitLabel(const AppSettingView& setting, const QLocale& locale);
