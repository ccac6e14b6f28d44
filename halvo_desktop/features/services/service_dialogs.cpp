/*
 * Builds three modal dialogs of the services page: a form for adding or editing a service, a small
 * form with two limits, and a read-only view of a command's result. The two forms work alike:
 * typed text stays in the widgets until the save button runs the checks, then a value is stored in
 * an optional member and accept() closes the dialog. Cancelling leaves that optional empty, which
 * the functions at the end pass on to the caller. Texts and colours are set inside callbacks given
 * to followLanguage and followTheme, so they are worked out afresh on each run instead of being
 * fixed at construction.
 */
#include "features/services/service_dialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/audit/audit_widgets.h"
#include "features/services/service_cards.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"

namespace {

// These strings are the values stored in the draft, and their order is the order in the type box.
// The labels come from serviceTypeLabel instead.
const QStringList kServiceTypes{QStringLiteral("systemd"), QStringLiteral("docker"), QStringLiteral("docker_compose"),
                                QStringLiteral("pm2"),     QStringLiteral("nginx"),  QStringLiteral("script")};

// Null for a field that was not built and for an input that is not a QLineEdit. The edit accessors
// below therefore give null when the form was left out.
QLineEdit* lineOf(const FormField* field) { return field ? qobject_cast<QLineEdit*>(field->input()) : nullptr; }

// Passing a null input leaves it to darkFieldDecoration to supply one. The rest of the code
// reaches it through lineOf, so it has to be a QLineEdit.
FormField* monoField(const QString& hint, const QString& label, QWidget* parent) {
    FormField* field = darkFieldDecoration(hint, labelledField(label), nullptr, parent);
    applyDarkMonoFieldTextStyle(field->input());
    return field;
}

// The box starts without a parent and is handed to darkFieldDecoration as the field's input; its
// own frame is off so that it does not draw a second border inside the field.
QComboBox* formBox() {
    auto* box = new ElidingComboBox;
    box->setFrame(false);
    return box;
}

// The numeric fields take digits, a sign and blanks as typed; the checks
// read them when saving.
void numericKeyboard(QLineEdit* edit) { edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly); }

// The colour is passed as a function, not a value, so each run of the callback asks for the colour
// in force at that moment.
void setColourRole(QWidget* widget, const QString& role, std::function<QColor(const QObject*)> colour) {
    followTheme(widget, role, [widget, colour = std::move(colour)] {
        // This replaces the widget's whole style sheet, so other rules set on the same widget
        // would be lost. Use it just for widgets that need nothing but a text colour.
        widget->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(colour(widget))));
    });
}

// Takes the untranslated Chinese text, because the callback translates it each time it runs.
// Passing a translated title would leave the lookup without its key.
void followWindowTitle(QWidget* dialog, const QString& chinese) {
    followLanguage(dialog, QStringLiteral("windowTitle"),
                   [dialog, chinese] { dialog->setWindowTitle(AppStrings::translate(chinese)); });
}

}  // namespace

// ---- add and edit -----------------------------------------------------------------------

AddServiceDialog::AddServiceDialog(const QList<ServerView>& servers, const std::optional<ManagedServiceView>& service,
                                   QWidget* parent)
    : AppDialog(parent) {
    setModal(true);
    const QString titleText = service ? QStringLiteral("编辑服务") : QStringLiteral("新增服务");
    followWindowTitle(this, titleText);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(14);
    title_ = darkDialogTitle(titleText, this);
    layout->addWidget(title_);

    // Both buttons are made before the branch below, since the case without servers already needs
    // save_ to disable it.
    cancel_ = new PageButton(QStringLiteral("取消"), PageButtonKind::Text, this);
    save_ = new PageButton(QStringLiteral("保存"), PageButtonKind::Filled, this);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &AddServiceDialog::submit);

    // An edited service keeps its own server, even one that is not in the list. A new service
    // starts on the first server, and with an empty list the id stays unset.
    if (service)
        selectedServerId_ = service->serverId;
    else if (!servers.isEmpty())
        selectedServerId_ = servers.first().id;

    // The test looks at the list alone, so editing a service with no servers also ends here.
    // buildForm() is not called, so the field pointers stay null; submit() and the edit accessors
    // rely on that.
    if (servers.isEmpty()) {
        noServers_ = new AppText(QStringLiteral("请先创建服务器，再为服务器登记服务。"), this);
        noServers_->setWordWrap(true);
        noServers_->setFixedWidth(620);
        setColourRole(noServers_, QStringLiteral("colour"), [](const QObject* o) { return textSecondaryOf(o); });
        layout->addWidget(noServers_);
        save_->setEnabled(false);
    } else {
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The child selectors reach the form inside the viewport but not the fields within it, so
        // the inputs keep their own backgrounds.
        scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
        // Created without a parent because setWidget() takes ownership of it.
        auto* form = new QWidget;
        form->setFixedWidth(620);
        scroll->setWidget(form);
        // The horizontal bar is off, so a viewport narrower than the 620-wide form would cut its
        // right edge with no way to scroll there. The extra 14 leaves room beside the form for a
        // vertical bar.
        scroll->setMinimumWidth(620 + 14);
        // Has to run before the rows are laid out, as they use the field pointers it sets. The
        // fields start as children of the dialog and move to the form once they are in its layout.
        buildForm(servers, service);
        auto* column = new QVBoxLayout(form);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        // Without a width the two sides share the row: 620 less the 12 gap gives 304 each. With
        // rightWidth 160 the right side is fixed and has no stretch, so the left takes the
        // remaining 448.
        const auto pair = [](QWidget* left, QWidget* right, int rightWidth = -1) {
            auto* row = new QHBoxLayout;
            row->setSpacing(12);
            // Top-aligned: a helper line under one field must not shift the other.
            row->addWidget(left, 1, Qt::AlignTop);
            if (rightWidth > 0)
                right->setFixedWidth(rightWidth);
            row->addWidget(right, rightWidth > 0 ? 0 : 1, Qt::AlignTop);
            return row;
        };
        column->addLayout(pair(serverField_, name_));
        column->addLayout(pair(typeField_, port_, 160));
        column->addWidget(deployPath_);
        column->addWidget(logPath_);
        column->addWidget(statusCommand_);
        column->addLayout(pair(startCommand_, stopCommand_));
        column->addWidget(restartCommand_);
        column->addWidget(note_);
        // Takes up spare height, so the fields stay together at the top when the dialog is taller
        // than the form.
        column->addStretch(1);
        layout->addWidget(scroll, 1);
        // The width is the form, the left and right margins of 24 each, and the 14 beside the
        // form: 682 in total.
        resize(620 + 48 + 14, 720);
    }
    layout->addLayout(dialogActionRow(cancel_, save_));
    // Without a form there is no name field to focus, and nameEdit() gives null.
    if (nameEdit())
        nameEdit()->setFocus();
}

// Creates the fields and, for an edit, fills them in. It expects selectedServerId_ to be set
// already, and it sets type_ before the type box is built, because each box takes its starting
// entry from that member.
void AddServiceDialog::buildForm(const QList<ServerView>& servers, const std::optional<ManagedServiceView>& service) {
    QWidget* host = this;
    serverBox_ = formBox();
    // The name is only the visible text and the id is the item's data. Lookups go by id, so two
    // servers with the same name stay distinct.
    for (const ServerView& server : servers)
        serverBox_->addItem(server.name, server.id);
    // A server the list lacks keeps an entry of its own, so saving keeps it.
    if (selectedServerId_ && serverBox_->findData(*selectedServerId_) < 0)
        serverBox_->addItem(service ? service->serverName : *selectedServerId_, *selectedServerId_);
    serverBox_->setCurrentIndex(serverBox_->findData(selectedServerId_.value_or(QString())));
    serverField_ = darkFieldDecoration(QStringLiteral("选择服务器"), labelledField(QStringLiteral("所属服务器")),
                                       serverBox_, host);
    // activated fires when the user picks an entry, not on setCurrentIndex(), so choosing the
    // starting entry in code never writes back to the member. The type box works the same way.
    connect(serverBox_, &QComboBox::activated, this,
            [this](int index) { selectedServerId_ = serverBox_->itemData(index).toString(); });

    name_ = darkFieldDecoration(QStringLiteral("例如 nginx"), labelledField(QStringLiteral("服务名称")), nullptr, host);

    // A new service, or one stored with an empty type, keeps the member's default of "systemd".
    if (service && !service->type.isEmpty())
        type_ = service->type;
    // Works on a copy so the shared list stays as it is. A type outside the list is added at the
    // end, at index 6, so findData() below finds it and saving does not change it. The comparison
    // is case-sensitive: "Docker" would get an entry beside "docker".
    QStringList types = kServiceTypes;
    if (!types.contains(type_))
        types.push_back(type_);
    typeBox_ = formBox();
    for (const QString& type : types)
        typeBox_->addItem(QString(), type);
    // Entries are added with empty text and get their labels here from the type held as item data.
    // Only the text changes, so the current choice survives a relabelling.
    followLanguage(typeBox_, QStringLiteral("entries"), [box = typeBox_] {
        for (int i = 0; i < box->count(); ++i)
            box->setItemText(i, AppStrings::translate(serviceTypeLabel(box->itemData(i).toString())));
    });
    typeBox_->setCurrentIndex(typeBox_->findData(type_));
    typeField_ = darkFieldDecoration(QStringLiteral("选择服务类型"), labelledField(QStringLiteral("类型")), typeBox_, host);
    connect(typeBox_, &QComboBox::activated, this,
            [this](int index) { type_ = typeBox_->itemData(index).toString(); });

    FieldDecoration portDecoration = labelledField(QStringLiteral("端口"));
    portDecoration.helperText = QStringLiteral("可留空");
    port_ = darkFieldDecoration(QStringLiteral("80"), portDecoration, nullptr, host);
    applyDarkMonoFieldTextStyle(port_->input());
    // portEdit() reads port_, so this can only come after the field is assigned.
    numericKeyboard(portEdit());

    deployPath_ = monoField(QStringLiteral("/srv/app"), QStringLiteral("部署目录"), host);
    logPath_ = monoField(QStringLiteral("/var/log/nginx/access.log"), QStringLiteral("日志路径"), host);
    statusCommand_ = monoField(QStringLiteral("systemctl status nginx"), QStringLiteral("状态命令"), host);
    startCommand_ = monoField(QStringLiteral("systemctl start nginx"), QStringLiteral("启动命令"), host);
    stopCommand_ = monoField(QStringLiteral("systemctl stop nginx"), QStringLiteral("停止命令"), host);
    restartCommand_ = monoField(QStringLiteral("systemctl restart nginx"), QStringLiteral("重启命令"), host);
    // The one field with a multi-line input of its own, which is why noteEdit() does its own cast:
    // lineOf() would give null for it.
    note_ = darkFieldDecoration(QStringLiteral("补充服务说明"), labelledField(QStringLiteral("备注")),
                                multiLineFieldInput(), host);

    // Comes last because the accessors need the fields to exist.
    if (service) {
        nameEdit()->setText(service->name);
        // Port 0 stands for no port and is shown as a blank field; submit() turns a blank back
        // into 0, so an edit that leaves it alone keeps the value. Port 8080 is shown as "8080".
        portEdit()->setText(service->port == 0 ? QString() : QString::number(service->port));
        deployPathEdit()->setText(service->deployPath);
        logPathEdit()->setText(service->logPath);
        statusCommandEdit()->setText(service->statusCommand);
        startCommandEdit()->setText(service->startCommand);
        stopCommandEdit()->setText(service->stopCommand);
        restartCommandEdit()->setText(service->restartCommand);
        noteEdit()->setPlainText(service->note);
    }
}

QLineEdit* AddServiceDialog::nameEdit() const { return lineOf(name_); }
QLineEdit* AddServiceDialog::portEdit() const { return lineOf(port_); }
QLineEdit* AddServiceDialog::deployPathEdit() const { return lineOf(deployPath_); }
QLineEdit* AddServiceDialog::logPathEdit() const { return lineOf(logPath_); }
QLineEdit* AddServiceDialog::statusCommandEdit() const { return lineOf(statusCommand_); }
QLineEdit* AddServiceDialog::startCommandEdit() const { return lineOf(startCommand_); }
QLineEdit* AddServiceDialog::stopCommandEdit() const { return lineOf(stopCommand_); }
QLineEdit* AddServiceDialog::restartCommandEdit() const { return lineOf(restartCommand_); }

QPlainTextEdit* AddServiceDialog::noteEdit() const {
    return note_ ? qobject_cast<QPlainTextEdit*>(note_->input()) : nullptr;
}

// Reads the form, marks the fields that fail and, if none do, stores the draft and closes. After a
// failed check the dialog stays open with the typed text untouched.
void AddServiceDialog::submit() {
    // No form was built, so there are no edits to read and the lines below would use null
    // pointers.
    if (!name_)
        return;
    // Every rule shows its message at once, as a form check does.
    const QString name = nameEdit()->text().trimmed();
    // An empty optional clears the message left by an earlier attempt. The name is trimmed first,
    // so one made of blanks counts as missing.
    name_->setErrorText(name.isEmpty() ? std::optional(QStringLiteral("请输入服务名称")) : std::nullopt);
    const QString portText = portEdit()->text().trimmed();
    // A blank gives 0, while text that does not parse gives no value and fails the next check. The
    // value stays 64-bit until its range is known: 65536 is refused here instead of being narrowed
    // to int first.
    std::optional<std::int64_t> port = portText.isEmpty() ? std::optional<std::int64_t>(0) : parseFieldInteger(portText);
    const bool portValid = port && *port >= 0 && *port <= 65535;
    port_->setErrorText(portValid ? std::nullopt : std::optional(QStringLiteral("端口范围 0-65535")));
    if (name.isEmpty() || !portValid || !selectedServerId_)
        return;
    // The values are matched by position and most are strings, so swapping two, such as the start
    // and stop commands, would still compile. draft_ must be set before accept(), because the
    // caller reads it once the dialog has closed.
    draft_ = CreateServiceDraft{*selectedServerId_,
                                name,
                                type_,
                                int(*port),
                                deployPathEdit()->text().trimmed(),
                                logPathEdit()->text().trimmed(),
                                statusCommandEdit()->text().trimmed(),
                                startCommandEdit()->text().trimmed(),
                                stopCommandEdit()->text().trimmed(),
                                restartCommandEdit()->text().trimmed(),
                                noteEdit()->toPlainText().trimmed()};
    accept();
}

// ---- operation options -------------------------------------------------------------------

ServiceOptionsDialog::ServiceOptionsDialog(const QString& timeoutText, const QString& logLinesText, QWidget* parent)
    : AppDialog(parent) {
    setModal(true);
    // At most 320 wide; narrower wraps every line.
    setFixedWidth(320);
    followWindowTitle(this, QStringLiteral("操作设置"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 16);
    layout->setSpacing(12);
    layout->addWidget(darkDialogTitle(QStringLiteral("操作设置"), this));
    auto* intro = new AppText(QStringLiteral("对当前页面所有服务卡片的后续操作生效。"), this);
    intro->setWordWrap(true);
    setColourRole(intro, QStringLiteral("colour"), [](const QObject* o) { return textSecondaryOf(o); });
    layout->addWidget(intro);

    FieldDecoration timeout = labelledField(QStringLiteral("操作超时"));
    timeout.prefixIcon = QStringLiteral("timer");
    timeout.suffixText = QStringLiteral("秒");
    timeout.helperText = QStringLiteral("单次 SSH 命令的最长等待，1 - 3600。");
    timeout_ = darkFieldDecoration(QStringLiteral("30"), timeout, nullptr, this);
    FieldDecoration lines = labelledField(QStringLiteral("日志行数"));
    lines.prefixIcon = QStringLiteral("list-numbered");
    lines.helperText = QStringLiteral("查看日志时 tail -n 的行数，1 - 2000。");
    logLines_ = darkFieldDecoration(QStringLiteral("200"), lines, nullptr, this);
    // The order in this list is also the order on screen, with the timeout above the line count.
    for (FormField* field : {timeout_, logLines_}) {
        applyDarkMonoFieldTextStyle(field->input());
        numericKeyboard(lineOf(field));
        layout->addWidget(field);
    }
    // The texts are shown as passed in, without a check; an out-of-range value is only reported
    // when the user saves.
    timeoutEdit()->setText(timeoutText);
    logLinesEdit()->setText(logLinesText);

    // Held as a QLabel pointer but created as an AppText, which the cast in showError() depends
    // on. It stays hidden until there is a message.
    errorLine_ = new AppText({}, this);
    errorLine_->setWordWrap(true);
    setColourRole(errorLine_, QStringLiteral("colour"), [](const QObject* o) { return dangerOf(o); });
    errorLine_->setVisible(false);
    layout->addWidget(errorLine_);

    cancel_ = new PageButton(QStringLiteral("取消"), PageButtonKind::Text, this);
    save_ = new PageButton(QStringLiteral("保存"), PageButtonKind::Filled, this);
    layout->addLayout(dialogActionRow(cancel_, save_));
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &ServiceOptionsDialog::save);
}

QLineEdit* ServiceOptionsDialog::timeoutEdit() const { return lineOf(timeout_); }
QLineEdit* ServiceOptionsDialog::logLinesEdit() const { return lineOf(logLines_); }

// Keeps the stored error, the line's text and its visibility in step; an empty optional clears and
// hides the line. It takes the Chinese source text, not a translation.
void ServiceOptionsDialog::showError(const std::optional<QString>& chinese) {
    error_ = chinese;
    static_cast<AppText*>(errorLine_)->setSourceText(chinese.value_or(QString()));
    errorLine_->setVisible(chinese.has_value());
}

// Checks one value at a time and stops at the first failure. With a timeout of 0 and 5000 lines,
// only the timeout message appears; the line count is reported on the next try.
void ServiceOptionsDialog::save() {
    const std::optional<std::int64_t> timeout = parseFieldInteger(timeoutEdit()->text());
    if (!timeout || *timeout < 1 || *timeout > 3600)
        return showError(QStringLiteral("操作超时需要在 1 到 3600 秒之间。"));
    const std::optional<std::int64_t> lines = parseFieldInteger(logLinesEdit()->text());
    if (!lines || *lines < 1 || *lines > 2000)
        return showError(QStringLiteral("日志行数需要在 1 到 2000 之间。"));
    showError(std::nullopt);
    // The text is written from the parsed numbers, not copied from the fields, so the result is
    // plain decimal such as "30" however it was typed.
    result_ = ServiceOptionsResult{QString::number(*timeout), QString::number(*lines)};
    accept();
}

// ---- inspection ----------------------------------------------------------------------------

QString ServiceInspectionDialog::actionLabel(const QString& action) {
    // The keys are the action names used by the service card's inspection buttons; a new
    // inspection needs a case here, or its raw key becomes the label.
    if (action == u"status")
        return QStringLiteral("状态");
    if (action == u"logs")
        return QStringLiteral("日志");
    if (action == u"ports")
        return QStringLiteral("端口监听");
    if (action == u"deploy")
        return QStringLiteral("部署目录");
    return action;
}

// Output wins whatever the status, so a failed command that printed something shows that text and
// the result's message is left out. Output made only of blanks still counts as output.
QString ServiceInspectionDialog::shownText(const ServiceOperationResultView& result) {
    if (!result.output().isEmpty())
        return result.output();
    return result.status == u"success" ? QStringLiteral("(无输出)") : result.message;
}

ServiceInspectionDialog::ServiceInspectionDialog(const ManagedServiceView& service, const QString& action,
                                                 const ServiceOperationResultView& result, QWidget* parent)
    : AppDialog(parent), status_(result.status) {
    setModal(true);
    // The dialog opens at its full width and 80 short of its full height, so it can grow taller
    // but not wider.
    setMaximumSize(720, 540);
    resize(720, 460);
    const QString label = actionLabel(action);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 16);
    layout->setSpacing(12);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(10);
    heading_ = new QLabel(this);
    heading_->setWordWrap(true);
    applyDarkDialogTitleStyle(heading_);
    // The name and label are captured by value, since the callback can run after the constructor's
    // arguments are gone. Only the label is translated; the service name is shown as it is.
    followLanguage(heading_, QStringLiteral("text"), [this, name = service.name, label] {
        heading_->setText(name + QStringLiteral(" · ") + AppStrings::translate(label));
        setWindowTitle(heading_->text());
    });
    heading->addWidget(heading_);
    badge_ = new AuditStatusBadge(result.status, this);
    heading->addWidget(badge_, 0, Qt::AlignVCenter);
    heading->addStretch(1);
    layout->addLayout(heading);

    // With no command the line is left out and command_ stays null, so users of commandLine() must
    // check it.
    if (!result.command.isEmpty()) {
        command_ = new QLabel(result.command, this);
        command_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        command_->setAccessibleName(result.command);
        setTextStyle(command_, TextTone::Tertiary, false, true);
        command_->setWordWrap(true);
        layout->addWidget(command_);
    }

    output_ = new QPlainTextEdit(this);
    output_->setReadOnly(true);
    output_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Long lines scroll sideways instead of wrapping, which keeps column-aligned command output
    // readable.
    output_->setLineWrapMode(QPlainTextEdit::NoWrap);
    output_->setAccessibleName(AppStrings::translate(label));
    QFont mono = output_->font();
    mono.setFamily(QStringLiteral("monospace"));
    // The hint lets Qt choose another fixed-width font where no family called "monospace" exists.
    mono.setStyleHint(QFont::Monospace);
    output_->setFont(mono);
    // The text is chosen once and kept by the callback, while translation happens on each run, so
    // the fixed "(无输出)" line can change with the language.
    followLanguage(output_, QStringLiteral("text"),
                   [this, text = shownText(result)] { output_->setPlainText(AppStrings::translate(text)); });
    // The text colour comes from outputColour(), which reads status_; that member is set in the
    // initialiser list, before this callback is registered.
    followTheme(output_, QStringLiteral("look"), [this] {
        const AppPalette c = AppPalette::of(output_);
        output_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
                                              " border-radius: 8px; padding: 8px; }")
                                   .arg(cssColour(c.card), cssColour(outputColour()), cssColour(c.borderSubtle)));
    });
    layout->addWidget(output_, 1);

    close_ = new PageButton(QStringLiteral("关闭"), PageButtonKind::Filled, this);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(close_);
    layout->addLayout(actions);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
}

// Only the exact text "success" gets the normal colour; an empty or unknown status is shown as a
// failure.
QColor ServiceInspectionDialog::outputColour() const {
    return status_ == u"success" ? textSecondaryOf(this) : dangerOf(this);
}

// ---- modal entry points ----------------------------------------------------------------------

std::optional<CreateServiceDraft> showAddServiceDialog(QWidget* parent, const QList<ServerView>& servers,
                                                       const std::optional<ManagedServiceView>& service) {
    // draft() is the getter read for the return value. submit() fills it just before accept(), so
    // a cancelled dialog has nothing to hand back.
    return execForValue(new AddServiceDialog(servers, service, parent), &AddServiceDialog::draft);
}

std::optional<ServiceOptionsResult> showServiceOptionsDialog(QWidget* parent, const QString& timeoutText,
                                                             const QString& logLinesText) {
    // This names the dialog's own result(), which hides the integer result() of QDialog and
    // returns the stored options.
    return execForValue(new ServiceOptionsDialog(timeoutText, logLinesText, parent), &ServiceOptionsDialog::result);
}

void showServiceInspectionDialog(QWidget* parent, const ManagedServiceView& service, const QString& action,
                                 const ServiceOperationResultView& result) {
    // exec() runs a nested event loop, during which the parent can be destroyed and take the
    // dialog with it. The QPointer then turns null and the delete below does nothing; a plain
    // pointer would be deleted twice.
    QPointer<ServiceInspectionDialog> dialog = new ServiceInspectionDialog(service, action, result, parent);
    dialog->exec();
    delete dialog.data();
}
