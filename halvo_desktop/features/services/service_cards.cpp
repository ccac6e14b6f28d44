/*
 * Builds the card for one managed service: a heading with type badge and edit, delete and prompt
 * buttons, four info lines, and a row of action buttons ending in a start, stop and restart menu.
 * The card runs no operation itself; clicks leave it as editRequested, deleteRequested or
 * operateRequested, the last carrying a value such as "status" or "restart". setService() and
 * setBusy() store their input and then call refreshControls(), which works out from both what is
 * enabled. Colours and translated labels are set in callbacks given to followTheme and
 * followLanguage, so they can be applied again later.
 */
#include "features/services/service_cards.h"

#include "features/agent/cards/quick_prompt_menu.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QRadialGradient>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/servers/server_widgets.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/page_buttons.h"

namespace {

constexpr int kButtonSize = 34;
constexpr int kIconSize = 18;

// One icon for the enabled and the disabled look.
QIcon twoToneIcon(const QString& name, const QColor& enabled, const QColor& disabled, int size) {
    // Qt picks the pixmap by the widget's state. Without one for Disabled it would derive a greyed
    // version of the normal icon instead of using the given colour.
    QIcon icon;
    icon.addPixmap(tintedIcon(name, enabled, size, 2.0), QIcon::Normal);
    icon.addPixmap(tintedIcon(name, disabled, size, 2.0), QIcon::Disabled);
    return icon;
}

// The accent dot with a soft glow of its own colour.
class GlowDot : public QWidget {
public:
    explicit GlowDot(QWidget* parent) : QWidget(parent) {
        setFixedSize(16, 16);
        // The accent is read while painting, so a repaint is enough to take on a new theme.
        followTheme(this, QStringLiteral("dot"), [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QColor accent = accentOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // QRectF puts the centre at (8, 8), so a circle of radius 8 just fits the 16 pixel widget.
        // QRect::center() would round to (7, 7) and cut the glow off at the left and top.
        const QPointF centre = QRectF(rect()).center();
        QRadialGradient glow(centre, 8);
        glow.setColorAt(0.0, withAlpha(accent, 0.45));
        // Fades to the same colour at zero opacity, so the rim loses strength without changing
        // hue.
        glow.setColorAt(1.0, withAlpha(accent, 0.0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(centre, 8, 8);
        painter.setBrush(accent);
        painter.drawEllipse(centre, 3.5, 3.5);
    }
};

}  // namespace

// The match is exact and case-sensitive. A type that is not listed comes back unchanged, so it
// still shows something readable.
QString serviceTypeLabel(const QString& type) {
    if (type == u"docker")
        return QStringLiteral("Docker");
    if (type == u"docker_compose")
        return QStringLiteral("Docker Compose");
    if (type == u"pm2")
        return QStringLiteral("PM2");
    if (type == u"nginx")
        return QStringLiteral("Nginx");
    if (type == u"script")
        return QStringLiteral("脚本");
    return type;
}

// ---- action button ------------------------------------------------------------------

ServiceActionButton::ServiceActionButton(const QString& tooltip, const QString& icon, QWidget* parent)
    : QToolButton(parent), icon_(icon) {
    setFixedSize(kButtonSize, kButtonSize);
    setIconSize(QSize(kIconSize, kIconSize));
    setCursor(Qt::PointingHandCursor);
    setTranslatedToolTip(this, tooltip);
    setTranslatedAccessibleName(this, tooltip);
    followTheme(this, QStringLiteral("look"), [this] { restyle(); });
}

void ServiceActionButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange)
        restyle();
    QToolButton::changeEvent(event);
}

void ServiceActionButton::restyle() {
    const AppPalette c = AppPalette::of(this);
    // icon_ keeps only the icon's name; the pixmaps are tinted afresh from the current palette on
    // each call.
    setIcon(twoToneIcon(icon_, c.textSecondary, c.textMuted, kIconSize));
    // The disabled look keeps a transparent border of the same width, so the icon does not shift
    // when the state changes.
    setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: 1px solid %1; border-radius: 8px; }"
                                 "QToolButton:hover { background: %2; }"
                                 "QToolButton:focus { border: 1px solid %3; }"
                                 "QToolButton:disabled { border: 1px solid transparent; }")
                      .arg(cssColour(c.border), cssColour(c.surfaceHover), cssColour(c.borderFocus)));
}

// ---- risk menu ------------------------------------------------------------------------

ServiceRiskMenuButton::ServiceRiskMenuButton(QWidget* parent) : QToolButton(parent), menu_(new QMenu(this)) {
    setFixedSize(kButtonSize, kButtonSize);
    setIconSize(QSize(kIconSize, kIconSize));
    setCursor(Qt::PointingHandCursor);
    setPopupMode(QToolButton::InstantPopup);
    // setMenu() does not take ownership; the menu is freed with the button because it was created
    // as its child.
    setMenu(menu_);
    const QString tip = QStringLiteral("高危操作（启动 / 停止 / 重启）");
    setTranslatedToolTip(this, tip);
    setTranslatedAccessibleName(this, tip);
    // The order is fixed: setState() addresses the actions as 0, 1 and 2, and restyle() pairs them
    // with icons by index. A new entry needs a change in both.
    const std::pair<const char*, const char*> entries[] = {
        {"start", "启动服务"}, {"stop", "停止服务"}, {"restart", "重启服务"}};
    for (const auto& [value, label] : entries) {
        QAction* action = menu_->addAction(QString());
        // The untranslated value travels in the action's data, so selected() emits "start"
        // whatever language the label is in.
        action->setData(QString::fromLatin1(value));
        // All three callbacks hang on the same menu, so each gets its own key, such as
        // entry-start.
        followLanguage(menu_, QStringLiteral("entry-") + QString::fromLatin1(value),
                       [action, text = QString::fromUtf8(label)] { action->setText(AppStrings::translate(text)); });
        connect(action, &QAction::triggered, this, [this, action] { emit selected(action->data().toString()); });
    }
    followTheme(this, QStringLiteral("look"), [this] { restyle(); });
    // Starts out disabled, until the owner says which operations exist.
    setState(false, false, false, false);
}

QList<QAction*> ServiceRiskMenuButton::entries() const { return menu_->actions(); }

// The entries follow the available operations, while busy acts on the button alone. With only
// canStop set, an idle button opens a menu where just the stop entry can be chosen; a busy one
// does not open at all.
void ServiceRiskMenuButton::setState(bool busy, bool canStart, bool canStop, bool canRestart) {
    const QList<QAction*> actions = entries();
    actions[0]->setEnabled(canStart);
    actions[1]->setEnabled(canStop);
    actions[2]->setEnabled(canRestart);
    setEnabled(!busy && (canStart || canStop || canRestart));
}

void ServiceRiskMenuButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange)
        restyle();
    QToolButton::changeEvent(event);
}

void ServiceRiskMenuButton::restyle() {
    const AppPalette c = AppPalette::of(this);
    setIcon(twoToneIcon(QStringLiteral("power"), c.danger, c.textMuted, kIconSize));
    setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 8px; }"
                                 "QToolButton::menu-indicator { image: none; width: 0; }"
                                 "QToolButton:hover { background: %3; }"
                                 "QToolButton:focus { border: 1px solid %4; }"
                                 "QToolButton:disabled { background: transparent; border: 1px solid transparent; }")
                      .arg(cssColour(withAlpha(c.danger, 0.08)), cssColour(withAlpha(c.danger, 0.45)),
                           cssColour(withAlpha(c.danger, 0.16)), cssColour(c.borderFocus)));
    // Same order as the entries added in the constructor.
    const QStringList icons{QStringLiteral("play"), QStringLiteral("stop"), QStringLiteral("restart")};
    const QList<QAction*> actions = entries();
    for (int i = 0; i < actions.size(); ++i)
        actions[i]->setIcon(twoToneIcon(icons[i], c.danger, c.textMuted, kIconSize));
    // Equal minimum and maximum heights hold every row at 48 pixels.
    menu_->setStyleSheet(QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: 8px; padding: 4px; }"
                                        "QMenu::item { color: %3; min-height: 48px; max-height: 48px;"
                                        " padding: 0 18px 0 10px; border-radius: 6px; }"
                                        "QMenu::item:selected { background: %4; }"
                                        "QMenu::item:disabled { color: %5; }"
                                        "QMenu::icon { padding-left: 10px; }")
                             .arg(cssColour(c.card), cssColour(c.borderSubtle), cssColour(c.textPrimary),
                                  cssColour(c.surfaceHover), cssColour(c.textMuted)));
}

// ---- info line --------------------------------------------------------------------------

DarkServiceInfoLine::DarkServiceInfoLine(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 6);
    row->setSpacing(0);
    label_ = new QLabel(this);
    // A fixed label width makes the values of stacked lines start at the same x.
    label_->setFixedWidth(42);
    QFont small = label_->font();
    // Scales the font the label already has, so a 10 pt font becomes 8.5 pt.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label_->setFont(small);
    setTextStyle(label_, TextTone::Tertiary);
    value_ = new ElidedText(value, this);
    setTextStyle(value_, TextTone::Secondary, false, true);
    row->addWidget(label_);
    row->addWidget(value_, 1);
    // The callback keeps the source text and translates from it each time, never from an already
    // translated label.
    followLanguage(this, QStringLiteral("label"), [this, label] {
        label_->setText(AppStrings::translate(label));
        setAccessibleName(label_->text());
    });
}

// ---- card ---------------------------------------------------------------------------------

ServiceCard::ServiceCard(const ManagedServiceView& service, QWidget* parent)
    : CardFrame(CardTone::Card, parent, 12.0) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(10);

    // Has no parent yet; addLayout() below hands it to the column, which then owns it.
    heading_ = new QHBoxLayout;
    heading_->setSpacing(8);
    heading_->addWidget(new GlowDot(this));
    auto* name = new ElidedText({}, this);
    setTextStyle(name, TextTone::Primary, true, true);
    // setService() casts this back to ElidedText, so the object must stay of that type.
    name_ = name;
    heading_->addWidget(name_, 1);
    // A placeholder with empty text; setService() swaps in a badge that carries the type.
    typeBadge_ = new EnvironmentBadge({}, this);
    heading_->addWidget(typeBadge_);
    edit_ = new IconButton(QStringLiteral("edit"), QStringLiteral("编辑服务"), this);
    delete_ = new IconButton(QStringLiteral("delete"), QStringLiteral("删除服务"), this);
    heading_->addWidget(edit_);
    heading_->addWidget(delete_);
    // Stays usable while busy: it only fills the agent's input.
    menu_ = new QuickPromptMenu(quickPromptsFor(QStringLiteral("services")), {}, prefillAgentInput, this);
    heading_->addWidget(menu_, 0, Qt::AlignVCenter);
    column->addLayout(heading_);

    // The line is created with an empty label, and the callback below writes the real one under
    // the same "label" key that the line's constructor uses.
    auto* serverLine = new DarkServiceInfoLine({}, {}, this);
    // The table's "服务器" reads "Servers": this label picks its language itself.
    followLanguage(serverLine, QStringLiteral("label"), [serverLine] {
        serverLine->labelView()->setText(AppStrings::useEnglish() ? QStringLiteral("Server") : QStringLiteral("服务器"));
        serverLine->setAccessibleName(serverLine->labelView()->text());
    });
    // setService() fills these by index: server, port, directory, log.
    infoLines_ = {serverLine, new DarkServiceInfoLine(QStringLiteral("端口"), {}, this),
                  new DarkServiceInfoLine(QStringLiteral("目录"), {}, this),
                  new DarkServiceInfoLine(QStringLiteral("日志"), {}, this)};
    for (DarkServiceInfoLine* line : infoLines_)
        column->addWidget(line);
    // Takes up spare height, so the action row stays at the bottom of a card that is taller than
    // its content.
    column->addStretch(1);

    auto* actionRow = new QWidget(this);
    auto* flow = new FlowLayout(actionRow, 6, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    // refreshControls() holds one condition per button in this same order, so the two lists must
    // change together.
    const std::tuple<const char*, const char*, const char*> actions[] = {
        {"查看状态", "checklist", "status"},
        {"查看日志", "article", "logs"},
        {"查看端口监听", "cable", "ports"},
        {"查看部署目录", "folder-open", "deploy"}};
    for (const auto& [tooltip, icon, action] : actions) {
        auto* button = new ServiceActionButton(QString::fromUtf8(tooltip), QString::fromLatin1(icon), actionRow);
        flow->addWidget(button);
        actions_.push_back(button);
        connect(button, &QToolButton::clicked, this,
                [this, value = QString::fromLatin1(action)] { emit operateRequested(value); });
    }
    risk_ = new ServiceRiskMenuButton(actionRow);
    flow->addWidget(risk_);
    column->addWidget(actionRow);

    connect(edit_, &QToolButton::clicked, this, &ServiceCard::editRequested);
    connect(delete_, &QToolButton::clicked, this, &ServiceCard::deleteRequested);
    // The menu's values leave through the same signal as the buttons above, so a receiver handles
    // "stop" just like "logs".
    connect(risk_, &ServiceRiskMenuButton::selected, this, &ServiceCard::operateRequested);
    // Must come last: it uses the name, badge, menu, info lines and buttons created above.
    setService(service);
}

// Can be called again on a live card: the widgets are updated in place, apart from the badge,
// which is replaced when the type changes. busy_ is left alone, so new data does not re-enable a
// busy card.
void ServiceCard::setService(const ManagedServiceView& service) {
    service_ = service;
    setAccessibleName(service.name);
    static_cast<ElidedText*>(name_)->setSourceText(service.name);
    // The raw type ("docker_compose"), not its label; a pill keeps its text.
    if (static_cast<EnvironmentBadge*>(typeBadge_)->text() != service.type) {
        auto* badge = new EnvironmentBadge(service.type, this);
        // replaceWidget() keeps the badge's place between name and edit button. It returns the old
        // layout item, which the caller must delete, and leaves the old widget alive, hence the
        // second delete.
        delete heading_->replaceWidget(typeBadge_, badge);
        delete typeBadge_;
        typeBadge_ = badge;
        // A child added to a shown card stays hidden until shown itself.
        badge->show();
    }
    menu_->setValues({{QStringLiteral("server_id"), service.serverId}, {QStringLiteral("service_name"), service.name}});
    const QString unset = QStringLiteral("未配置");
    infoLines_[0]->valueView()->setSourceText(service.serverName);
    // Port 0 stands for no port and shows the unset text; 8080 shows as "8080".
    infoLines_[1]->valueView()->setSourceText(service.port == 0 ? unset : QString::number(service.port));
    infoLines_[2]->valueView()->setSourceText(service.deployPath.isEmpty() ? unset : service.deployPath);
    infoLines_[3]->valueView()->setSourceText(service.logPath.isEmpty() ? unset : service.logPath);
    refreshControls();
}

void ServiceCard::setBusy(bool busy) {
    if (busy == busy_)
        return;
    busy_ = busy;
    refreshControls();
}

// The order matters to pressButton(): edit, delete, the prompt menu's button if there is one, the
// four actions, then the risk menu. With the prompt button the status action is at index 3 and the
// risk menu at 7; without it they are at 2 and 6.
QList<QAbstractButton*> ServiceCard::buttons() const {
    QList<QAbstractButton*> all{edit_, delete_};
    if (menu_->button())
        all.push_back(menu_->button());
    for (ServiceActionButton* action : actions_)
        all.push_back(action);
    all.push_back(risk_);
    return all;
}

// Does what a click on the button at this index in buttons() would do. The two menu buttons open
// their menus directly, the risk menu at its button's lower left corner. Other clicks are queued,
// so their handlers run from the event loop after this method has returned.
void ServiceCard::pressButton(int index) {
    // value() gives a null pointer for an index out of range, which the next check turns into a
    // no-op.
    QAbstractButton* button = buttons().value(index);
    if (!button || !button->isEnabled())
        return;
    if (button == menu_->button())
        menu_->open();
    else if (button == risk_)
        risk_->riskMenu()->popup(risk_->mapToGlobal(QPoint(0, risk_->height())));
    else
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
}

// The prompt menu is left out on purpose here, as it works while busy. Listing ports needs no
// configured field; the other three actions need a status command, a log path and a deploy path.
// An idle service with only a log path thus has logs and ports enabled, with status, deploy and
// the risk menu off.
void ServiceCard::refreshControls() {
    edit_->setEnabled(!busy_);
    delete_->setEnabled(!busy_);
    const bool enabled[] = {!service_.statusCommand.isEmpty(), !service_.logPath.isEmpty(), true,
                            !service_.deployPath.isEmpty()};
    for (int i = 0; i < actions_.size(); ++i)
        actions_[i]->setEnabled(enabled[i] && !busy_);
    // An operation counts as available when its command is not empty.
    risk_->setState(busy_, !service_.startCommand.isEmpty(), !service_.stopCommand.isEmpty(),
                    !service_.restartCommand.isEmpty());
}
