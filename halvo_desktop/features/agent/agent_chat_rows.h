// The chat view's rows: the user's, the assistant's and error bubbles, the
// command blocks of a reply and the thinking dots (tool cards: cards/).
// Each row redraws only itself when its item changes.
#pragma once

#include <functional>
#include <vector>

#include <QElapsedTimer>
#include <QFrame>
#include <QPointer>
#include <QScrollArea>
#include <QString>

#include "client/state/page_context_bus.h"
#include "features/agent/agent_chat_state.h"

class AgentMarkdownView;
class AppText;
class ElidedText;
class QLabel;
class QPlainTextEdit;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QVariantAnimation;
class SshAgentBus;

// What a row may reach of its view.
struct AgentRowContext {
    QPointer<SshAgentBus> sshBus;
    // Pastes a command into the active terminal.
    std::function<void(const QString&)> applyCommand;
    // A link of a reply was tapped.
    std::function<void(const QString&)> linkTapped;
    // The view's navigate callback (cards and deep links).
    std::function<void(const AppRoute&)> navigate;
    // Whether this step's card is the one waiting for the user.
    std::function<bool(const AgentEventDto&)> isWaiting;
    // The user's decision on the waiting step.
    std::function<void(const AgentEventDto&, bool approved)> decide;
    // The name of the server a step acts on (its id until known).
    std::function<QString(const QString& serverId)> serverLabel;
};

class AgentChatRow : public QWidget {
    Q_OBJECT
public:
    explicit AgentChatRow(QWidget* parent = nullptr) : QWidget(parent) {}
    const AgentChatItem& item() const { return item_; }
    // The item at this row's place changed (same kind).
    virtual void setItem(const AgentChatItem& item) = 0;
    // The SSH-agent bus changed.
    virtual void busChanged() {}

protected:
    AgentChatItem item_;
};

AgentChatRow* createAgentChatRow(const AgentChatItem& item, const AgentRowContext& context, QWidget* parent);

// Holds a wrapped text: what cannot wrap (a long path or token) scrolls
// sideways inside the box instead of widening the row and the panel.
class AgentSidewaysBox : public QScrollArea {
    Q_OBJECT
public:
    explicit AgentSidewaysBox(QWidget* content, QWidget* parent = nullptr);
    // The width asked for when there is room; 0: the content's own.
    void setPreferredWidth(int width);
    // The content is wider than width and scrolls.
    bool overflowsAt(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int preferredWidth_ = 0;
};

// A rounded box in a fill with a border, painted.
class AgentBubbleFrame : public QFrame {
    Q_OBJECT
public:
    enum class Tone { Card, Accent, Danger };
    AgentBubbleFrame(Tone tone, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tone tone_;
};

// The user's own text, right-aligned, at most 420 px wide; or an error row,
// full width in a danger tint.
class AgentTextBubble : public AgentChatRow {
    Q_OBJECT
public:
    AgentTextBubble(const AgentChatItem& item, QWidget* parent = nullptr);
    void setItem(const AgentChatItem& item) override;
    AppText* textLabel() const { return text_; }

private:
    AppText* text_;
    AgentSidewaysBox* box_;
};

// A thin line with a caption ("新会话") between the rows of a lost session
// and those of the next one.
class AgentDividerRow : public AgentChatRow {
    Q_OBJECT
public:
    AgentDividerRow(const AgentChatItem& item, QWidget* parent = nullptr);
    void setItem(const AgentChatItem& item) override;
    AppText* textLabel() const { return text_; }

private:
    AppText* text_;
    QFrame* left_;
    QFrame* right_;
};

// One shell command of a reply, with its paste target and the paste and
// copy buttons.
class AgentCommandBlock : public QFrame {
    Q_OBJECT
public:
    AgentCommandBlock(const QString& command, const AgentRowContext& context, QWidget* parent = nullptr);
    const QString& command() const { return command_; }
    void busChanged();

    QToolButton* pasteButton() const { return paste_; }
    QToolButton* copyButton() const { return copy_; }
    ElidedText* targetLabel() const { return target_; }

private:
    QString command_;
    AgentRowContext context_;
    QLabel* icon_;
    ElidedText* target_;
    QToolButton* paste_;
    QToolButton* copy_;
};

// A reply: Markdown pieces and command blocks in text order. While text
// streams it re-renders at most once per frame, and only the pieces that
// changed.
class AgentAssistantBubble : public AgentChatRow {
    Q_OBJECT
public:
    AgentAssistantBubble(const AgentChatItem& item, const AgentRowContext& context, QWidget* parent = nullptr);
    void setItem(const AgentChatItem& item) override;
    // A streamed piece of the reply: appended to the row's own copy, so a
    // long reply is not copied again on every token.
    void appendText(const QString& more);
    void busChanged() override;

    // The pieces as drawn now (for tests).
    const QList<AgentSegment>& segments() const { return segments_; }
    QWidget* segmentWidget(int index) const;
    // Draws a pending change now.
    void flush();

signals:
    // The drawn text changed (benches measure paint latency from here).
    void rendered();

private:
    void changed();
    void render();

    AgentRowContext context_;
    QVBoxLayout* column_;
    QList<AgentSegment> segments_;
    std::vector<QWidget*> pieces_;
    QTimer* frameTimer_;
    QElapsedTimer lastRender_;
    bool dirty_ = false;
};

// Three dots with a wave running over them while the agent works.
class AgentThinkingRow : public QWidget {
    Q_OBJECT
public:
    explicit AgentThinkingRow(QWidget* parent = nullptr);
    bool isAnimating() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* animation_;
};
