// Every page of the dashboard in the English display, with its dialogs, an
// SFTP tab and an agent conversation: any Chinese character shown (text,
// tooltip, placeholder, menu entry or accessible name) is a text that missed
// its English entry. The data is ASCII, so every leak is the app's own text.
// The user switches language while the app runs: texts already shown
// (counts among them) must follow.
#include <set>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

#include "app/dashboard_screen.h"
#include "client/rpc/halvo_rpc_client.h"
#include "client/text/app_localizations.h"
#include "features/agent/agent_chat_view.h"
#include "features/agent/agent_page.h"
#include "features/agent/cards/quick_prompt_menu.h"
#include "features/agent/engine_form_dialog.h"
#include "features/agent/memory_manager_dialog.h"
#include "features/cmdb/cmdb_dialogs.h"
#include "features/cmdb/cmdb_page.h"
#include "features/servers/server_dialog.h"
#include "features/servers/server_page.h"
#include "features/services/service_dialogs.h"
#include "features/services/services_page.h"
#include "features/sftp/sftp_page.h"
#include "features/sftp/sftp_transfers.h"
#include "testing/page_test_support.h"
#include "testing/rpc_test_support.h"
#include "testing/seed_records.h"
#include "testing/test_cores.h"
#include "ui/app_appearance.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"

namespace {

// Works on UTF-16 units in three ranges. The first starts at 0x3000, so Chinese punctuation and
// kana count along with the ideographs; the last holds full-width forms, so a lone full-width
// bracket such as U+FF08 is already a leak. The middle dot U+00B7 in "Upload · notes.txt" lies
// below the ranges and passes.
bool hasCjk(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x3000 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

// Collects "where: text" for each Chinese text a widget tree shows.
class LeakCollector {
public:
    // Reads the tree twice: first the properties of the Qt widgets, then the accessible tree of
    // the same root. Text typed into an edit field is not read here, just its placeholder, so a
    // test that cares about contents passes them to check() itself. Call it after events have
    // settled, since it reads whatever the widgets hold at that moment.
    void walk(QWidget* root, const QString& where) {
        ++walks_;
        // findChildren() returns descendants without the widget it is called on, so root is put in
        // front by hand; otherwise a dialog's own title would be missed.
        QList<QWidget*> widgets = root->findChildren<QWidget*>();
        widgets.prepend(root);
        for (QWidget* w : widgets) {
            // isVisibleTo(root) asks whether the widget would show if root did, so pages hidden
            // behind the current one are skipped. A section therefore has to be shown before its
            // walk counts for anything.
            if (w != root && !w->isVisibleTo(root))
                continue;
            // Builds the place named in a failure: walking "drawer" and meeting a QLabel without
            // an object name gives "drawer/QLabel#".
            const QString at = where + u'/' + QString::fromLatin1(w->metaObject()->className()) + u'#' +
                               w->objectName();
            check(at + u" tooltip"_s, w->toolTip());
            check(at + u" name"_s, w->accessibleName());
            check(at + u" description"_s, w->accessibleDescription());
            // A title is shown for windows; on an embedded widget it would be text the user never
            // sees.
            if (w->isWindow())
                check(at + u" title"_s, w->windowTitle());
            if (auto* label = qobject_cast<QLabel*>(w))
                check(at, label->text());
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                check(at, button->text());
            if (auto* edit = qobject_cast<QLineEdit*>(w))
                check(at + u" placeholder"_s, edit->placeholderText());
            // QTextEdit and QPlainTextEdit do not inherit from one another, so each needs its own
            // cast.
            if (auto* edit = qobject_cast<QTextEdit*>(w))
                check(at + u" placeholder"_s, edit->placeholderText());
            if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
                check(at + u" placeholder"_s, edit->placeholderText());
            if (auto* combo = qobject_cast<QComboBox*>(w)) {
                check(at + u" placeholder"_s, combo->placeholderText());
                // Goes through the items of the closed list too, because just the current one is
                // painted and the others would go unread.
                for (int i = 0; i < combo->count(); ++i)
                    check(at + u" item"_s, combo->itemText(i));
            }
            if (auto* tabs = qobject_cast<QTabBar*>(w)) {
                for (int i = 0; i < tabs->count(); ++i) {
                    check(at + u" tab"_s, tabs->tabText(i));
                    check(at + u" tab tooltip"_s, tabs->tabToolTip(i));
                }
            }
            // Menus and buttons carry their entries as actions.
            for (QAction* action : w->actions()) {
                check(at + u" action"_s, action->text());
                // QAction falls back to its text when no tooltip was set, so one untranslated
                // entry can be reported twice, as "action" and as "action tooltip".
                check(at + u" action tooltip"_s, action->toolTip());
            }
        }
        // Painted rows and cards are seen only through their accessible children.
        walkAccessible(QAccessible::queryAccessibleInterface(root), where + u" a11y"_s, 0);
    }

    // A text the test reads itself, such as the input a quick prompt fills.
    void check(const QString& where, const QString& text) {
        // The set drops a repeat of the same place and text, so walking a page several times does
        // not lengthen the report.
        if (hasCjk(text))
            leaks_.insert(where + u": "_s + text);
    }

    const std::set<QString>& leaks() const { return leaks_; }
    int walks() const { return walks_; }

private:
    // Goes down depth first and checks the name and description of each node it accepts. The place
    // is passed on unchanged, so a leak found here names the walk but not the node.
    void walkAccessible(QAccessibleInterface* node, const QString& where, int depth) {
        // The null test must come first and the validity test before state(), as an interface can
        // outlive its object. An invisible node ends its whole branch, and the depth limit of 40
        // bounds the recursion.
        if (!node || !node->isValid() || depth > 40 || node->state().invisible)
            return;
        check(where + u" name"_s, node->text(QAccessible::Name));
        check(where + u" description"_s, node->text(QAccessible::Description));
        for (int i = 0; i < node->childCount(); ++i)
            walkAccessible(node->child(i), where, depth + 1);
    }

    std::set<QString> leaks_;
    // Counts walks so that a test can tell "no leaks" from "nothing was looked at".
    int walks_ = 0;
};

// The set is ordered, so the report comes out sorted by place, one leak to a line; without leaks
// it is empty.
QString joined(const std::set<QString>& lines) {
    QString out;
    for (const QString& line : lines)
        out += line + u'\n';
    return out;
}

// Delivers the events already posted, then runs the event loop for the full time given. It has no
// condition to end on, so use it for repaints and retranslation, and qWaitFor() where there is a
// state to wait for.
void settle(int ms = 1500) {
    QCoreApplication::sendPostedEvents();
    QTest::qWait(ms);
}

// For a person to look at whether the English texts fit: screenshots/ in
// the test's build folder.
void saveShot(QWidget* widget, QString name) {
    // ASSERT_TRUE returns from this helper alone: the failure is recorded, but the caller goes on
    // with its walk. It is also why the function has to return void.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Turns the place into a file name: "add server password" is saved as
    // english-add-server-password.png. A second shot with the same name overwrites the first.
    name.replace(u' ', u'-');
    // Layout and language changes still in the queue must be delivered first, or the picture shows
    // the state before them.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(widget->grab().toImage().save(folder + u"/english-"_s + name + u".png"_s));
}

// Opens a modal dialog with open(), walks it, lets act do more inside (and
// walk again), then rejects it unless act closed it.
template <typename Dialog = QDialog>
void walkModal(LeakCollector& leaks, const QString& where, const std::function<void()>& open,
               const std::function<void(Dialog*)>& act = {}) {
    // The handler is set up before open() is called, because a dialog that runs its own event loop
    // keeps open() from returning until it is closed. The handler is thus what reads the dialog
    // and also what ends it.
    bool seen = false;
    whenModal<Dialog>([&](Dialog* dialog) {
        seen = true;
        QCoreApplication::sendPostedEvents();
        leaks.walk(dialog, where);
        saveShot(dialog, where);
        // Without an act the std::function is empty and tests false, so the dialog is walked once.
        // With one, the second walk sees what act brought up, such as error texts after a click on
        // save.
        if (act) {
            act(dialog);
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            // An act that saves successfully closes the dialog, and then there is nothing left to
            // walk or reject.
            if (dialog->isVisible()) {
                leaks.walk(dialog, where + u" after"_s);
                saveShot(dialog, where + u" after"_s);
            }
        }
        // Rejecting a confirmation leaves its record in place. The tests rely on that: the server
        // whose deletion is opened first is still needed for the service steps later.
        if (dialog->isVisible())
            dialog->reject();
    });
    open();
    // Covers dialogs that open after open() has returned. It is an EXPECT, so one dialog that
    // fails to appear is reported by its place and the remaining ones are still tried.
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen; }, 15000)) << where.toStdString() << " did not open";
}

// Shows the dashboard at the smallest window people use and lets every
// section load in the language it starts in.
void showEverySection(DashboardScreen& dashboard) {
    // Callers wrap this in ASSERT_NO_FATAL_FAILURE, since an ASSERT in here leaves this function
    // but not the test.
    dashboard.resize(1024, 700);
    dashboard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dashboard));
    // Both halves are needed: before the first load has begun nothing is loading either, and a
    // reload can run while an older result is present.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard.serversResult() && !dashboard.loadingServers(); }, 15000));
    // Visiting the sections before the switch makes their pages exist with Chinese texts. A page
    // first built after the switch would start in English and prove nothing about texts that must
    // follow.
    for (AppSection section : kAppSections) {
        dashboard.showSection(section);
        settle(800);
    }
}

// Gives null when the section's page is not a T, so callers check the pointer before using it. The
// page is shown and settled first because sectionPage() is asked for the one now on display.
template <typename T>
T* pageOf(DashboardScreen& dashboard, AppSection section) {
    dashboard.showSection(section);
    settle(800);
    return qobject_cast<T*>(dashboard.sectionPage());
}

}  // namespace

// Runs in a fixed order: seed records through a client of its own, show the sections in Chinese,
// switch to English, then walk pages and dialogs. The dialogs are rejected or just shown, so the
// seeded server, customer, project and service serve the whole test.
TEST(EnglishWalk, EveryPageAndItsDialogsAfterARuntimeSwitch) {
    // Declared before the core and the dashboard, so it is destroyed after them.
    TemporaryCoreEnvironment home;
    UseCore core("HALVO_REAL_CORE");
    // A Chinese system; the user switches to English once every page has
    // shown in Chinese.
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    // The language list is fixed to zh-CN, so this object does not take it from the machine the
    // test runs on.
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });

    QString serverId;
    {
        // One server without customer or project and one service on it, a
        // customer with a project: all in ASCII.
        std::unique_ptr<HalvoRpcClient> client = resolveCore().createClient();
        QObject receiver;
        serverId = seedServerWithService(*client, QStringLiteral("web-01"), QStringLiteral("127.0.0.1"), 9, 80);
        // An empty id means the seeding failed; stopping here is clearer than failing later at an
        // empty page.
        ASSERT_FALSE(serverId.isEmpty());
        CreateCustomerRequest customer;
        customer.name = QStringLiteral("Acme");
        customer.contact = QStringLiteral("ops@acme.test");
        Awaited<CustomerDto> customerMade;
        client->createCustomer(customer, &receiver, customerMade.handler());
        // The customer has to be made first, as the project below carries its id.
        ASSERT_FALSE(customerMade.value().id.isEmpty());
        CreateProjectRequest project;
        project.customerId = customerMade.value().id;
        project.name = QStringLiteral("shop");
        Awaited<ProjectDto> projectMade;
        client->createProject(project, &receiver, projectMade.handler());
        ASSERT_FALSE(projectMade.value().id.isEmpty());
        // Seeding ends before the dashboard is built, so the dashboard's first load already finds
        // the records.
        client->close();
    }

    LeakCollector leaks;
    DashboardScreen dashboard(std::nullopt, nullptr);
    ASSERT_NO_FATAL_FAILURE(showEverySection(dashboard));
    // From here on a Chinese text is a leak, whether it was set before the switch or by a page or
    // dialog opened later.
    appLanguagePreference().setValue(AppLanguagePreference::English);
    settle();

    for (AppSection section : kAppSections) {
        dashboard.showSection(section);
        settle();
        // The whole dashboard is the root, so what surrounds the page is read again with each
        // section; repeats collapse in the set.
        leaks.walk(&dashboard, sectionName(section));
    }

    // The servers page: the drawer for the one server, the add and the edit
    // dialog with their hints and errors, and the delete confirmation.
    auto* servers = pageOf<ServerPage>(dashboard, AppSection::Servers);
    ASSERT_NE(servers, nullptr);
    servers->selectServerForDetail(serverId);
    settle();
    ASSERT_NE(servers->drawer(), nullptr);
    leaks.walk(&dashboard, QStringLiteral("drawer"));
    saveShot(&dashboard, u"drawer"_s);

    // Each pass gives three walks: the dialog as opened, after setAuthMode(), and after save was
    // clicked on an empty form, when walkModal reads the errors if the dialog is still open.
    for (const char* mode : {"password", "ssh_key"}) {
        walkModal<AddServerDialog>(leaks, u"add server "_s + QLatin1String(mode), [&] { dashboard.showAddServerDialog(); },
                                   [&](AddServerDialog* dialog) {
                                       dialog->setAuthMode(QString::fromLatin1(mode));
                                       leaks.walk(dialog, u"add server auth"_s);
                                       dialog->saveButton()->click();
                                   });
    }
    // Copied, so the edit and delete dialogs below work on one fixed record even if the page
    // reloads in between.
    const ServerView server = *dashboard.selected();
    // The first walk sees the mode stored with the server and the "after" walk the one set here.
    // The empty string is a third case, neither of the two named modes.
    for (const char* mode : {"password", "ssh_key", ""}) {
        walkModal<AddServerDialog>(leaks, u"edit server "_s + QLatin1String(mode),
                                   [&] { dashboard.showEditServerDialog(server); },
                                   [&](AddServerDialog* dialog) { dialog->setAuthMode(QString::fromLatin1(mode)); });
    }
    walkModal(leaks, u"delete server"_s, [&] { dashboard.deleteServer(server); });

    // Customers and projects: both dialogs, empty and for an item, their
    // errors, and the delete confirmations.
    auto* cmdb = pageOf<CmdbPage>(dashboard, AppSection::Cmdb);
    ASSERT_NE(cmdb, nullptr);
    // The checks below dereference the snapshot and call first(), which needs a list that is not
    // empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cmdb->snapshot() && !cmdb->loading(); }, 15000));
    ASSERT_FALSE(cmdb->snapshot()->customers.isEmpty());
    ASSERT_FALSE(cmdb->snapshot()->projects.isEmpty());
    const CustomerView customer = cmdb->snapshot()->customers.first();
    const ProjectView project = cmdb->snapshot()->projects.first();
    // Saving the untouched form brings out the messages for missing input, which the "after" walk
    // then reads.
    walkModal<AddCustomerDialog>(leaks, u"add customer"_s, [&] { cmdb->showAddCustomerDialog(); },
                                 [](AddCustomerDialog* d) { d->saveButton()->click(); });
    walkModal<AddProjectDialog>(leaks, u"add project"_s, [&] { cmdb->showAddProjectDialog(); },
                                [](AddProjectDialog* d) { d->saveButton()->click(); });
    walkModal<AddCustomerDialog>(leaks, u"edit customer"_s, [&] { cmdb->showEditCustomerDialog(customer); });
    walkModal<AddProjectDialog>(leaks, u"edit project"_s, [&] { cmdb->showEditProjectDialog(project); });
    walkModal(leaks, u"delete customer"_s, [&] { cmdb->deleteCustomer(customer); });
    walkModal(leaks, u"delete project"_s, [&] { cmdb->deleteProject(project); });
    {
        // The seeded data has a customer, so the page cannot lead to this state; the dialog is
        // built directly with an empty list. show() returns at once, which lets the walk follow
        // without walkModal.
        AddProjectDialog noCustomers(QList<CustomerView>{}, std::nullopt, std::nullopt);
        noCustomers.show();
        leaks.walk(&noCustomers, u"add project without customers"_s);
    }

    // Services: the options, the add and edit dialogs, the confirmations of
    // the risky actions and the output of an inspection.
    auto* services = pageOf<ServicesPage>(dashboard, AppSection::Services);
    ASSERT_NE(services, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return services->snapshot() && !services->loading(); }, 15000));
    ASSERT_FALSE(services->snapshot()->services.isEmpty());
    const ManagedServiceView service = services->snapshot()->services.first();
    walkModal<ServiceOptionsDialog>(leaks, u"service options"_s, [&] { services->showServiceOptionsDialog(); },
                                    [](ServiceOptionsDialog* d) {
                                        d->timeoutEdit()->setText(QStringLiteral("0"));
                                        d->saveButton()->click();
                                    });
    walkModal<AddServiceDialog>(leaks, u"add service"_s, [&] { services->showAddServiceDialog(); },
                                [](AddServiceDialog* d) {
                                    // 99999 is above 65535, the highest port number, so the form
                                    // cannot accept it as a valid port.
                                    d->portEdit()->setText(QStringLiteral("99999"));
                                    d->saveButton()->click();
                                });
    walkModal<AddServiceDialog>(leaks, u"edit service"_s, [&] { services->showEditServiceDialog(service); });
    for (const char* action : {"start", "stop", "restart"})
        walkModal(leaks, u"confirm "_s + QLatin1String(action), [&] { services->operateService(service, QString::fromLatin1(action)); });
    walkModal(leaks, u"delete service"_s, [&] { services->deleteService(service); });
    {
        // As with the project dialog, an empty list gives the texts for having no server to
        // choose, a state the seeded data rules out.
        AddServiceDialog noServers(QList<ServerView>{}, std::nullopt);
        noServers.show();
        leaks.walk(&noServers, u"add service without servers"_s);
    }
    // Four actions with two outcomes give eight dialogs, built from results made here, so no
    // command runs on a server.
    for (const char* action : {"status", "logs", "ports", "deploy"}) {
        for (const char* status : {"success", "failed"}) {
            ServiceOperationResultView result;
            result.action = QString::fromLatin1(action);
            result.command = QStringLiteral("systemctl status nginx");
            result.status = QString::fromLatin1(status);
            ServiceInspectionDialog dialog(service, result.action, result);
            dialog.show();
            leaks.walk(&dialog, u"inspection "_s + result.action + u' ' + result.status);
            // walk() reads the placeholder of a text box but not its contents, so the output is
            // checked separately.
            leaks.check(u"inspection output"_s, dialog.outputBox()->toPlainText());
        }
    }

    // Guards against an empty leak set that comes from walking too little. Apart from the section
    // walks there are 41 when the dialogs stay open after their act; 9 of those are "after" walks,
    // so dialogs that close early can bring the total below the limit.
    EXPECT_GE(leaks.walks(), 40);
    EXPECT_TRUE(leaks.leaks().empty()) << joined(leaks.leaks()).toStdString();
    // The preference is shared by both tests and outlives this dashboard, so it is set back.
    appLanguagePreference().setValue(AppLanguagePreference::System);
}

// ---- the agent conversation and an SFTP tab, on the scripted core -------------------

namespace {

// Takes its parameters by value and adds the session id. "s1" must match the id that
// agent.session.start returns in scriptedCore(), so that the events belong to the open
// conversation.
HalvoJson agentEvent(HalvoJson params) {
    params["session_id"] = "s1";
    return {{"method", "agent.event"}, {"params", params}};
}

// Makes one event of a tool step. A proposal and its result are tied together by using the same
// step id in both calls.
HalvoJson toolStep(const char* type, const char* id, const char* tool, const char* display, const char* command,
                   HalvoJson extra) {
    HalvoJson params = {{"type", type}, {"step_id", id}, {"tool", tool}, {"display", display},
                        {"command", command}, {"server_id", "srvA"}};
    // update() replaces keys that exist already, so extra can add fields such as risk_level and
    // would also win over the common ones.
    params.update(extra);
    return agentEvent(params);
}

// The listing passes its entries; the download reply leaves them out and gets an empty array.
HalvoJson sftpReply(const char* status, HalvoJson entries = HalvoJson::array()) {
    return {{"result",
             {{"operation_id", "op"}, {"server_name", "web-01"}, {"status", status}, {"risk", {{"level", "low"}}},
              {"message", "ok"}, {"entries", entries}, {"audit_log", HalvoJson::object()}}}};
}

HalvoJson fileJson(const char* name, bool dir) {
    return {{"name", name}, {"path", std::string("/home/ops/") + name}, {"is_dir", dir}, {"size", 2048},
            {"mode", dir ? "drwxr-xr-x" : "-rw-r--r--"}, {"modified_at", "2026-12-01 10:00"}};
}

// One server with scans, a script service and audit records, two engines
// (one active), three memories, a conversation
// whose reply runs a read-only step and stops at a risky one, and an SFTP
// home whose uploads never end.
HalvoJson scriptedCore() {
    // The id "srvA" is the thread through the script: scans, the service, a memory, tool steps and
    // the SFTP tab refer to it.
    const HalvoJson server = {{"id", "srvA"}, {"name", "web-01"}, {"host", "10.0.0.5"}, {"port", 22},
                              {"username", "ops"}, {"auth_type", "password"}, {"monitor_enabled", true}};
    // The second engine has an empty label and no model, so its row has to be named from something
    // else than its label.
    const HalvoJson engines = {
        {"active_id", "e1"},
        {"engines",
         {{{"id", "e1"}, {"label", "Claude"}, {"type", "api_key"}, {"protocol", "anthropic"},
           {"base_url", "https://api.anthropic.com"}, {"model", "claude-sonnet-4-6"}, {"has_key", true}},
          {{"id", "e2"}, {"label", ""}, {"type", "cli"}, {"cli_path", "/usr/local/bin/codex"}}}}};
    // Three cases of ownership: a memory without a server, one for the known server, and one whose
    // server "srvGone" is not in servers.list and has no name either.
    const HalvoJson memories = {
        {{"key", "disk-cleanup"}, {"content", "Look at du -sh /var/log/* first."}, {"updated_at", "2026-12-16T21:04:11Z"}},
        {{"server_id", "srvA"}, {"server_name", "web-01"}, {"key", "nginx-reload"}, {"content", "nginx -t first."}},
        {{"server_id", "srvGone"}, {"key", "old"}, {"content", "gone"}}};
    // The display texts sent by the core are Chinese here, unlike the rest of the data, so the
    // test passes only if the panel does not show them as they came. Steps 1 and 2 each get a
    // result; step 3 gets none and ends in awaiting_confirm, which leaves the conversation
    // waiting.
    const HalvoJson conversation = {
        agentEvent({{"type", "assistant_message"}, {"text", "Checking web-01."}}),
        toolStep("tool_proposed", "step_1", "list_servers", "查询服务器列表", "", {{"auto_approved", true}, {"mutating", false}, {"risk_level", "low"}}),
        toolStep("tool_result", "step_1", "list_servers", "查询服务器列表", "",
                 {{"status", "ok"}, {"content", R"([{"id":"srvA","name":"web-01"}])"}, {"auto_approved", true}}),
        toolStep("tool_proposed", "step_2", "run_command", "执行命令", "uptime",
                 {{"auto_approved", true}, {"mutating", false}, {"risk_level", "low"}}),
        toolStep("tool_result", "step_2", "run_command", "执行命令", "uptime",
                 {{"status", "ok"}, {"content", R"({"stdout":"","exit_code":0})"}, {"auto_approved", true}}),
        toolStep("tool_proposed", "step_3", "run_service_operation", "服务 nginx：restart（服务器 web-01）",
                 "systemctl restart nginx", {{"auto_approved", false}, {"mutating", true}, {"risk_level", "high"}}),
        agentEvent({{"type", "awaiting_confirm"}, {"step_id", "step_3"}})};
    // One job for each of three states. The failed one adds an error message, and the running one
    // has neither an end time nor a duration.
    const HalvoJson jobs = HalvoJson::parse(R"([
      {"id": "j1", "server_id": "srvA", "server_name": "web-01", "scan_type": "scheduled", "status": "success",
       "started_at": "2026-12-17T08:00:00Z", "finished_at": "2026-12-17T08:00:01Z", "duration_ms": 842},
      {"id": "j2", "server_id": "srvA", "server_name": "web-01", "scan_type": "manual", "status": "failed",
       "started_at": "2026-12-17T07:50:00Z", "finished_at": "2026-12-17T07:50:20Z", "duration_ms": 20004,
       "error_message": "dial tcp 10.0.0.5:22: i/o timeout"},
      {"id": "j3", "server_id": "srvA", "server_name": "web-01", "scan_type": "deep", "status": "running",
       "started_at": "2026-12-17T08:10:00Z"}])");
    // The first snapshot uses 80 percent of memory (6871947674 of 8589934592) and 90 percent of
    // disk; the second uses half of both and leaves load and uptime empty, so texts for missing
    // values can appear.
    const HalvoJson snapshots = HalvoJson::parse(R"([
      {"id": "m1", "server_id": "srvA", "server_name": "web-01", "cpu_usage": 12.5,
       "memory_total": 8589934592, "memory_used": 6871947674, "disk_total": 107374182400, "disk_used": 96636764160,
       "load_average": "0.42 0.37 0.31", "uptime": "up 12 days, 3 hours", "collected_at": "2026-12-17T08:00:01Z"},
      {"id": "m2", "server_id": "srvA", "server_name": "web-01", "cpu_usage": 76.25,
       "memory_total": 8589934592, "memory_used": 4294967296, "disk_total": 107374182400, "disk_used": 53687091200,
       "load_average": "", "uptime": "", "collected_at": "2026-12-17T07:40:01Z"}])");
    // A script service with port 0, beside the service on port 80 seeded in the first test.
    const HalvoJson services = HalvoJson::parse(R"([
      {"id": "v1", "server_id": "srvA", "server_name": "web-01", "name": "deploy-hook", "type": "script", "port": 0,
       "status_command": "./status.sh"}])");
    // Four statuses, three kinds of actor and three risk levels. The server is given by name in
    // l1, by id alone in l2 and not at all in l3, so the page meets each of these forms.
    const HalvoJson logs = HalvoJson::parse(R"([
      {"id": "l1", "actor_type": "user", "actor_id": "ops", "operation_type": "ssh.exec", "status": "success",
       "risk_level": "low", "server_name": "web-01", "command": "uptime", "exit_code": 0, "duration_ms": 120,
       "started_at": "2026-12-01T08:00:00Z"},
      {"id": "l2", "actor_type": "agent", "agent_name": "HalvoAgent", "operation_type": "sftp.upload",
       "status": "failed", "risk_level": "medium", "server_id": "srvA", "source_path": "/tmp/a.tar",
       "target_path": "/srv/a.tar", "stderr_summary": "permission denied", "started_at": "2026-12-01T08:01:00Z"},
      {"id": "l3", "actor_type": "system", "operation_type": "service.stop", "status": "blocked",
       "risk_level": "high", "reason": "policy said no", "started_at": "2026-12-01T08:02:00Z"},
      {"id": "l4", "actor_type": "user", "operation_type": "scan_server", "status": "running",
       "risk_level": "high", "server_name": "web-01", "started_at": "2026-12-01T08:03:00Z"}])");
    // Maps a method name to its scripted reply. agent.message.send also carries the conversation
    // as events, and sftp.operation picks its case by the request's "operation" field; the upload
    // case never answers, which keeps that transfer running across the language switch.
    return {{"servers.list", {{"result", {server}}}},
            {"scan.snapshots", {{"result", snapshots}}},
            {"scan.jobs", {{"result", jobs}}},
            {"services.list", {{"result", services}}},
            {"audit.list", {{"result", logs}}},
            {"customers.list", {{"result", HalvoJson::array()}}},
            {"projects.list", {{"result", HalvoJson::array()}}},
            {"settings.list", {{"result", {{{"key", "scan.enabled"}, {"value", "false"}}}}}},
            {"agent.engine.list", {{"result", engines}}},
            {"agent.memories.list", {{"result", memories}}},
            {"agent.session.start", {{"result", {{"session_id", "s1"}, {"title", ""}, {"message_count", 0}}}}},
            {"agent.message.send",
             {{"events", conversation}, {"result", {{"session_id", "s1"}, {"status", "running"}}}}},
            {"sftp.operation",
             {{"by", "operation"},
              {"cases",
               {{"ls", sftpReply("success", {fileJson("logs", true), fileJson("app.tar.gz", false)})},
                {"download", sftpReply("success")},
                {"upload", {{"never", true}}}}}}}};
}

}  // namespace

// Builds up live state in Chinese first (transfers, a conversation stopped at a confirmation),
// then switches. The order matters: these texts are put together from data while the app runs, and
// they have to be made anew without losing the state behind them.
TEST(EnglishWalk, AgentConversationAndSftpTabAfterARuntimeSwitch) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ScopedEnvironment env;
    // Set before the core and the dashboard start, so the local side of the SFTP tab finds
    // notes.txt in this folder.
    env.set("HOME", home.path());
    {
        QFile file(home.filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("0123456789");
    }
    UseCore core("HALVO_FAKE_CORE");
    FakeCoreScenario fake(scriptedCore());
    appLanguagePreference().setValue(AppLanguagePreference::Chinese);
    AppAppearance appearance(SystemThemeReadings{}, [] { return QStringList{QStringLiteral("zh-CN")}; });

    LeakCollector leaks;
    DashboardScreen dashboard(std::nullopt, nullptr);
    ASSERT_NO_FATAL_FAILURE(showEverySection(dashboard));
    // In Chinese: an SFTP tab with a finished download and a running upload,
    // and a conversation waiting on its risky step.
    dashboard.openServerAction(AppSection::Sftp, QStringLiteral("srvA"), QStringLiteral("web-01"));
    SFTPPage* sftp = dashboard.sftpPage();
    ASSERT_NE(sftp, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const SFTPPage::TabPtr tab = sftp->activeTab();
            // The steps below dereference both listings, so a connected tab is not enough; the
            // remote and the local side must each have loaded.
            return tab && tab->connected && !tab->remoteLoading && tab->remoteEntries && tab->localEntries;
        },
        15000));
    const SFTPPage::TabPtr tab = sftp->activeTab();
    ASSERT_EQ(tab->remoteEntries->size(), 2u);
    // Entry 1 must be app.tar.gz and not the "logs" folder: the row title checked further down
    // depends on it.
    sftp->downloadRemote(tab, tab->remoteEntries->at(1));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !sftp->transfers().empty() && sftp->transfers().front()->status == SFTPTransferStatus::success; },
        15000));
    for (const LocalFileEntry& entry : *tab->localEntries) {
        // If the local listing lacked the file, no upload would start, and the count of two
        // transfers below would fail.
        if (entry.name == u"notes.txt")
            sftp->uploadLocal(tab, entry);
    }
    ASSERT_EQ(sftp->transfers().size(), 2u);
    // The scripted core reports no progress: the figures are set here.
    sftp->transfers().front()->updateProgress(4, 10, 40);
    // Puts the figures on screen while the app is still Chinese, so the switch has a shown count
    // to translate. The total of 10 equals the ten bytes written to notes.txt.
    sftp->transferArea()->refreshFigures();

    AgentChatView* chat = dashboard.agentPage()->chatView();
    // The view is fetched again on each try, because the page may have put another one in its
    // place; chat ends up as the one that has a session.
    ASSERT_TRUE(QTest::qWaitFor([&] { chat = dashboard.agentPage()->chatView(); return chat && !chat->sessionId().isEmpty(); },
                                15000));
    chat->inputField()->setText(QStringLiteral("check web-01"));
    QTest::keyClick(chat->inputField(), Qt::Key_Return);
    // The awaiting_confirm event for step_3 sets this. Waiting for it means the whole scripted
    // conversation is on screen before the language changes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat->state().pendingConfirmation.has_value(); }, 15000));
    settle(500);

    appLanguagePreference().setValue(AppLanguagePreference::English);
    settle();
    // The conversation must still count as running after the switch; new texts must not reset its
    // state.
    EXPECT_TRUE(chat->isStopShown());
    leaks.walk(&dashboard, u"sftp and agent"_s);
    for (AppSection section : kAppSections) {
        dashboard.showSection(section);
        settle(800);
        leaks.walk(&dashboard, u"scripted "_s + sectionName(section));
    }
    dashboard.showSection(AppSection::Sftp);
    settle(300);
    saveShot(&dashboard, u"sftp-and-agent"_s);
    // An empty summary would pass the leak check without saying anything, so its presence is
    // tested first.
    EXPECT_FALSE(sftp->transferArea()->summaryText().isEmpty());
    leaks.check(u"transfer summary"_s, sftp->transferArea()->summaryText());
    // Each row keeps its title through the switch.
    QStringList rowTexts;
    // Reads the full text because the label may paint a shortened one in a window this narrow.
    for (const ElidedText* label : sftp->transferArea()->findChildren<ElidedText*>())
        rowTexts << label->fullText();
    EXPECT_TRUE(rowTexts.contains(u"Upload · notes.txt"_s)) << rowTexts.join(u" | "_s).toStdString();
    EXPECT_TRUE(rowTexts.contains(u"Download · app.tar.gz"_s)) << rowTexts.join(u" | "_s).toStdString();
    // Enter while the step waits says that it must be decided first.
    chat->inputField()->setText(QStringLiteral("next"));
    QTest::keyClick(chat->inputField(), Qt::Key_Return);
    settle(300);
    leaks.walk(dashboard.agentPage(), u"agent waiting"_s);

    // The servers page's quick prompts: the entries and the text they fill.
    dashboard.showSection(AppSection::Servers);
    settle();
    QList<QuickPromptMenu*> menus;
    for (QuickPromptMenu* menu : dashboard.findChildren<QuickPromptMenu*>()) {
        // Keeps the menus that are on display on this page and have a button to open from.
        if (menu->isVisibleTo(&dashboard) && menu->button())
            menus << menu;
    }
    ASSERT_FALSE(menus.isEmpty());
    menus.first()->open();
    // openMenu() is null until the list is up, and the lines below use the pointer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return menus.first()->openMenu() != nullptr; }, 5000));
    QMenu* promptList = menus.first()->openMenu();
    leaks.walk(promptList, u"quick prompts"_s);
    ASSERT_FALSE(promptList->actions().isEmpty());
    // trigger() runs the entry without a mouse click and does not close the list, so it is hidden
    // by hand.
    promptList->actions().first()->trigger();
    promptList->hide();
    settle(300);
    // The filled text is the contents of a line edit, which walk() does not read.
    leaks.check(u"quick prompt input"_s, chat->inputField()->text());

    // The agent panel's dialogs: the engine manager, the engine form for a
    // new engine, an API key engine and a CLI one, and the memories.
    AgentPage* agent = dashboard.agentPage();
    walkModal<EngineManagerDialog>(leaks, u"engine manager"_s, [&] { agent->engineManagerButton()->click(); });
    // The loop below needs both scripted engines, one of type api_key and one of type cli, to
    // cover the two kinds of form.
    ASSERT_EQ(agent->engines().size(), 2);
    {
        // No engine given means a new one. The form lives on the stack and so is destroyed before
        // its parent, the agent page.
        EngineFormDialog added(AgentRepository{}, std::nullopt, agent);
        added.show();
        leaks.walk(&added, u"engine form new"_s);
        saveShot(&added, u"engine-form-new"_s);
        for (const AgentEngineDto& engine : agent->engines()) {
            EngineFormDialog form(AgentRepository{}, engine, agent);
            form.show();
            leaks.walk(&form, u"engine form "_s + engine.type);
        }
    }
    {
        MemoryManagerDialog memory(agent);
        memory.show();
        // Waits for the list to load; a walk before that would miss the memory rows, and first()
        // below needs one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !memory.loading(); }, 15000));
        settle(200);
        leaks.walk(&memory, u"memories"_s);
        saveShot(&memory, u"memories"_s);
        ASSERT_FALSE(memory.memories().isEmpty());
        // The confirmation is rejected by walkModal, so the memory stays.
        walkModal(leaks, u"delete memory"_s, [&] { memory.deleteMemory(memory.memories().first()); });
    }

    EXPECT_TRUE(leaks.leaks().empty()) << joined(leaks.leaks()).toStdString();
    appLanguagePreference().setValue(AppLanguagePreference::System);
}
