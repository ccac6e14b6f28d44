// Adds an AI engine or edits one: an HTTP API with its key, or a local
// command-line tool the dialog can look for. Closes accepted after a save the
// core took; the core checks and stores the engine, the key in its vault.
#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "features/agent/agent_repository.h"
#include "ui/shared_dialogs.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class PageButton;
class Spinner;

class EngineFormDialog : public AppDialog {
    Q_OBJECT
public:
    EngineFormDialog(AgentRepository repository, std::optional<AgentEngineDto> existing, QWidget* parent = nullptr);

    // "anthropic" when the lower-cased URL names it, else "openai".
    static QString inferProtocol(const QString& baseUrl);

    const QString& type() const { return type_; }
    bool saving() const { return saving_; }
    bool scanning() const { return scanning_; }
    const std::optional<QString>& error() const { return error_; }
    const QList<DiscoveredCliDto>& discovered() const { return discovered_; }

    QLabel* titleLabel() const { return title_; }
    QPushButton* apiKeyTypeButton() const { return apiKeyType_; }
    QPushButton* cliTypeButton() const { return cliType_; }
    QLineEdit* labelEdit() const { return label_; }
    QLineEdit* baseUrlEdit() const { return baseUrl_; }
    QLineEdit* modelEdit() const { return model_; }
    QLineEdit* apiKeyEdit() const { return apiKey_; }
    QLineEdit* cliPathEdit() const { return cliPath_; }
    FormField* apiKeyField() const { return apiKeyField_; }
    QPushButton* scanButton() const { return scan_; }
    // One "选择" button per discovered tool, in list order.
    QList<QPushButton*> chooseButtons() const { return chooseButtons_; }
    QLabel* errorLabel() const { return errorLabel_; }
    PageButton* saveButton() const { return save_; }
    PageButton* cancelButton() const { return cancel_; }

private:
    void setType(const QString& type);
    void scanLocal();
    void save();
    void rebuildDiscovered();
    void refresh();

    AgentRepository repository_;
    std::optional<AgentEngineDto> existing_;
    QString type_;
    bool saving_ = false;
    bool scanning_ = false;
    std::optional<QString> error_;
    QList<DiscoveredCliDto> discovered_;

    QLabel* title_;
    QPushButton* apiKeyType_;
    QPushButton* cliType_;
    QLineEdit* label_;
    QLineEdit* baseUrl_;
    QLineEdit* model_;
    QLineEdit* apiKey_;
    QLineEdit* cliPath_;
    FormField* apiKeyField_;
    QWidget* apiKeyFields_;
    QWidget* cliFields_;
    QPushButton* scan_;
    Spinner* scanSpinner_;
    QVBoxLayout* discoveredLayout_;
    QList<QPushButton*> chooseButtons_;
    QLabel* errorLabel_;
    PageButton* cancel_;
    PageButton* save_;
    Spinner* saveSpinner_;
};
