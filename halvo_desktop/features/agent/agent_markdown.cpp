/*
 * Turns Markdown into a styled text document and shows it in a browser widget that is as tall as
 * its text. setMarkdownText stores the source and render passes it to renderAgentMarkdown, which
 * imports it, removes images, then styles blocks, fragments and tables with the palette's colours.
 * Those colours are written into the document's formats, so a theme change renders again from the
 * stored source. Each render, and each change of the viewport's width, ends in fitHeight, which
 * fixes the widget's height to the laid-out text.
 */
#include "features/agent/agent_markdown.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextTable>

#include "client/text/app_theme.h"
#include "ui/app_theme_view.h"

namespace {

constexpr qreal kBodyPx = 13;
constexpr qreal kCodePx = 12;
// Indexed by heading level minus one. Levels 5 and 6 have no entry and take the body size in bold.
constexpr qreal kHeadingPx[] = {18, 16, 14.5, 13.5};

void setPixelSize(QTextCharFormat& format, qreal px) {
    format.clearProperty(QTextFormat::FontSizeAdjustment);
    format.clearProperty(QTextFormat::FontPointSize);
    format.setProperty(QTextFormat::FontPixelSize, qRound(px));
}

void styleFragment(QTextCursor& cursor, const QTextFragment& fragment, const QTextBlock& block,
                   const AppPalette& colours) {
    // Starts from the imported format because setCharFormat below replaces the whole format:
    // italics, strike-through and link targets survive only through this copy.
    QTextCharFormat format = fragment.charFormat();
    const int heading = block.blockFormat().headingLevel();
    const bool codeBlock = block.blockFormat().hasProperty(QTextFormat::BlockCodeFence);
    const int quoteLevel = block.blockFormat().property(QTextFormat::BlockQuoteLevel).toInt();

    // Code is tested before headings, so inline code in a heading gets the code size. Only inline
    // code takes a background here; a fenced block gets its own from styleBlock.
    if (codeBlock || format.fontFixedPitch()) {
        format.setFontFixedPitch(true);
        format.setFontFamilies({QStringLiteral("monospace")});
        setPixelSize(format, kCodePx);
        format.setForeground(colours.textPrimary);
        if (!codeBlock)
            format.setBackground(colours.surfaceMuted);
    } else if (heading >= 1 && heading <= 4) {
        // A level 3 heading reads entry 2, 14.5, and is drawn at 15 pixels.
        setPixelSize(format, kHeadingPx[heading - 1]);
        format.setFontWeight(QFont::Bold);
        format.setForeground(colours.textPrimary);
    } else {
        // Must come before the weight test below, which then gives these small headings the
        // primary colour. Bold also wins over the quote colour.
        if (heading > 4)
            format.setFontWeight(QFont::Bold);
        setPixelSize(format, kBodyPx);
        if (format.fontWeight() >= QFont::Bold)
            format.setForeground(colours.textPrimary);
        else if (quoteLevel > 0)
            format.setForeground(colours.textTertiary);
        else
            format.setForeground(colours.textSecondary);
    }
    // Comes after the branches above so that the accent colour replaces whichever text colour they
    // chose, in code and headings too.
    if (format.isAnchor()) {
        format.setForeground(colours.accent);
        format.setFontUnderline(true);
    }
    cursor.setPosition(fragment.position());
    cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
    cursor.setCharFormat(format);
}

void styleBlock(QTextCursor& cursor, const QTextBlock& block, const AppPalette& colours) {
    QTextBlockFormat format = block.blockFormat();
    const bool codeBlock = format.hasProperty(QTextFormat::BlockCodeFence);
    format.setLineHeight(codeBlock ? 140 : 150, QTextBlockFormat::ProportionalHeight);
    if (codeBlock) {
        // Code keeps its lines; a long one scrolls inside the reply's block.
        format.setNonBreakableLines(true);
        format.setBackground(colours.surfaceMuted);
        format.setLeftMargin(10);
        format.setRightMargin(10);
    } else if (format.property(QTextFormat::BlockQuoteLevel).toInt() > 0) {
        format.setBackground(colours.surfaceMuted);
    }
    // Writes the same property as setBackground, so a ruler inside a quote takes the border colour
    // instead of the quote's fill.
    if (format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
        format.setProperty(QTextFormat::BackgroundBrush, QBrush(colours.borderSubtle));
    cursor.setPosition(block.position());
    cursor.setBlockFormat(format);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().isValid())
            styleFragment(cursor, it.fragment(), block, colours);
    }
}

// Image objects go too, so no later layout can meet one.
void dropImages(QTextDocument* document) {
    // Positions are gathered first, since removing text during the walk would change the blocks
    // and fragments being walked.
    QList<QPair<int, int>> images;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().isImageFormat())
                images.append({fragment.position(), fragment.length()});
        }
    }
    QTextCursor cursor(document);
    // Back to front, so that a removal never shifts a position still to be handled. With images at
    // 5 and 9, removing 9 first leaves 5 valid; the other order would move 9 to 8.
    for (auto it = images.crbegin(); it != images.crend(); ++it) {
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + it->second, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

// Recurses through every child frame, so tables nested in other frames or cells are styled too.
void styleTables(QTextFrame* frame, const AppPalette& colours) {
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child)) {
            QTextTableFormat format = table->format();
            format.setBorder(1);
            format.setBorderBrush(colours.borderSubtle);
            format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            format.setBorderCollapse(true);
            format.setCellSpacing(0);
            format.setCellPadding(6);
            table->setFormat(format);
            // Header cells bold.
            if (format.headerRowCount() > 0 || table->rows() > 1) {
                // Row 0 counts as the header when the format says so or when more rows follow it.
                // Merging changes just weight and colour, keeping the sizes and fonts set by
                // styleFragment.
                for (int column = 0; column < table->columns(); ++column) {
                    QTextTableCell cell = table->cellAt(0, column);
                    QTextCursor cursor = cell.firstCursorPosition();
                    cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
                    QTextCharFormat bold;
                    bold.setFontWeight(QFont::Bold);
                    bold.setForeground(colours.textPrimary);
                    cursor.mergeCharFormat(bold);
                }
            }
        }
        styleTables(child, colours);
    }
}

}  // namespace

AgentMarkdownDocument::AgentMarkdownDocument(QObject* parent) : QTextDocument(parent) {}

// Answers each request with an empty variant, whatever the type or address, instead of the base
// class's lookup.
QVariant AgentMarkdownDocument::loadResource(int, const QUrl&) {
    return {};
}

void renderAgentMarkdown(QTextDocument* document, const QString& markdown, const AppPalette& colours) {
    QFont font = document->defaultFont();
    font.setPixelSize(qRound(kBodyPx));
    document->setDefaultFont(font);
    // Before the import: the layout runs while the text goes in.
    auto* layout = document->documentLayout();
    // The same document is rendered many times, so a handler already among the layout's direct
    // children is kept rather than registered again.
    if (!layout->findChild<AgentNoImageHandler*>(QString(), Qt::FindDirectChildrenOnly))
        layout->registerHandler(QTextFormat::ImageObject, new AgentNoImageHandler(layout));
    document->setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
    dropImages(document);
    QTextCursor cursor(document);
    // Groups all restyling into one edit, including the changes styleTables makes through its own
    // cursors, so the layout is not updated for each format.
    cursor.beginEditBlock();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        styleBlock(cursor, block, colours);
    styleTables(document->rootFrame(), colours);
    cursor.endEditBlock();
}

AgentMarkdownView::AgentMarkdownView(QWidget* parent) : QTextBrowser(parent) {
    setDocument(new AgentMarkdownDocument(this));
    // The view never navigates by itself: a click only raises anchorClicked, which is passed on
    // below as linkActivated for the owner to act on.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    // A wide table or code line scrolls sideways here, never widening the row.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Words stay whole: a table keeps its cells readable and scrolls instead.
    setWordWrapMode(QTextOption::WordWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    setContextMenuPolicy(Qt::NoContextMenu);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setFocusPolicy(Qt::NoFocus);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; }"));
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        emit linkActivated(url.toString());
    });
    followTheme(this, QStringLiteral("markdown"), [this] {
        if (!markdown_.isEmpty())
            render();
    });
}

QVariant AgentMarkdownView::loadResource(int, const QUrl&) {
    return {};
}

void AgentMarkdownView::setMarkdownText(const QString& markdown) {
    // An empty document still counts one character, its final paragraph separator, so more than 1
    // means something has been rendered.
    if (markdown == markdown_ && document()->characterCount() > 1)
        return;
    markdown_ = markdown;
    render();
}

void AgentMarkdownView::render() {
    renderAgentMarkdown(document(), markdown_, AppPalette::of(this));
    fittedWidth_ = -1;
    fitHeight();
}

// Lays the document out at the given width and leaves it so, although the method is const. The
// height is rounded up so that the last line is not cut: 40.2 gives 41.
int AgentMarkdownView::heightForWidth(int width) const {
    QTextDocument* doc = document();
    if (doc->textWidth() != width)
        doc->setTextWidth(width);
    int height = qCeil(doc->size().height());
    // Room for the sideways scroll bar when something is wider than the view.
    if (overflowsAt(width))
        height += horizontalScrollBar()->sizeHint().height();
    return height;
}

bool AgentMarkdownView::overflowsAt(int width) const {
    QTextDocument* doc = document();
    if (doc->textWidth() != width)
        doc->setTextWidth(width);
    return qCeil(doc->size().width()) > width;
}

// The height is fixed to the text's at the current width (fitHeight), so the
// row list never asks the document for other widths.
QSize AgentMarkdownView::sizeHint() const {
    return {qMax(width(), 100), height()};
}

QSize AgentMarkdownView::minimumSizeHint() const {
    return {50, 16};
}

void AgentMarkdownView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    // Fixing the height causes another resize; comparing widths ends it there, as only a new width
    // can change the wrapping.
    if (viewport()->width() != fittedWidth_)
        fitHeight();
}

void AgentMarkdownView::fitHeight() {
    const int width = viewport()->width() > 0 ? viewport()->width() : 300;
    // Records the real width, not the fallback of 300, so the first resize to a usable width fits
    // again.
    fittedWidth_ = viewport()->width();
    const int height = heightForWidth(width);
    // The height can already match while not yet being fixed, so the minimum is compared as well.
    if (height != this->height() || minimumHeight() != height) {
        setFixedHeight(height);
        updateGeometry();
    }
}
