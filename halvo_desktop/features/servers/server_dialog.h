// The add and edit server form: name, address, environment, the customer
// and project binding (customers and projects can be created on the spot),
// SSH authentication with the key read from a file or pasted, tags, note
// and monitoring. It hands back a draft; only the inline creations reach
// the core.
#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>

#include "client/runtime/platform_paths.h"
#include "features/cmdb/cmdb_repository.h"
#include "features/servers/server_records.h"
#include "ui/shared_dialogs.h"

// What the add and edit server dialog gives back.
struct ServerDialogResult {
    CreateServerDraft draft;
};

// Shows the server dialog modally: the server to edit (none to add), the
// customers and projects to bind to; none when cancelled or dismissed.
using ServerDialogFactory = std::function<std::optional<ServerDialogResult>(
    QWidget* parent, const std::optional<ServerView>& server, const QList<CustomerView>& customers,
    const QList<ProjectView>& projects)>;

class PageButton;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class Spinner;

// Form check of a private key text: none when it looks like one (or is blank).
std::optional<QString> sshPrivateKeyInputError(const QString& text);

// The parts of the dialog that reach outside it, replaceable in tests.
struct ServerDialogServices {
    // The open-file dialog from a folder: a path, none when cancelled, or
    // the failure's text in *error.
    std::function<std::optional<QString>(QWidget* parent, const QString& folder, QString* error)> pickFile;
    // The whole file as UTF-8 text, at most 1 MiB; else none and the cause.
    std::function<std::optional<QString>(const QString& path, QString* error)> readFile;
    std::function<std::optional<CreateCustomerDraft>(QWidget* parent)> askCustomer;
    std::function<std::optional<CreateProjectDraft>(QWidget* parent, const QList<CustomerView>& customers,
                                                    const std::optional<QString>& presetCustomerId)>
        askProject;
    // A transient notice on the screen.
    std::function<void(const QString& chinese)> notify;
    EnvironmentLookup environment;

    static ServerDialogServices standard(QWidget* noticeHost);
};

// The default reader: the limit and the UTF-8 check.
std::optional<QString> readPrivateKeyFile(const QString& path, QString* error);
inline constexpr qint64 kMaxPrivateKeyFileBytes = 1024 * 1024;

class AddServerDialog : public AppDialog {
    Q_OBJECT
public:
    AddServerDialog(const std::optional<ServerView>& server, const QList<CustomerView>& customers,
                    const QList<ProjectView>& projects, ServerDialogServices services,
                    QWidget* parent = nullptr);
    ~AddServerDialog() override;

    // Set once "保存" passed the checks.
    const std::optional<ServerDialogResult>& result() const { return result_; }

    bool isEditing() const { return server_.has_value(); }
    const QString& authMode() const { return authMode_; }
    bool isChangingAuthType() const;
    QString defaultSshDirectoryPath() const;

    // ---- parts, for tests ----
    FormField* nameField() const { return name_; }
    FormField* hostField() const { return host_; }
    FormField* portField() const { return port_; }
    FormField* usernameField() const { return username_; }
    FormField* passwordField() const { return password_; }
    FormField* keyField() const { return key_; }
    FormField* keyPathField() const { return keyPath_; }
    FormField* tagsField() const { return tags_; }
    FormField* noteField() const { return note_; }
    FormField* environmentField() const { return environmentField_; }
    QComboBox* environmentBox() const { return environment_; }
    QComboBox* authBox() const { return auth_; }
    QLabel* authNote() const { return authNote_; }
    QComboBox* customerBox() const { return customer_; }
    QComboBox* projectBox() const { return project_; }
    FormField* projectField() const { return projectField_; }
    PageButton* addCustomerButton() const { return addCustomer_; }
    PageButton* addProjectButton() const { return addProject_; }
    QToolButton* pickButton() const { return pick_; }
    QToolButton* readButton() const { return read_; }
    QCheckBox* monitorSwitch() const { return monitor_; }
    PageButton* saveButton() const { return save_; }
    PageButton* cancelButton() const { return cancel_; }
    QLineEdit* edit(FormField* field) const;
    QPlainTextEdit* textEdit(FormField* field) const;
    const QString& customerId() const { return customerId_; }
    const QString& projectId() const { return projectId_; }
    const QList<CustomerView>& customers() const { return customers_; }
    const QList<ProjectView>& projects() const { return projects_; }

    void setAuthMode(const QString& mode);
    void chooseEnvironment(const QString& value);
    void chooseCustomer(const QString& id);
    void chooseProject(const QString& id);
    void readKeyFile(const QString& path);
    void chooseKeyFile();
    void addCustomer();
    void addProject();
    void submit();

private:
    void buildAuthSection(class QVBoxLayout* layout);
    void refreshAuth();
    void refreshEnvironment();
    void refreshBinding();
    void setReading(bool reading);
    void setKeyFileError(const std::optional<QString>& chinese);
    bool projectBelongsToSelectedCustomer(const QString& projectId) const;
    const ProjectView* projectById(const QString& id) const;
    bool validate();

    std::optional<ServerView> server_;
    ServerDialogServices services_;
    QList<CustomerView> customers_;
    QList<ProjectView> projects_;
    QString authMode_;
    QString environmentValue_;
    QString customerId_;
    QString projectId_;
    bool reading_ = false;
    std::optional<ServerDialogResult> result_;

    FormField* name_;
    FormField* host_;
    FormField* port_;
    FormField* username_;
    FormField* password_;
    FormField* key_;
    FormField* keyPath_;
    FormField* tags_;
    FormField* note_;
    FormField* environmentField_;
    FormField* authField_;
    FormField* customerField_;
    FormField* projectField_;
    QComboBox* environment_;
    QComboBox* auth_;
    QComboBox* customer_;
    QComboBox* project_;
    QLabel* authNote_;
    QWidget* keyEditor_;
    QToolButton* pick_;
    QToolButton* read_;
    Spinner* pickSpinner_;
    PageButton* addCustomer_;
    PageButton* addProject_;
    QCheckBox* monitor_;
    PageButton* cancel_;
    PageButton* save_;
};

// The dashboard's server dialog: modal, a result on "保存".
std::optional<ServerDialogResult> showAddServerDialog(QWidget* parent, const std::optional<ServerView>& server,
                                                      const QList<CustomerView>& customers,
                                                      const QList<ProjectView>& projects);
