// The visible parts of the SFTP page below its header and tab strip: the
// status bar, the local and remote panes with their rows, and the empty
// states. Rows are painted by a delegate over a list model, so a folder of
// ten thousand entries costs only the rows on screen.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QAbstractListModel>
#include <QFrame>
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QWidget>

#include "features/sftp/sftp_local_files.h"
#include "features/sftp/sftp_repository.h"
#include "ui/accessible_buttons.h"

class AppText;
class ElidedText;
class IconButton;
class LoadingPanel;
class PageButton;
class QHBoxLayout;
class QStackedWidget;
class QToolButton;
class Spinner;

// Shown instead of the workspace while the active tab's server is not listed.
class EmptySFTPPanel : public QWidget {
    Q_OBJECT
public:
    explicit EmptySFTPPanel(QWidget* parent = nullptr);
};

// The rows of one pane: local entries or remote ones.
class SFTPEntryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IsDirRole = Qt::UserRole + 1, SizeTextRole, ModeRole, PathRole };

    explicit SFTPEntryModel(bool remote, QObject* parent = nullptr);

    // A new list resets the rows; the same list again changes nothing.
    void setLocal(const LocalEntries& entries);
    void setRemote(const RemoteEntries& entries);
    bool isRemote() const { return remote_; }
    // Row buttons are disabled while a delete runs.
    void setActionsEnabled(bool enabled);
    bool actionsEnabled() const { return actionsEnabled_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The name shown: a remote entry without one shows its path's last part.
    QString nameAt(int row) const;
    bool isDirAt(int row) const;
    std::int64_t sizeAt(int row) const;
    QString modeAt(int row) const;

private:
    bool remote_;
    bool actionsEnabled_ = true;
    LocalEntries local_;
    RemoteEntries remoteEntries_;
};

// Paints a row: icon, name, size (and mode), the action button and, for
// remote rows, the delete button; reports presses on them.
class SFTPRowDelegate : public QStyledItemDelegate, public PaintedButtonSource {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 40;

    explicit SFTPRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where a row's parts lie. The name keeps at least 40% of the row: the
    // mode goes first, then the size narrows and goes, then the action
    // button shrinks to an arrow; an empty rect is not painted.
    struct RowLayout {
        QRect name;
        QRect size;
        QRect mode;
        QRect action;
        bool compactAction = false;
    };
    static RowLayout layoutRow(const QRect& row, bool remote);
    static constexpr double kNameShare = 0.4;
    // Where the buttons of a row lie.
    static QRect actionRect(const QRect& row, bool remote);
    static QRect deleteRect(const QRect& row);
    // The action button's Chinese text.
    static QString actionText(bool remote, bool isDir);

    QList<PaintedButton> paintedButtons(const QModelIndex& index, const QRect& row) const override;
    void pressPaintedButton(const QModelIndex& index, int button) override;

signals:
    void actionPressed(int row);
    void deletePressed(int row);
    void rowPressed(int row);
};

class SFTPEntryList : public QListView {
    Q_OBJECT
public:
    SFTPEntryList(bool remote, QWidget* parent = nullptr);
    SFTPEntryModel* entryModel() const { return model_; }
    SFTPRowDelegate* rowDelegate() const { return delegate_; }

private:
    SFTPEntryModel* model_;
    SFTPRowDelegate* delegate_;
};

// A centred tertiary text and, with an action, an outlined button.
class SFTPEmptyList : public QWidget {
    Q_OBJECT
public:
    explicit SFTPEmptyList(QWidget* parent = nullptr);
    void setContent(const QString& text, const std::optional<QString>& action);
    AppText* text() const { return text_; }
    PageButton* actionButton() const { return action_; }

signals:
    void actionPressed();

private:
    AppText* text_;
    PageButton* action_;
    QString actionSource_;
};

// One pane: the 48-high header over the rows, the empty list or the
// loading panel.
class SFTPPane : public QFrame {
    Q_OBJECT
public:
    SFTPPane(bool remote, QWidget* parent = nullptr);

    SFTPEntryList* list() const { return list_; }
    SFTPEmptyList* emptyList() const { return empty_; }
    IconButton* upButton() const { return up_; }
    IconButton* refreshButton() const { return refresh_; }
    IconButton* chooseButton() const { return choose_; }
    ElidedText* folderText() const { return folder_; }
    Spinner* spinner() const { return spinner_; }
    // What the body shows: rows, the empty list, or the loading panel.
    enum class Body { Rows, Empty, Loading };
    void setBody(Body body);
    Body body() const { return bodyShown_; }
    void setFolder(const QString& folder);
    void setBusy(bool busy);

private:
    SFTPEntryList* list_;
    SFTPEmptyList* empty_;
    LoadingPanel* loading_ = nullptr;
    QStackedWidget* stack_;
    ElidedText* folder_;
    Spinner* spinner_;
    IconButton* up_;
    IconButton* refresh_;
    IconButton* choose_ = nullptr;
    Body bodyShown_ = Body::Empty;
};
