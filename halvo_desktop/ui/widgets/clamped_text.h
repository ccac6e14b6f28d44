// A wrapped text of at most a few lines; the last shown line ends in an
// ellipsis when the text goes on.
#pragma once

#include <QWidget>

// The lines of text wrapped at width, at most maxLines, the last cut with an
// ellipsis when the text goes on.
QStringList clampTextLines(const QString& text, const QFont& font, int width, int maxLines);

class ClampedText : public QWidget {
    Q_OBJECT
public:
    ClampedText(const QString& text, int maxLines, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    // The lines as painted at the current width.
    QStringList shownLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStringList layoutLines(int width) const;

    QString text_;
    int maxLines_;
    // Layouts ask for the same width many times.
    mutable int cachedWidth_ = -1;
    mutable QStringList cachedLines_;
};
