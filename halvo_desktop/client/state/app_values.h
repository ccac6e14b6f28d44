// Process-wide observable values: a QObject holding one value, with one
// changed() signal that fires only when a set actually changes it.
#pragma once

#include <optional>

#include <QDateTime>
#include <QObject>

enum class AppThemeMode { System, Light, Dark };

enum class AppLanguagePreference { System, Chinese, English };

class FlagValue : public QObject {
    Q_OBJECT
public:
    explicit FlagValue(bool initial = false, QObject* parent = nullptr);
    bool value() const { return value_; }
    void setValue(bool value);

signals:
    void changed();

private:
    bool value_;
};

// Compares instants, so the same moment in another time zone is no change.
class OptionalTimeValue : public QObject {
    Q_OBJECT
public:
    explicit OptionalTimeValue(std::optional<QDateTime> initial = std::nullopt, QObject* parent = nullptr);
    const std::optional<QDateTime>& value() const { return value_; }
    void setValue(std::optional<QDateTime> value);

signals:
    void changed();

private:
    std::optional<QDateTime> value_;
};

class ThemeModeValue : public QObject {
    Q_OBJECT
public:
    explicit ThemeModeValue(AppThemeMode initial = AppThemeMode::System, QObject* parent = nullptr);
    AppThemeMode value() const { return value_; }
    void setValue(AppThemeMode value);

signals:
    void changed();

private:
    AppThemeMode value_;
};

class LanguagePreferenceValue : public QObject {
    Q_OBJECT
public:
    explicit LanguagePreferenceValue(AppLanguagePreference initial = AppLanguagePreference::System,
                                     QObject* parent = nullptr);
    AppLanguagePreference value() const { return value_; }
    void setValue(AppLanguagePreference value);

signals:
    void changed();

private:
    AppLanguagePreference value_;
};

// "light" and "dark" exactly; anything else follows the system.
AppThemeMode themeModeFromSetting(const QString& value);
