// Small panels every page shares: filter drop-down, count summary,
// information banner, loading panel, one-line cut texts and the notice area.
// Callers hand Chinese texts; they are shown through AppStrings::translate.
#pragma once

#include <optional>

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

class QTimer;
class AppText;

// A colour as a style sheet takes it, alpha included.
QString cssColour(const QColor& colour);
// The colour with its alpha set to alpha (0..1).
QColor withAlpha(QColor colour, qreal alpha);

// A translated one-line text cut with an ellipsis where it does not fit.
class ElidedText : public QLabel {
    Q_OBJECT
public:
    explicit ElidedText(const QString& chinese = {}, QWidget* parent = nullptr);

    void setSourceText(const QString& chinese);
    const QString& sourceText() const { return source_; }
    // The whole translated text, as shown when there is room.
    QString fullText() const;
    // Where the ellipsis goes; a path keeps its end with Qt::ElideMiddle.
    void setElideMode(Qt::TextElideMode mode);
    // The tooltip follows the whole text, through every change and language
    // switch, so a line cut short reads in full on hover.
    void showWholeTextAsToolTip();

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString source_;
    Qt::TextElideMode mode_ = Qt::ElideRight;
    bool wholeTextTip_ = false;
};

// A combo box whose shown text, when too long for it, ends in an ellipsis
// and is shown whole as the tooltip.
class ElidingComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect textArea() const;
};

// The first entry is the all entry (value ""), then one entry per option.
// Only a user's choice is reported; a value that is none of the options shows
// the all entry and reports nothing.
class DarkFilterDropdown : public ElidingComboBox {
    Q_OBJECT
public:
    DarkFilterDropdown(const QString& allLabel, const QString& value, const QStringList& options,
                       bool expanded = false, std::optional<int> menuWidth = std::nullopt, QWidget* parent = nullptr);

    void setOptions(const QStringList& options);
    void setValue(const QString& value);
    // The value of the shown entry ("" for the all entry).
    QString value() const;

signals:
    void valueChosen(const QString& value);

private:
    void rebuild();

    QString allLabel_;
    QStringList options_;
    QString value_;
};

// "shown / total" while a filter is active, else "total unit".
class DarkCountSummary : public QLabel {
    Q_OBJECT
public:
    DarkCountSummary(int shown, int total, bool filterActive, const QString& unit, QWidget* parent = nullptr);

    void setCounts(int shown, int total, bool filterActive);
    // The Chinese text before translation.
    QString sourceText() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    int shown_;
    int total_;
    bool filterActive_;
    QString unit_;
};

// A full-width warn-tinted box with an information icon and the message.
class DarkInfoBanner : public QFrame {
    Q_OBJECT
public:
    explicit DarkInfoBanner(const QString& message, QWidget* parent = nullptr);

    void setMessage(const QString& chinese);
    AppText* messageLabel() const { return message_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* icon_;
    AppText* message_;
};

// An indeterminate circular indicator; it turns only while visible.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size = 28, QWidget* parent = nullptr);

    bool isSpinning() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* timer_;
    int size_;
    int angle_ = 0;
};

// Centred: the spinner above "正在加载...".
class LoadingPanel : public QWidget {
    Q_OBJECT
public:
    explicit LoadingPanel(QWidget* parent = nullptr);

    Spinner* spinner() const { return spinner_; }
    AppText* text() const { return text_; }

private:
    Spinner* spinner_;
    AppText* text_;
};

// The ground of a notice: the card colour, the muted surface, or danger for
// a failure.
enum class NoticeTone { Card, Muted, Danger };

// The screen's notice area: a label over the bottom of its host, shown for a
// few seconds per notice. A new notice replaces the shown one.
class NoticeArea : public QLabel {
    Q_OBJECT
public:
    explicit NoticeArea(QWidget* host, int durationMs = 4000);

    void showNotice(const QString& chinese);
    // For this notice only, shown for durationMs.
    void showNotice(const QString& chinese, int durationMs);
    // On the ground of tone.
    void showNotice(const QString& chinese, NoticeTone tone);
    // Stays until clicked or replaced: a failure the user has to read.
    void showStickyNotice(const QString& chinese, NoticeTone tone);
    const QString& sourceText() const { return source_; }
    NoticeTone tone() const { return tone_; }
    bool sticky() const { return sticky_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void place();

    void restyle();
    void present(const QString& chinese, NoticeTone tone, int durationMs);

    QTimer* timer_;
    int durationMs_;
    QString source_;
    NoticeTone tone_ = NoticeTone::Card;
    bool sticky_ = false;
};
