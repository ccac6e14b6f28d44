// The widget of one SSH tab's terminal: paints a TerminalModel (screen plus
// scroll-back), sizes it to the cells that fit, turns keys, input-method
// text and pastes into the bytes the model sends, and lets the user select
// and copy.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QRawFont>
#include <QTimer>

#include "terminal/terminal_model.h"
#include "terminal/terminal_theme.h"

class SSHTerminalView : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr int kFontPixelSize = 13;
    static constexpr qreal kLineHeight = 1.28;
    static constexpr int kMargin = 14;

    // The model must outlive the view.
    explicit SSHTerminalView(TerminalModel* model, QWidget* parent = nullptr);

    TerminalModel* model() const { return model_; }
    // The colours in force: built from the palette the view finds
    // (AppPalette::of), again whenever that palette changed.
    const TerminalTheme& theme();

    // Pastes into the terminal (see TerminalModel::paste), then takes the focus.
    void paste(const QString& text);
    // With a selection: its text to the clipboard and the selection cleared.
    // Without one: the clipboard's text pasted, when there is any.
    void copyOrPaste();

    bool hasSelection() const { return selecting_; }
    QString selectedText() const;
    void clearSelection();

    QSizeF cellSize() const { return cell_; }
    // The font of the cells; its lead face is a monospace one when any is
    // installed.
    const QFont& terminalFont() const { return font_; }
    // Columns and rows that fit an area of `size` pixels, at least 1 x 1.
    static QSize gridFor(QSize size, QSizeF cell);
    // The cursor cell in this widget's coordinates.
    QRect cursorRect() const;
    // First line shown (0 = oldest scroll-back line).
    int topLine() const;
    // Damage is held back for the next frame.
    bool framePending() const { return frameTimer_.isActive(); }

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // A cell by line number that stays put while lines scroll into the ring
    // and out of it: the ring's dropped count plus the line index.
    struct CellPos {
        std::int64_t line = 0;
        int col = 0;
        auto operator<=>(const CellPos&) const = default;
    };

    void onModelDamaged();
    void applyDamage();
    void syncScrollBar();
    void relayout();
    CellPos cellAt(QPoint viewportPos) const;
    bool isSelected(std::int64_t line, int col) const;
    QRgb colorOf(const VTermColor& color, bool foreground) const;
    // One text style: its font and, for plain ASCII, the glyphs of its
    // primary face, drawn as glyph runs on the cell grid without shaping.
    struct TextStyle {
        QFont font;
        QRawFont raw;
        std::array<quint32, 128> ascii{};
        bool hasAscii = false;
        bool ready = false;
    };
    const TextStyle& styleFor(const VTermScreenCellAttrs& attrs);
    void paintLine(QPainter& p, int displayRow, int line, std::int64_t absLine);
    // Underline and strike-out of the row in cells_ at `y`.
    void paintDecorations(QPainter& p, qreal y, int cursorCol);

    TerminalModel* model_;
    AppPalette palette_;
    TerminalTheme theme_;
    QFont font_;
    std::array<TextStyle, 4> styles_;
    QList<quint32> glyphIndexes_;
    QList<QPointF> glyphPositions_;
    QSizeF cell_;
    qreal ascent_ = 0;
    qreal lineWidth_ = 1;     // of underline and strike-out
    qreal underlinePos_ = 1;  // below the baseline
    qreal strikePos_ = 0;     // above the baseline
    std::vector<VTermScreenCell> cells_;
    struct Look {
        QRgb fg;
        QRgb bg;
    };
    std::vector<Look> looks_;

    std::int64_t lastDropped_ = 0;
    QRect lastCursorRect_;
    QTimer frameTimer_;
    QElapsedTimer sinceLastPaint_;
    bool typed_ = false;  // input went out since the last change was shown

    bool selecting_ = false;
    bool dragging_ = false;
    bool pressed_ = false;
    QPoint pressPoint_;
    CellPos anchor_;
    CellPos head_;
};
