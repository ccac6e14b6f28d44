/*
 * Builds the two modal forms and turns their input into drafts. A constructor lays out the fields
 * and fills them when an existing item is edited; submit() trims and checks the input, stores the
 * draft and only then accepts. The show functions at the end run a dialog through execForValue()
 * and return its draft, which is still empty if the dialog was closed any other way.
 */
#include "features/cmdb/cmdb_dialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"


// A given customer switches the form to editing, which changes the title and fills the fields.
// Saving works the same way in both cases.
AddCustomerDialog::AddCustomerDialog(const std::optional<CustomerView>& customer, QWidget* parent)
    : AppDialog(parent) {
    setModal(true);
    setMinimumWidth(460);
    const QString titleText = customer ? QStringLiteral("编辑客户") : QStringLiteral("新增客户");
    // The callback translates each time it runs and keeps titleText by value, because the
    // constructor's local is gone by then.
    followLanguage(this, QStringLiteral("windowTitle"),
                   [this, titleText] { setWindowTitle(AppStrings::translate(titleText)); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(14);
    title_ = darkDialogTitle(titleText, this);
    layout->addWidget(title_);

    name_ = darkFieldDecoration(QStringLiteral("例如 蓝海零售"), labelledField(QStringLiteral("客户名称")), nullptr, this);
    contact_ = darkFieldDecoration(QStringLiteral("联系人姓名或邮箱"), labelledField(QStringLiteral("联系人")), nullptr, this);
    // The note gets a multi-line input, while the two fields above pass null and end up with a
    // line edit. The accessors below cast to exactly these types, so a change of input here needs
    // the matching change there.
    note_ = darkFieldDecoration(QStringLiteral("补充客户说明"), labelledField(QStringLiteral("备注")), multiLineFieldInput(), this);
    for (FormField* field : {name_, contact_, note_})
        layout->addWidget(field);
    if (customer) {
        nameEdit()->setText(customer->name);
        contactEdit()->setText(customer->contact);
        noteEdit()->setPlainText(customer->note);
    }

    cancel_ = new PageButton(QStringLiteral("取消"), PageButtonKind::Text, this);
    save_ = new PageButton(QStringLiteral("保存"), PageButtonKind::Filled, this);
    layout->addLayout(dialogActionRow(cancel_, save_));
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &AddCustomerDialog::submit);
    nameEdit()->setFocus();
}

QLineEdit* AddCustomerDialog::nameEdit() const { return qobject_cast<QLineEdit*>(name_->input()); }
QLineEdit* AddCustomerDialog::contactEdit() const { return qobject_cast<QLineEdit*>(contact_->input()); }
QPlainTextEdit* AddCustomerDialog::noteEdit() const { return qobject_cast<QPlainTextEdit*>(note_->input()); }

// The name is the only required field. It is trimmed before the check, so a name of spaces counts
// as empty: the error appears and the dialog stays open. Contact and note may be empty.
void AddCustomerDialog::submit() {
    const QString name = nameEdit()->text().trimmed();
    if (name.isEmpty()) {
        name_->setErrorText(QStringLiteral("请输入客户名称"));
        return;
    }
    // Removes the error of an earlier failed attempt.
    name_->setErrorText(std::nullopt);
    // Stored before accept(), since the caller reads the draft as soon as the dialog has closed.
    draft_ = CreateCustomerDraft{name, contactEdit()->text().trimmed(), noteEdit()->toPlainText().trimmed()};
    accept();
}

AddProjectDialog::AddProjectDialog(const QList<CustomerView>& customers, const std::optional<ProjectView>& project,
                                   const std::optional<QString>& presetCustomerId, QWidget* parent)
    : AppDialog(parent) {
    setModal(true);
    setMinimumWidth(460);
    const QString titleText = project ? QStringLiteral("编辑项目") : QStringLiteral("新增项目");
    followLanguage(this, QStringLiteral("windowTitle"),
                   [this, titleText] { setWindowTitle(AppStrings::translate(titleText)); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(14);
    title_ = darkDialogTitle(titleText, this);
    layout->addWidget(title_);

    // Tells whether an id is among the customers offered; used for the preset and for the
    // project's own customer.
    const auto listed = [&customers](const QString& id) {
        return std::ranges::any_of(customers, [&id](const CustomerView& c) { return c.id == id; });
    };
    // The project's own customer wins even if it is not in the list. A preset counts only if it is
    // listed, and otherwise the first customer is taken: with customers A and B and a preset C,
    // the choice is A. With no project and no customers it stays unset.
    if (project)
        selectedCustomerId_ = project->customerId;
    else if (presetCustomerId && listed(*presetCustomerId))
        selectedCustomerId_ = presetCustomerId;
    else if (!customers.isEmpty())
        selectedCustomerId_ = customers.first().id;

    // Created ahead of the fields because the branch without customers returns early and needs the
    // same two buttons.
    cancel_ = new PageButton(QStringLiteral("取消"), PageButtonKind::Text, this);
    save_ = new PageButton(QStringLiteral("保存"), PageButtonKind::Filled, this);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &AddProjectDialog::submit);

    // A project cannot exist without a customer, so the form is replaced by a hint. customerBox_,
    // name_ and description_ stay null on this path, and the accessors and submit() have to cope
    // with that.
    if (customers.isEmpty()) {
        noCustomers_ = new AppText(QStringLiteral("请先创建客户，再为客户创建项目。"), this);
        noCustomers_->setWordWrap(true);
        followTheme(noCustomers_, QStringLiteral("colour"), [this] {
            noCustomers_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(textSecondaryOf(noCustomers_))));
        });
        layout->addWidget(noCustomers_);
        save_->setEnabled(false);
        layout->addLayout(dialogActionRow(cancel_, save_));
        return;
    }

    customerBox_ = new ElidingComboBox;
    customerBox_->setFrame(false);
    for (const CustomerView& customer : customers)
        customerBox_->addItem(customer.name, customer.id);
    // A project whose customer is not offered keeps it as an entry of its
    // own, so the box never shows a value it has no entry for.
    if (project && !listed(project->customerId))
        customerBox_->addItem(project->customerName, project->customerId);
    // Runs after all entries are in, including the extra one for an unlisted customer, because
    // findData() gives -1 for an id it cannot find and the box would show nothing.
    customerBox_->setCurrentIndex(customerBox_->findData(selectedCustomerId_.value_or(QString())));
    auto* customerField = darkFieldDecoration(QStringLiteral("选择客户"), labelledField(QStringLiteral("所属客户")),
                                              customerBox_, this);
    // activated fires only for a choice made by the user, so the setCurrentIndex() above does not
    // pass through here.
    connect(customerBox_, &QComboBox::activated, this,
            [this](int index) { selectedCustomerId_ = customerBox_->itemData(index).toString(); });
    name_ = darkFieldDecoration(QStringLiteral("例如 电商主站"), labelledField(QStringLiteral("项目名称")), nullptr, this);
    description_ = darkFieldDecoration(QStringLiteral("补充项目说明"), labelledField(QStringLiteral("项目描述")),
                                       multiLineFieldInput(), this);
    for (FormField* field : {customerField, name_, description_})
        layout->addWidget(field);
    if (project) {
        nameEdit()->setText(project->name);
        descriptionEdit()->setPlainText(project->description);
    }
    layout->addLayout(dialogActionRow(cancel_, save_));
    nameEdit()->setFocus();
}

// Null when the form was built without customers; the same holds for descriptionEdit().
QLineEdit* AddProjectDialog::nameEdit() const { return name_ ? qobject_cast<QLineEdit*>(name_->input()) : nullptr; }

QPlainTextEdit* AddProjectDialog::descriptionEdit() const {
    return description_ ? qobject_cast<QPlainTextEdit*>(description_->input()) : nullptr;
}

// The same check as in the customer form, with two early exits added: without fields there is
// nothing to read, and without a chosen customer no draft can be made. The description may be
// empty.
void AddProjectDialog::submit() {
    if (!name_)
        return;
    const QString name = nameEdit()->text().trimmed();
    if (name.isEmpty()) {
        name_->setErrorText(QStringLiteral("请输入项目名称"));
        return;
    }
    name_->setErrorText(std::nullopt);
    if (!selectedCustomerId_)
        return;
    draft_ = CreateProjectDraft{*selectedCustomerId_, name, descriptionEdit()->toPlainText().trimmed()};
    accept();
}

// The dialog's draft() is passed as the getter. It is filled only just before accept(), so a
// cancelled dialog has nothing to return.
std::optional<CreateCustomerDraft> showAddCustomerDialog(QWidget* parent, const std::optional<CustomerView>& customer) {
    return execForValue(new AddCustomerDialog(customer, parent), &AddCustomerDialog::draft);
}

std::optional<CreateProjectDraft> showAddProjectDialog(QWidget* parent, const QList<CustomerView>& customers,
                                                       const std::optional<ProjectView>& project,
                                                       const std::optional<QString>& presetCustomerId) {
    return execForValue(new AddProjectDialog(customers, project, presetCustomerId, parent), &AddProjectDialog::draft);
}
