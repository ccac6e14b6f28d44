// The add and edit server dialog: what a save sends, the checks, the key
// file, the customer and project binding, and the whole way through the
// dashboard to the real core and the test sshd.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/dashboard_screen.h"
#include "client/runtime/halvo_core_runtime.h"
#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "features/servers/server_dialog.h"
#include "features/servers/server_page.h"
#include "testing/glyph_check.h"
#include "testing/layout_checks.h"
#include "testing/repository_test_support.h"
#include "testing/rpc_test_support.h"
#include "testing/test_cores.h"
#include "testsupport.h"
#include "ui/app_appearance.h"
#include "ui/app_text_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"

namespace {

const char* kKey =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
    "-----END OPENSSH PRIVATE KEY-----\n";

ServerView stored(const QString& authType, bool hasSecret) {
    ServerView s;
    s.id = "s1";
    s.name = "web-01";
    s.host = "10.0.0.1";
    s.port = 22;
    s.username = "deploy";
    s.authType = authType;
    s.hasAuthSecret = hasSecret;
    s.environment = "prod";
    s.monitorEnabled = true;
    return s;
}

// A dialog with stub services; notices and picker calls are recorded.
struct Form {
    explicit Form(const std::optional<ServerView>& server = std::nullopt, QList<CustomerView> customers = {},
                  QList<ProjectView> projects = {}) {
        appLanguagePreference().setValue(AppLanguagePreference::Chinese);
        ServerDialogServices s;
        s.pickFile = [this](QWidget*, const QString& folder, QString* error) {
            pickedFrom = folder;
            if (pickError)
                *error = *pickError;
            return pick;
        };
        s.readFile = readPrivateKeyFile;
        s.askCustomer = [this](QWidget*) { return customerDraft; };
        s.askProject = [this](QWidget*, const QList<CustomerView>&, const std::optional<QString>& preset) {
            presets << preset.value_or("<none>");
            return projectDraft;
        };
        s.notify = [this](const QString& text) { notices << text; };
        s.environment = [this](const QString& name) -> std::optional<QString> {
            if (name == u"HOME")
                return home;
            return std::nullopt;
        };
        dialog = std::make_unique<AddServerDialog>(server, customers, projects, s);
    }
    void fillRequired() {
        type(dialog->nameField(), "web-01");
        type(dialog->hostField(), "10.0.0.1");
        type(dialog->usernameField(), "deploy");
    }
    void type(FormField* field, const QString& text) { dialog->edit(field)->setText(text); }
    void typeKey(const QString& text) { dialog->textEdit(dialog->keyField())->setPlainText(text); }
    std::optional<QString> error(FormField* field) const {
        return field->error()->isHidden() ? std::nullopt : std::optional(field->error()->text());
    }
    std::optional<CreateServerDraft> save() {
        dialog->submit();
        if (!dialog->result())
            return std::nullopt;
        return dialog->result()->draft;
    }

    std::unique_ptr<AddServerDialog> dialog;
    std::optional<QString> pick;
    std::optional<QString> pickError;
    QString pickedFrom;
    std::optional<CreateCustomerDraft> customerDraft;
    std::optional<CreateProjectDraft> projectDraft;
    QStringList presets;
    QStringList notices;
    QString home = QDir::tempPath();
};

}  // namespace

TEST(ServerDialogSave, TheSaveTable) {
    struct Case {
        const char* name;
        std::optional<ServerView> server;
        const char* mode;  // nullptr: as opened
        const char* secret;
        QString authType;
        QString sent;
        bool clearAuth;
    };
    const QString pw = "s3cret";
    const Case cases[] = {
        {"add, none", std::nullopt, "", "", "", "", false},
        {"add, password", std::nullopt, "password", "s3cret", "password", pw, false},
        {"add, key", std::nullopt, "ssh_key", kKey, "ssh_key", kKey, false},
        {"edit, none", stored("password", true), "", "", "", "", true},
        {"edit, stored mode left empty", stored("password", true), nullptr, "", "password", "", false},
        {"edit, new password", stored("password", true), nullptr, "s3cret", "password", pw, false},
        {"edit, new key", stored("ssh_key", true), nullptr, kKey, "ssh_key", kKey, false},
        {"edit, change of type", stored("ssh_key", true), "password", "s3cret", "password", pw, false},
        {"edit, no secret stored, password left empty", stored("", false), "password", "", "", "", false},
        {"password with blanks, as typed", std::nullopt, "password", "  s3cret ", "password", "  s3cret ", false},
        // Blanks only mean "keep" where the help text says so.
        {"edit, stored mode, blanks only", stored("password", true), nullptr, "   ", "password", "", false},
        {"edit, no secret stored, key of blanks", stored("", false), "ssh_key", "  \n ", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form f(c.server);
        if (!c.server)
            f.fillRequired();
        if (c.mode)
            f.dialog->setAuthMode(QString::fromUtf8(c.mode));
        if (f.dialog->authMode() == u"password")
            f.type(f.dialog->passwordField(), QString::fromUtf8(c.secret));
        else if (f.dialog->authMode() == u"ssh_key")
            f.typeKey(QString::fromUtf8(c.secret));
        const auto draft = f.save();
        ASSERT_TRUE(draft.has_value()) << f.error(f.dialog->passwordField()).value_or("").toStdString()
                                       << f.error(f.dialog->keyField()).value_or("").toStdString();
        EXPECT_EQ(draft->authType, c.authType);
        EXPECT_EQ(draft->secret, c.sent);
        EXPECT_EQ(draft->clearAuth, c.clearAuth);
    }
}

TEST(ServerDialogSave, OpeningModesAndTypeChanges) {
    EXPECT_EQ(Form().dialog->authMode(), QStringLiteral("password"));
    EXPECT_EQ(Form(stored("ssh_key", true)).dialog->authMode(), QStringLiteral("ssh_key"));
    EXPECT_EQ(Form(stored("password", true)).dialog->authMode(), QStringLiteral("password"));
    // Without a stored secret: "暂不配置", and saving unchanged clears.
    Form none(stored("password", false));
    EXPECT_EQ(none.dialog->authMode(), QString());
    EXPECT_EQ(none.dialog->authNote()->text(), QStringLiteral("保存后将删除这台服务器已保存的认证信息。"));
    EXPECT_TRUE(none.save()->clearAuth);
    // An odd stored type opens as password and counts as a change of type.
    Form odd(stored("kerberos", true));
    EXPECT_EQ(odd.dialog->authMode(), QStringLiteral("password"));
    EXPECT_TRUE(odd.dialog->isChangingAuthType());
    EXPECT_FALSE(odd.save().has_value());
    EXPECT_EQ(odd.error(odd.dialog->passwordField()), QStringLiteral("请输入 SSH 登录密码"));
    // Key stored, switched to password: required.
    Form switched(stored("ssh_key", true));
    switched.dialog->setAuthMode("password");
    EXPECT_FALSE(switched.save().has_value());
    EXPECT_EQ(switched.error(switched.dialog->passwordField()), QStringLiteral("请输入 SSH 登录密码"));
    EXPECT_EQ(switched.dialog->edit(switched.dialog->passwordField())->echoMode(), QLineEdit::Password);
}

TEST(ServerDialogChecks, RequiredPortsTagsAndEnvironment) {
    Form f;
    f.type(f.dialog->portField(), "");
    EXPECT_FALSE(f.save().has_value());
    EXPECT_EQ(f.error(f.dialog->nameField()), QStringLiteral("请输入服务器名称"));
    EXPECT_EQ(f.error(f.dialog->hostField()), QStringLiteral("请输入 Host 或 IP"));
    EXPECT_EQ(f.error(f.dialog->usernameField()), QStringLiteral("请输入 SSH 用户名"));
    EXPECT_EQ(f.error(f.dialog->passwordField()), QStringLiteral("请输入 SSH 登录密码"));
    EXPECT_EQ(f.error(f.dialog->portField()), QStringLiteral("端口范围 1-65535"));
    // Defaults of a new server.
    Form fresh;
    EXPECT_EQ(fresh.dialog->edit(fresh.dialog->portField())->text(), QStringLiteral("22"));
    EXPECT_EQ(fresh.dialog->environmentBox()->currentData().toString(), QStringLiteral("dev"));
    EXPECT_TRUE(fresh.dialog->monitorSwitch()->isChecked());

    const std::pair<const char*, std::optional<int>> ports[] = {
        {" 2222 ", 2222}, {"1", 1}, {"65535", 65535}, {"0", std::nullopt}, {"65536", std::nullopt}, {"22a", std::nullopt}};
    for (const auto& [text, port] : ports) {
        Form p;
        p.fillRequired();
        p.dialog->setAuthMode("");
        p.type(p.dialog->portField(), text);
        const auto draft = p.save();
        EXPECT_EQ(draft.has_value(), port.has_value()) << text;
        if (draft)
            EXPECT_EQ(draft->port, *port) << text;
        else
            EXPECT_EQ(p.error(p.dialog->portField()), QStringLiteral("端口范围 1-65535")) << text;
    }

    Form t;
    t.fillRequired();
    t.dialog->setAuthMode("");
    t.type(t.dialog->tagsField(), QStringLiteral("nginx, prod,,nginx "));
    EXPECT_EQ(t.save()->tags, (QStringList{"nginx", "prod", "nginx"}));
    Form w;
    w.fillRequired();
    w.dialog->setAuthMode("");
    w.type(w.dialog->tagsField(), QStringLiteral("a，b"));
    EXPECT_EQ(w.save()->tags, QStringList{QStringLiteral("a，b")}) << "a full-width comma does not split";

    // An unknown stored environment is offered and saved again.
    ServerView qa = stored("password", true);
    qa.environment = "qa";
    Form e(qa);
    QComboBox* env = e.dialog->environmentBox();
    EXPECT_EQ(env->objectName(), QStringLiteral("server-environment-qa"));
    ASSERT_EQ(env->count(), 6);
    EXPECT_EQ(env->itemText(5), QStringLiteral("qa · 当前绑定"));
    EXPECT_EQ(env->itemData(5, Qt::AccessibleDescriptionRole).toString(), QStringLiteral("server-environment-option-qa"));
    EXPECT_EQ(env->currentIndex(), 5);
    EXPECT_EQ(e.save()->environment, QStringLiteral("qa"));
    e.dialog->chooseEnvironment("staging");
    EXPECT_EQ(e.dialog->environmentBox()->objectName(), QStringLiteral("server-environment-staging"));
}

TEST(ServerDialogChecks, PrivateKeyForm) {
    const QString publicKey = QStringLiteral("选到的是 SSH 公钥，请选择不带 .pub 的私钥文件。");
    const QString noBegin = QStringLiteral("未识别到 SSH 私钥内容，请粘贴完整私钥文本。");
    const QString noEnd = QStringLiteral("私钥内容不完整，缺少 END PRIVATE KEY。");
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"", std::nullopt},
        {"  \n", std::nullopt},
        {"ssh-rsa AAAAB3 me@host", publicKey},
        {"  ssh-ed25519 AAAAC3 me@host\n", publicKey},
        {"ecdsa-sha2-nistp256 AAAA", publicKey},
        {"sk-ssh-ed25519@openssh.com AAAA", publicKey},
        {"sk-ecdsa-sha2-nistp256@openssh.com AAAA", publicKey},
        {"hello", noBegin},
        {"-----begin openssh private key-----\n-----end openssh private key-----", noBegin},
        {"-----BEGIN OPENSSH PRIVATE KEY-----\nabc", noEnd},
        {kKey, std::nullopt},
        {"-----BEGIN RSA PRIVATE KEY-----\nx\n-----END RSA PRIVATE KEY-----", std::nullopt},
        {"-----BEGIN EC PRIVATE KEY-----\nx\n-----END EC PRIVATE KEY-----", std::nullopt},
        {"-----BEGIN PRIVATE KEY-----\nx\n-----END PRIVATE KEY-----", std::nullopt},
        {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nx\n-----END ENCRYPTED PRIVATE KEY-----", std::nullopt},
        {"note first -----BEGIN PRIVATE KEY-----x-----END PRIVATE KEY-----", std::nullopt},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(sshPrivateKeyInputError(text), message) << text.toStdString();

    // On saving: under the key field; blank is required when adding.
    Form f;
    f.fillRequired();
    f.dialog->setAuthMode("ssh_key");
    EXPECT_FALSE(f.save().has_value());
    EXPECT_EQ(f.error(f.dialog->keyField()), QStringLiteral("请选择或粘贴 SSH 私钥"));
    f.typeKey("ssh-ed25519 AAAA");
    EXPECT_FALSE(f.save().has_value());
    EXPECT_EQ(f.error(f.dialog->keyField()), publicKey);
}

TEST(ServerDialogKeyFile, ReadsChecksAndRefuses) {
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    QDir(dir.path()).mkdir(".ssh");
    write(".ssh/id_ed25519", kKey);
    write("id.pub", "ssh-ed25519 AAAAC3 me@host\n");
    write("latin1", QByteArray("-----BEGIN PRIVATE KEY-----\xff\xfe", 30));
    write("big", QByteArray(2 * 1024 * 1024, 'a'));

    Form f;
    f.home = dir.path();
    f.dialog->setAuthMode("ssh_key");
    QPlainTextEdit* key = f.dialog->textEdit(f.dialog->keyField());
    EXPECT_EQ(key->objectName(), QStringLiteral("server-ssh-private-key"));
    EXPECT_EQ(f.dialog->edit(f.dialog->keyPathField())->objectName(), QStringLiteral("server-ssh-key-file-path"));

    f.dialog->readKeyFile("  ");
    EXPECT_EQ(f.error(f.dialog->keyPathField()), QStringLiteral("请选择或输入私钥文件路径"));
    f.dialog->readKeyFile("~/.ssh/id_ed25519");
    EXPECT_EQ(key->toPlainText(), QString::fromUtf8(kKey)) << "the tilde is the home folder; the text untrimmed";
    EXPECT_EQ(f.error(f.dialog->keyPathField()), std::nullopt);

    // A file that cannot be read, is not UTF-8 or is too big keeps the key text.
    for (const char* name : {"missing", "latin1", "big"}) {
        f.dialog->readKeyFile(dir.filePath(name));
        EXPECT_EQ(key->toPlainText(), QString::fromUtf8(kKey)) << name;
        const auto message = f.error(f.dialog->keyPathField());
        ASSERT_TRUE(message.has_value()) << name;
        EXPECT_TRUE(message->startsWith(QStringLiteral("无法读取文件："))) << message->toStdString();
    }
    // A public key empties the key field, the message under the path.
    f.dialog->readKeyFile(dir.filePath("id.pub"));
    EXPECT_TRUE(key->toPlainText().isEmpty());
    EXPECT_EQ(f.error(f.dialog->keyPathField()), QStringLiteral("选到的是 SSH 公钥，请选择不带 .pub 的私钥文件。"));
    // An edit of the key clears that message.
    f.typeKey("x");
    EXPECT_EQ(f.error(f.dialog->keyPathField()), std::nullopt);

    // The picker starts in ~/.ssh; cancelled, nothing changes and the buttons come back.
    f.typeKey(kKey);
    f.dialog->edit(f.dialog->keyPathField())->setText("kept");
    f.dialog->chooseKeyFile();
    EXPECT_EQ(f.pickedFrom, dir.filePath(".ssh"));
    EXPECT_EQ(key->toPlainText(), QString::fromUtf8(kKey));
    EXPECT_EQ(f.dialog->edit(f.dialog->keyPathField())->text(), QStringLiteral("kept"));
    EXPECT_TRUE(f.dialog->pickButton()->isEnabled());
    EXPECT_TRUE(f.dialog->readButton()->isEnabled());
    // Picked: the path shown and the file read.
    f.pick = dir.filePath(".ssh/id_ed25519");
    f.typeKey("");
    f.dialog->chooseKeyFile();
    EXPECT_EQ(f.dialog->edit(f.dialog->keyPathField())->text(), *f.pick);
    EXPECT_EQ(key->toPlainText(), QString::fromUtf8(kKey));
    // A failing picker.
    f.pick.reset();
    f.pickError = "no portal";
    f.dialog->chooseKeyFile();
    EXPECT_EQ(f.error(f.dialog->keyPathField()), QStringLiteral("无法选择文件：no portal"));
    // Without ~/.ssh the picker starts at home.
    Form g;
    g.home = dir.filePath("elsewhere");
    QDir(dir.path()).mkdir("elsewhere");
    EXPECT_EQ(g.dialog->defaultSshDirectoryPath(), g.home);
}

TEST(ServerDialogBinding, Coupling) {
    const QList<CustomerView> customers{{"c1", "Acme", {}, {}}, {"c2", "Blue", {}, {}}, {"c1", "Dup", {}, {}},
                                        {" ", "Blank", {}, {}}};
    const QList<ProjectView> projects{{"p1", "c1", "Acme", "Shop", {}}, {"p2", "c2", "Blue", "Billing", {}}};
    Form f(std::nullopt, customers, projects);
    AddServerDialog& d = *f.dialog;
    QComboBox* c = d.customerBox();
    QComboBox* p = d.projectBox();
    ASSERT_EQ(c->count(), 3) << "the same id once, under the first name; blank ids skipped";
    EXPECT_EQ(c->itemText(0), QStringLiteral("暂不绑定客户"));
    EXPECT_EQ(c->itemText(1), QStringLiteral("Acme"));
    ASSERT_EQ(p->count(), 3);
    EXPECT_EQ(p->itemText(1), QStringLiteral("Shop · Acme"));
    EXPECT_EQ(d.projectField()->helper()->text(), QStringLiteral("先选择客户可缩小项目范围"));

    // A project chooses its customer.
    d.chooseProject("p2");
    EXPECT_EQ(d.customerId(), QStringLiteral("c2"));
    EXPECT_EQ(c->objectName(), QStringLiteral("server-customer-c2"));
    EXPECT_EQ(p->objectName(), QStringLiteral("server-project-c2-p2"));
    ASSERT_EQ(p->count(), 2);
    EXPECT_EQ(p->itemText(1), QStringLiteral("Billing"));
    // No customer keeps the project; another customer drops it.
    d.chooseCustomer("");
    EXPECT_EQ(d.projectId(), QStringLiteral("p2"));
    d.chooseCustomer("c1");
    EXPECT_EQ(d.projectId(), QString());

    // A binding missing from the lists stays as its current item and is saved.
    ServerView bound = stored("password", true);
    bound.customerId = "gone-c";
    bound.projectId = "gone-p";
    Form e(bound, customers, projects);
    EXPECT_EQ(e.dialog->customerBox()->currentText(), QStringLiteral("gone-c · 当前绑定"));
    EXPECT_EQ(e.dialog->projectBox()->currentText(), QStringLiteral("gone-p · 当前绑定"));
    const auto draft = e.save();
    EXPECT_EQ(draft->customerId, QStringLiteral("gone-c"));
    EXPECT_EQ(draft->projectId, QStringLiteral("gone-p"));
    e.dialog->chooseCustomer("c1");
    EXPECT_EQ(e.dialog->projectId(), QString()) << "a project not in the list never belongs to a chosen customer";

    // No customers: "新增项目" off, only the two empty items.
    Form empty;
    EXPECT_FALSE(empty.dialog->addProjectButton()->isEnabled());
    EXPECT_EQ(empty.dialog->customerBox()->count(), 1);
    EXPECT_EQ(empty.dialog->projectBox()->count(), 1);
}

TEST(ServerDialogBinding, AFailingCreationLeavesTheForm) {
    ScopedCoreResolver resolver(noCoreResolver());
    Form f;
    f.customerDraft = CreateCustomerDraft{"Acme", {}, {}};
    f.dialog->addCustomer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.notices.isEmpty(); }, 10000));
    EXPECT_EQ(f.notices[0], QStringLiteral("新增客户失败：") + HalvoCoreRuntime::notReadyMessage());
    EXPECT_TRUE(f.dialog->customers().isEmpty());
    EXPECT_EQ(f.dialog->customerId(), QString());
    // Cancelled: nothing asked of the core.
    f.customerDraft.reset();
    f.dialog->addCustomer();
    EXPECT_EQ(f.notices.size(), 1);
}

TEST(ServerDialogBinding, CreatedInTheRealCoreAndKeptAfterCancel) {
    ASSERT_FALSE(qEnvironmentVariable("HALVO_CORE_BIN").isEmpty());
    TemporaryCoreEnvironment home;
    ScopedCoreResolver resolver(environmentCoreResolver());
    {
        Form f;
        f.customerDraft = CreateCustomerDraft{"Acme", "ops", ""};
        f.dialog->addCustomer();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.notices.isEmpty(); }, 15000));
        EXPECT_EQ(f.notices[0], QStringLiteral("已新增客户 Acme"));
        ASSERT_EQ(f.dialog->customers().size(), 1);
        EXPECT_EQ(f.dialog->customerId(), f.dialog->customers()[0].id);
        EXPECT_TRUE(f.dialog->addProjectButton()->isEnabled());
        // A project for the chosen customer, that customer preset.
        f.projectDraft = CreateProjectDraft{f.dialog->customerId(), "Shop", ""};
        f.dialog->addProject();
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.notices.size() == 2; }, 15000));
        EXPECT_EQ(f.presets, QStringList{f.dialog->customerId()});
        EXPECT_EQ(f.notices[1], QStringLiteral("已新增项目 Shop"));
        EXPECT_EQ(f.dialog->projectId(), f.dialog->projects()[0].id);
        f.dialog->reject();
    }
    QObject caller;
    Answer<CmdbSnapshot> snapshot;
    CmdbRepository().loadSnapshot(&caller, snapshot.handler());
    ASSERT_EQ(snapshot.get().customers.size(), 1) << "the customer stays after the dialog is cancelled";
    EXPECT_EQ(snapshot.get().customers[0].name, QStringLiteral("Acme"));
    EXPECT_EQ(snapshot.get().projects.size(), 1);
}

TEST(ServerDialogShot, KeyModeWithAMessage) {
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });
    appThemeMode().setValue(AppThemeMode::Dark);
    Form f;
    f.fillRequired();
    f.dialog->setAuthMode("ssh_key");
    f.typeKey("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI me@host");
    f.dialog->edit(f.dialog->keyPathField())->setText("~/.ssh/id_ed25519.pub");
    f.dialog->submit();
    f.dialog->resize(680, 900);
    f.dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.dialog.get()));
    const QString message = f.error(f.dialog->keyField()).value_or("");
    EXPECT_TRUE(everyGlyphPresent(message, f.dialog->keyField()->error()->font()));
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(f.dialog->grab().save(folder + QStringLiteral("/server-dialog-key.png")));
    appThemeMode().setValue(AppThemeMode::System);
}

// ---- through the dashboard, real core and test sshd ------------------------------------

namespace {

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool folderHolds(const QString& folder, const QByteArray& needle) {
    QDir dir(folder);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (info.isDir() ? folderHolds(info.filePath(), needle) : [&] {
                QFile f(info.filePath());
                return f.open(QIODevice::ReadOnly) && f.readAll().contains(needle);
            }())
            return true;
    }
    return false;
}

}  // namespace

TEST(ServerDialogEndToEnd, AddWithAKeyEditToNoneAndARefusedPassphraseKey) {
    ASSERT_FALSE(qEnvironmentVariable("HALVO_CORE_BIN").isEmpty());
    const auto sshd = halvo::testing::FindTestSshd();
    ASSERT_TRUE(sshd) << "no test sshd (run through scripts/test.sh)";
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    TemporaryCoreEnvironment home;
    ScopedCoreResolver resolver(environmentCoreResolver());
    const QString keyText = readAll(QString::fromStdString(sshd->key_ed25519));
    ASSERT_TRUE(keyText.contains("PRIVATE KEY"));

    auto dashboard = std::make_unique<DashboardScreen>(std::nullopt, nullptr);
    dashboard->resize(1400, 900);
    dashboard->show();
    const auto idle = [&] { return !dashboard->loadingServers() && dashboard->serversResult(); };
    ASSERT_TRUE(QTest::qWaitFor(idle, 20000));
    auto* page = qobject_cast<ServerPage*>(dashboard->sectionPage());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->addButton()->isVisible()) << "the dialog fills the seam";

    // The dialog as the dashboard opens it, filled and saved by the test.
    std::function<void(AddServerDialog&)> fillIn;
    dashboard->setServerDialogFactory([&](QWidget* parent, const std::optional<ServerView>& server,
                                          const QList<CustomerView>& customers, const QList<ProjectView>& projects) {
        AddServerDialog dialog(server, customers, projects, ServerDialogServices::standard(parent), parent);
        fillIn(dialog);
        dialog.submit();
        return dialog.result();
    });
    const auto add = [&](const QString& name, const QString& key) {
        fillIn = [&](AddServerDialog& d) {
            d.edit(d.nameField())->setText(name);
            d.edit(d.hostField())->setText(QString::fromStdString(sshd->host));
            d.edit(d.portField())->setText(QString::number(sshd->port));
            d.edit(d.usernameField())->setText(QString::fromStdString(sshd->user));
            d.setAuthMode("ssh_key");
            d.textEdit(d.keyField())->setPlainText(key);
        };
        page->addButton()->click();
        return QTest::qWaitFor([&] { return idle() && !dashboard->notices()->sourceText().isEmpty(); }, 30000);
    };
    ASSERT_TRUE(add("keyed", keyText));
    EXPECT_EQ(dashboard->notices()->sourceText(), QStringLiteral("已新增服务器 keyed"));
    const auto listed = halvo::testing::RunCore(R"({"id":1,"method":"servers.list"})"
                                                "\n",
                                                {});
    EXPECT_NE(listed.out.find(R"("has_auth_secret":true)"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(R"("auth_type":"ssh_key")"), std::string::npos) << listed.out;
    // The key is in the vault, encrypted: no trace of it in clear.
    const QByteArray slice = keyText.section('\n', 1, 1).left(40).toUtf8();
    ASSERT_FALSE(slice.isEmpty());
    for (const QString& place : {home.dbPath(), home.filePath("vault")}) {
        EXPECT_FALSE(folderHolds(QFileInfo(place).isDir() ? place : QFileInfo(place).path(), "PRIVATE KEY")) << place.toStdString();
        EXPECT_FALSE(folderHolds(QFileInfo(place).isDir() ? place : QFileInfo(place).path(), slice)) << place.toStdString();
    }
    ASSERT_EQ(dashboard->serversResult()->servers.size(), 1);
    const ServerView keyed = dashboard->serversResult()->servers[0];
    const auto ran = halvo::testing::RunCore(
        R"({"id":1,"method":"ssh.exec","params":{"server_id":")" + keyed.id.toStdString() + R"(","command":"id -un"}})"
                                                                                           "\n",
        {});
    EXPECT_NE(ran.out.find(sshd->user), std::string::npos) << ran.out << ran.err;

    // Edited to "暂不配置": the stored secret goes.
    fillIn = [](AddServerDialog& d) { d.setAuthMode(""); };
    dashboard->notices()->showNotice(QString());
    page = qobject_cast<ServerPage*>(dashboard->sectionPage());
    dashboard->showEditServerDialog(keyed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle() && dashboard->notices()->sourceText() == u"已更新服务器 keyed"; }, 30000));
    EXPECT_FALSE(dashboard->serversResult()->servers[0].hasAuthSecret);

    // A passphrase-protected key: the core refuses, the page shows why, no server.
    QTemporaryDir keys;
    const QString locked = keys.filePath("locked");
    ASSERT_EQ(QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "pass-phrase", "-f", locked}), 0);
    dashboard->notices()->showNotice(QString());
    fillIn = [&](AddServerDialog& d) {
        d.edit(d.nameField())->setText("locked");
        d.edit(d.hostField())->setText(QString::fromStdString(sshd->host));
        d.edit(d.usernameField())->setText(QString::fromStdString(sshd->user));
        d.setAuthMode("ssh_key");
        d.textEdit(d.keyField())->setPlainText(readAll(locked));
    };
    page->addButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->serversError().has_value() && !dashboard->loadingServers(); }, 30000));
    EXPECT_TRUE(dashboard->serversError()->contains("server authentication secret is invalid")) << dashboard->serversError()->toStdString();
    EXPECT_EQ(page->messageBanner()->messageLabel()->text(), *dashboard->serversError());
    EXPECT_EQ(dashboard->serversResult()->servers.size(), 1);
    dashboard.reset();
    EXPECT_TRUE(QTest::qWaitFor([] { return childProcessCount() == 0; }, 10000));
}

// ---- the dialog in a small window --------------------------------------------------------

TEST(ServerDialogFit, ButtonsStayOnScreenAndSaveLeadsToTheFirstError) {
    QWidget window;
    window.resize(1024, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Form f;
    f.dialog->setParent(&window, f.dialog->windowFlags());
    f.dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.dialog.get()));
    QApplication::setActiveWindow(f.dialog.get());
    AddServerDialog* d = f.dialog.get();
    EXPECT_LE(d->height(), 700);
    EXPECT_LE(d->width(), 1024);
    for (QWidget* button : {static_cast<QWidget*>(d->saveButton()), static_cast<QWidget*>(d->cancelButton())}) {
        EXPECT_TRUE(button->isVisible());
        const QRect inDialog(button->mapTo(d, QPoint(0, 0)), button->size());
        EXPECT_TRUE(d->rect().contains(inDialog)) << inDialog.y() << " in " << d->height();
    }
    auto* scroll = d->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the form scrolls, the buttons don't";
    EXPECT_TRUE(layoutHolds(*d));
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(d->grab().save(folder + QStringLiteral("/server-dialog-700.png")));

    // A form filled at the top but missing the password far below: Save
    // scrolls down to it and puts the cursor there.
    f.fillRequired();
    scroll->verticalScrollBar()->setValue(0);
    QTest::mouseClick(d->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(d->result().has_value());
    QLineEdit* password = d->edit(d->passwordField());
    EXPECT_TRUE(password->hasFocus());
    const QRect shown(password->mapTo(scroll->viewport(), QPoint(0, 0)), password->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown));

    // Several errors: the topmost one wins; typing into a field clears its
    // error and leaves the others.
    d->edit(d->nameField())->clear();
    d->edit(d->hostField())->clear();
    d->submit();
    EXPECT_TRUE(d->edit(d->nameField())->hasFocus());
    ASSERT_TRUE(f.error(d->hostField()).has_value());
    QTest::keyClicks(d->edit(d->hostField()), "1");
    EXPECT_FALSE(f.error(d->hostField()).has_value());
    EXPECT_TRUE(f.error(d->nameField()).has_value());
    EXPECT_TRUE(f.error(d->passwordField()).has_value());
}

TEST(ServerDialogFit, EditingAnyKindOfInputClearsItsError) {
    Form f;
    f.dialog->setAuthMode("ssh_key");
    f.dialog->submit();
    ASSERT_TRUE(f.error(f.dialog->keyField()).has_value());
    QTest::keyClicks(f.dialog->textEdit(f.dialog->keyField()), "x");
    EXPECT_FALSE(f.error(f.dialog->keyField()).has_value()) << "a multi-line input";
    // A value set by the program is not an edit: the error stays.
    f.dialog->submit();
    ASSERT_TRUE(f.error(f.dialog->usernameField()).has_value());
    f.type(f.dialog->usernameField(), "deploy");
    EXPECT_TRUE(f.error(f.dialog->usernameField()).has_value());
}
