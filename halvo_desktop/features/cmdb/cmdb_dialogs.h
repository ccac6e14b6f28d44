// The customer and project forms. They collect values and hand back a
// draft; they never talk to the core.
#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "features/cmdb/cmdb_repository.h"
#include "ui/shared_dialogs.h"

// Only pointers to these appear below, so declarations are enough; code that calls into the
// widgets includes their headers itself.
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class PageButton;

// Serves both creating and editing. The result is a create draft either way and carries no id, so
// a caller that edits has to combine it with the original customer.
class AddCustomerDialog : public AppDialog {
    Q_OBJECT
public:
    explicit AddCustomerDialog(const std::optional<CustomerView>& customer, QWidget* parent = nullptr);

    // Set once "保存" passed the check.
    const std::optional<CreateCustomerDraft>& draft() const { return draft_; }

    QLabel* titleLabel() const { return title_; }
    // The whole decorated field, which also carries the error text; nameEdit() below is the input
    // inside it.
    FormField* nameField() const { return name_; }
    QLineEdit* nameEdit() const;
    QLineEdit* contactEdit() const;
    QPlainTextEdit* noteEdit() const;
    PageButton* saveButton() const { return save_; }
    PageButton* cancelButton() const { return cancel_; }

private:
    void submit();

    // The widgets have no initialisers because the constructor sets every one of them on its
    // single path.
    QLabel* title_;
    FormField* name_;
    FormField* contact_;
    FormField* note_;
    PageButton* cancel_;
    PageButton* save_;
    std::optional<CreateCustomerDraft> draft_;
};

// Like the customer form, but with a choice of customer. Built without any customers it has no
// fields at all, and the field accessors return null.
class AddProjectDialog : public AppDialog {
    Q_OBJECT
public:
    AddProjectDialog(const QList<CustomerView>& customers, const std::optional<ProjectView>& project,
                     const std::optional<QString>& presetCustomerId, QWidget* parent = nullptr);

    const std::optional<CreateProjectDraft>& draft() const { return draft_; }
    // Follows the box while the dialog is open, so it can differ from the customer in draft(),
    // which is set only on saving.
    const std::optional<QString>& selectedCustomerId() const { return selectedCustomerId_; }

    QLabel* titleLabel() const { return title_; }
    // Null without customers.
    QComboBox* customerBox() const { return customerBox_; }
    FormField* nameField() const { return name_; }
    QLineEdit* nameEdit() const;
    QPlainTextEdit* descriptionEdit() const;
    // Shown only without customers.
    QLabel* noCustomersLine() const { return noCustomers_; }
    PageButton* saveButton() const { return save_; }
    PageButton* cancelButton() const { return cancel_; }

private:
    void submit();

    QLabel* title_;
    // These four start as null because the constructor builds either the three input widgets or
    // the hint, never both.
    QComboBox* customerBox_ = nullptr;
    FormField* name_ = nullptr;
    FormField* description_ = nullptr;
    QLabel* noCustomers_ = nullptr;
    PageButton* cancel_;
    PageButton* save_;
    // Empty only when there was neither a project nor a customer to choose from.
    std::optional<QString> selectedCustomerId_;
    std::optional<CreateProjectDraft> draft_;
};

// Modal; the draft, or none on "取消" or a dismissal. The caller checks its
// own QPointer after.
std::optional<CreateCustomerDraft> showAddCustomerDialog(QWidget* parent, const std::optional<CustomerView>& customer);
// The preset is a suggestion: it is ignored when a project is given or when its id is not in
// customers.
std::optional<CreateProjectDraft> showAddProjectDialog(QWidget* parent, const QList<CustomerView>& customers,
                                                       const std::optional<ProjectView>& project,
                                                       const std::optional<QString>& presetCustomerId = std::nullopt);
