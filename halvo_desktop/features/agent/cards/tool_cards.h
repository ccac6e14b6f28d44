// The cards of the agent's steps: the tool card of one step (proposal, the
// decision buttons while it waits, then its result in place) and the rich
// cards of some results, with the deep link to the page concerned.
#pragma once

#include <functional>
#include <optional>

#include <QFrame>
#include <QPushButton>

#include "features/agent/agent_chat_rows.h"
#include "features/agent/cards/tool_payload.h"

class ClampedText;
class QLabel;
class QProgressBar;
class QToolButton;

// A server's health at a glance; tappable when it has an open callback.
class MetricCardView : public QFrame {
    Q_OBJECT
public:
    explicit MetricCardView(MetricCard card, QWidget* parent = nullptr);
    const MetricCard& card() const { return card_; }
    // CPU, memory, disk.
    QProgressBar* bar(int index) const { return bars_[index]; }
    QLabel* percentLabel(int index) const { return percents_[index]; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    MetricCard card_;
    QProgressBar* bars_[3] = {};
    QLabel* percents_[3] = {};
};

// One command's exit code and output, the output folded after 8 lines.
class CommandCardView : public QFrame {
    Q_OBJECT
public:
    static constexpr int kFoldedLines = 8;
    explicit CommandCardView(CommandCard card, QWidget* parent = nullptr);
    const CommandCard& card() const { return card_; }
    bool expanded() const { return expanded_; }
    QLabel* exitLabel() const { return exit_; }
    QLabel* stdoutLabel() const { return stdout_; }
    QToolButton* copyButton() const { return copy_; }
    // Null unless the output has more than 8 lines.
    QToolButton* toggleButton() const { return toggle_; }

private:
    void showOutput();

    CommandCard card_;
    bool expanded_ = false;
    QLabel* exit_ = nullptr;
    QLabel* stdout_ = nullptr;
    QToolButton* copy_ = nullptr;
    QToolButton* toggle_ = nullptr;
};

// The tail of a service log and the way to its file.
class LogTailCardView : public QFrame {
    Q_OBJECT
public:
    explicit LogTailCardView(LogTailCard card, QWidget* parent = nullptr);
    const LogTailCard& card() const { return card_; }
    // Null without a path.
    QPushButton* openLink() const { return link_; }

private:
    LogTailCard card_;
    QPushButton* link_ = nullptr;
};

// "→ " + the label; a tap hands the route on.
class DeepLinkText : public QPushButton {
    Q_OBJECT
public:
    DeepLinkText(DeepLink link, std::function<void(const AppRoute&)> onTap, QWidget* parent = nullptr);
    const DeepLink& link() const { return link_; }

private:
    DeepLink link_;
};

// One step of the agent, as a card.
class AgentToolCard : public AgentChatRow {
    Q_OBJECT
public:
    AgentToolCard(const AgentChatItem& item, const AgentRowContext& context, QWidget* parent = nullptr);
    void setItem(const AgentChatItem& item) override;

    bool isWaiting() const { return waiting_; }
    // The header chips' texts, in order.
    QStringList chipTexts() const;
    // The command box, the result text and the decision buttons; null when
    // not shown.
    ClampedText* commandBox() const { return commandBox_; }
    // The title, whole: it names what the step acts on.
    QLabel* titleLabel() const { return title_; }
    // "目标服务器：" + the name of the step's server; null without a server,
    // or when the title names it already.
    QLabel* targetLabel() const { return target_; }
    QLabel* resultText() const { return result_; }
    QPushButton* approveButton() const { return approve_; }
    QPushButton* rejectButton() const { return reject_; }
    // The rich content under an "ok" result, or null.
    QWidget* richContent() const { return rich_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    QWidget* buildRichContent(const AgentEventDto& result, QWidget* parent);

    AgentRowContext context_;
    bool waiting_ = false;
    QWidget* body_ = nullptr;
    QList<QLabel*> chips_;
    ClampedText* commandBox_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* target_ = nullptr;
    QLabel* result_ = nullptr;
    QPushButton* approve_ = nullptr;
    QPushButton* reject_ = nullptr;
    QWidget* rich_ = nullptr;
};
