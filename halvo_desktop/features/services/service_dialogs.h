// The services page's dialogs: adding and editing a service, the page-wide
// operation options, and the output of an inspection action. None talks to
// the core.
#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "features/services/service_repository.h"
#include "ui/shared_dialogs.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class AuditStatusBadge;
class PageButton;

class AddServiceDialog : public AppDialog {
    Q_OBJECT
public:
    AddServiceDialog(const QList<ServerView>& servers, const std::optional<ManagedServiceView>& service,
                     QWidget* parent = nullptr);

    // Set once "保存" passed the checks.
    const std::optional<CreateServiceDraft>& draft() const { return draft_; }
    const std::optional<QString>& selectedServerId() const { return selectedServerId_; }
    const QString& type() const { return type_; }

    QLabel* titleLabel() const { return title_; }
    // Shown only without servers; the form is not built then.
    QLabel* noServersLine() const { return noServers_; }
    QComboBox* serverBox() const { return serverBox_; }
    QComboBox* typeBox() const { return typeBox_; }
    FormField* nameField() const { return name_; }
    FormField* portField() const { return port_; }
    QLineEdit* nameEdit() const;
    QLineEdit* portEdit() const;
    QLineEdit* deployPathEdit() const;
    QLineEdit* logPathEdit() const;
    QLineEdit* statusCommandEdit() const;
    QLineEdit* startCommandEdit() const;
    QLineEdit* stopCommandEdit() const;
    QLineEdit* restartCommandEdit() const;
    QPlainTextEdit* noteEdit() const;
    PageButton* saveButton() const { return save_; }
    PageButton* cancelButton() const { return cancel_; }

private:
    void buildForm(const QList<ServerView>& servers, const std::optional<ManagedServiceView>& service);
    void submit();

    QLabel* title_;
    QLabel* noServers_ = nullptr;
    QComboBox* serverBox_ = nullptr;
    QComboBox* typeBox_ = nullptr;
    FormField* serverField_ = nullptr;
    FormField* typeField_ = nullptr;
    FormField* name_ = nullptr;
    FormField* port_ = nullptr;
    FormField* deployPath_ = nullptr;
    FormField* logPath_ = nullptr;
    FormField* statusCommand_ = nullptr;
    FormField* startCommand_ = nullptr;
    FormField* stopCommand_ = nullptr;
    FormField* restartCommand_ = nullptr;
    FormField* note_ = nullptr;
    PageButton* cancel_;
    PageButton* save_;
    QString type_ = QStringLiteral("systemd");
    std::optional<QString> selectedServerId_;
    std::optional<CreateServiceDraft> draft_;
};

// Both values as decimal text, as the page keeps them.
struct ServiceOptionsResult {
    QString timeoutSeconds;
    QString logLines;

    bool operator==(const ServiceOptionsResult&) const = default;
};

class ServiceOptionsDialog : public AppDialog {
    Q_OBJECT
public:
    ServiceOptionsDialog(const QString& timeoutText, const QString& logLinesText, QWidget* parent = nullptr);

    const std::optional<ServiceOptionsResult>& result() const { return result_; }
    const std::optional<QString>& error() const { return error_; }

    QLineEdit* timeoutEdit() const;
    QLineEdit* logLinesEdit() const;
    QLabel* errorLine() const { return errorLine_; }
    PageButton* saveButton() const { return save_; }
    PageButton* cancelButton() const { return cancel_; }

private:
    void save();
    void showError(const std::optional<QString>& chinese);

    FormField* timeout_;
    FormField* logLines_;
    QLabel* errorLine_;
    PageButton* cancel_;
    PageButton* save_;
    std::optional<QString> error_;
    std::optional<ServiceOptionsResult> result_;
};

// "<name> · <action>", the status badge, the command and the output.
class ServiceInspectionDialog : public AppDialog {
    Q_OBJECT
public:
    ServiceInspectionDialog(const ManagedServiceView& service, const QString& action,
                            const ServiceOperationResultView& result, QWidget* parent = nullptr);

    // The action's label before translation; an unknown action is itself.
    static QString actionLabel(const QString& action);
    // What the box shows: the output, else "(无输出)" on success, else the
    // result's message.
    static QString shownText(const ServiceOperationResultView& result);

    QLabel* headingLabel() const { return heading_; }
    AuditStatusBadge* statusBadge() const { return badge_; }
    // Null when the result has no command.
    QLabel* commandLine() const { return command_; }
    QPlainTextEdit* outputBox() const { return output_; }
    // Secondary on success, danger otherwise.
    QColor outputColour() const;
    PageButton* closeButton() const { return close_; }

private:
    QString status_;
    QLabel* heading_;
    AuditStatusBadge* badge_;
    QLabel* command_ = nullptr;
    QPlainTextEdit* output_;
    PageButton* close_;
};

// Modal; the values, or none on "取消" or a dismissal. The caller checks its
// own QPointer after.
std::optional<CreateServiceDraft> showAddServiceDialog(QWidget* parent, const QList<ServerView>& servers,
                                                       const std::optional<ManagedServiceView>& service);
std::optional<ServiceOptionsResult> showServiceOptionsDialog(QWidget* parent, const QString& timeoutText,
                                                             const QString& logLinesText);
void showServiceInspectionDialog(QWidget* parent, const ManagedServiceView& service, const QString& action,
                                 const ServiceOperationResultView& result);
