#include "features/sftp/sftp_transfers.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "client/text/app_localizations.h"
#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_text_view.h"
#include "ui/app_theme_view.h"
#include "ui/shared_panels.h"
#include "ui/widgets/page_buttons.h"
#include "ui/widgets/page_parts.h"

namespace {

QColor statusColour(SFTPTransferStatus status, const AppPalette& p) {
    switch (status) {
    case SFTPTransferStatus::running:
        return p.info;
    case SFTPTransferStatus::success:
        return p.accentSoft;
    case SFTPTransferStatus::failed:
        return p.danger;
    }
    return p.info;
}

QString statusWord(SFTPTransferStatus status) {
    switch (status) {
    case SFTPTransferStatus::running:
        return QStringLiteral("传输中");
    case SFTPTransferStatus::success:
        return QStringLiteral("已完成");
    case SFTPTransferStatus::failed:
        return QStringLiteral("失败");
    }
    return {};
}

}  // namespace

// ---- row -------------------------------------------------------------------------

SFTPTransferRow::SFTPTransferRow(const TransferPtr& task, QWidget* parent) : QWidget(parent), task_(task) {
    // Three rows fit the area under its header.
    setFixedHeight(32);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 1, 12, 1);
    row->setSpacing(10);
    icon_ = new QLabel(this);
    icon_->setFixedSize(18, 18);
    setTranslatedAccessibleName(icon_, task->operation == QStringLiteral("upload") ? QStringLiteral("上传")
                                                                                     : QStringLiteral("下载"));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    // Elided, so a long name never pushes the status out of the row.
    title_ = new ElidedText({}, this);
    QFont titleFont = title_->font();
    titleFont.setPixelSize(12);
    title_->setFont(titleFont);
    detail_ = new ElidedText({}, this);
    QFont mono = monospaceFont();
    mono.setPixelSize(11);
    detail_->setFont(mono);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    bar_ = new QProgressBar(this);
    bar_->setFixedSize(170, 6);
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    setTranslatedAccessibleName(bar_, QStringLiteral("传输进度"));
    percent_ = new QLabel(this);
    percent_->setFixedWidth(40);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status_ = new AppText({}, this);
    status_->setMinimumWidth(56);
    row->addWidget(icon_);
    row->addLayout(texts, 1);
    row->addWidget(bar_);
    row->addWidget(percent_);
    row->addWidget(status_);
    followTheme(this, QStringLiteral("transfer-row"), [this] { refresh(); });
    followLanguage(this, QStringLiteral("transfer-row"), [this] { refresh(); });
}

void SFTPTransferRow::refresh() {
    restyle();
    // The language may have changed: the detail is translated when set.
    detail_->setSourceText(detailSource());
    refreshFigures();
}

QString SFTPTransferRow::detailSource() const {
    const SFTPTransferTask& t = *task_;
    return t.serverName + QStringLiteral(" · ") + transferByteText(t) + QStringLiteral(" · ") + t.sourcePath +
           QStringLiteral(" -> ") + t.targetPath;
}

// Style sheets re-polish their widget and may lay the page out again: they
// change with the status or the theme only, not with each progress frame.
void SFTPTransferRow::restyle() {
    const SFTPTransferTask& t = *task_;
    styledStatus_ = t.status;
    const AppPalette p = AppPalette::of(this);
    const QColor colour = statusColour(t.status, p);
    const bool upload = t.operation == QStringLiteral("upload");
    icon_->setPixmap(tintedIcon(upload ? QStringLiteral("upload") : QStringLiteral("download"), colour, 18,
                                devicePixelRatioF()));
    title_->setSourceText((upload ? QStringLiteral("上传") : QStringLiteral("下载")) + QStringLiteral(" · ") + t.name);
    title_->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(cssColour(p.textPrimary)));
    detail_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(p.textTertiary)));
    bar_->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                       "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                            .arg(cssColour(p.border), cssColour(colour)));
    percent_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(colour)));
    status_->setSourceText(statusWord(t.status));
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColour(colour)));
}

void SFTPTransferRow::refreshFigures() {
    const SFTPTransferTask& t = *task_;
    if (t.status != styledStatus_)
        restyle();
    const QString detail = detailSource();
    if (detail != detail_->sourceText())
        detail_->setSourceText(detail);
    bar_->setValue(static_cast<int>(std::lround(t.progressValue() * 1000)));
    percent_->setText(percentText());
}

QString SFTPTransferRow::percentText() const {
    return QString::number(std::lround(clampTransferPercent(task_->percent))) + QLatin1Char('%');
}

QString SFTPTransferRow::statusText() const { return status_->sourceText(); }

QString SFTPTransferRow::detailText() const { return detail_->sourceText(); }

// ---- area ----------------------------------------------------------------------------

SFTPTransferArea::SFTPTransferArea(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("sftp-transfer-area"));
    setFixedHeight(132);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(1, 1, 1, 1);
    col->setSpacing(0);
    auto* header = new QWidget(this);
    header->setFixedHeight(30);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 0, 8, 0);
    row->setSpacing(10);
    auto* title = new AppText(QStringLiteral("传输状态"), header);
    setTextStyle(title, TextTone::Primary, true);
    // Gives way to the clear button in a narrow window; whole in the tooltip.
    summary_ = new ElidedText({}, header);
    summary_->showWholeTextAsToolTip();
    setTextStyle(summary_, TextTone::Tertiary);
    clear_ = new PageButton(QStringLiteral("清理已完成"), PageButtonKind::Text, header, QStringLiteral("clear-all"));
    clear_->setEnabled(false);
    connect(clear_, &QPushButton::clicked, this, &SFTPTransferArea::clearRequested);
    row->addWidget(title);
    row->addWidget(summary_, 1);
    row->addWidget(clear_);
    col->addWidget(header);

    body_ = new QStackedWidget(this);
    empty_ = new AppText(QStringLiteral("暂无文件传输任务"), body_);
    empty_->setAlignment(Qt::AlignCenter);
    setTextStyle(empty_, TextTone::Tertiary);
    auto* scroll = new QScrollArea(body_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_ = new QWidget(scroll);
    list_->setObjectName(QStringLiteral("sftp-transfer-list"));
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    listLayout_->addStretch();
    scroll->setWidget(list_);
    body_->addWidget(empty_);
    body_->addWidget(scroll);
    col->addWidget(body_, 1);
    followTheme(this, QStringLiteral("transfer-area"), [this, scroll] {
        const AppPalette p = AppPalette::of(this);
        setStyleSheet(QStringLiteral("#sftp-transfer-area { background: %1; border: 1px solid %2; border-radius: 10px; }")
                          .arg(cssColour(p.card), cssColour(p.borderSubtle)));
        scroll->setStyleSheet(QStringLiteral("QScrollArea, #sftp-transfer-list { background: %1; }").arg(cssColour(p.card)));
    });
    followLanguage(this, QStringLiteral("transfer-area"), [this] { refreshFigures(); });
    setTasks({});
}

void SFTPTransferArea::setTasks(const std::vector<TransferPtr>& tasks) {
    if (tasks != tasks_ || rows_.size() != tasks.size()) {
        tasks_ = tasks;
        for (SFTPTransferRow* r : rows_)
            r->deleteLater();
        rows_.clear();
        while (listLayout_->count() > 0) {
            QLayoutItem* item = listLayout_->takeAt(0);
            if (QWidget* w = item->widget(); w && !qobject_cast<SFTPTransferRow*>(w))
                w->deleteLater();
            delete item;
        }
        for (size_t i = 0; i < tasks_.size(); ++i) {
            if (i > 0) {
                auto* divider = new QFrame(list_);
                divider->setFixedHeight(1);
                divider->setStyleSheet(QStringLiteral("background: %1;").arg(cssColour(AppPalette::of(this).border)));
                listLayout_->addWidget(divider);
            }
            auto* r = new SFTPTransferRow(tasks_[i], list_);
            rows_.push_back(r);
            listLayout_->addWidget(r);
        }
        listLayout_->addStretch();
        body_->setCurrentIndex(tasks_.empty() ? 0 : 1);
    }
    refreshFigures();
}

void SFTPTransferArea::refreshFigures() {
    for (SFTPTransferRow* r : rows_)
        r->refreshFigures();
    summary_->setSourceText(transferSummary(tasks_, AppLocalizations::current().isChinese()));
    clear_->setEnabled(std::any_of(tasks_.begin(), tasks_.end(),
                                   [](const TransferPtr& t) { return t->status != SFTPTransferStatus::running; }));
}

QString SFTPTransferArea::summaryText() const { return summary_->text(); }

bool SFTPTransferArea::showsEmptyText() const { return body_->currentWidget() == empty_; }
