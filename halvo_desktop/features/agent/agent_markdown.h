// The assistant's Markdown, drawn by Qt's GitHub dialect with HTML off and
// no resource ever loaded: the text comes from a model that server output
// can steer.
#pragma once

#include <functional>

#include <QTextBrowser>
#include <QTextDocument>
#include <QTextObjectInterface>

struct AppPalette;

// Loads nothing: neither files, nor the resource system, nor URLs named by
// the text.
class AgentMarkdownDocument : public QTextDocument {
    Q_OBJECT
public:
    explicit AgentMarkdownDocument(QObject* parent = nullptr);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

// Stands in for Qt's image handler, which reads files and the resource
// system itself whenever the document yields nothing: images take no room
// and draw nothing.
class AgentNoImageHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat&) override { return {0, 0}; }
    void drawObject(QPainter*, const QRectF&, QTextDocument*, int, const QTextFormat&) override {}
};

// Imports Markdown into the document and applies the agent's style set.
void renderAgentMarkdown(QTextDocument* document, const QString& markdown, const AppPalette& colours);

// One Markdown piece of a reply; as tall as its text, selectable, links
// reported and never followed.
class AgentMarkdownView : public QTextBrowser {
    Q_OBJECT
public:
    explicit AgentMarkdownView(QWidget* parent = nullptr);

    void setMarkdownText(const QString& markdown);
    const QString& markdownText() const { return markdown_; }

    QVariant loadResource(int type, const QUrl& name) override;
    // The height of the text at a width; lays the document out at it.
    int heightForWidth(int width) const override;
    // Some of the text (a table, a code line) is wider than width and
    // scrolls sideways.
    bool overflowsAt(int width) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void linkActivated(const QString& target);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void fitHeight();

    QString markdown_;
    int fittedWidth_ = -1;
};
