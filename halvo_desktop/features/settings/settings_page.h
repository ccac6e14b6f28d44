// The settings section: the application settings in three fixed sections
// (and one for keys the app does not know), an editor per setting that
// stores every change at once, and the sign-out action at its foot.
#pragma once

#include <functional>
#include <optional>

#include <QDialog>
#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include "features/settings/settings_repository.h"
#include "features/update/version_check.h"

class QBoxLayout;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QVBoxLayout;
class FormField;
class SettingsPageState;
class DarkInfoBanner;
class LoadingPanel;
class NoticeArea;
class OptionalTimeValue;
class Spinner;
class VersionStatusCard;

using SettingSaveAction = std::function<void(const AppSettingView& setting, const QString& value)>;
using SettingEditAction = std::function<void(const AppSettingView& setting)>;

// The number box, the unit, the slider over the key's range and, for the
// scan interval, the next-scan line. A drag saves once, at its end.
class SettingNumberSlider : public QWidget {
    Q_OBJECT
public:
    SettingNumberSlider(const AppSettingView& setting, SettingRange range, OptionalTimeValue* nextScan,
                        SettingSaveAction onSave, QWidget* parent = nullptr);

    void setSetting(const AppSettingView& setting);
    void setSaving(bool saving);

    QLineEdit* numberBox() const { return box_; }
    QSlider* slider() const { return slider_; }
    QLabel* nextScanLine() const { return nextScan_; }
    // The slider's value parsed and clamped as it is shown.
    int normalisedValue(const QString& value) const;

private:
    void commitBox();
    void rewriteBox();
    void updateEnabled();
    void showNextScan();

    AppSettingView setting_;
    SettingRange range_;
    SettingSaveAction onSave_;
    QPointer<OptionalTimeValue> nextScanValue_;
    QLineEdit* box_;
    QSlider* slider_;
    Spinner* spinner_;
    QLabel* nextScan_ = nullptr;
    bool saving_ = false;
    bool dragging_ = false;
    bool settingSlider_ = false;
};

// One setting: its title and description beside its editor from 760 px,
// stacked below that.
class SettingCard : public QFrame {
    Q_OBJECT
public:
    SettingCard(const AppSettingView& setting, OptionalTimeValue* nextScan, SettingEditAction onEdit,
                SettingSaveAction onSave, QWidget* parent = nullptr);

    const AppSettingView& setting() const { return setting_; }
    void setSetting(const AppSettingView& setting);
    void setSaving(bool saving);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshEditor();

    AppSettingView setting_;
    SettingSaveAction onSave_;
    QBoxLayout* layout_;
    QWidget* editor_ = nullptr;
    bool saving_ = false;
};

// Edits the value of a setting: a dropdown over its options, or a text
// field (digits only for a number) checked against the key's range.
class EditSettingDialog : public QDialog {
    Q_OBJECT
public:
    explicit EditSettingDialog(const AppSettingView& setting, QWidget* parent = nullptr);

    // The submitted value; none after cancel.
    const std::optional<QString>& result() const { return result_; }
    QComboBox* dropdown() const { return dropdown_; }
    QLineEdit* textField() const { return field_; }
    FormField* fieldDecoration() const { return decoration_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

    void submit();

private:
    AppSettingView setting_;
    QString selectedValue_;
    std::optional<QString> result_;
    QComboBox* dropdown_ = nullptr;
    QLineEdit* field_ = nullptr;
    FormField* decoration_ = nullptr;
    QPushButton* save_;
    QPushButton* cancel_;
};

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    // reschedule: rearms the scheduled scans after a stored scan setting.
    // signOut: none shows no sign-out button.
    SettingsPage(OptionalTimeValue* nextScan, std::function<void()> reschedule,
                 std::function<void()> signOut = {}, QWidget* parent = nullptr);

    // The dashboard's last version check, handed to the version card.
    void setVersionState(const std::optional<VersionCheckResult>& result,
                         const std::optional<VersionCheckException>& error, bool checking);
    // False for a build without a release service (the version card says so).
    void setUpdatesConfigured(bool configured);

    SettingsPageState* state() const { return state_; }
    bool isLoading() const;
    const std::optional<SettingsSnapshot>& snapshot() const;
    const std::optional<QString>& errorText() const;
    const QSet<QString>& savingKeys() const;
    NoticeArea* notices() const { return notices_; }
    DarkInfoBanner* banner() const { return banner_; }
    VersionStatusCard* versionCard() const { return versionCard_; }
    QPushButton* signOutButton() const { return signOutButton_; }

    void loadSnapshot();
    void saveSetting(const AppSettingView& setting, const QString& value);
    void editSetting(const AppSettingView& setting);
    void signOut();

signals:
    void checkForUpdatesRequested();
    void downloadUpdateRequested(const VersionCheckResult& result);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The card beside the sign-out button from 760 px, above it below that.
    void placeBottomActions();
    void rebuild();
    void refreshHeader();
    void refreshBanner();

    SettingsPageState* state_;
    QPointer<OptionalTimeValue> nextScan_;
    std::function<void()> signOut_;
    bool signingOut_ = false;

    QLabel* title_;
    QLabel* count_;
    QPushButton* refresh_;
    DarkInfoBanner* banner_;
    QVBoxLayout* body_;
    QWidget* content_ = nullptr;
    QHash<QString, QPointer<SettingCard>> cards_;
    QWidget* bottom_;
    QGridLayout* bottomGrid_;
    VersionStatusCard* versionCard_;
    std::optional<bool> bottomWide_;
    QPushButton* signOutButton_ = nullptr;
    Spinner* signOutSpinner_ = nullptr;
    NoticeArea* notices_;
};
