#include "features/servers/server_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/cmdb/cmdb_dialogs.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"

namespace {

const QString kPassword = QStringLiteral("password");
const QString kKey = QStringLiteral("ssh_key");
const QStringList kEnvironments{QStringLiteral("dev"), QStringLiteral("test"), QStringLiteral("staging"),
                                QStringLiteral("prod"), QStringLiteral("personal")};
const QString kCurrent = QStringLiteral(" · 当前绑定");

FieldDecoration decoration(const QString& label, const std::optional<QString>& helper = std::nullopt) {
    FieldDecoration d;
    d.labelText = label;
    d.helperText = helper;
    return d;
}

QPlainTextEdit* textInput(int minLines, int maxLines, bool mono = false) {
    auto* edit = new QPlainTextEdit;
    edit->setFrameShape(QFrame::NoFrame);
    edit->setTabChangesFocus(true);
    if (mono)
        applyDarkMonoFieldTextStyle(edit);
    const int line = edit->fontMetrics().lineSpacing();
    edit->setMinimumHeight(line * minLines + 10);
    edit->setMaximumHeight(line * maxLines + 10);
    edit->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
    return edit;
}

QComboBox* dropdown() {
    auto* box = new QComboBox;
    box->setFrame(false);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(8);
    return box;
}

// Labels too long for the dropdown end in an ellipsis.
QString cut(const QString& label) { return label.size() > 40 ? label.left(39) + QChar(0x2026) : label; }

// Rebuilt without reporting: only a user's choice goes through activated.
void fill(QComboBox* box, const QList<std::pair<QString, QString>>& items, const QString& current) {
    const QSignalBlocker quiet(box);
    box->clear();
    int shown = 0;
    for (const auto& [value, label] : items) {
        if (value == current)
            shown = box->count();
        box->addItem(cut(label), value);
    }
    box->setCurrentIndex(shown);
}

QList<std::pair<QString, QString>> translated(QList<std::pair<QString, QString>> items) {
    for (auto& [value, label] : items)
        label = AppStrings::translate(label);
    return items;
}

}  // namespace

std::optional<QString> sshPrivateKeyInputError(const QString& text) {
    const QString key = text.trimmed();
    if (key.isEmpty())
        return std::nullopt;
    for (const char* prefix : {"ssh-rsa ", "ssh-ed25519 ", "ecdsa-sha2-", "sk-ssh-", "sk-ecdsa-"}) {
        if (key.startsWith(QLatin1String(prefix)))
            return QStringLiteral("选到的是 SSH 公钥，请选择不带 .pub 的私钥文件。");
    }
    static const QRegularExpression begin(QStringLiteral("-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----"));
    static const QRegularExpression end(QStringLiteral("-----END [A-Z0-9 ]*PRIVATE KEY-----"));
    if (!begin.match(key).hasMatch())
        return QStringLiteral("未识别到 SSH 私钥内容，请粘贴完整私钥文本。");
    if (!end.match(key).hasMatch())
        return QStringLiteral("私钥内容不完整，缺少 END PRIVATE KEY。");
    return std::nullopt;
}

std::optional<QString> readPrivateKeyFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    // A key is a few KiB; a big file picked by mistake must not stall the app.
    if (file.size() > kMaxPrivateKeyFileBytes) {
        *error = QStringLiteral("文件超过 1 MiB，不是 SSH 私钥");
        return std::nullopt;
    }
    const QByteArray bytes = file.read(kMaxPrivateKeyFileBytes + 1);
    if (bytes.size() > kMaxPrivateKeyFileBytes) {
        *error = QStringLiteral("文件超过 1 MiB，不是 SSH 私钥");
        return std::nullopt;
    }
    QStringDecoder decode(QStringDecoder::Utf8);
    QString text = decode(bytes);
    if (decode.hasError()) {
        *error = QStringLiteral("不是有效的 UTF-8 文本");
        return std::nullopt;
    }
    return text;
}

ServerDialogServices ServerDialogServices::standard(QWidget* noticeHost) {
    ServerDialogServices s;
    s.pickFile = [](QWidget* parent, const QString& folder, QString*) -> std::optional<QString> {
        const QString path = QFileDialog::getOpenFileName(parent, QString(), folder);
        if (path.isEmpty())
            return std::nullopt;
        return path;
    };
    s.readFile = readPrivateKeyFile;
    s.askCustomer = [](QWidget* parent) { return showAddCustomerDialog(parent, std::nullopt); };
    s.askProject = [](QWidget* parent, const QList<CustomerView>& customers, const std::optional<QString>& preset) {
        return showAddProjectDialog(parent, customers, std::nullopt, preset);
    };
    QPointer<QWidget> host(noticeHost);
    s.notify = [host](const QString& chinese) {
        if (!host)
            return;
        if (auto* notices = host->findChild<NoticeArea*>())
            notices->showNotice(chinese);
    };
    s.environment = processEnvironment();
    return s;
}

AddServerDialog::AddServerDialog(const std::optional<ServerView>& server, const QList<CustomerView>& customers,
                                 const QList<ProjectView>& projects, ServerDialogServices services, QWidget* parent)
    : AppDialog(parent), server_(server), services_(std::move(services)), customers_(customers), projects_(projects) {
    setModal(true);
    setMinimumWidth(620);
    const QString titleText = server_ ? QStringLiteral("编辑服务器") : QStringLiteral("新增服务器");
    followLanguage(this, QStringLiteral("windowTitle"),
                   [this, titleText] { setWindowTitle(AppStrings::translate(titleText)); });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 22, 24, 18);
    outer->setSpacing(12);
    auto* title = new AppText(titleText, this);
    applyDarkDialogTitleStyle(title);
    outer->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(12);

    // Name and environment.
    name_ = darkFieldDecoration(QStringLiteral("prod-api-01"), decoration(QStringLiteral("名称")), nullptr, body);
    environment_ = dropdown();
    environmentField_ =
        darkFieldDecoration(QStringLiteral("选择环境"), decoration(QStringLiteral("环境")), environment_, body);
    auto* row1 = new QHBoxLayout;
    row1->addWidget(name_, 3);
    row1->addWidget(environmentField_, 2);
    layout->addLayout(row1);
    connect(environment_, &QComboBox::activated, this,
            [this](int index) { chooseEnvironment(environment_->itemData(index).toString()); });

    // Host and port.
    host_ = darkFieldDecoration(QStringLiteral("10.0.0.12"), decoration(QStringLiteral("Host / IP")), nullptr, body);
    port_ = darkFieldDecoration(QStringLiteral("22"), decoration(QStringLiteral("SSH 端口")), nullptr, body);
    edit(port_)->setInputMethodHints(Qt::ImhDigitsOnly);
    auto* row2 = new QHBoxLayout;
    row2->addWidget(host_, 3);
    row2->addWidget(port_, 2);
    layout->addLayout(row2);

    // Customer and project.
    customer_ = dropdown();
    customerField_ = darkFieldDecoration(QStringLiteral("选择客户"), decoration(QStringLiteral("客户"), QStringLiteral("可留空")),
                                         customer_, body);
    project_ = dropdown();
    projectField_ = darkFieldDecoration(QStringLiteral("选择项目"), decoration(QStringLiteral("项目")), project_, body);
    auto* row3 = new QHBoxLayout;
    row3->addWidget(customerField_, 1);
    row3->addWidget(projectField_, 1);
    layout->addLayout(row3);
    addCustomer_ = new PageButton(QStringLiteral("新增客户"), PageButtonKind::Text, body, QStringLiteral("add"));
    addProject_ = new PageButton(QStringLiteral("新增项目"), PageButtonKind::Text, body, QStringLiteral("add"));
    auto* row4 = new QHBoxLayout;
    row4->addWidget(addCustomer_);
    row4->addWidget(addProject_);
    row4->addStretch(1);
    layout->addLayout(row4);
    connect(customer_, &QComboBox::activated, this,
            [this](int index) { chooseCustomer(customer_->itemData(index).toString()); });
    connect(project_, &QComboBox::activated, this,
            [this](int index) { chooseProject(project_->itemData(index).toString()); });
    connect(addCustomer_, &QPushButton::clicked, this, &AddServerDialog::addCustomer);
    connect(addProject_, &QPushButton::clicked, this, &AddServerDialog::addProject);

    buildAuthSection(layout);

    tags_ = darkFieldDecoration(QStringLiteral("nginx,prod"),
                                decoration(QStringLiteral("标签"), QStringLiteral("用英文逗号分隔，例如 nginx,prod")),
                                nullptr, body);
    note_ = darkFieldDecoration(QStringLiteral("补充服务器说明"), decoration(QStringLiteral("备注")), textInput(2, 4), body);
    layout->addWidget(tags_);
    layout->addWidget(note_);
    monitor_ = new QCheckBox(body);
    followLanguage(monitor_, QStringLiteral("text"),
                   [this] { monitor_->setText(AppStrings::translate(QStringLiteral("启用监控"))); });
    applyDarkFieldTextStyle(monitor_);
    layout->addWidget(monitor_);
    layout->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    cancel_ = new PageButton(QStringLiteral("取消"), PageButtonKind::Text, this);
    save_ = new PageButton(QStringLiteral("保存"), PageButtonKind::Filled, this);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(cancel_);
    actions->addWidget(save_);
    outer->addLayout(actions);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &AddServerDialog::submit);

    // Initial values.
    if (server_) {
        edit(name_)->setText(server_->name);
        edit(host_)->setText(server_->host);
        edit(port_)->setText(QString::number(server_->port));
        edit(username_)->setText(server_->username);
        environmentValue_ = server_->environment;
        customerId_ = server_->customerId;
        projectId_ = server_->projectId;
        edit(tags_)->setText(server_->tags.join(QLatin1Char(',')));
        textEdit(note_)->setPlainText(server_->note);
        monitor_->setChecked(server_->monitorEnabled);
        authMode_ = !server_->hasAuthSecret ? QString() : server_->authType == kKey ? kKey : kPassword;
    } else {
        edit(port_)->setText(QStringLiteral("22"));
        environmentValue_ = QStringLiteral("dev");
        monitor_->setChecked(true);
        authMode_ = kPassword;
    }
    refreshEnvironment();
    refreshBinding();
    refreshAuth();
    followLanguage(this, QStringLiteral("items"), [this] {
        refreshEnvironment();
        refreshBinding();
        refreshAuth();
    });
    resize(680, 760);
    edit(name_)->setFocus();
}

AddServerDialog::~AddServerDialog() {
    // The secrets leave no copy in the form.
    edit(password_)->clear();
    textEdit(key_)->clear();
}

QLineEdit* AddServerDialog::edit(FormField* field) const { return qobject_cast<QLineEdit*>(field->input()); }
QPlainTextEdit* AddServerDialog::textEdit(FormField* field) const {
    return qobject_cast<QPlainTextEdit*>(field->input());
}

void AddServerDialog::buildAuthSection(QVBoxLayout* layout) {
    QWidget* body = layout->parentWidget();
    auth_ = dropdown();
    authField_ = darkFieldDecoration(
        QStringLiteral("选择服务器登录方式"),
        decoration(QStringLiteral("认证方式"), QStringLiteral("认证信息仅由此服务器使用，并写入本地加密保险库")), auth_, body);
    layout->addWidget(authField_);
    connect(auth_, &QComboBox::activated, this, [this](int index) {
        const QVariant value = auth_->itemData(index);
        if (value.isValid())
            setAuthMode(value.toString());
    });
    username_ = darkFieldDecoration(QStringLiteral("deploy"),
                                    decoration(QStringLiteral("SSH 用户名"), QStringLiteral("密码或 SSH 私钥认证都会使用这个用户名")),
                                    nullptr, body);
    layout->addWidget(username_);

    authNote_ = new AppText(QString(), body);
    authNote_->setWordWrap(true);
    applyDarkFieldTextStyle(authNote_);
    layout->addWidget(authNote_);

    password_ = darkFieldDecoration(
        QStringLiteral("输入服务器 SSH 登录密码"),
        decoration(QStringLiteral("SSH 密码"), server_ ? QStringLiteral("留空将保留当前认证信息；输入新密码会替换它")
                                                       : QStringLiteral("密码仅写入本地加密保险库，不会保存到服务器表")),
        nullptr, body);
    edit(password_)->setEchoMode(QLineEdit::Password);
    layout->addWidget(password_);

    keyEditor_ = new QWidget(body);
    auto* keyColumn = new QVBoxLayout(keyEditor_);
    keyColumn->setContentsMargins(0, 0, 0, 0);
    keyColumn->setSpacing(10);
    auto* pathRow = new QHBoxLayout;
    keyPath_ = darkFieldDecoration(QStringLiteral("~/.ssh/id_ed25519"),
                                   decoration(QStringLiteral("SSH 私钥文件"), QStringLiteral("选择文件后会读取并校验，也可以在下方直接粘贴")),
                                   nullptr, keyEditor_);
    keyPath_->input()->setObjectName(QStringLiteral("server-ssh-key-file-path"));
    pathRow->addWidget(keyPath_, 1);
    pick_ = new IconButton(QStringLiteral("folders"), QStringLiteral("选择 SSH 私钥文件"), keyEditor_, true);
    pickSpinner_ = new Spinner(16, pick_);
    pickSpinner_->move(8, 8);
    pickSpinner_->hide();
    read_ = new IconButton(QStringLiteral("output"), QStringLiteral("读取 SSH 私钥文件"), keyEditor_, true);
    pathRow->addWidget(pick_, 0, Qt::AlignVCenter);
    pathRow->addWidget(read_, 0, Qt::AlignVCenter);
    keyColumn->addLayout(pathRow);
    connect(pick_, &QToolButton::clicked, this, &AddServerDialog::chooseKeyFile);
    connect(read_, &QToolButton::clicked, this, [this] { readKeyFile(edit(keyPath_)->text()); });
    key_ = darkFieldDecoration(
        QStringLiteral("粘贴 SSH 私钥内容"),
        decoration(QStringLiteral("SSH 私钥"), server_ ? QStringLiteral("留空将保留当前认证信息；输入新私钥会替换它")
                                                       : QStringLiteral("私钥仅写入本地加密保险库，不会保存到服务器表")),
        textInput(5, 9, true), keyEditor_);
    key_->input()->setObjectName(QStringLiteral("server-ssh-private-key"));
    connect(textEdit(key_), &QPlainTextEdit::textChanged, this, [this] {
        if (!keyPath_->error()->isHidden())
            setKeyFileError(std::nullopt);
    });
    keyColumn->addWidget(key_);
    layout->addWidget(keyEditor_);
}

bool AddServerDialog::isChangingAuthType() const {
    return server_ && server_->hasAuthSecret && !authMode_.isEmpty() && authMode_ != server_->authType;
}

void AddServerDialog::setAuthMode(const QString& mode) {
    authMode_ = mode;
    setKeyFileError(std::nullopt);
    refreshAuth();
}

void AddServerDialog::refreshAuth() {
    if (authMode_ != u"" && authMode_ != kPassword && authMode_ != kKey)
        authMode_ = kPassword;
    fill(auth_,
         translated({{QString(), QStringLiteral("暂不配置")},
                     {kPassword, QStringLiteral("密码登录")},
                     {kKey, QStringLiteral("SSH 私钥")}}),
         authMode_);
    const bool none = authMode_.isEmpty();
    authNote_->setVisible(none);
    if (none) {
        static_cast<AppText*>(authNote_)
            ->setSourceText(server_ ? QStringLiteral("保存后将删除这台服务器已保存的认证信息。")
                                    : QStringLiteral("可在之后编辑服务器时配置认证信息。"));
    }
    password_->setVisible(authMode_ == kPassword);
    keyEditor_->setVisible(authMode_ == kKey);
}

void AddServerDialog::chooseEnvironment(const QString& value) {
    environmentValue_ = value.isEmpty() ? QStringLiteral("dev") : value;
    refreshEnvironment();
}

void AddServerDialog::refreshEnvironment() {
    QList<std::pair<QString, QString>> items;
    for (const QString& env : kEnvironments)
        items.push_back({env, AppStrings::translate(env)});
    const QString current = environmentValue_.trimmed();
    if (!current.isEmpty() && !kEnvironments.contains(current))
        items.push_back({current, current + AppStrings::translate(kCurrent)});
    const bool offered = std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.first == environmentValue_; });
    fill(environment_, items, offered ? environmentValue_ : QStringLiteral("dev"));
    for (int i = 0; i < environment_->count(); ++i)
        environment_->setItemData(i, QStringLiteral("server-environment-option-") + environment_->itemData(i).toString(),
                                  Qt::AccessibleDescriptionRole);
    environment_->setObjectName(QStringLiteral("server-environment-") + environmentValue_);
}

const ProjectView* AddServerDialog::projectById(const QString& id) const {
    for (const ProjectView& project : projects_) {
        if (project.id == id)
            return &project;
    }
    return nullptr;
}

bool AddServerDialog::projectBelongsToSelectedCustomer(const QString& projectId) const {
    const QString customer = customerId_.trimmed();
    if (projectId.trimmed().isEmpty() || customer.isEmpty())
        return true;
    const ProjectView* project = projectById(projectId);
    return project && project->customerId == customer;
}

void AddServerDialog::chooseCustomer(const QString& id) {
    customerId_ = id;
    if (!projectBelongsToSelectedCustomer(projectId_))
        projectId_.clear();
    refreshBinding();
}

void AddServerDialog::chooseProject(const QString& id) {
    projectId_ = id;
    if (const ProjectView* project = projectById(id))
        customerId_ = project->customerId;
    refreshBinding();
}

void AddServerDialog::refreshBinding() {
    const QString customer = customerId_.trimmed();
    const QString project = projectId_.trimmed();
    QList<std::pair<QString, QString>> customerItems{{QString(), AppStrings::translate(QStringLiteral("暂不绑定客户"))}};
    QSet<QString> offered{QString()};
    for (const CustomerView& c : customers_) {
        const QString id = c.id.trimmed();
        if (id.isEmpty() || offered.contains(c.id))
            continue;
        offered.insert(c.id);
        customerItems.push_back({c.id, c.name});
    }
    if (!customer.isEmpty() && !offered.contains(customer))
        customerItems.push_back({customer, customer + AppStrings::translate(kCurrent)});
    fill(customer_, customerItems, customerId_);

    QList<std::pair<QString, QString>> projectItems{{QString(), AppStrings::translate(QStringLiteral("暂不绑定项目"))}};
    offered = {QString()};
    for (const ProjectView& p : projects_) {
        if (p.id.trimmed().isEmpty() || offered.contains(p.id))
            continue;
        if (!customer.isEmpty() && p.customerId != customer)
            continue;
        offered.insert(p.id);
        projectItems.push_back({p.id, customer.isEmpty() ? p.name + QStringLiteral(" · ") + p.customerName : p.name});
    }
    if (!project.isEmpty() && !offered.contains(project)) {
        const ProjectView* known = projectById(project);
        projectItems.push_back({project, (known ? known->name : project) + AppStrings::translate(kCurrent)});
    }
    fill(project_, projectItems, projectId_);
    projectField_->setHelperText(customer.isEmpty() ? QStringLiteral("先选择客户可缩小项目范围") : QStringLiteral("可留空"));
    customer_->setObjectName(QStringLiteral("server-customer-") + customerId_);
    project_->setObjectName(QStringLiteral("server-project-") + customerId_ + QLatin1Char('-') + projectId_);
    addProject_->setEnabled(!customers_.isEmpty());
}

void AddServerDialog::addCustomer() {
    QPointer<AddServerDialog> self(this);
    const std::optional<CreateCustomerDraft> draft = services_.askCustomer(this);
    if (!self || !draft)
        return;
    CmdbRepository().createCustomer(*draft, this, [this](const HalvoResult<CustomerView>& created) {
        // Answers reach this dialog only while it lives.
        if (!created.ok()) {
            services_.notify(QStringLiteral("新增客户失败：") + created.userMessage());
            return;
        }
        QList<CustomerView> customers = customers_;
        customers.push_back(created.value());
        customers_ = customers;
        customerId_ = created.value().id;
        if (!projectBelongsToSelectedCustomer(projectId_))
            projectId_.clear();
        refreshBinding();
        services_.notify(QStringLiteral("已新增客户 ") + created.value().name);
    });
}

void AddServerDialog::addProject() {
    if (customers_.isEmpty())
        return;
    const QString preset = customerId_.trimmed();
    QPointer<AddServerDialog> self(this);
    const std::optional<CreateProjectDraft> draft =
        services_.askProject(this, customers_, preset.isEmpty() ? std::nullopt : std::optional(preset));
    if (!self || !draft)
        return;
    CmdbRepository().createProject(*draft, this, [this](const HalvoResult<ProjectView>& created) {
        if (!created.ok()) {
            services_.notify(QStringLiteral("新增项目失败：") + created.userMessage());
            return;
        }
        QList<ProjectView> projects = projects_;
        projects.push_back(created.value());
        projects_ = projects;
        customerId_ = created.value().customerId;
        projectId_ = created.value().id;
        refreshBinding();
        services_.notify(QStringLiteral("已新增项目 ") + created.value().name);
    });
}

void AddServerDialog::setReading(bool reading) {
    reading_ = reading;
    pick_->setEnabled(!reading);
    read_->setEnabled(!reading);
    pickSpinner_->setVisible(reading);
    pick_->setIcon(reading ? QIcon() : tintedIconSet(QStringLiteral("folders"), textSecondaryOf(this), 18));
}

void AddServerDialog::setKeyFileError(const std::optional<QString>& chinese) { keyPath_->setErrorText(chinese); }

QString AddServerDialog::defaultSshDirectoryPath() const {
    const std::optional<QString> home = platformUserHome(services_.environment);
    if (!home)
        return QDir::currentPath();
    const QString ssh = *home + QStringLiteral("/.ssh");
    return QFileInfo(ssh).isDir() ? ssh : *home;
}

void AddServerDialog::readKeyFile(const QString& rawPath) {
    const QString path = rawPath.trimmed();
    if (path.isEmpty()) {
        setKeyFileError(QStringLiteral("请选择或输入私钥文件路径"));
        return;
    }
    setReading(true);
    setKeyFileError(std::nullopt);
    QString error;
    const std::optional<QString> text = services_.readFile(expandUserHomePath(path, services_.environment), &error);
    if (!text) {
        setKeyFileError(QStringLiteral("无法读取文件：") + error);
    } else if (const std::optional<QString> problem = sshPrivateKeyInputError(*text)) {
        textEdit(key_)->clear();
        setKeyFileError(*problem);
    } else {
        textEdit(key_)->setPlainText(*text);
        setKeyFileError(std::nullopt);
    }
    setReading(false);
}

void AddServerDialog::chooseKeyFile() {
    setReading(true);
    setKeyFileError(std::nullopt);
    QPointer<AddServerDialog> self(this);
    QString error;
    const std::optional<QString> path = services_.pickFile(this, defaultSshDirectoryPath(), &error);
    if (!self)
        return;
    if (!error.isEmpty()) {
        setKeyFileError(QStringLiteral("无法选择文件：") + error);
    } else if (path && !path->trimmed().isEmpty()) {
        edit(keyPath_)->setText(*path);
        readKeyFile(*path);
    }
    setReading(false);
}

bool AddServerDialog::validate() {
    bool ok = true;
    const auto check = [&ok](FormField* field, std::optional<QString> message) {
        field->setErrorText(message);
        ok = ok && !message;
    };
    const auto required = [](const QString& text, const char16_t* message) -> std::optional<QString> {
        if (text.trimmed().isEmpty())
            return QString::fromUtf16(message);
        return std::nullopt;
    };
    check(name_, required(edit(name_)->text(), u"请输入服务器名称"));
    check(host_, required(edit(host_)->text(), u"请输入 Host 或 IP"));
    bool portOk = false;
    const int port = edit(port_)->text().trimmed().toInt(&portOk);
    check(port_, portOk && port > 0 && port < 65536 ? std::nullopt : std::optional(QStringLiteral("端口范围 1-65535")));
    check(environmentField_, required(environmentValue_, u"请选择环境"));
    check(username_, required(edit(username_)->text(), u"请输入 SSH 用户名"));
    const bool secretRequired = !server_ || isChangingAuthType();
    if (authMode_ == kPassword)
        check(password_, secretRequired ? required(edit(password_)->text(), u"请输入 SSH 登录密码") : std::nullopt);
    else
        password_->setErrorText(std::nullopt);
    if (authMode_ == kKey) {
        const QString key = textEdit(key_)->toPlainText();
        std::optional<QString> message;
        if (!key.trimmed().isEmpty())
            message = sshPrivateKeyInputError(key);
        else if (secretRequired)
            message = QStringLiteral("请选择或粘贴 SSH 私钥");
        check(key_, message);
    } else {
        key_->setErrorText(std::nullopt);
    }
    // Top to bottom as the form shows them.
    revealFirstError({name_, environmentField_, host_, port_, username_, password_, key_});
    return ok;
}

void AddServerDialog::submit() {
    if (!validate())
        return;
    QString secret = authMode_ == kPassword ? edit(password_)->text()
                     : authMode_ == kKey    ? textEdit(key_)->toPlainText()
                                            : QString();
    const bool blank = secret.trimmed().isEmpty();
    CreateServerDraft draft;
    draft.name = edit(name_)->text().trimmed();
    draft.host = edit(host_)->text().trimmed();
    draft.port = edit(port_)->text().trimmed().toInt();
    draft.username = edit(username_)->text().trimmed();
    draft.environment = environmentValue_.trimmed();
    draft.monitorEnabled = monitor_->isChecked();
    if (!server_) {
        draft.authType = authMode_;
    } else if (authMode_.isEmpty() || isChangingAuthType() || !blank) {
        draft.authType = authMode_;
    } else {
        draft.authType = server_->authType;
        // Blanks only mean "keep": sent as typed, the core would take them
        // for a new secret and refuse or store them.
        secret.clear();
    }
    draft.secret = secret;
    draft.clearAuth = server_ && authMode_.isEmpty();
    draft.customerId = customerId_.trimmed();
    draft.projectId = projectId_.trimmed();
    for (const QString& piece : edit(tags_)->text().split(QLatin1Char(','))) {
        if (!piece.trimmed().isEmpty())
            draft.tags.push_back(piece.trimmed());
    }
    draft.note = textEdit(note_)->toPlainText().trimmed();
    result_ = ServerDialogResult{draft};
    accept();
}

std::optional<ServerDialogResult> showAddServerDialog(QWidget* parent, const std::optional<ServerView>& server,
                                                      const QList<CustomerView>& customers,
                                                      const QList<ProjectView>& projects) {
    QPointer<AddServerDialog> dialog =
        new AddServerDialog(server, customers, projects, ServerDialogServices::standard(parent), parent);
    dialog->exec();
    std::optional<ServerDialogResult> result;
    if (dialog)
        result = dialog->result();
    delete dialog.data();
    return result;
}
