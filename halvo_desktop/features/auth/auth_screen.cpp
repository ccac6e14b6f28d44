/*
 * Shows the sign-in card, a brand panel beside or above a form, and turns the outcome of a browser
 * sign-in into a signed-in user or a readable error. A click on the main button goes to the
 * repository; its result comes back to submit()'s handler, which calls onAuthenticated_ or keeps
 * the exception. Errors are stored as exceptions and worded on display, so the same one can be
 * shown again in the other language. retranslate() is the common refresh for language, busy and
 * theme changes, so it has to give the same result however often it runs.
 */
#include "features/auth/auth_screen.h"

#include <QAction>
#include <QBoxLayout>
#include <QEvent>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimerEvent>
#include <QToolButton>

#include "client/text/app_localizations.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/auth/auth_repository.h"
#include "ui/app_theme_view.h"
#include "ui/icon_drawing.h"

namespace {

// With the backdrop margins of 24 on each side, the card reaches this width in a window 1128 wide.
constexpr int kCardMaxWidth = 1080;
constexpr int kWideCardHeight = 610;
// Height of the brand panel when it is stacked above the form, where its three upper texts are
// hidden and the status row remains.
constexpr int kCompactBrandHeight = 196;
constexpr int kLogoHeight = 28;

// Both literals are read as UTF-8, so this source has to be saved and compiled as UTF-8 for the
// Chinese texts to survive.
QString pick(bool chinese, const char* zh, const char* en) {
    return chinese ? QString::fromUtf8(zh) : QString::fromUtf8(en);
}

// Separates the user's own cancel from a real failure, so submit() can stay quiet about it. The
// pointer must not be null.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AuthCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

// One Han character is enough to treat a text as Chinese, so a mixed message counts; Latin
// letters, digits and punctuation alone do not.
bool hasHan(const QString& text) {
    for (const QChar c : text) {
        if (c.script() == QChar::Script_Han)
            return true;
    }
    return false;
}

// The app's own sign-in texts in English.
QString englishAuthText(const QString& text) {
    // Built on the first call and reused. The lookup matches whole texts, so a message with a
    // detail appended finds no entry here.
    static const QHash<QString, QString> english = {
        {authtext::kUnavailable, QStringLiteral("The sign-in service is temporarily unavailable.")},
        {authtext::kInvalidData, QStringLiteral("The sign-in service returned invalid data.")},
        {authtext::kUnreachable,
         QStringLiteral("Could not reach the sign-in service. Check your connection and try again.")},
        {authtext::kRequestFailed, QStringLiteral("The request to the sign-in service failed. Try again later.")},
        {authtext::kBrowserFailed,
         QStringLiteral("Could not open the browser. Allow Halvo to open your default browser and try again.")},
        {authtext::kSignInTimedOut, QStringLiteral("Sign-in timed out. Please start again.")},
        {authtext::kCallbackRejected, QStringLiteral("The sign-in callback could not be verified. Please start again.")},
        {authtext::kCallbackSocket,
         QStringLiteral("Could not create the local sign-in callback. Check network permissions and try again.")},
    };
    if (auto it = english.constFind(text); it != english.constEnd())
        return *it;
    // Next comes the app-wide table, searched pair by pair. A text found in neither is returned
    // unchanged, which is why callers test the result with hasHan().
    for (const auto& [zh, en] : AppStrings::englishPairs()) {
        if (zh == text)
            return en;
    }
    return text;
}

// A text of one language, or the screen's general sentence when it is not.
QString inLanguage(const QString& text, bool chinese) {
    // The two directions differ. A Chinese screen keeps a foreign text behind a Chinese lead-in,
    // so "Connection refused" becomes "登录失败：Connection refused". An English screen drops a text
    // that is still Chinese after the lookup and shows the general sentence.
    const QString shown = chinese ? text : englishAuthText(text);
    if (chinese)
        return hasHan(shown) ? shown : QStringLiteral("登录失败：") + shown;
    return hasHan(shown) ? QStringLiteral("Sign-in failed. Please try again.") : shown;
}

// Judges the theme by its background: lightness runs from 0 to 255, so values below 128 are the
// darker half.
bool darkTheme(const QObject* context) { return AppPalette::of(context).bg.lightness() < 128; }

// Writes a colour for a style sheet with alpha on the 0 to 255 scale; white at alpha 200 gives
// "rgba(255, 255, 255, 200)".
QString rgba(const QColor& colour) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

QColor withAlpha(QColor colour, int alpha) {
    colour.setAlpha(alpha);
    return colour;
}

QLabel* wrappedLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    // Without this a label guesses the format, and an error message containing tags would be
    // rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Starts from the widget's present font, so the family stays and only size and weight change.
void setPixelSize(QWidget* widget, int size, bool bold = false) {
    QFont font = widget->font();
    font.setPixelSize(size);
    font.setBold(bold);
    widget->setFont(font);
}

}  // namespace

// The first matching catch clause wins, so the specific types have to stand before std::exception.
// A null error gives an empty text, as rethrowing null is undefined.
QString signInFailureText(const std::exception_ptr& error, bool chinese) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const AuthException& e) {
        // In Chinese the message is shown as it is, without the lead-in that inLanguage() puts
        // before foreign texts.
        if (chinese)
            return e.message();
        // A known text comes back translated and one without Han characters passes through. What
        // is still Chinese is replaced by a sentence with the status, so a 403 reads "The sign-in
        // service refused the request (HTTP 403)."
        const QString english = englishAuthText(e.message());
        if (!hasHan(english))
            return english;
        // The service explained its refusal in Chinese.
        return e.statusCode() ? QStringLiteral("The sign-in service refused the request (HTTP %1).").arg(*e.statusCode())
                              : QStringLiteral("Sign-in failed. Please try again.");
    } catch (const AuthTlsError& e) {
        // The lead-in follows the language, while the technical detail is appended untranslated in
        // both.
        return (chinese ? QStringLiteral("安全连接失败：") : QStringLiteral("Secure connection failed: ")) +
               QString::fromUtf8(e.what());
    } catch (const HalvoClientError&) {
        return inLanguage(halvoUserMessage(error), chinese);
    } catch (const HalvoRpcException&) {
        return inLanguage(halvoUserMessage(error), chinese);
    } catch (const std::exception& e) {
        return inLanguage(QString::fromUtf8(e.what()), chinese);
    } catch (...) {
        return chinese ? QStringLiteral("登录失败，请重试。") : QStringLiteral("Sign-in failed. Please try again.");
    }
}

// ---- BusySpinner ------------------------------------------------------------------------

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent), color_(Qt::white) {
    setFixedSize(16, 16);
    setAccessibleName(QStringLiteral("busy"));
}

void BusySpinner::setColor(const QColor& color) {
    color_ = color;
    update();
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color_, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counter-clockwise, so the negated angle turns
    // the arc clockwise. The span of 270 * 16 leaves a quarter of the circle open, and the inset
    // of 2 keeps the 2 pixel pen inside the widget.
    painter.drawArc(rect().adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
}

void BusySpinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_)
        return;
    // Steps of 30 degrees every 80 ms make a full turn in 12 ticks, a little under a second.
    angle_ = (angle_ + 30) % 360;
    update();
}

void BusySpinner::showEvent(QShowEvent*) {
    // A zero timer_ means none is running. Without the test a second show event would overwrite
    // the id and leave the first timer running with nothing to stop it.
    if (!timer_)
        timer_ = startTimer(80);
}

void BusySpinner::hideEvent(QHideEvent*) {
    if (timer_)
        killTimer(timer_);
    // Back to zero so that the next show event starts a new timer; a hidden spinner costs no
    // ticks.
    timer_ = 0;
}

// ---- AuthBrandPanel ---------------------------------------------------------------------

AuthBrandPanel::AuthBrandPanel(QWidget* parent) : QWidget(parent) {
    // Builds the structure and fonts only. The texts come from retranslate() and the colours from
    // restyle(), both called by AuthScreen.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 48, 48, 40);
    layout->setSpacing(16);
    overline_ = wrappedLabel(this);
    setPixelSize(overline_, 13, true);
    headline_ = wrappedLabel(this);
    setPixelSize(headline_, 34, true);
    text_ = wrappedLabel(this);
    setPixelSize(text_, 15);
    layout->addWidget(overline_);
    layout->addSpacing(8);
    layout->addWidget(headline_);
    layout->addWidget(text_);
    // Takes up the spare height, which pushes the status row to the bottom edge.
    layout->addStretch();

    auto* statusRow = new QHBoxLayout();
    statusRow->setSpacing(8);
    dot_ = new QWidget(this);
    dot_->setFixedSize(8, 8);
    status_ = wrappedLabel(this);
    setPixelSize(status_, 13);
    statusRow->addWidget(dot_, 0, Qt::AlignVCenter);
    statusRow->addWidget(status_, 1);
    layout->addLayout(statusRow);
}

void AuthBrandPanel::setCompact(bool compact) {
    compact_ = compact;
    overline_->setVisible(!compact);
    headline_->setVisible(!compact);
    text_->setVisible(!compact);
    layout()->setContentsMargins(compact ? QMargins(28, 24, 28, 24) : QMargins(48, 48, 48, 40));
    // paintEvent() chooses the ring's size from compact_, so the panel itself has to be painted
    // again.
    update();
}

void AuthBrandPanel::retranslate(bool chinese) {
    overline_->setText(pick(chinese, "哈沃 · 运维控制台", "HALVO OPERATIONS"));
    // The line breaks in these texts are fixed; word wrap adds more where the panel is too narrow.
    headline_->setText(pick(chinese, "让每一台服务器，\n都清晰可控。", "Keep every server\nclear and in control."));
    text_->setText(pick(chinese, "集中掌握资产、服务与运行状态，\n让日常运维始终从容有序。",
                        "Bring assets, services, and runtime health into one calm,\nclear operations workspace."));
    status_->setText(pick(chinese, "系统状态正常 · 安全连接已启用", "System operational · Secure connection enabled"));
}

void AuthBrandPanel::restyle() {
    // Light text on the accent-tinted panel in both themes.
    const AppPalette palette = AppPalette::of(this);
    const bool dark = darkTheme(this);
    const QColor strong = dark ? palette.textPrimary : QColor(0xff, 0xff, 0xff);
    // An alpha of 200 out of 255 is about 78 percent, enough to set the body text below the
    // headline.
    const QColor soft = withAlpha(strong, 200);
    overline_->setStyleSheet(QStringLiteral("color: %1; letter-spacing: 2px;").arg(rgba(palette.accentSoft)));
    headline_->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(strong)));
    text_->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(soft)));
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(soft)));
    // A radius of 4 on the 8 by 8 widget makes it a round dot.
    dot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(rgba(palette.accentSoft)));
    // The gradient and the ring read the palette while painting, so a theme change needs a repaint
    // besides the new style sheets.
    update();
}

void AuthBrandPanel::paintEvent(QPaintEvent*) {
    const AppPalette palette = AppPalette::of(this);
    const bool dark = darkTheme(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 18, 18);
    // Clips everything painted after it to the rounded shape, including the parts of the ring that
    // would cross the corner.
    painter.setClipPath(shape);
    QLinearGradient fill(rect().topLeft(), rect().bottomRight());
    // A higher factor in darker() gives a darker colour, so in the light theme the fill brightens
    // from 160 at the top left to 115 at the bottom right.
    const QColor base = dark ? palette.surfaceMuted : palette.accent.darker(160);
    fill.setColorAt(0, base);
    fill.setColorAt(1, dark ? palette.accent.darker(260) : palette.accent.darker(115));
    painter.fillRect(rect(), fill);
    // The decorative ring runs out of the bottom right corner.
    const int size = compact_ ? 220 : 340;
    // Leaves 62 percent of the ring's box inside on each axis: at size 340 about 211 pixels are
    // inside and 129 run past the edge, at 220 about 136 and 84.
    const QRectF ring(width() - size * 0.62, height() - size * 0.62, size, size);
    painter.setPen(QPen(withAlpha(palette.accentSoft, 90), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ring);
    painter.setPen(QPen(withAlpha(palette.accentSoft, 45), 1));
    // The inner ring is 36 pixels in on each side, so a ring of 340 holds one of 268.
    painter.drawEllipse(ring.adjusted(36, 36, -36, -36));
}

// ---- AuthScreen ---------------------------------------------------------------------------

AuthScreen::AuthScreen(AuthRepository* repository, std::function<void(const AuthUser&)> onAuthenticated,
                       std::exception_ptr initialError, std::function<void()> onRetryRestore, QWidget* parent)
    : QWidget(parent),
      repository_(repository),
      onAuthenticated_(std::move(onAuthenticated)),
      initialError_(std::move(initialError)),
      onRetryRestore_(std::move(onRetryRestore)) {
    // The object names in this constructor are the selectors of the style sheet in restyle().
    // Renaming one without the other drops its styling without any error.
    setObjectName(QStringLiteral("authScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("authScroll"));
    // Lets the backdrop grow to the size of the view, which gives the stretches above and below
    // the card the room to centre it.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The card follows the width; only a short window scrolls.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll_);

    auto* backdrop = new QWidget(scroll_);
    backdrop->setObjectName(QStringLiteral("authBackdrop"));
    auto* centre = new QVBoxLayout(backdrop);
    centre->setContentsMargins(24, 24, 24, 24);
    card_ = new QWidget(backdrop);
    card_->setObjectName(QStringLiteral("authCard"));
    card_->setMaximumWidth(kCardMaxWidth);
    centre->addStretch();
    centre->addWidget(card_, 0, Qt::AlignHCenter);
    centre->addStretch();
    scroll_->setWidget(backdrop);

    cardLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, card_);
    cardLayout_->setContentsMargins(10, 10, 10, 10);
    cardLayout_->setSpacing(0);
    brand_ = new AuthBrandPanel(card_);
    panel_ = new QWidget(card_);
    panel_->setObjectName(QStringLiteral("authPanel"));
    // The factors 11 and 9 split the width about 55 to 45. setCompact() sets the same two again
    // when it returns to the wide layout, so change them together.
    cardLayout_->addWidget(brand_, 11);
    cardLayout_->addWidget(panel_, 9);

    auto* panel = new QVBoxLayout(panel_);
    panel->setContentsMargins(44, 40, 44, 36);
    panel->setSpacing(16);

    auto* top = new QHBoxLayout();
    logo_ = new QLabel(panel_);
    logo_->setObjectName(QStringLiteral("authLogo"));
    logo_->setFixedHeight(kLogoHeight);
    top->addWidget(logo_, 0, Qt::AlignVCenter);
    top->addStretch();
    language_ = new QToolButton(panel_);
    language_->setObjectName(QStringLiteral("authLanguage"));
    language_->setIcon(QIcon(iconFile(QStringLiteral("globe"))));
    language_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    language_->setPopupMode(QToolButton::InstantPopup);
    language_->setCursor(Qt::PointingHandCursor);
    languageMenu_ = new QMenu(language_);
    english_ = languageMenu_->addAction(QStringLiteral("English"));
    chinese_ = languageMenu_->addAction(QStringLiteral("中文"));
    english_->setCheckable(true);
    chinese_->setCheckable(true);
    // The choice holds for this run only; the saved one is read at start.
    connect(english_, &QAction::triggered, this,
            [] { appLanguagePreference().setValue(AppLanguagePreference::English); });
    connect(chinese_, &QAction::triggered, this,
            [] { appLanguagePreference().setValue(AppLanguagePreference::Chinese); });
    language_->setMenu(languageMenu_);
    top->addWidget(language_, 0, Qt::AlignVCenter);
    panel->addLayout(top);
    panel->addSpacing(20);

    title_ = wrappedLabel(panel_);
    setPixelSize(title_, 28, true);
    panel->addWidget(title_);
    subtitle_ = wrappedLabel(panel_);
    setPixelSize(subtitle_, 14);
    panel->addWidget(subtitle_);
    panel->addSpacing(8);

    errorBox_ = wrappedLabel(panel_);
    errorBox_->setObjectName(QStringLiteral("authError"));
    // Lets the user select and copy the message, for example to report it.
    errorBox_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setPixelSize(errorBox_, 13);
    panel->addWidget(errorBox_);

    signIn_ = new QPushButton(panel_);
    signIn_->setObjectName(QStringLiteral("authSignIn"));
    signIn_->setFixedHeight(48);
    signIn_->setCursor(Qt::PointingHandCursor);
    signIn_->setIcon(QIcon(iconFile(QStringLiteral("open-in-new"))));
    signIn_->setLayoutDirection(Qt::RightToLeft);  // the icon after the text
    // A child of the button outside any layout, so retranslate() has to place it by hand.
    spinner_ = new BusySpinner(signIn_);
    spinner_->hide();
    // While a sign-in waits for the browser the same button cancels it.
    connect(signIn_, &QPushButton::clicked, this, [this] { busy_ ? cancel() : submit(); });
    panel->addWidget(signIn_);

    retry_ = new QPushButton(panel_);
    retry_->setObjectName(QStringLiteral("authRetry"));
    retry_->setFlat(true);
    retry_->setCursor(Qt::PointingHandCursor);
    // Offered only when the screen was opened with an error from restoring the session; later
    // sign-in failures do not bring it up.
    retry_->setVisible(initialError_ != nullptr);
    connect(retry_, &QPushButton::clicked, this, [this] {
        // The callback may be empty, and calling an empty std::function throws.
        if (onRetryRestore_)
            onRetryRestore_();
    });
    panel->addWidget(retry_, 0, Qt::AlignHCenter);
    panel->addStretch();

    auto* lockRow = new QHBoxLayout();
    lockRow->setSpacing(8);
    lockIcon_ = new QLabel(panel_);
    lockIcon_->setPixmap(QIcon(iconFile(QStringLiteral("lock"))).pixmap(16, 16));
    lockText_ = wrappedLabel(panel_);
    setPixelSize(lockText_, 12);
    lockRow->addWidget(lockIcon_, 0, Qt::AlignTop);
    lockRow->addWidget(lockText_, 1);
    panel->addLayout(lockRow);

    // Queued, so the texts change on a later turn, after the menu action that set the value has
    // returned.
    connect(&appLanguagePreference(), &LanguagePreferenceValue::changed, this, &AuthScreen::retranslate,
            Qt::QueuedConnection);

    // Starts wide, and resizeEvent() corrects it once the real width is known. The followTheme()
    // call below then runs restyle(), which ends in retranslate() and so fills in the first texts.
    setCompact(false);
    // Now, and after every theme the application takes on.
    followTheme(this, QStringLiteral("authScreen"), [this] { restyle(); });
    updateError();
}

bool AuthScreen::showsChinese() {
    switch (appLanguagePreference().value()) {
    case AppLanguagePreference::Chinese:
        return true;
    case AppLanguagePreference::English:
        return false;
    // Leaves the switch: with no explicit choice, the language of the app's current locale
    // decides.
    case AppLanguagePreference::System:
        break;
    }
    return AppLocalizations::current().locale().language() == QLocale::Chinese;
}

// Picks one of four images by language and theme. The path has no resource prefix; retranslate()
// adds ":/" when it loads the file.
QString AuthScreen::logoAsset() const {
    const bool dark = darkTheme(this);
    if (showsChinese())
        return dark ? QStringLiteral("assets/brand/logo_text_dark.png") : QStringLiteral("assets/brand/logo_text_light.png");
    return dark ? QStringLiteral("assets/brand/logo_text_dark_en.png")
                : QStringLiteral("assets/brand/logo_text_light_en.png");
}

// isHidden() tells whether the box itself was hidden, whereas isVisible() would also be false
// while the whole screen is not yet shown.
QString AuthScreen::shownError() const { return errorBox_->isHidden() ? QString() : errorBox_->text(); }

void AuthScreen::setError(std::exception_ptr error) {
    error_ = std::move(error);
    updateError();
}

void AuthScreen::updateError() {
    // The failure of the latest sign-in comes first; while there is none, the error the screen was
    // opened with is shown.
    const std::exception_ptr shown = error_ ? error_ : initialError_;
    errorBox_->setText(shown ? signInFailureText(shown, showsChinese()) : QString());
    errorBox_->setVisible(shown != nullptr);
}

void AuthScreen::submit() {
    // A second call while one is under way would start another browser flow, so it is ignored.
    if (busy_ || !repository_)
        return;
    // Set before the request, because the handler resets it. The other way round, a handler that
    // ran at once would leave the button stuck on Cancel.
    setBusy(true);
    error_ = nullptr;
    updateError();
    // The page language is fixed at the moment of the click. With this screen as receiver, the
    // handler is dropped if the screen is destroyed while the browser is open.
    repository_->loginWithBrowser(showsChinese() ? QStringLiteral("zh") : QStringLiteral("en"), this,
                                  [this](const HalvoResult<AuthUser>& result) {
                                      setBusy(false);
                                      if (result.ok()) {
                                          // The screen is already out of its busy state here, and
                                          // nothing touches it after the callback, which may well
                                          // replace it.
                                          if (onAuthenticated_)
                                              onAuthenticated_(result.value());
                                          return;
                                      }
                                      // A cancel shows no error; the button returning to its
                                      // normal text is answer enough.
                                      if (!isCancellation(result.error()))
                                          setError(result.error());
                                  });
}

// Leaves busy_ alone: the cancelled flow reports AuthCancelled to the handler in submit(), and
// that handler resets the button.
void AuthScreen::cancel() {
    if (busy_ && repository_)
        repository_->cancelBrowserLogin();
}

// busy_ has to change before retranslate(), which reads it to choose the button's text and icon.
void AuthScreen::setBusy(bool busy) {
    busy_ = busy;
    spinner_->setVisible(busy);
    retranslate();
}

// Each branch must undo the size limits the other one set, since a fixed height is a minimum and a
// maximum together. Stretch index 0 is the brand panel and 1 the form, in the order they were
// added.
void AuthScreen::setCompact(bool compact) {
    compact_ = compact;
    brand_->setCompact(compact);
    if (compact) {
        cardLayout_->setDirection(QBoxLayout::TopToBottom);
        cardLayout_->setStretch(0, 0);
        cardLayout_->setStretch(1, 0);
        brand_->setFixedHeight(kCompactBrandHeight);
        card_->setMinimumHeight(0);
        // QWIDGETSIZE_MAX lifts the limit left by setFixedHeight(), so the stacked card can grow
        // with its content and the scroll area takes over in a short window.
        card_->setMaximumHeight(QWIDGETSIZE_MAX);
        card_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    } else {
        cardLayout_->setDirection(QBoxLayout::LeftToRight);
        cardLayout_->setStretch(0, 11);
        cardLayout_->setStretch(1, 9);
        brand_->setMinimumHeight(0);
        brand_->setMaximumHeight(QWIDGETSIZE_MAX);
        card_->setFixedHeight(kWideCardHeight);
        card_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Drops the minimum left by an earlier setFixedWidth(); on a resize the new width is set right
    // after this.
    card_->setMinimumWidth(0);
}

// The layout is rebuilt only when the width crosses the limit, but the card's width follows each
// resize. The 48 is the backdrop's two side margins of 24: a width of 900 gives a card of 852,
// while 1400 would give 1352 and is cut to 1080. A window narrower than the margins gives 0, not a
// negative width.
void AuthScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool compact = event->size().width() < kWideLayoutMinWidth;
    if (compact != compact_)
        setCompact(compact);
    // Fill the width up to the card's limit.
    card_->setFixedWidth(std::min(kCardMaxWidth, std::max(0, event->size().width() - 48)));
}

void AuthScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Qt sends this when a translator is installed or removed, which can happen without a change
    // of the preference.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void AuthScreen::retranslate() {
    const bool chinese = showsChinese();
    brand_->retranslate(chinese);
    language_->setText(chinese ? QStringLiteral("中文") : QStringLiteral("English"));
    language_->setToolTip(pick(chinese, "选择语言", "Choose language"));
    language_->setAccessibleName(pick(chinese, "选择语言", "Choose language"));
    // The check marks show the preference, not the language on screen, so neither is set while the
    // app follows the system.
    const AppLanguagePreference preference = appLanguagePreference().value();
    english_->setChecked(preference == AppLanguagePreference::English);
    chinese_->setChecked(preference == AppLanguagePreference::Chinese);
    title_->setText(pick(chinese, "登录哈沃", "Sign in to Halvo"));
    subtitle_->setText(pick(chinese, "登录和注册会在浏览器中安全完成，验证后将自动返回桌面应用。",
                            "Sign in or create your account securely in the browser, then return here automatically."));
    signIn_->setText(busy_ ? pick(chinese, "取消", "Cancel") : pick(chinese, "在浏览器中继续", "Continue in browser"));
    // The icon gives way while busy, as the spinner then marks the button.
    signIn_->setIcon(busy_ ? QIcon() : QIcon(iconFile(QStringLiteral("open-in-new"))));
    retry_->setText(pick(chinese, "重试恢复登录", "Retry session restore"));
    updateError();
    lockText_->setText(pick(chinese, "密码仅在受保护的认证页面中输入。",
                            "Your password is only entered on the protected sign-in page."));
    // The spinner sits just before the text.
    const int textWidth = signIn_->fontMetrics().horizontalAdvance(signIn_->text());
    spinner_->move(std::max(8, (signIn_->width() - textWidth) / 2 - 26), (48 - spinner_->height()) / 2);
    QPixmap logo(QStringLiteral(":/") + logoAsset());
    if (logo.isNull()) {
        // Builds without the wordmark images (the feature's own tests).
        logo_->setText(pick(chinese, "哈沃", "Halvo"));
        setPixelSize(logo_, 20, true);
    } else {
        // scaledToHeight() counts device pixels, so the logical height is multiplied by the ratio:
        // at 2 the image is scaled to 56 and still takes up 28 on screen.
        logo_->setPixmap(logo.scaledToHeight(kLogoHeight * logo.devicePixelRatio(), Qt::SmoothTransformation));
    }
    logo_->setAccessibleName(pick(chinese, "哈沃", "Halvo"));
    // Records the chosen file on the label, also when the fallback text is shown in its place.
    logo_->setProperty("asset", logoAsset());
}

void AuthScreen::restyle() {
    const AppPalette palette = AppPalette::of(this);
    const bool dark = darkTheme(this);
    const QColor tint = palette.bg.lighter(dark ? 100 : 100);
    // Each channel mixes 92 parts of the page colour with 8 of the accent in whole numbers: 250
    // and 150 give (23000 + 1200) / 100 = 242.
    QColor backdrop = tint;
    // A soft wash of the accent over the page colour.
    backdrop.setRed((tint.red() * 92 + palette.accent.red() * 8) / 100);
    backdrop.setGreen((tint.green() * 92 + palette.accent.green() * 8) / 100);
    backdrop.setBlue((tint.blue() * 92 + palette.accent.blue() * 8) / 100);
    const QColor danger = palette.danger;
    // The first arg() call fills %1 to %11 in one pass, and the second takes the lowest marker
    // left, %12. A new colour has to keep that numbering in step with the order of the arguments.
    setStyleSheet(QStringLiteral(
                      "#authScroll, #authBackdrop { background: %1; border: none; }"
                      "#authCard { background: %2; border: 1px solid %3; border-radius: 24px; }"
                      "#authPanel { background: transparent; }"
                      "#authPanel QLabel { color: %4; background: transparent; }"
                      "#authError { color: %5; background: %6; border: 1px solid %7; border-radius: 10px; padding: 10px 12px; }"
                      "#authSignIn { background: %8; color: %9; border: none; border-radius: 12px; font-size: 15px; font-weight: 600; padding: 0 20px; }"
                      "#authSignIn:hover { background: %10; }"
                      "#authSignIn:disabled { background: %11; color: %9; }"
                      "#authRetry { color: %8; background: transparent; border: none; padding: 6px 10px; }"
                      "#authRetry:hover { text-decoration: underline; }"
                      "#authLanguage { color: %12; background: transparent; border: 1px solid %3; border-radius: 8px; padding: 4px 8px; }"
                      "#authLanguage::menu-indicator { image: none; width: 0; }")
                      .arg(rgba(backdrop), rgba(palette.card), rgba(palette.borderSubtle), rgba(palette.textSecondary),
                           rgba(danger), rgba(withAlpha(danger, 28)), rgba(withAlpha(danger, 110)),
                           rgba(palette.accent), rgba(dark ? QColor(0x0b, 0x12, 0x10) : QColor(Qt::white)),
                           rgba(palette.accent.lighter(110)), rgba(withAlpha(palette.accent, 140)))
                      .arg(rgba(palette.textPrimary)));
    // The sheet above gives labels in the form the secondary text colour; a widget's own sheet
    // takes precedence over its ancestor's, so the title and the lock text differ.
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(palette.textPrimary)));
    lockText_->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(palette.textTertiary)));
    // The same colour as the sign-in button's text, so the spinner stands out equally against the
    // accent.
    spinner_->setColor(dark ? QColor(0x0b, 0x12, 0x10) : QColor(Qt::white));
    brand_->restyle();
    // The wordmark depends on the theme as well as the language, so a theme change has to pass
    // through here to load the matching image.
    retranslate();
}
