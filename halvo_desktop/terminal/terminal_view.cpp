/*
 * Paints a TerminalModel on a grid of equal cells and turns keys, input method text and the mouse
 * into calls on it. Damage from the model is paced to the frame rate, turned into a viewport
 * update and painted line by line from the model's cells. The scroll bar's value is the model line
 * shown at the top, and syncScrollBar() keeps it right while the scroll-back grows or drops lines.
 * Selection ends are kept as absolute lines, the dropped count added, so they stay on their text.
 * Typing sets typed_, which lets the next damage skip the frame wait.
 */
#include "terminal/terminal_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>

namespace {

// One frame at 60 Hz: the fastest a flood of output repaints.
constexpr int kFrameMs = 16;

// Qt leads with the first installed family of the list and takes no
// generic name ("monospace") for one: with none of the named faces present
// the emoji face led, drawing digits in colour and every run through the
// shaper. So the lead is the first installed monospace face, the system's
// own after the faces preferred on macOS and Windows; the rest only fill in
// glyphs it lacks.
QStringList fontFamilies() {
    // The face the system means by its fixed font, which may be given by a
    // generic name.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // QFontInfo below reports the face that was matched, not the name asked for, so a generic name
    // turns into a real family; the hint steers that match to a monospace one.
    fixed.setStyleHint(QFont::Monospace);
    const QStringList leads = {QStringLiteral("Menlo"),
                               QStringLiteral("Monaco"),
                               QStringLiteral("Consolas"),
                               QFontInfo(fixed).family(),
                               QStringLiteral("Liberation Mono"),
                               QStringLiteral("Courier New")};
    QStringList families;
    // Faces that are not installed are left out, and the system's own is not listed twice when it
    // is also one of the named ones.
    for (const QString& family : leads) {
        if (QFontDatabase::hasFamily(family) && !families.contains(family))
            families += family;
    }
    families += {QStringLiteral("Noto Sans Mono CJK SC"),
                 QStringLiteral("Noto Sans Mono CJK TC"),
                 QStringLiteral("Noto Sans Mono CJK KR"),
                 QStringLiteral("Noto Sans Mono CJK JP"),
                 QStringLiteral("Noto Sans Mono CJK HK"),
                 QStringLiteral("Noto Color Emoji"),
                 QStringLiteral("Noto Sans Symbols"),
                 QStringLiteral("monospace"),
                 QStringLiteral("sans-serif")};
    return families;
}

// Gives the libvterm key for a Qt key, or VTERM_KEY_NONE for one that keyPressEvent() must send as
// a character.
VTermKey keyFor(int key, bool keypad) {
    if (keypad) {
        switch (key) {
        case Qt::Key_0: return VTERM_KEY_KP_0;
        case Qt::Key_1: return VTERM_KEY_KP_1;
        case Qt::Key_2: return VTERM_KEY_KP_2;
        case Qt::Key_3: return VTERM_KEY_KP_3;
        case Qt::Key_4: return VTERM_KEY_KP_4;
        case Qt::Key_5: return VTERM_KEY_KP_5;
        case Qt::Key_6: return VTERM_KEY_KP_6;
        case Qt::Key_7: return VTERM_KEY_KP_7;
        case Qt::Key_8: return VTERM_KEY_KP_8;
        case Qt::Key_9: return VTERM_KEY_KP_9;
        case Qt::Key_Asterisk: return VTERM_KEY_KP_MULT;
        case Qt::Key_Plus: return VTERM_KEY_KP_PLUS;
        case Qt::Key_Comma: return VTERM_KEY_KP_COMMA;
        case Qt::Key_Minus: return VTERM_KEY_KP_MINUS;
        case Qt::Key_Period: return VTERM_KEY_KP_PERIOD;
        case Qt::Key_Slash: return VTERM_KEY_KP_DIVIDE;
        case Qt::Key_Equal: return VTERM_KEY_KP_EQUAL;
        // A keypad key outside this table goes on to the common one, so the keypad's arrows, Home
        // or Delete without Num Lock work like the ordinary keys.
        default: break;
        }
    }
    switch (key) {
    // The keypad's Enter too: libvterm would send it as a line feed, which
    // programs such as nano read as Ctrl+J.
    case Qt::Key_Return:
    case Qt::Key_Enter: return VTERM_KEY_ENTER;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VTERM_KEY_TAB;
    case Qt::Key_Backspace: return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape: return VTERM_KEY_ESCAPE;
    case Qt::Key_Up: return VTERM_KEY_UP;
    case Qt::Key_Down: return VTERM_KEY_DOWN;
    case Qt::Key_Left: return VTERM_KEY_LEFT;
    case Qt::Key_Right: return VTERM_KEY_RIGHT;
    case Qt::Key_Insert: return VTERM_KEY_INS;
    case Qt::Key_Delete: return VTERM_KEY_DEL;
    case Qt::Key_Home: return VTERM_KEY_HOME;
    case Qt::Key_End: return VTERM_KEY_END;
    case Qt::Key_PageUp: return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown: return VTERM_KEY_PAGEDOWN;
    default: break;
    }
    // Qt numbers the function keys in sequence, libvterm counts them from 1: Key_F5 is F1 + 4 and
    // becomes function key 5. F13 and above give no key.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return static_cast<VTermKey>(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
    return VTERM_KEY_NONE;
}

// Meta has no counterpart in libvterm and is left out.
VTermModifier modifiersOf(Qt::KeyboardModifiers m) {
    int mod = VTERM_MOD_NONE;
    if (m & Qt::ShiftModifier)
        mod |= VTERM_MOD_SHIFT;
    if (m & Qt::AltModifier)
        mod |= VTERM_MOD_ALT;
    if (m & Qt::ControlModifier)
        mod |= VTERM_MOD_CTRL;
    return static_cast<VTermModifier>(mod);
}

// Text the key event carries that the key itself would not type: an input
// method, or a layout that puts a character on a spare key code (a keypad
// one among them), sends any character with some key. Such text is typed as
// it is, before the key's own meaning.
bool textOverridesKey(const QString& text, int key, bool keypad) {
    if (text.isEmpty())
        return false;
    bool ascii = true;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false; // control characters are the key's own
        if (c.unicode() >= 0x80)
            ascii = false;
    }
    // For printable ASCII, Qt's key code is the character's own code. Keypad 7 with the text "7"
    // is therefore an ordinary keypad key and goes through keyFor(), while the same key with the
    // text "x" is typed as "x". Text beyond ASCII overrides whatever key carries it.
    return !ascii || (keypad && text != QString(QChar(key)));
}

enum class ClipboardKey { None, Copy, Paste };

// Ctrl+Shift+C and Ctrl+Shift+V, as terminal programs have them; Ctrl+C
// stays the interrupt.
ClipboardKey clipboardKeyOf(const QKeyEvent* event) {
    // The keypad flag is masked out, and the rest must match exactly: with Alt or Meta held as
    // well the key is not a clipboard key.
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods != (Qt::ControlModifier | Qt::ShiftModifier))
        return ClipboardKey::None;
    switch (event->key()) {
    case Qt::Key_C: return ClipboardKey::Copy;
    case Qt::Key_V: return ClipboardKey::Paste;
    default: return ClipboardKey::None;
    }
}

// A cell holds a base character and its combining marks, ended by a zero unless the array is full.
// An empty cell gives an empty string. Callers skip the right half of a wide character first,
// since its marker is no character.
QString cellText(const VTermScreenCell& cell) {
    QString s;
    for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) {
        const char32_t c = cell.chars[k];
        s += QString::fromUcs4(&c, 1);
    }
    return s;
}

} // namespace

// Measures the font once and fixes the cell size, so the number of columns and rows later depends
// on the viewport alone.
SSHTerminalView::SSHTerminalView(TerminalModel* model, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model), palette_(AppPalette::of(this)), theme_(terminalTheme(palette_)) {
    setObjectName(QStringLiteral("ssh-terminal-transcript"));
    setAccessibleName(QStringLiteral("SSH 终端"));
    setFrameShape(QFrame::NoFrame);
    // A bar that came and went would change the viewport's width, and with it the terminal's
    // columns.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A press does not take the focus by itself: mouseReleaseEvent() takes it for a plain click,
    // so a drag or a click that clears a selection leaves it where it was.
    setFocusPolicy(Qt::TabFocus);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Qt erases nothing before a paint, so paintEvent() must fill the whole area it is given.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setContextMenuPolicy(Qt::PreventContextMenu);

    font_.setFamilies(fontFamilies());
    font_.setPixelSize(kFontPixelSize);
    font_.setStyleHint(QFont::Monospace);
    font_.setFixedPitch(true);
    font_.setKerning(false);
    const QFontMetricsF metrics(font_);
    // The width stays fractional; code that needs whole pixels rounds at the point of use, so no
    // error builds up along a line.
    cell_ = QSizeF(metrics.horizontalAdvance(QLatin1Char('M')), kFontPixelSize * kLineHeight);
    // Baseline measured from the cell's top, with the font's height centred in the cell. A cell of
    // 20 with ascent 12 and descent 4 has 2 above and below, so the baseline is at 14.
    ascent_ = (cell_.height() - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
    // At least one pixel, or underline and strike-out would vanish at small sizes.
    lineWidth_ = std::max<qreal>(1, std::round(metrics.lineWidth()));
    underlinePos_ = std::max<qreal>(1, std::round(metrics.underlinePos()));
    strikePos_ = std::round(metrics.strikeOutPos());

    frameTimer_.setSingleShot(true);
    connect(&frameTimer_, &QTimer::timeout, this, &SSHTerminalView::applyDamage);
    connect(model_, &TerminalModel::damaged, this, &SSHTerminalView::onModelDamaged);
    // Lines dropped before the view existed must not count as movement in the first
    // syncScrollBar().
    lastDropped_ = model_->droppedLines();
    syncScrollBar();
}

// Compares the palette on each call and rebuilds the colours when it differs. paintEvent() calls
// it before anything reads theme_.
const TerminalTheme& SSHTerminalView::theme() {
    AppPalette palette = AppPalette::of(this);
    if (!(palette == palette_)) {
        palette_ = std::move(palette);
        theme_ = terminalTheme(palette_);
    }
    return theme_;
}

void SSHTerminalView::changeEvent(QEvent* event) {
    // A theme change reaches widgets before the new palette is registered;
    // the repaint, which comes later, picks it up.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        viewport()->update();
    QAbstractScrollArea::changeEvent(event);
}

// The margin comes off both sides and a cell that fits only in part is not counted: 800 pixels at
// 9.6 a cell are 83.3, so 83 columns. A viewport smaller than its margins still gives 1 x 1.
QSize SSHTerminalView::gridFor(QSize size, QSizeF cell) {
    const qreal w = size.width() - 2 * kMargin;
    const qreal h = size.height() - 2 * kMargin;
    const int cols = cell.width() > 0 ? static_cast<int>(std::floor(w / cell.width())) : 1;
    const int rows = cell.height() > 0 ? static_cast<int>(std::floor(h / cell.height())) : 1;
    return {std::max(1, cols), std::max(1, rows)};
}

int SSHTerminalView::topLine() const { return verticalScrollBar()->value(); }

QRect SSHTerminalView::cursorRect() const {
    const VTermPos cursor = model_->cursor();
    const int displayRow = model_->scrollbackCount() + cursor.row - topLine();
    const QPointF origin = QPointF(viewport()->geometry().topLeft()) + QPointF(kMargin, kMargin);
    return QRectF(origin.x() + cursor.col * cell_.width(), origin.y() + displayRow * cell_.height(), cell_.width(),
                  cell_.height())
        .toAlignedRect();
}

// ---- output -----------------------------------------------------------------

void SSHTerminalView::onModelDamaged() {
    // The first change after the user typed is most likely the echo: it is
    // shown at once, not at the next frame, or typing lags by up to a frame.
    if (typed_) {
        // Reset at once, so one keystroke hurries a single repaint and the rest of a long answer
        // is paced again. The timer is stopped because applyDamage() takes what it was waiting
        // for.
        typed_ = false;
        frameTimer_.stop();
        applyDamage();
        return;
    }
    if (frameTimer_.isActive())
        return; // the pending frame takes this damage too
    // Before the first paint a full frame counts as passed. If the last paint was 5 ms ago, the
    // timer waits the other 11 and gathers what arrives meanwhile.
    const qint64 since = sinceLastPaint_.isValid() ? sinceLastPaint_.elapsed() : kFrameMs;
    if (since >= kFrameMs)
        applyDamage();
    else
        frameTimer_.start(static_cast<int>(kFrameMs - since));
}

void SSHTerminalView::applyDamage() {
    // Taking the damage also lets the model signal again, so this must happen even when nothing
    // visible has changed.
    const TerminalModel::Damage damage = model_->takeDamage();
    // Read before the sync: a difference afterwards means that the view has scrolled and single
    // rows are no longer enough.
    const int top = topLine();
    syncScrollBar();
    // The input method's candidate window follows the cursor.
    const QRect cursor = cursorRect();
    if (cursor != lastCursorRect_) {
        lastCursorRect_ = cursor;
        if (hasFocus())
            QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
    }
    if (damage.moved || topLine() != top) {
        viewport()->update();
        return;
    }
    if (damage.firstRow > damage.lastRow)
        return;
    const int first = model_->scrollbackCount() + damage.firstRow - top;
    const int last = model_->scrollbackCount() + damage.lastRow - top;
    // Cell edges may fall within a pixel, so the top is rounded down and the bottom up; otherwise
    // a sliver of the old text could remain.
    const int y0 = static_cast<int>(std::floor(kMargin + first * cell_.height()));
    const int y1 = static_cast<int>(std::ceil(kMargin + (last + 1) * cell_.height()));
    viewport()->update(QRect(0, y0, viewport()->width(), y1 - y0));
}

void SSHTerminalView::syncScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const int ring = model_->scrollbackCount();
    const std::int64_t dropped = model_->droppedLines();
    // Must be read before the range changes below, or a view that followed the output would no
    // longer be seen as being at the bottom.
    const bool atBottom = bar->value() >= bar->maximum();
    // A view scrolled back keeps its lines while the ring turns under it.
    const int kept = bar->value() - static_cast<int>(dropped - lastDropped_);
    // With the bar at 500 and 20 lines dropped since the last call, kept is 480: the same text,
    // now 20 lines nearer to the start.
    lastDropped_ = dropped;
    // On the alternate screen both ends of the range are the same, so the scroll-back cannot be
    // reached while a full-screen program runs.
    const int minimum = model_->altScreen() ? ring : 0;
    // A blocked bar does not reach scrollContentsBy(), so nothing is repainted from here;
    // applyDamage() compares topLine() itself.
    const QSignalBlocker block(bar);
    bar->setRange(minimum, ring);
    bar->setPageStep(model_->rows());
    bar->setSingleStep(1);
    // A view at the bottom follows the output. Otherwise the kept line is held in range, so once
    // its text has left the ring the view rests on the oldest line there is.
    bar->setValue(atBottom ? ring : std::clamp(kept, minimum, ring));
}

void SSHTerminalView::scrollContentsBy(int, int) { viewport()->update(); }

void SSHTerminalView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void SSHTerminalView::relayout() {
    const QSize grid = gridFor(viewport()->size(), cell_);
    // The pixel size covers whole cells, without margins or the rest at the edge. Calling this for
    // each resize is cheap, since the model returns early while the grid is unchanged.
    model_->resize(grid.width(), grid.height(), static_cast<int>(grid.width() * cell_.width()),
                   static_cast<int>(grid.height() * cell_.height()));
}

// ---- painting -----------------------------------------------------------------

QRgb SSHTerminalView::colorOf(const VTermColor& color, bool foreground) const {
    // Asked first, because "default" is a flag beside the colour's type: a default colour may look
    // like an indexed or RGB one as well.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color))
        return (foreground ? theme_.foreground : theme_.background).rgba();
    // The first 16 indexes follow the app's theme; higher ones and direct RGB values go through
    // the model.
    if (VTERM_COLOR_IS_INDEXED(&color) && color.indexed.idx < 16)
        return theme_.ansi[color.indexed.idx].rgba();
    const VTermColor rgb = model_->toRgb(color);
    return qRgb(rgb.rgb.red, rgb.rgb.green, rgb.rgb.blue);
}

const SSHTerminalView::TextStyle& SSHTerminalView::styleFor(const VTermScreenCellAttrs& attrs) {
    // Underline and strike-out are not the font's: paintLine draws them.
    const int index = (attrs.bold ? 1 : 0) | (attrs.italic ? 2 : 0);
    TextStyle& style = styles_[static_cast<std::size_t>(index)];
    if (style.ready)
        return style;
    // Set before anything can fail, so that an unusable face is not loaded again for each cell.
    style.ready = true;
    style.font = font_;
    style.font.setBold(attrs.bold);
    style.font.setItalic(attrs.italic);
    style.raw = QRawFont::fromFont(style.font);
    if (!style.raw.isValid())
        return style;
    QString printable;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        printable += QChar(c);
    const QList<quint32> indexes = style.raw.glyphIndexesForString(printable);
    // The table needs one glyph for each character; any other count cannot be matched up, and the
    // text is then drawn with drawText().
    if (indexes.size() != printable.size())
        return style;
    style.hasAscii = true;
    for (qsizetype i = 0; i < indexes.size(); ++i) {
        // A face without the glyph leaves the run to the font fallback.
        if (indexes[i] == 0 && printable[i] != QLatin1Char(' '))
            style.hasAscii = false;
        // The string starts at the space, so place 0 belongs to 0x20 and "A", at place 33, to
        // 0x41.
        style.ascii[static_cast<std::size_t>(0x20 + i)] = indexes[i];
    }
    return style;
}

bool SSHTerminalView::isSelected(std::int64_t line, int col) const {
    if (!selecting_)
        return false;
    // The head lies before the anchor when the drag went up or left, so the two are put in order.
    // Both end cells belong to the selection.
    const auto [from, to] = std::minmax(anchor_, head_);
    const CellPos here{line, col};
    return from <= here && here <= to;
}

void SSHTerminalView::paintEvent(QPaintEvent* event) {
    // Paints that did not come from damage, such as after scrolling, count for the frame pacing
    // too.
    sinceLastPaint_.restart();
    // Called for its effect: it refreshes theme_, which the fill below and colorOf() read
    // directly.
    theme();
    QPainter p(viewport());
    const QRect area = event->rect();
    p.fillRect(area, theme_.background);

    const int top = topLine();
    const int total = model_->scrollbackCount() + model_->rows();
    // Only the rows that the area touches are painted. With cells 20 high, an area starting 45
    // below the margin starts at row 2. One that starts inside the margin would give -1 and is
    // raised to 0.
    const int firstRow = std::max(0, static_cast<int>(std::floor((area.top() - kMargin) / cell_.height())));
    const int lastRow = std::min(model_->rows() - 1, static_cast<int>(std::floor((area.bottom() - kMargin) / cell_.height())));
    const std::int64_t dropped = model_->droppedLines();
    // The last argument is the absolute line the selection is kept in; it stays the same for a
    // line of text while the ring drops older ones.
    for (int row = firstRow; row <= lastRow && top + row < total; ++row)
        paintLine(p, row, top + row, dropped + top + row);
}

// Paints one line in layers: cell backgrounds, selection, cursor, text and last the underlines.
// The order matters, as each layer covers the ones before it.
void SSHTerminalView::paintLine(QPainter& p, int displayRow, int line, std::int64_t absLine) {
    model_->lineCells(line, cells_);
    const int cols = static_cast<int>(cells_.size());
    const qreal y = kMargin + displayRow * cell_.height();
    const qreal cw = cell_.width();
    const qreal ch = cell_.height();
    const auto cellX = [&](int col) { return kMargin + col * cw; };

    const VTermPos cursor = model_->cursor();
    // Compared as a model line, so in a scrolled-back view the cursor moves down with its text and
    // is left out once that line is out of sight.
    const bool cursorHere = model_->cursorVisible() && line == model_->scrollbackCount() + cursor.row;
    // True for the right half as well when the cursor stands on a wide character.
    const auto isCursor = [&](int col) {
        return cursorHere && (col == cursor.col || (col == cursor.col + 1 && col - 1 >= 0 && cells_[col - 1].width == 2 &&
                                                   col - 1 == cursor.col));
    };

    // Each cell's colours once, reverse video applied.
    looks_.resize(static_cast<std::size_t>(cols));
    for (int col = 0; col < cols; ++col) {
        const VTermScreenCell& cell = cells_[col];
        Look& look = looks_[col];
        // Default colours become the theme's real ones here, before the swap, so reversed default
        // text shows the background colour on the foreground colour.
        look.fg = colorOf(cell.fg, true);
        look.bg = colorOf(cell.bg, false);
        if (cell.attrs.reverse)
            std::swap(look.fg, look.bg);
    }
    const QRgb background = theme_.background.rgba();

    // Backgrounds in runs of one colour, then selection and cursor on top.
    for (int col = 0; col < cols;) {
        const QRgb bg = looks_[col].bg;
        int end = col + 1;
        while (end < cols && looks_[end].bg == bg)
            ++end;
        // paintEvent() has already filled the area with this colour, so such runs need no
        // rectangle.
        if (bg != background)
            p.fillRect(QRectF(cellX(col), y, (end - col) * cw, ch), QColor::fromRgba(bg));
        col = end;
    }
    if (selecting_) {
        for (int col = 0; col < cols;) {
            if (!isSelected(absLine, col)) {
                ++col;
                continue;
            }
            int end = col + 1;
            while (end < cols && isSelected(absLine, end))
                ++end;
            // The selection colour is translucent, so coloured backgrounds show through it, and
            // the text, drawn later, keeps its full strength.
            p.fillRect(QRectF(cellX(col), y, (end - col) * cw, ch), theme_.selection);
            col = end;
        }
    }
    // A cursor reported beyond the last column has no cell to read and is not drawn.
    if (cursorHere && cursor.col < cols) {
        const int width = cells_[cursor.col].width == 2 ? 2 : 1;
        p.fillRect(QRectF(cellX(cursor.col), y, width * cw, ch), theme_.cursor);
    }

    // Text: plain ASCII in runs of one look, glyph by glyph on the grid;
    // anything else one cell at a time (font fallback), wide cells centred.
    const qreal baseline = y + ascent_;
    QString run;
    // Font and pen are set when they change, not for each run. penSet is needed because 0 is
    // itself a possible colour value and cannot mean "none yet".
    const QFont* currentFont = nullptr;
    QRgb currentPen = 0;
    bool penSet = false;
    for (int col = 0; col < cols;) {
        const VTermScreenCell& cell = cells_[col];
        const std::uint32_t c0 = cell.chars[0];
        // Blank cells have no glyph. Their underline is not lost: paintDecorations() goes over the
        // cells again by itself.
        if (c0 == 0 || c0 == kWideContinuation || c0 == ' ') {
            ++col;
            continue;
        }
        // Text under the cursor takes the background colour, to stand out from the cursor block.
        const QRgb fg = isCursor(col) ? background : looks_[col].fg;
        const TextStyle& style = styleFor(cell.attrs);
        const QFont& font = style.font;
        // Comparing addresses is enough, as cells of the same style get the same stored font.
        if (&font != currentFont) {
            p.setFont(font);
            currentFont = &font;
        }
        if (!penSet || fg != currentPen) {
            p.setPen(QColor::fromRgba(fg));
            currentPen = fg;
            penSet = true;
        }
        if (c0 < 0x7F && cell.chars[1] == 0 && cell.width == 1) {
            int end = col + 1;
            while (end < cols) {
                const VTermScreenCell& next = cells_[end];
                // A space does not end a run, so "ls -l" in one look is a single run of five; an
                // empty cell does. The cell under the cursor ends it because it needs another pen.
                // The background is not compared, being painted already.
                if (next.chars[0] == 0 || next.chars[0] >= 0x7F || next.chars[1] != 0 || next.width != 1 ||
                    std::memcmp(&next.attrs, &cell.attrs, sizeof cell.attrs) != 0 || isCursor(end) ||
                    looks_[end].fg != fg)
                    break;
                ++end;
            }
            if (style.hasAscii) {
                glyphIndexes_.clear();
                glyphPositions_.clear();
                for (int k = col; k < end; ++k) {
                    glyphIndexes_.append(style.ascii[cells_[k].chars[0]]);
                    // Each glyph is placed by its column, not by the font's advance, so columns
                    // stay aligned in bold and italic too. With cells 8.4 wide the third glyph is
                    // at 16.8.
                    glyphPositions_.append(QPointF((k - col) * cw, 0));
                }
                QGlyphRun glyphs;
                glyphs.setRawFont(style.raw);
                glyphs.setGlyphIndexes(glyphIndexes_);
                glyphs.setPositions(glyphPositions_);
                p.drawGlyphRun(QPointF(cellX(col), baseline), glyphs);
            } else {
                // The face lacks some ASCII glyph, so Qt lays out the run and finds substitutes.
                run.clear();
                for (int k = col; k < end; ++k)
                    run += QChar(static_cast<char16_t>(cells_[k].chars[0]));
                p.drawText(QPointF(cellX(col), baseline), run);
            }
            col = end;
            continue;
        }
        const QString text = cellText(cell);
        const int width = cell.width == 2 ? 2 : 1;
        const qreal advance = p.fontMetrics().horizontalAdvance(text);
        // A glyph narrower than its cells is centred: an advance of 14 in a wide cell of 16 starts
        // 1 to the right. One that is too broad starts at the cell's left edge and runs over to
        // the right.
        const qreal x = cellX(col) + std::max<qreal>(0, (width * cw - advance) / 2);
        p.drawText(QPointF(x, baseline), text);
        // A wide character takes two columns, so its right half is passed over here.
        col += width;
    }
    // -1 matches no column, so on lines without the cursor the decorations keep the text's colour.
    paintDecorations(p, y, cursorHere ? cursor.col : -1);
}

void SSHTerminalView::paintDecorations(QPainter& p, qreal y, int cursorCol) {
    // Lines on the cell grid in the text's colour. A glyph run's own
    // underline lands off by the painter's offset (twice the viewport's
    // place in the window, outside the rows a later repaint covers), so
    // neither glyph runs nor fonts draw them.
    const int cols = static_cast<int>(cells_.size());
    const QRgb background = theme_.background.rgba();
    // The right half of a wide character keeps stale attributes: it takes
    // its left half's.
    const auto source = [&](int col) { return col > 0 && cells_[col].chars[0] == kWideContinuation ? col - 1 : col; };
    const auto colour = [&](int col) { return col == cursorCol || source(col) == cursorCol ? background : looks_[source(col)].fg; };
    // Held inside the cell: partial repaints cover whole rows, and a line below the row's edge
    // would be left behind or cut off.
    const qreal underlineY = std::min(y + ascent_ + underlinePos_, y + cell_.height() - lineWidth_);
    // The strike position counts upwards from the baseline, the underline position downwards,
    // hence the different signs.
    const qreal strikeY = y + ascent_ - strikePos_;
    for (int col = 0; col < cols;) {
        const VTermScreenCellAttrs& attrs = cells_[source(col)].attrs;
        if (!attrs.underline && !attrs.strike) {
            ++col;
            continue;
        }
        const QRgb fg = colour(col);
        int end = col + 1;
        while (end < cols) {
            const VTermScreenCellAttrs& next = cells_[source(end)].attrs;
            // A change of colour ends the bar too. With columns 3 to 6 underlined and the cursor
            // on 5, there are three bars: 3 to 4, 5 in the background colour, and 6.
            if (next.underline != attrs.underline || next.strike != attrs.strike || colour(end) != fg)
                break;
            ++end;
        }
        const qreal x = kMargin + col * cell_.width();
        const qreal width = (end - col) * cell_.width();
        if (attrs.underline)
            p.fillRect(QRectF(x, underlineY, width, lineWidth_), QColor::fromRgba(fg));
        if (attrs.strike)
            p.fillRect(QRectF(x, strikeY, width, lineWidth_), QColor::fromRgba(fg));
        col = end;
    }
}

// ---- keys and input methods -----------------------------------------------------

bool SSHTerminalView::event(QEvent* event) {
    // The copy and paste keys are the terminal's, whatever shortcut the
    // window has on them.
    if (event->type() == QEvent::ShortcutOverride &&
        clipboardKeyOf(static_cast<QKeyEvent*>(event)) != ClipboardKey::None) {
        // Accepting the override makes Qt deliver the key as an ordinary press, which
        // keyPressEvent() then handles, instead of firing the shortcut.
        event->accept();
        return true;
    }
    // Tab and Backtab belong to the shell, never to focus changes.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// False tells Qt that the focus has not moved, so the key remains the terminal's.
bool SSHTerminalView::focusNextPrevChild(bool) { return false; }

// Tries the meanings of a key in a fixed order: clipboard key, text the key would not type by
// itself, named key, Ctrl with a character, plain text. The first that fits sends it. A key with
// none of them, such as Shift alone, goes to the base class.
void SSHTerminalView::keyPressEvent(QKeyEvent* event) {
    switch (clipboardKeyOf(event)) {
    case ClipboardKey::Copy:
        // Without a selection the clipboard is left alone, but the key is still consumed and does
        // not reach the shell. Unlike the right button, this keeps the selection.
        if (selecting_)
            QGuiApplication::clipboard()->setText(selectedText());
        event->accept();
        return;
    case ClipboardKey::Paste:
        if (const QString text = QGuiApplication::clipboard()->text(); !text.isEmpty())
            paste(text);
        event->accept();
        return;
    case ClipboardKey::None:
        break;
    }
    // Set after the clipboard keys: copying brings no echo to hurry, and paste() sets it itself.
    typed_ = true;
    const Qt::KeyboardModifiers mods = event->modifiers();
    int mod = modifiersOf(mods);
    const int key = event->key();
    const QString text = event->text();
    const auto typeText = [&] {
        for (const char32_t c : text.toUcs4()) {
            // Control characters the platform already made go out as they are.
            const bool control = c < 0x20 || c == 0x7F;
            // The text is already what Ctrl made of the key, so Ctrl is taken off, or libvterm
            // would apply it a second time. Alt stays for printable characters, and libvterm puts
            // an escape before them.
            model_->sendChar(c, control ? VTERM_MOD_NONE : static_cast<VTermModifier>(mod & ~VTERM_MOD_CTRL));
        }
        event->accept();
    };
    // Must come before keyFor(), which would send the key and lose the text it carries.
    if (textOverridesKey(text, key, mods & Qt::KeypadModifier)) {
        typeText();
        return;
    }
    const VTermKey vkey = keyFor(key, mods & Qt::KeypadModifier);
    if (vkey != VTERM_KEY_NONE) {
        // Qt reports Shift+Tab as a key of its own, while libvterm knows it as Tab with Shift.
        if (key == Qt::Key_Backtab)
            mod |= VTERM_MOD_SHIFT;
        model_->sendKey(vkey, static_cast<VTermModifier>(mod));
        event->accept();
        return;
    }
    // Ctrl with a printable key: libvterm makes the control code (Ctrl+C is
    // 0x03) from the unshifted character.
    if ((mod & VTERM_MOD_CTRL) && key >= 0x20 && key < 0x7F) {
        // Qt gives letters as capitals whether or not Shift is held. Ctrl+C arrives as 0x43 and is
        // turned into 0x63, from which libvterm makes 0x03.
        const char32_t c = (key >= 'A' && key <= 'Z') ? static_cast<char32_t>(key - 'A' + 'a') : static_cast<char32_t>(key);
        model_->sendChar(c, static_cast<VTermModifier>(mod));
        event->accept();
        return;
    }
    if (text.isEmpty()) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    typeText();
}

void SSHTerminalView::inputMethodEvent(QInputMethodEvent* event) {
    // Composition stays in the input method's window; only the result is typed.
    if (!event->commitString().isEmpty()) {
        // Committed text is typing too, so its echo is shown without the frame wait.
        typed_ = true;
        model_->sendText(event->commitString());
    }
    event->accept();
}

QVariant SSHTerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        // applyDamage() announces changes of this rectangle; both must use cursorRect(), or the
        // candidate window would miss the cursor.
        return cursorRect();
    case Qt::ImFont:
        return font_;
    case Qt::ImHints:
        return static_cast<int>(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// ---- selection, copy and paste --------------------------------------------------

SSHTerminalView::CellPos SSHTerminalView::cellAt(QPoint pos) const {
    // Positions outside the viewport, as in a drag that leaves it, fall on the nearest edge cell.
    // With cells 8 wide, 20 pixels past the margin is column 2.
    const int col = std::clamp(static_cast<int>(std::floor((pos.x() - kMargin) / cell_.width())), 0, model_->cols() - 1);
    const int row = std::clamp(static_cast<int>(std::floor((pos.y() - kMargin) / cell_.height())), 0, model_->rows() - 1);
    return {model_->droppedLines() + topLine() + row, col};
}

void SSHTerminalView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        copyOrPaste();
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // A press changes no selection yet: mouseMoveEvent() may start a new one, or the release
    // clears the old one.
    pressed_ = true;
    dragging_ = false;
    pressPoint_ = event->position().toPoint();
    event->accept();
}

void SSHTerminalView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint pos = event->position().toPoint();
    if (!dragging_) {
        // A drag starts on the next cell or after the platform's drag distance.
        if (cellAt(pos) == cellAt(pressPoint_) &&
            (pos - pressPoint_).manhattanLength() < QApplication::startDragDistance())
            return;
        dragging_ = true;
        selecting_ = true;
        // The selection begins at the cell of the press, not at the one where the drag was
        // recognised, so the first character is not lost.
        anchor_ = cellAt(pressPoint_);
    }
    head_ = cellAt(pos);
    viewport()->update();
    event->accept();
}

void SSHTerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_)
        return;
    pressed_ = false;
    // No drag came of this press, so it was a click. After a drag the selection stays as it is.
    if (!dragging_) {
        // A click clears a selection, or else focuses the terminal.
        if (selecting_)
            clearSelection();
        else
            setFocus(Qt::MouseFocusReason);
    }
    dragging_ = false;
    event->accept();
}

void SSHTerminalView::clearSelection() {
    if (!selecting_)
        return;
    // The two ends keep their old values; isSelected() and selectedText() check this flag before
    // they read them.
    selecting_ = false;
    viewport()->update();
}

// Builds the text from the model's present cells, not from a copy made while dragging, so output
// that has overwritten a selected line is what gets copied.
QString SSHTerminalView::selectedText() const {
    if (!selecting_)
        return {};
    const auto [from, to] = std::minmax(anchor_, head_);
    const std::int64_t dropped = model_->droppedLines();
    const std::int64_t lastLine = model_->scrollbackCount() + model_->rows() - 1;
    QStringList lines;
    std::vector<VTermScreenCell> cells;
    for (std::int64_t abs = from.line; abs <= to.line; ++abs) {
        // Back from absolute to model lines. Lines that have left the ring are negative here and
        // are skipped without leaving an empty line.
        const std::int64_t line = abs - dropped;
        if (line < 0 || line > lastLine)
            continue; // gone from the ring
        model_->lineCells(static_cast<int>(line), cells);
        const int cols = static_cast<int>(cells.size());
        int first = abs == from.line ? std::min(from.col, cols - 1) : 0;
        const int last = abs == to.line ? std::min(to.col, cols - 1) : cols - 1;
        // Starting on the right half of a wide character takes the character.
        if (first > 0 && cells[first].chars[0] == kWideContinuation)
            --first;
        QString text;
        for (int col = first; col <= last; ++col) {
            const VTermScreenCell& cell = cells[col];
            if (cell.chars[0] == kWideContinuation)
                continue;
            // Empty cells between texts become spaces, so that aligned columns stay aligned in the
            // copy.
            text += cell.chars[0] == 0 ? QStringLiteral(" ") : cellText(cell);
        }
        // Blanks up to the right edge are cut from each line. A line of nothing but blanks stays
        // as an empty one.
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        lines << text;
    }
    return lines.join(QLatin1Char('\n'));
}

// The right button's action: a selection is copied and then cleared, so a second click pastes what
// the first one copied. An empty clipboard, or one without text, does nothing.
void SSHTerminalView::copyOrPaste() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (selecting_) {
        clipboard->setText(selectedText());
        clearSelection();
        return;
    }
    const QString text = clipboard->text();
    if (!text.isEmpty())
        paste(text);
}

// Serves both the paste key and the right button. The model converts line ends and adds the
// brackets. The focus is taken too, so that typing can go on in the terminal after a paste with
// the mouse.
void SSHTerminalView::paste(const QString& text) {
    typed_ = true;
    model_->paste(text);
    if (!hasFocus())
        setFocus(Qt::OtherFocusReason);
}
