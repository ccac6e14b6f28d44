// The agent's memories, grouped by server, each deletable. Unlike the
// repositories it keeps one core for as long as it is open: the first load
// starts it, refreshes and deletions reuse it, closing ends it.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QString>

#include "client/rpc/halvo_rpc_client.h"
#include "ui/shared_dialogs.h"

class IconButton;
class NoticeArea;
class QLabel;
class QScrollArea;
class QVBoxLayout;

class MemoryManagerDialog : public AppDialog {
    Q_OBJECT
public:
    explicit MemoryManagerDialog(QWidget* parent = nullptr);
    ~MemoryManagerDialog() override;

    // The header of a group: "全局", "<name> (id=<id>)" or, for a server
    // that no longer exists, "已下架服务器 (id=<id>)".
    static QString groupTitle(const AgentMemoryDto& first);

    // Asks before a delete; the answer true deletes. Replaced in tests.
    using Confirm = std::function<bool(QWidget* parent, const QString& confirmLabel, const QString& message,
                                       const QString& title)>;
    void setConfirm(Confirm confirm) { confirm_ = std::move(confirm); }

    void reload();
    void deleteMemory(const AgentMemoryDto& memory);

    bool loading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }
    const QList<AgentMemoryDto>& memories() const { return memories_; }
    bool hasClient() const { return client_ != nullptr; }

    IconButton* refreshButton() const { return refresh_; }
    IconButton* closeButton() const { return close_; }
    // The shown group headers and the delete buttons, in screen order.
    QList<QLabel*> groupHeaders() const { return headers_; }
    QList<IconButton*> deleteButtons() const { return deleteButtons_; }
    QLabel* messageLabel() const { return message_; }
    NoticeArea* notices() const { return notices_; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void endClient();

    std::unique_ptr<HalvoRpcClient> client_;
    bool loading_ = true;
    bool closed_ = false;
    bool started_ = false;
    std::optional<QString> error_;
    QList<AgentMemoryDto> memories_;
    Confirm confirm_;

    IconButton* refresh_;
    IconButton* close_;
    QScrollArea* scroll_;
    QWidget* body_ = nullptr;
    QLabel* message_ = nullptr;
    QList<QLabel*> headers_;
    QList<IconButton*> deleteButtons_;
    NoticeArea* notices_;
};
