/*
 * Styles the page buttons from the current palette and puts together the search field. The
 * constructors register callbacks for language and theme that read the members afresh, so a setter
 * stores its value first and then refreshes. An icon carries its own colour, which the style
 * sheet's text colour does not reach, so restyle() tints the icon and rebuilds the sheet together.
 */
#include "ui/widgets/page_buttons.h"

#include <QEvent>
#include <QLineEdit>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_dialogs.h"
#include "ui/shared_panels.h"

PageButton::PageButton(const QString& chinese, PageButtonKind kind, QWidget* parent, const QString& icon)
    : QPushButton(parent), source_(chinese), kind_(kind), icon_(icon) {
    setCursor(Qt::PointingHandCursor);
    followLanguage(this, QStringLiteral("text"), [this] { setText(AppStrings::translate(source_)); });
    followTheme(this, QStringLiteral("look"), [this] { restyle(); });
}

void PageButton::setSourceText(const QString& chinese) {
    source_ = chinese;
    // The language callback reads source_ too, so a later switch translates this label and not the
    // first one.
    setText(AppStrings::translate(source_));
}

void PageButton::setIconName(const QString& icon) {
    if (icon == icon_)
        return;
    icon_ = icon;
    // restyle() leaves the icon alone when there is no name, so the old one has to be dropped
    // here.
    if (icon_.isEmpty())
        setIcon(QIcon());
    restyle();
}

void PageButton::restyle() {
    const AppPalette c = AppPalette::of(this);
    const PageButtonKind kind = kind_;
    const QColor ink = kind == PageButtonKind::Filled ? c.bg : (kind == PageButtonKind::Outlined ? c.textPrimary : c.accentSoft);
    if (!icon_.isEmpty())
        setIcon(tintedIconSet(icon_, ink, 16));
    QString ground = kind == PageButtonKind::Filled ? cssColour(c.accent) : QStringLiteral("transparent");
    // A transparent border takes the same room as a drawn one, so the button keeps its size when
    // the focus rule colours it.
    QString border = kind == PageButtonKind::Outlined ? QStringLiteral("1px solid ") + cssColour(c.border)
                                                      : QStringLiteral("1px solid transparent");
    // Between rules of equal weight the later one wins: disabled stands last so that its ground
    // beats the hover one.
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: %3; border-radius: 8px;"
                                 " padding: 6px 14px; font-weight: %4; }"
                                 "QPushButton:hover { background: %5; }"
                                 "QPushButton:focus { border: 1px solid %6; }"
                                 "QPushButton:disabled { color: %7; background: %8; }")
                      .arg(ground, cssColour(ink), border,
                           kind == PageButtonKind::Filled ? QStringLiteral("bold") : QStringLiteral("normal"),
                           kind == PageButtonKind::Filled ? cssColour(c.accentSoft) : cssColour(c.surfaceHover),
                           cssColour(c.borderFocus), cssColour(c.textMuted),
                           kind == PageButtonKind::Filled ? cssColour(c.surfaceHover) : QStringLiteral("transparent")));
}

IconButton::IconButton(const QString& icon, const QString& tooltip, QWidget* parent, bool outlined)
    : QToolButton(parent), icon_(icon), outlined_(outlined) {
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(18, 18));
    setAutoRaise(!outlined);
    setTranslatedToolTip(this, tooltip);
    setTranslatedAccessibleName(this, tooltip);
    followTheme(this, QStringLiteral("look"), [this] { restyle(); });
}

void IconButton::changeEvent(QEvent* event) {
    // The sheet has no disabled rule, so the icon has to be tinted again to show the state. The
    // setStyleSheet() in restyle() raises a style change, not an enabled change, so this does not
    // call itself again.
    if (event->type() == QEvent::EnabledChange)
        restyle();
    QToolButton::changeEvent(event);
}

void IconButton::setIconColour(QColor AppPalette::*colour) {
    // This points to a palette member and holds no colour: restyle() reads it from the palette in
    // force at that time.
    colour_ = colour;
    restyle();
}

void IconButton::restyle() {
    const AppPalette c = AppPalette::of(this);
    setIcon(tintedIconSet(icon_, isEnabled() ? c.*colour_ : c.textMuted, 18));
    setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: 1px solid %1; border-radius: 8px;"
                                 " padding: 5px; }"
                                 "QToolButton:hover { background: %2; }"
                                 "QToolButton:focus { border: 1px solid %3; }")
                      .arg(outlined_ ? cssColour(c.border) : QStringLiteral("transparent"),
                           cssColour(c.surfaceHover), cssColour(c.borderFocus)));
}

SearchField makeSearchField(const QString& hint, const QString& clearTooltip, const QString& objectName,
                            QWidget* parent) {
    auto* clear = new IconButton(QStringLiteral("close"), clearTooltip);
    FieldDecoration decoration;
    decoration.prefixIcon = QStringLiteral("search");
    decoration.suffixView = clear;
    FormField* field = darkFieldDecoration(hint, decoration, nullptr, parent);
    // The field's input has to be a QLineEdit here; the lines below rely on the cast.
    auto* edit = qobject_cast<QLineEdit*>(field->input());
    edit->setObjectName(objectName);
    // textChanged comes with a change and not for the empty start, so the button is first hidden
    // by hand.
    clear->setVisible(false);
    QObject::connect(edit, &QLineEdit::textChanged, clear, [clear](const QString& text) {
        clear->setVisible(!text.isEmpty());
    });
    // Clearing emits textChanged with an empty text, which hides the button through the connection
    // above.
    QObject::connect(clear, &QToolButton::clicked, edit, &QLineEdit::clear);
    return {field, edit, clear};
}
