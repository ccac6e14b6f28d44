/*
 * Builds the whole form once, in the constructor, and from then on drives it from a few state
 * members: the type, two busy flags, an optional error and the tools found. A handler changes
 * those members and calls refresh(), which writes them out to the widgets, so the busy look and
 * the message line have one source. Scan and save are asynchronous: each raises its flag,
 * refreshes and hands the repository a callback, which lowers the flag and refreshes again. What
 * the user types lives in the line edits alone and is read when save() puts its request together.
 */
#include "features/agent/engine_form_dialog.h"

#include <QButtonGroup>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"
#include "ui/widgets/page_parts.h"

namespace {

// Sent as they stand in the request. refresh() and save() compare with the first one alone, so a
// type that is neither is shown and saved with the CLI fields, though still sent under its own
// name.
const QString kApiKeyType = QStringLiteral("api_key");
const QString kCliType = QStringLiteral("cli");

FormField* engineField(const QString& label, const QString& hint, QWidget* parent) {
    FieldDecoration decoration;
    decoration.labelText = label;
    return darkFieldDecoration(hint, decoration, nullptr, parent);
}

// Works only for a field whose input is a QLineEdit. For another widget the cast gives null, and
// the constructor uses the result without a check.
QLineEdit* lineOf(FormField* field) { return qobject_cast<QLineEdit*>(field->input()); }

// One half of the type switch; the checked one is the highlighted one.
QPushButton* segment(const QString& chinese, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The Chinese text is the key for the translation. It is captured by copy because the
    // parameter is a reference and the callback can run after this function has returned.
    followLanguage(button, QStringLiteral("text"), [button, chinese] { button->setText(AppStrings::translate(chinese)); });
    // The palette is read inside the callback, so each run takes the colours in force at that
    // moment.
    followTheme(button, QStringLiteral("look"), [button] {
        const AppPalette c = AppPalette::of(button);
        button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none;"
                                             " border-radius: 6px; padding: 7px 10px; }"
                                             "QPushButton:checked { background: %2; color: %3; font-weight: bold; }"
                                             "QPushButton:focus { border: 1px solid %4; }")
                                  .arg(cssColour(c.textSecondary), cssColour(c.surfaceHover), cssColour(c.textPrimary),
                                       cssColour(c.borderFocus)));
    });
    return button;
}

// A spinner over the button's middle, in place of its text, while busy.
Spinner* busySpinner(QPushButton* button) {
    // A child of the button, so it is deleted with it, and in no layout: showBusy() has to place
    // it by hand.
    auto* spinner = new Spinner(14, button);
    spinner->hide();
    return spinner;
}

// Runs on every refresh(), also when nothing changed, so each branch sets the look anew instead of
// relying on the last one. With an empty icon name the idle branch leaves the icon as it is, which
// after a busy spell is none.
void showBusy(QPushButton* button, Spinner* spinner, bool busy, const QString& chinese, const QString& icon = {}) {
    // A disabled button takes no clicks, and this is what keeps a second scan or save from being
    // started by a click while one runs; the handlers do not test their flags.
    button->setEnabled(!busy);
    if (busy) {
        button->setText(QString());
        button->setIcon(QIcon());
        // Centred from the size the button has now: in a button 96 wide, a spinner 14 wide goes to
        // x = (96 - 14) / 2 = 41.
        spinner->move((button->width() - spinner->width()) / 2, (button->height() - spinner->height()) / 2);
        spinner->show();
        spinner->raise();
    } else {
        spinner->hide();
        button->setText(AppStrings::translate(chinese));
        if (!icon.isEmpty())
            button->setIcon(tintedIconSet(icon, AppPalette::of(button).textPrimary, 16));
    }
}

}  // namespace

// With an existing engine the form edits it, without one it adds a new one. The order matters:
// refresh() near the end uses the type buttons, both field groups, both spinners and the message
// line unchecked, so whatever it touches must be created before that call.
EngineFormDialog::EngineFormDialog(AgentRepository repository, std::optional<AgentEngineDto> existing, QWidget* parent)
    : AppDialog(parent), repository_(repository), existing_(std::move(existing)) {
    setModal(true);
    setFixedWidth(460);
    // An engine stored without a type opens as an API engine, the same as a new one.
    type_ = existing_ && !existing_->type.isEmpty() ? existing_->type : kApiKeyType;
    const QString titleText = existing_ ? QStringLiteral("编辑引擎") : QStringLiteral("接入智能引擎");
    followLanguage(this, QStringLiteral("windowTitle"),
                   [this, titleText] { setWindowTitle(AppStrings::translate(titleText)); });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 22, 24, 18);
    outer->setSpacing(14);
    title_ = new AppText(titleText, this);
    applyDarkDialogTitleStyle(title_);
    outer->addWidget(title_);

    // Holds the fields and the message line. The title and the action buttons go into the outer
    // layout instead, so they stay in view while the middle scrolls.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The second selector steps from the scroll area over its viewport to the body, so that the
    // dialog's own background shows through both.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* body = new QWidget(scroll);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto* switchBox = new CardFrame(CardTone::Card, body, 8.0);
    auto* switchRow = new QHBoxLayout(switchBox);
    switchRow->setContentsMargins(3, 3, 3, 3);
    switchRow->setSpacing(3);
    apiKeyType_ = segment(QStringLiteral("API Key"), switchBox);
    cliType_ = segment(QStringLiteral("本地 CLI"), switchBox);
    auto* group = new QButtonGroup(this);
    // Exclusive, so a click on the checked half leaves it checked; two plain checkable buttons
    // could both be on or both off.
    group->setExclusive(true);
    group->addButton(apiKeyType_);
    group->addButton(cliType_);
    switchRow->addWidget(apiKeyType_);
    switchRow->addWidget(cliType_);
    layout->addWidget(switchBox);
    // Connected to clicked, not toggled: refresh() calls setChecked(), which emits toggled, and
    // would otherwise lead back into setType().
    connect(apiKeyType_, &QPushButton::clicked, this, [this] { setType(kApiKeyType); });
    connect(cliType_, &QPushButton::clicked, this, [this] { setType(kCliType); });

    auto* labelField = engineField(QStringLiteral("显示名称"), QStringLiteral("例如 我的Claude"), body);
    label_ = lineOf(labelField);
    layout->addWidget(labelField);

    // This group and the CLI group below both exist all the time and one of them is hidden. Text
    // typed in one survives a switch to the other and back; save() decides which of it is sent.
    apiKeyFields_ = new QWidget(body);
    auto* apiLayout = new QVBoxLayout(apiKeyFields_);
    apiLayout->setContentsMargins(0, 0, 0, 0);
    apiLayout->setSpacing(14);
    const QString baseUrlHint = QStringLiteral("例如 https://api.deepseek.com/v1 / https://api.anthropic.com");
    auto* baseUrlField = engineField(QStringLiteral("base URL"), baseUrlHint, apiKeyFields_);
    baseUrl_ = lineOf(baseUrlField);
    // The dialog's width cuts the hint's second address; the tooltip has both.
    setTranslatedToolTip(baseUrl_, baseUrlHint);
    auto* modelField =
        engineField(QStringLiteral("模型名称"), QStringLiteral("例如 claude-sonnet-4-6 / gpt-5"), apiKeyFields_);
    model_ = lineOf(modelField);
    // Changes the hint and nothing else. A field left empty goes out from save() as an empty key,
    // with no separate flag to say that the stored one is meant.
    const bool keyStored = existing_ && existing_->hasKey;
    apiKeyField_ = engineField(QStringLiteral("API Key"),
                               keyStored ? QStringLiteral("已配置（留空则保持不变）")
                                         : QStringLiteral("API Key（仅存于哈沃本地加密保险库）"),
                               apiKeyFields_);
    apiKey_ = lineOf(apiKeyField_);
    // The key stays out of input-method memory and never shows; a stored
    // key is never put back into the field.
    apiKey_->setEchoMode(QLineEdit::Password);
    apiKey_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
    for (FormField* field : {baseUrlField, modelField, apiKeyField_})
        apiLayout->addWidget(field);
    layout->addWidget(apiKeyFields_);

    cliFields_ = new QWidget(body);
    auto* cliLayout = new QVBoxLayout(cliFields_);
    cliLayout->setContentsMargins(0, 0, 0, 0);
    cliLayout->setSpacing(10);
    scan_ = new PageButton(QStringLiteral("扫描本地环境"), PageButtonKind::Outlined, cliFields_, QStringLiteral("radar"));
    scan_->setObjectName(QStringLiteral("scan-local-engines-button"));
    scanSpinner_ = busySpinner(scan_);
    cliLayout->addWidget(scan_, 0, Qt::AlignLeft);
    // A box of its own for the tool rows, so that rebuildDiscovered() can empty its layout
    // completely without touching the scan button or the path field.
    auto* discoveredBox = new QWidget(cliFields_);
    discoveredLayout_ = new QVBoxLayout(discoveredBox);
    discoveredLayout_->setContentsMargins(0, 0, 0, 0);
    discoveredLayout_->setSpacing(6);
    cliLayout->addWidget(discoveredBox);
    auto* cliPathField =
        engineField(QStringLiteral("CLI 可执行路径"), QStringLiteral("/usr/local/bin/claude"), cliFields_);
    cliPath_ = lineOf(cliPathField);
    applyDarkMonoFieldTextStyle(cliPath_);
    cliLayout->addWidget(cliPathField);
    layout->addWidget(cliFields_);
    connect(scan_, &QPushButton::clicked, this, &EngineFormDialog::scanLocal);

    errorLabel_ = new QLabel(body);
    errorLabel_->setWordWrap(true);
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    followTheme(errorLabel_, QStringLiteral("colour"), [this] {
        errorLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(AppPalette::of(errorLabel_).danger)));
    });
    layout->addWidget(errorLabel_);
    layout->addStretch(1);

    cancel_ = new PageButton(QStringLiteral("取消"), PageButtonKind::Text, this);
    save_ = new PageButton(existing_ ? QStringLiteral("保存") : QStringLiteral("接入并启用"), PageButtonKind::Filled, this);
    // showBusy() takes the text away while saving; the minimum keeps the button from shrinking
    // below 96 then.
    save_->setMinimumWidth(96);
    saveSpinner_ = busySpinner(save_);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(cancel_);
    actions->addWidget(save_);
    outer->addLayout(actions);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &EngineFormDialog::save);

    // Both groups are filled, whatever the engine's type, so switching the type shows what was
    // stored for the other one.
    if (existing_) {
        label_->setText(existing_->label);
        baseUrl_->setText(existing_->baseUrl);
        model_->setText(existing_->model);
        cliPath_->setText(existing_->cliPath);
    }

    // Taller than the screen allows, the middle scrolls.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // The floor of 320 wins on small screens: 1000 available gives a limit of 920, while 380 gives
    // 300 and is raised to 320. With no parent the primary screen counts, and with no screen there
    // is no limit.
    if (screen)
        setMaximumHeight(qMax(320, screen->availableGeometry().height() - 80));
    // Brings the widgets in line with the starting state: the unused field group, both spinners
    // and the empty message line are hidden before the dialog first shows.
    refresh();
    label_->setFocus();
}

// The name may stand anywhere in the URL, so a proxy that has it in its path counts too. An empty
// URL gives "openai".
QString EngineFormDialog::inferProtocol(const QString& baseUrl) {
    return baseUrl.toLower().contains(QStringLiteral("anthropic")) ? QStringLiteral("anthropic")
                                                                   : QStringLiteral("openai");
}

// Leaves error_ and discovered_ alone, so a message and the list of found tools outlast a switch
// of type.
void EngineFormDialog::setType(const QString& type) {
    type_ = type;
    refresh();
}

// A successful scan replaces the list of tools, also with an empty one. A failed scan leaves the
// earlier tools and their rows in place and adds only the message.
void EngineFormDialog::scanLocal() {
    // The message line stays: only a scan with something to say replaces it.
    scanning_ = true;
    refresh();
    repository_.scanLocal(this, [this](const HalvoResult<QList<DiscoveredCliDto>>& result) {
        if (result.ok()) {
            discovered_ = result.value();
            if (discovered_.isEmpty())
                error_ = QStringLiteral("未在本机发现 Claude Code / Codex CLI");
            rebuildDiscovered();
        } else {
            error_ = QStringLiteral("扫描失败：") + result.userMessage();
        }
        // Reached on success and failure alike, since this flag is what keeps the scan button
        // disabled.
        scanning_ = false;
        refresh();
    });
}

// Checks no field before sending. A refusal comes back as a failed result and appears in the
// message line, with the form still open and the typed text kept.
void EngineFormDialog::save() {
    saving_ = true;
    error_.reset();
    refresh();
    // Trimmed before the comparison below, so a stray space around an unchanged URL does not cost
    // the engine its stored protocol.
    const QString baseUrl = baseUrl_->text().trimmed();
    const bool apiKey = type_ == kApiKeyType;
    QString protocol;
    if (apiKey) {
        // The stored protocol holds only while the URL is the stored one.
        if (existing_ && !existing_->protocol.isEmpty() && existing_->baseUrl == baseUrl)
            protocol = existing_->protocol;
        else
            protocol = inferProtocol(baseUrl);
    }
    // An empty id marks an engine that is not stored yet. Fields of the type not chosen go out
    // empty even when they hold text: an API engine switched to CLI is sent without protocol, URL,
    // model and key.
    SetAgentEngineRequest request;
    request.id = existing_ ? existing_->id : QString();
    request.label = label_->text().trimmed();
    request.type = type_;
    request.protocol = protocol;
    request.baseUrl = apiKey ? baseUrl : QString();
    request.model = apiKey ? model_->text().trimmed() : QString();
    request.cliPath = apiKey ? QString() : cliPath_->text().trimmed();
    // Sent as typed: a key may end in characters that matter.
    request.apiKey = apiKey ? apiKey_->text() : QString();
    repository_.saveEngine(request, this, [this](const HalvoResult<AgentEngineDto>& result) {
        saving_ = false;
        if (result.ok()) {
            // Comes before accept(), so the dialog has left its busy state by the time the code
            // waiting for it continues.
            refresh();
            accept();
            return;
        }
        error_ = QStringLiteral("保存失败：") + result.userMessage();
        refresh();
    });
}

// Called from the scan's callback and not from a row's own button, which is why the old rows can
// be deleted at once instead of later.
void EngineFormDialog::rebuildDiscovered() {
    // takeAt() hands over the layout item, and the item does not own its widget. Both need
    // deleting, the widget first because it is reached through the item.
    while (QLayoutItem* item = discoveredLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The rows just deleted owned these buttons, so the pointers must go before anyone asks for
    // them.
    chooseButtons_.clear();
    for (const DiscoveredCliDto& tool : std::as_const(discovered_)) {
        // Created without a parent; addWidget() at the end of the loop puts it under the box that
        // owns the layout.
        auto* row = new CardFrame(CardTone::Card, nullptr, 8.0);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(10, 8, 8, 8);
        rowLayout->setSpacing(10);
        auto* icon = new QLabel(row);
        followTheme(icon, QStringLiteral("icon"), [icon] {
            icon->setPixmap(tintedIcon(QStringLiteral("terminal"), AppPalette::of(icon).textSecondary, 18,
                                       icon->devicePixelRatioF()));
        });
        setTranslatedAccessibleName(icon, QStringLiteral("终端"));
        rowLayout->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* line = new QLabel(tool.kind + QStringLiteral(" · ") + tool.version, row);
        setTextStyle(line, TextTone::Primary);
        auto* path = new QLabel(tool.path, row);
        setTextStyle(path, TextTone::Tertiary, false, true);
        QFont small = path->font();
        // Scales the size left by setTextStyle(), so it has to follow that call: 10 points become
        // 8.5.
        small.setPointSizeF(small.pointSizeF() * 0.85);
        path->setFont(small);
        path->setWordWrap(true);
        texts->addWidget(line);
        texts->addWidget(path);
        rowLayout->addLayout(texts, 1);
        auto* choose = new PageButton(QStringLiteral("选择"), PageButtonKind::Text, row);
        // The tool is captured by copy, because the next scan replaces discovered_ while this row
        // may still be showing. A click fills in the form and saves nothing.
        connect(choose, &QPushButton::clicked, this, [this, tool] {
            cliPath_->setText(tool.path);
            // A name the user has typed is kept; the tool's kind is only a default for an empty
            // field.
            if (label_->text().isEmpty())
                label_->setText(tool.kind);
        });
        rowLayout->addWidget(choose);
        chooseButtons_.push_back(choose);
        discoveredLayout_->addWidget(row);
    }
}

// Can be called at any time and as often as needed once the widgets exist. The tool rows are not
// part of it: a change to discovered_ needs rebuildDiscovered() as well.
void EngineFormDialog::refresh() {
    const bool apiKey = type_ == kApiKeyType;
    // Qt ignores unchecking the checked button of an exclusive group. Going to CLI, the first call
    // therefore does nothing and the second one checks its button and releases the other; going
    // back, the first call does both.
    apiKeyType_->setChecked(apiKey);
    cliType_->setChecked(!apiKey);
    apiKeyFields_->setVisible(apiKey);
    cliFields_->setVisible(!apiKey);
    showBusy(scan_, scanSpinner_, scanning_, QStringLiteral("扫描本地环境"), QStringLiteral("radar"));
    showBusy(save_, saveSpinner_, saving_, existing_ ? QStringLiteral("保存") : QStringLiteral("接入并启用"));
    // Hidden and not just emptied, so that without an error the line takes no room in the layout.
    errorLabel_->setVisible(error_.has_value());
    errorLabel_->setText(error_.value_or(QString()));
}
