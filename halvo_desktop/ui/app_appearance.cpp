/*
 * Turns the theme mode and the language preference into application-wide state. AppAppearance
 * applies both once when made, then each again when its value changes. For the theme, buildTheme()
 * derives a Qt palette and a style sheet from one set of colours, and applyAppTheme() puts them on
 * the application. For the language, the preference becomes a requested locale, then a supported
 * one, which decides the app's texts, the default locale and Qt's translator. The system's theme
 * is read once, its UI languages at each language change.
 */
#include "ui/app_appearance.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QTranslator>

#include "client/text/app_localizations.h"
#include "ui/app_theme_view.h"

namespace {

AppTheme buildTheme(const AppPalette& colours) {
    QPalette palette;
    palette.setColor(QPalette::Window, colours.bg);
    palette.setColor(QPalette::Base, colours.card);
    palette.setColor(QPalette::Button, colours.card);
    palette.setColor(QPalette::AlternateBase, colours.surfaceMuted);
    palette.setColor(QPalette::ToolTipBase, colours.card);
    // Selected text keeps the normal text colour, which works because the highlight below is a
    // see-through accent, not a solid one.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText,
                            QPalette::HighlightedText, QPalette::BrightText})
        palette.setColor(role, colours.textPrimary);
    palette.setColor(QPalette::PlaceholderText, colours.textMuted);
    QColor highlight = colours.accent;
    highlight.setAlphaF(0.55f);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::Link, colours.info);
    palette.setColor(QPalette::LinkVisited, colours.info);
    palette.setColor(QPalette::Mid, colours.border);
    palette.setColor(QPalette::Dark, colours.border);
    // Comes after the calls without a group, which set all groups: run earlier, these disabled
    // colours would be overwritten.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, colours.textMuted);

    QColor handle = colours.textMuted;
    handle.setAlphaF(0.6f);
    // The alpha must survive into the sheet: black at 0.6 becomes #99000000, where a plain name()
    // would give #000000.
    const auto c = [](const QColor& colour) { return colour.name(QColor::HexArgb); };
    // One arg() call fills %1 to %7 in the order given: card, text, border, hover, accent, scroll
    // handle, hovered handle. A new colour goes at the end as %8, and a literal % before a digit
    // would be taken for a place.
    const QString styleSheet =
        QStringLiteral(
            "QMenu { background: %1; color: %2; border: 1px solid %3; border-radius: 8px; padding: 4px; }\n"
            "QMenu::item { padding: 6px 18px; border-radius: 4px; background: transparent; }\n"
            "QMenu::item:selected { background: %4; }\n"
            "QMenu::separator { height: 1px; background: %3; margin: 4px 6px; }\n"
            "QComboBox QAbstractItemView { background: %1; color: %2; border: 1px solid %3; "
            "border-radius: 8px; selection-background-color: %4; }\n"
            "QToolTip { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; padding: 4px; }\n"
            "QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QComboBox { background: %1; color: %2; "
            "border: 1px solid %3; border-radius: 6px; padding: 4px 8px; }\n"
            "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus, QComboBox:focus "
            "{ border: 1px solid %5; }\n"
            // A styled box would otherwise get the style's own button frame
            // around the arrow: one flat arrow, nothing else.
            "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 16px; "
            "border: none; background: transparent; }\n"
            // A grey that reads on both grounds.
            "QComboBox::down-arrow { image: url(:/assets/ui/combo-arrow.png); width: 10px; height: 6px; }\n"
            // Fainter when disabled, yet there: every box shows its one arrow.
            "QComboBox::down-arrow:disabled { image: url(:/assets/ui/combo-arrow-disabled.png); }\n"
            // Thin bars on the page's own ground, a handle in the muted text
            // colour and no arrow buttons: the style's own are light on
            // either theme.
            "QScrollBar { background: transparent; border: none; margin: 0; }\n"
            "QScrollBar:vertical { width: 10px; }\n"
            "QScrollBar:horizontal { height: 10px; }\n"
            "QScrollBar::handle { background: %6; border-radius: 3px; margin: 2px; }\n"
            "QScrollBar::handle:vertical { min-height: 32px; }\n"
            "QScrollBar::handle:horizontal { min-width: 32px; }\n"
            "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %7; }\n"
            "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }\n"
            "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n"
            "QAbstractScrollArea::corner { background: transparent; border: none; }\n")
            .arg(c(colours.card), c(colours.textPrimary), c(colours.borderSubtle), c(colours.surfaceHover),
                 c(colours.accent), c(handle), c(colours.textTertiary));
    return {colours, palette, styleSheet};
}

// Qt's own texts (standard dialogs, context menus) in the script the user reads.
QString qtTranslationFor(const QLocale& resolved, const std::optional<QLocale>& requested) {
    if (resolved.language() != QLocale::Chinese)
        return {};
    // The script is judged by what was asked for, not by the resolved locale: zh-HK gives the
    // traditional file, while plain Chinese from the preference, or no request at all, gives the
    // simplified one.
    const bool traditional = requested && (requested->script() == QLocale::TraditionalChineseScript ||
                                           requested->territory() == QLocale::Taiwan ||
                                           requested->territory() == QLocale::HongKong ||
                                           requested->territory() == QLocale::Macau);
    return traditional ? QStringLiteral("qtbase_zh_TW") : QStringLiteral("qtbase_zh_CN");
}

}  // namespace

AppTheme buildDarkTheme() { return buildTheme(AppPalette::dark()); }

AppTheme buildLightTheme() { return buildTheme(AppPalette::light()); }

void applyAppTheme(const AppTheme& theme) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    // Once the style sheet is set, style() is its wrapper, so remember the set.
    static bool fusionSet = false;
    if (!fusionSet) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        fusionSet = true;
    }
    QApplication::setPalette(theme.palette);
    app->setStyleSheet(theme.styleSheet);
    // Registered before the signal, so whoever repaints on applied() already finds the new
    // colours.
    AppPalette::registerOn(app, theme.colours);
    emit AppThemeNotifier::instance().applied();
}

SystemThemeReadings SystemThemeReadings::current() {
    SystemThemeReadings readings;
    readings.platform = HalvoCoreSearchHost::current().platform;
    if (readings.platform == HalvoCoreSearchHost::Platform::Windows) {
        const QSettings personalize(
            QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
            QSettings::NativeFormat);
        bool ok = false;
        const int value = personalize.value(QStringLiteral("AppsUseLightTheme")).toInt(&ok);
        // A missing value converts to 0, which on Windows means dark; ok tells the two apart and
        // leaves the reading empty.
        if (ok)
            readings.appsUseLightTheme = value;
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // A palette needs a GUI application; without one both readings stay empty. Lightness runs
        // from 0 (black) to 255 (white).
        readings.platformWindowLightness = QApplication::palette().color(QPalette::Window).lightness();
    }
    return readings;
}

bool SystemThemeReadings::prefersDark() const {
    return systemPrefersDark(platform, appsUseLightTheme, platformWindowLightness);
}

std::optional<QLocale> requestedLocale(AppLanguagePreference preference, const QStringList& systemUiLanguages) {
    switch (preference) {
    case AppLanguagePreference::English:
        return QLocale(QLocale::English);
    case AppLanguagePreference::Chinese:
        return QLocale(QLocale::Chinese);
    case AppLanguagePreference::System:
        break;
    }
    // Only the first entry counts: a blank one followed by zh-CN gives no locale, where QLocale
    // would have made the C locale of the blank.
    if (systemUiLanguages.isEmpty() || systemUiLanguages.first().trimmed().isEmpty())
        return std::nullopt;
    return QLocale(systemUiLanguages.first());
}

// The readings are taken before the other constructor's body runs, thus before applyTheme()
// replaces the palette. The languages come as a function to be asked again later, and from
// QLocale::system(), since QLocale() would answer with the default that applyLanguage() sets.
AppAppearance::AppAppearance(QObject* parent)
    : AppAppearance(SystemThemeReadings::current(), [] { return QLocale::system().uiLanguages(); }, parent) {}

AppAppearance::AppAppearance(SystemThemeReadings readings, std::function<QStringList()> systemUiLanguages,
                             QObject* parent)
    : QObject(parent), readings_(readings), systemUiLanguages_(std::move(systemUiLanguages)) {
    connect(&appThemeMode(), &ThemeModeValue::changed, this, &AppAppearance::applyTheme);
    connect(&appLanguagePreference(), &LanguagePreferenceValue::changed, this, &AppAppearance::applyLanguage);
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    applyTheme();
    applyLanguage();
}

AppAppearance::~AppAppearance() {
    if (qtTranslator_)
        QCoreApplication::removeTranslator(qtTranslator_.get());
}

void AppAppearance::applyTheme() {
    // The system's side comes from readings_, since the palette by now is the app's own and would
    // only echo the last theme.
    const bool dark = themeModeIsDark(appThemeMode().value(), readings_.prefersDark());
    applyAppTheme(dark ? buildDarkTheme() : buildLightTheme());
}

void AppAppearance::applyLanguage() {
    const std::optional<QLocale> requested = requestedLocale(appLanguagePreference().value(), systemUiLanguages_());
    const QLocale resolved = resolveSupportedLocale(requested);
    // Texts and default locale change first: installing or removing a translator below already
    // sends LanguageChange, and widgets that rebuild their texts on it must find the new ones.
    AppLocalizations::install(AppLocalizations(resolved));
    QLocale::setDefault(resolved);

    const QString translation = qtTranslationFor(resolved, requested);
    bool told = false;  // installing or removing a translator tells every widget
    // Compared by file name: going from Chinese to System where both mean qtbase_zh_CN leaves the
    // translator in place, and told stays false.
    if (translation != qtTranslation_) {
        if (qtTranslator_) {
            QCoreApplication::removeTranslator(qtTranslator_.get());
            qtTranslator_.reset();
            told = true;
        }
        auto translator = std::make_unique<QTranslator>();
        // If loading fails, the new translator is dropped and Qt's texts stay English; the name is
        // still kept below, so the load is tried again only after the name changes.
        if (!translation.isEmpty() &&
            translator->load(translation, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(translator.get());
            qtTranslator_ = std::move(translator);
            told = true;
        }
        qtTranslation_ = translation;
    }
    // The app's own texts may have changed although Qt's did not, so the event is sent by hand.
    // sendEvent() returns after delivery, so the event can live on the stack.
    if (!told && QCoreApplication::instance()) {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
    }
    // The application posts the change to its windows; deliver it now, so
    // the texts are right when this returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

bool AppAppearance::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application sees the events of every object in its thread, so the target is
    // checked too. A fixed language ignores the system's locale.
    if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance() &&
        appLanguagePreference().value() == AppLanguagePreference::System)
        applyLanguage();
    return false;
}
