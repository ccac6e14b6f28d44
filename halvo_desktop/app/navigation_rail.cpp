/*
 * Builds, paints and labels the dashboard's left column. One table sets the order of the buttons,
 * and the panel's constructor makes the widgets from it, selects Servers and fills in the labels.
 * A click leaves as sectionSelected and changes nothing here; the highlight moves when the owner
 * calls setCurrentSection. Account and update data pass through the panel to the footer. A
 * language change runs relabel, while colours are read from the palette at each paint, so a theme
 * change needs a repaint and no new widgets.
 */
#include "app/navigation_rail.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/auto_scan_status_card.h"
#include "client/text/app_localizations.h"
#include "client/text/app_theme.h"
#include "ui/accessible_buttons.h"
#include "ui/app_icons.h"

namespace {

constexpr int kButtonHeight = 40;
constexpr int kIconSize = 18;
constexpr int kAvatarSize = 32;
constexpr int kUpdateButtonSize = 28;

// Judges by the background's lightness, which runs from 0 to 255, and not by the theme setting:
// 127 counts as dark, 128 as light.
bool darkTheme(const QObject* context) {
    return AppPalette::of(context).bg.lightness() < 128;
}

// Compares the language alone, so simplified and traditional Chinese locales both get the Chinese
// wordmark.
bool showsChinese() {
    return AppLocalizations::current().locale().language() == QLocale::Chinese;
}

// The switch has no default label, so the compiler can warn when a new section is left out. A
// value outside the list falls through to the empty string below.
QString sectionLabel(AppSection section) {
    const AppLocalizations& texts = AppLocalizations::current();
    switch (section) {
    case AppSection::Servers: return texts.servers();
    case AppSection::Audit: return texts.operationLog();
    case AppSection::Services: return texts.services();
    case AppSection::Cmdb: return texts.customersAndProjects();
    case AppSection::Ssh: return QStringLiteral("SSH");
    case AppSection::Sftp: return QStringLiteral("SFTP");
    case AppSection::Scan: return texts.scan();
    case AppSection::Settings: return texts.settings();
    }
    return {};
}

// The icon name is a plain C string so that the table can be constexpr; the panel's constructor
// turns it into a QString. A section without an entry gets no button, and button() would then
// throw from map::at().
struct RailEntry {
    AppSection section;
    const char* icon;
};

// The rail's own order, which is not the sections' order.
constexpr RailEntry kRailEntries[] = {
    {AppSection::Servers, "grid"},   {AppSection::Audit, "receipt"}, {AppSection::Services, "gears"},
    {AppSection::Cmdb, "account-tree"}, {AppSection::Ssh, "terminal"}, {AppSection::Sftp, "folders"},
    {AppSection::Scan, "radar"},     {AppSection::Settings, "tune"},
};

// The wordmark, scaled to fit and centred on its left edge.
class LogoView : public QLabel {
public:
    explicit LogoView(QWidget* parent) : QLabel(parent) { setFixedHeight(36); }

    // Worked out afresh at each call and stored nowhere, so after a change of language or theme a
    // repaint is enough.
    QString asset() const { return logoAssetFor(showsChinese(), darkTheme(this)); }

protected:
    void paintEvent(QPaintEvent*) override {
        const QPixmap pixmap(QStringLiteral(":/") + asset());
        if (pixmap.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Scales to the tighter side. The rail leaves 193 px of width here (234 less the edge line
        // and two margins of 20), so an 800x100 image becomes about 193x24 and starts about 6 px
        // down in the 36 px height, while a 400x100 image becomes 144x36 and starts at the top.
        const QSizeF size = QSizeF(pixmap.size()).scaled(QSizeF(contentsRect().size()), Qt::KeepAspectRatio);
        const QPointF origin(contentsRect().left(), contentsRect().top() + (contentsRect().height() - size.height()) / 2);
        painter.drawPixmap(QRectF(origin, size), pixmap, QRectF(pixmap.rect()));
    }
};

// The initials in a circle.
class AvatarView : public QLabel {
public:
    explicit AvatarView(QWidget* parent) : QLabel(parent) { setFixedSize(kAvatarSize, kAvatarSize); }

protected:
    // Replaces QLabel's own drawing. The label's text holds the initials that setAccountName()
    // puts there.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(surfaceHoverOf(this));
        painter.drawEllipse(rect());
        QFont f = font();
        f.setPixelSize(12);
        f.setBold(true);
        painter.setFont(f);
        painter.setPen(accentSoftOf(this));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// Round, filled in the info colour.
class UpdateButton : public QToolButton {
public:
    explicit UpdateButton(QWidget* parent) : QToolButton(parent) {
        setFixedSize(kUpdateButtonSize, kUpdateButtonSize);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The fill is read at paint time and darkened by a factor of 1.15 while the button is held
        // down, which is its one pressed effect.
        QColor fill = infoOf(this);
        if (isDown())
            fill = fill.darker(115);
        painter.setBrush(fill);
        painter.drawEllipse(rect());
        const int icon = 16;
        painter.drawPixmap((width() - icon) / 2, (height() - icon) / 2,
                           tintedIcon(QStringLiteral("system-update"), navSurfaceOf(this), icon, devicePixelRatioF()));
    }
};

// The rail's buttons are tabs to assistive tools; pressing one shows its page.
QAccessibleInterface* navButtonAccessible(const QString& className, QObject* object) {
    // Qt asks with the class names of the object's hierarchy, starting from the most derived. Null
    // means "not mine" and lets other factories answer; the name check is also what makes the
    // static_cast below valid.
    if (className != QLatin1String("NavButton"))
        return nullptr;
    return new ClickingButtonAccessible(static_cast<NavButton*>(object), QAccessible::PageTab);
}

}  // namespace

// An absent value counts as an empty one. An address without "@" is used whole, and one that
// starts with "@" gives an empty name, for which setAccount() hides the footer.
QString accountName(const std::optional<QString>& displayName, const std::optional<QString>& email) {
    const QString name = displayName.value_or(QString()).trimmed();
    if (!name.isEmpty())
        return name;
    const QString address = email.value_or(QString()).trimmed();
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    return at < 0 ? address : address.left(at);
}

QString avatarLabel(const QString& name) {
    // Unicode white space, as trimmed() has it (U+3000 included).
    static const QRegularExpression blanks(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    // Skipping empty parts lets several blanks in a row count as one. "ann b lee" gives "AL",
    // "ann" gives "AN", "x" gives "X", and a blank name gives an empty label.
    const QStringList parts = name.trimmed().split(blanks, Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};
    QString initials;
    if (parts.size() >= 2)
        initials = parts.first().left(1) + parts.last().left(1);
    else
        initials = parts.first().size() > 1 ? parts.first().left(2) : parts.first();
    return initials.toUpper();
}

// The path has no ":/" prefix; LogoView adds it when it loads the image.
QString logoAssetFor(bool chinese, bool dark) {
    if (chinese)
        return dark ? QStringLiteral("assets/brand/logo_text_dark.png") : QStringLiteral("assets/brand/logo_text_light.png");
    return dark ? QStringLiteral("assets/brand/logo_text_dark_en.png")
                : QStringLiteral("assets/brand/logo_text_light_en.png");
}

// ---- ElidedLabel -------------------------------------------------------------

ElidedLabel::ElidedLabel(Colour colour, int pixelSize, QWidget* parent) : QLabel(parent), colour_(colour) {
    QFont f = font();
    f.setPixelSize(pixelSize);
    setFont(f);
    // Ignored makes the layout disregard the text's width, so a long name is cut and cannot push
    // its neighbours aside. The height stays at the one line that sizeHint() gives.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

QSize ElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()), fontMetrics().height()};
}

// The cut is made for painting alone: text() keeps the whole string. The colour function is called
// with this label at each paint, so it follows the current palette.
void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(colour_(this));
    const QRect area = contentsRect();
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

// ---- NavButton -------------------------------------------------------------

NavButton::NavButton(AppSection section, QString iconName, QWidget* parent)
    : QAbstractButton(parent), section_(section), iconName_(std::move(iconName)) {
    // A function-local static, so the factory is installed once, with the first button. The comma
    // expression supplies a value because installFactory() returns none.
    static const bool accessible = (QAccessible::installFactory(&navButtonAccessible), true);
    Q_UNUSED(accessible);
    setObjectName(QStringLiteral("nav-") + sectionName(section));
    // The checked state serves as the selection. As nextCheckState() does nothing, a click emits
    // clicked() but leaves the state to setSelected().
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button but a mouse click does not focus it, so clicking draws no focus
    // border.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
}

QSize NavButton::sizeHint() const {
    // The width is just a preference, since the policy is Expanding; the height is binding, since
    // that policy is Fixed.
    return {160, kButtonHeight};
}

void NavButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = AppPalette::of(this);
    // Painted from back to front: selection fill, focus border, icon, text. A later step covers an
    // earlier one, so the order matters.
    if (isSelected()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.surfaceHover);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette.borderFocus, 1));
        painter.setBrush(Qt::NoBrush);
        // Half a pixel inwards puts the 1 px pen in the middle of the edge pixels; on the bare
        // rectangle half of the line would fall outside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    const int left = 12;
    const QColor iconColour = isSelected() ? palette.accentSoft : palette.textTertiary;
    painter.drawPixmap(left, (height() - kIconSize) / 2,
                       tintedIcon(iconName_, iconColour, kIconSize, devicePixelRatioF()));
    // The text starts at 12 + 18 + 12 = 42 and stops 8 px before the right edge. A button 209 px
    // wide leaves 159 px, and longer labels end in an ellipsis. Without Qt::TextShowMnemonic an
    // "&" is drawn as it stands.
    const QRect textArea(left + kIconSize + 12, 0, width() - (left + kIconSize + 12) - 8, height());
    painter.setPen(isSelected() ? palette.textPrimary : palette.textSecondary);
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width()));
}

// ---- SidebarAccountFooter -----------------------------------------------------

SidebarAccountFooter::SidebarAccountFooter(QWidget* parent)
    : QWidget(parent),
      avatar_(new AvatarView(this)),
      name_(new ElidedLabel(&textPrimaryOf, 13, this)),
      update_(new UpdateButton(this)) {
    setObjectName(QStringLiteral("sidebar-account-footer"));
    avatar_->setObjectName(QStringLiteral("sidebar-account-avatar"));
    name_->setObjectName(QStringLiteral("sidebar-account-name"));
    update_->setObjectName(QStringLiteral("sidebar-version-update-button"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 14);
    row->setSpacing(10);
    row->addWidget(avatar_);
    // The stretch gives the name the room that is left, so the name shrinks before the avatar or
    // the update button does.
    row->addWidget(name_, 1);
    row->addWidget(update_);
    update_->hide();
    // Connected once; the action is looked up at the click, so setUpdate() can replace it without
    // reconnecting. The test is needed because calling an empty std::function throws.
    connect(update_, &QToolButton::clicked, this, [this] {
        if (updateAction_)
            updateAction_();
    });
}

void SidebarAccountFooter::setAccountName(const QString& name) {
    name_->setText(name);
    avatar_->setText(avatarLabel(name));
    // The avatar shows initials, so assistive tools are given the full name.
    avatar_->setAccessibleName(name);
}

void SidebarAccountFooter::setUpdate(const std::optional<VersionCheckResult>& result, std::function<void()> action) {
    result_ = result;
    updateAction_ = std::move(action);
    // Tests the stored action, as the parameter has just been moved from. While the footer is
    // hidden this merely records the wish, and the button appears together with the footer.
    update_->setVisible(result_ && result_->isUpdateAvailable && updateAction_);
    relabel();
}

void SidebarAccountFooter::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        relabel();
    QWidget::changeEvent(event);
}

// Without a result the old label stays, which does no harm because setUpdate() has hidden the
// button. The button paints an icon and no text, so the same label serves as tooltip and as
// accessible name.
void SidebarAccountFooter::relabel() {
    if (!result_)
        return;
    const QString label = (AppLocalizations::current().isChinese() ? QStringLiteral("发现新版本")
                                                                    : QStringLiteral("Update available")) +
                          QStringLiteral(": ") + result_->latestLabel();
    update_->setToolTip(label);
    update_->setAccessibleName(label);
}

// ---- NavigationRailPanel ---------------------------------------------------------

NavigationRailPanel::NavigationRailPanel(QWidget* parent)
    : QWidget(parent),
      logo_(new LogoView(this)),
      assistant_(new ElidedLabel(&textTertiaryOf, 12, this)),
      autoScanCard_(new AutoScanStatusCard(nullptr, this)),
      divider_(new QWidget(this)),
      footer_(new SidebarAccountFooter(this)) {
    setFixedWidth(kWidth);
    logo_->setObjectName(QStringLiteral("halvo-logo-text"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 1, 0);  // the right edge line
    column->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(20, 22, 20, 18);
    header->setSpacing(6);
    header->addWidget(logo_);
    header->addWidget(assistant_);
    column->addLayout(header);

    // Created without a parent because the scroll area takes ownership in setWidget().
    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(12, 4, 12, 12);
    listLayout->setSpacing(4);
    for (const RailEntry& entry : kRailEntries) {
        auto* button = new NavButton(entry.section, QString::fromLatin1(entry.icon), list);
        buttons_[entry.section] = button;
        listLayout->addWidget(button);
        // The section is copied into the lambda, so the handler does not refer to the loop
        // variable.
        connect(button, &NavButton::clicked, this, [this, section = entry.section] { emit sectionSelected(section); });
    }
    // Takes up spare height so the buttons stay together at the top. When the window is too low
    // for them, the scroll area scrolls and the wordmark, card and footer stay in place.
    listLayout->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), which switches this fill on. With it off, the surface painted
    // by the panel shows through.
    list->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    column->addWidget(scroll, 1);

    auto* cardBox = new QVBoxLayout;
    cardBox->setContentsMargins(12, 8, 12, 12);
    cardBox->addWidget(autoScanCard_);
    column->addLayout(cardBox);

    // Only reserves a row 1 px high; paintEvent() of the panel draws the line at this widget's
    // place.
    divider_->setFixedHeight(1);
    divider_->setAttribute(Qt::WA_StyledBackground, false);
    column->addWidget(divider_);
    column->addWidget(footer_);
    // Both stay hidden until setAccount() brings a name that is not empty.
    divider_->hide();
    footer_->hide();

    // Needs the buttons made above. It emits no sectionSelected, because setChecked() does not
    // emit clicked().
    setCurrentSection(AppSection::Servers);
    relabel();
}

// The map is sorted by enum value, so the order on screen has to come from the table.
QList<NavButton*> NavigationRailPanel::buttonsInOrder() const {
    QList<NavButton*> ordered;
    for (const RailEntry& entry : kRailEntries)
        ordered.append(buttons_.at(entry.section));
    return ordered;
}

QString NavigationRailPanel::logoAsset() const {
    // Valid because the constructor puts a LogoView there; the header knows it as a QLabel since
    // the class is local to this source.
    return static_cast<LogoView*>(logo_)->asset();
}

void NavigationRailPanel::setCurrentSection(AppSection section) {
    for (auto& [s, button] : buttons_)
        button->setSelected(s == section);
}

void NavigationRailPanel::setAccount(const std::optional<QString>& displayName, const std::optional<QString>& email) {
    const QString name = accountName(displayName, email);
    footer_->setAccountName(name);
    divider_->setVisible(!name.isEmpty());
    footer_->setVisible(!name.isEmpty());
}

void NavigationRailPanel::setUpdate(const std::optional<VersionCheckResult>& result, std::function<void()> action) {
    footer_->setUpdate(result, std::move(action));
}

void NavigationRailPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const AppPalette palette = AppPalette::of(this);
    painter.fillRect(rect(), palette.navSurface);
    // The last pixel column, which the layout's right margin of 1 px keeps clear of child widgets.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), palette.border);
    // The divider is a direct child, so its geometry is already in the panel's coordinates. It
    // spans 233 px and is inset by 16 on both sides, which leaves a line of 201 px.
    if (divider_->isVisible())
        painter.fillRect(divider_->geometry().adjusted(16, 0, -16, 0), palette.border);
}

void NavigationRailPanel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        relabel();
    QWidget::changeEvent(event);
}

void NavigationRailPanel::relabel() {
    const AppLocalizations& texts = AppLocalizations::current();
    assistant_->setText(texts.operationsAssistant());
    logo_->setAccessibleName(texts.appTitle());
    for (auto& [section, button] : buttons_)
        button->setText(sectionLabel(section));
    // The wordmark depends on the language, but none of the calls above changes what QLabel itself
    // shows, so the repaint is requested here.
    logo_->update();
}

void NavigationRailPanel::setScanRunning(FlagValue* running) { autoScanCard_->setRunning(running); }

void NavigationRailPanel::setScanEnabled(FlagValue* enabled) { autoScanCard_->setScanEnabled(enabled); }
