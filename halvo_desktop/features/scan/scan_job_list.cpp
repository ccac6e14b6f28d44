/*
 * Measures and paints scan jobs as cards, and turns a job into the text for assistive tools and
 * the values for quick prompts. Measuring runs from sizeHint through the cache to jobGeometryOf,
 * and painting walks down the card with the same font and height helpers, so a change to one path
 * needs the same change in the other. The wrapped error lines are worked out while measuring and
 * read back from the cached geometry in paint. Cached geometry belongs to the jobs the model held
 * at the time, so clearCache has to follow a change of jobs.
 */
#include "features/scan/scan_job_list.h"

#include <algorithm>

#include <QPainter>

#include "client/text/app_text.h"
#include "client/text/app_theme.h"
#include "features/agent/cards/quick_prompt_menu.h"
#include "features/audit/audit_widgets.h"
#include "features/scan/scan_page_state.h"
#include "ui/widgets/clamped_text.h"

namespace {

constexpr int kJobPadX = 16;
constexpr int kJobPadY = 12;
constexpr int kJobGap = 6;
constexpr int kJobMenu = QuickPromptMenu::kButtonSize;
constexpr int kLabelWidth = 44;
constexpr int kLabelGap = 10;

struct JobDetail {
    QString label;
    QString value;
};

// Labels are translated; values are shown as given, but for a missing one.
QList<JobDetail> jobDetails(const ScanJobView& job) {
    // The labels stay in their source form and the callers translate them, while the text for a
    // missing duration is translated right here. A duration of 0 is a real value and shows as "0
    // ms".
    return {{QStringLiteral("类型"), job.scanType},
            {QStringLiteral("开始"), job.startedAt},
            {QStringLiteral("耗时"),
             job.durationMs ? QString::number(*job.durationMs) + QStringLiteral(" ms")
                            : AppStrings::translate(QStringLiteral("未记录"))}};
}

QFont boldFont(const QFont& base) {
    QFont font = base;
    font.setBold(true);
    return font;
}

QFont valueFont(const QFont& base) {
    QFont font = base;
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    return font;
}

QFont errorFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.92);
    return font;
}

// The heading is as tall as the tallest of menu button, bold name and status pill. One letter is
// enough to measure the pill, as only its height is used.
int headingHeight(const QFont& base) {
    return std::max({kJobMenu, QFontMetrics(boldFont(base)).height(),
                     auditPillSize(QStringLiteral("X"), auditPillFont(base)).height()});
}

// Label and value are drawn in different fonts on one line, so the taller font sets the line
// height for both.
int detailHeight(const QFont& base) {
    return std::max(QFontMetrics(base).height(), QFontMetrics(valueFont(base)).height());
}

struct JobGeometry {
    int height = 0;
    QStringList errorLines;
};

// With a heading of 28, detail lines of 18 and no error, the height is 12 + 28 + 3 * (6 + 18) + 12
// = 124. Two error lines of 16 add 6 + 32, which makes 162.
JobGeometry jobGeometryOf(const ScanJobView& job, const QFont& base, int width) {
    JobGeometry g;
    g.errorLines = ScanJobDelegate::errorLines(job, base, width);
    // The 3 is the number of entries jobDetails returns. Another entry there needs a higher number
    // here, or the painted lines run past the row.
    int y = kJobPadY + headingHeight(base) + 3 * (kJobGap + detailHeight(base));
    if (!g.errorLines.isEmpty())
        y += kJobGap + int(g.errorLines.size()) * QFontMetrics(errorFont(base)).lineSpacing();
    g.height = y + kJobPadY;
    return g;
}

}  // namespace

QString scanJobName(const ScanJobView& job) {
    return serverLabel(job.serverName, job.serverId) + QStringLiteral(" · ") + auditStatusLabel(job.status);
}

// Each detail becomes one line of label, space and value, in painted order; a non-empty error
// follows them.
QString scanJobDescription(const ScanJobView& job) {
    QStringList parts;
    for (const JobDetail& detail : jobDetails(job))
        parts.push_back(AppStrings::translate(detail.label) + QLatin1Char(' ') + detail.value);
    if (!job.errorMessage.isEmpty())
        parts.push_back(job.errorMessage);
    return parts.join(QLatin1Char('\n'));
}

QHash<QString, QString> scanJobPromptValues(const ScanJobView& job) {
    return {{QStringLiteral("server_id"), job.serverId}, {QStringLiteral("scan_id"), job.id}};
}

ScanJobModel::ScanJobModel(QObject* parent) : CardListModel(&scanJobName, &scanJobDescription, parent) {}

struct ScanJobDelegate::Cache : CardGeometryCache<ScanJobView, JobGeometry> {
    Cache() : CardGeometryCache(&jobGeometryOf) {}
};

ScanJobDelegate::ScanJobDelegate(QObject* parent) : CardDelegate(parent), cache_(std::make_unique<Cache>()) {}

// Defined here, where Cache is complete: the header only declares it, and unique_ptr needs the
// full type to delete it.
ScanJobDelegate::~ScanJobDelegate() = default;

void ScanJobDelegate::clearCache() { cache_->clear(); }

// QRect::right() is the last column inside the card, hence the + 1: a card 300 wide starting at 0
// gives 299 + 1 - 16 less the button. The button is centred in the same heading height that paint
// uses.
QPoint ScanJobDelegate::menuPosition(const QRect& row, const QFont& font) {
    const QRect card = cardRect(row);
    return {card.right() + 1 - kJobPadX - kJobMenu, card.top() + kJobPadY + (headingHeight(font) - kJobMenu) / 2};
}

// The text width is the card less both paddings, but never under 40: a card 60 wide leaves 60 - 32
// = 28, which is raised to 40.
QStringList ScanJobDelegate::errorLines(const ScanJobView& job, const QFont& font, int cardWidth) {
    if (job.errorMessage.isEmpty())
        return {};
    // Wrapped in full: the cause is what a failed card is read for.
    return clampTextLines(job.errorMessage, errorFont(font), std::max(40, cardWidth - 2 * kJobPadX), 1000);
}

// The cast is unchecked, so the view must hold a ScanJobModel directly, with no proxy model in
// between. The same holds for paint.
QSize ScanJobDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const ScanJobModel*>(index.model());
    return rowSize(option, cache_->of(model->jobAt(index.row()), option.font, cardWidth(option)).height);
}

void ScanJobDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const ScanJobView& job = static_cast<const ScanJobModel*>(index.model())->jobAt(index.row());
    const QWidget* widget = option.widget;
    const AppPalette c = AppPalette::of(widget);
    QPainter& painter = *p;
    // From here on x and y count from the card's own corner. The restore() at the end has no
    // save() in this method; it undoes the painter state that beginCard leaves.
    const QRect card = beginCard(painter, option);
    const QFont base = option.font;
    // This width has to equal cardWidth(option) in sizeHint, or the error would wrap into a
    // different number of lines than the row has room for.
    const JobGeometry& g = cache_->of(job, base, card.width());
    const int width = card.width();

    // Heading: server, status pill, and room for the quick-prompt menu.
    const int heading = headingHeight(base);
    const QFont pillFont = auditPillFont(base);
    const QString status = auditStatusLabel(job.status);
    const QSize pillSize = auditPillSize(status, pillFont);
    // The heading is placed from the right: padding, menu, a gap of 8, then the pill. In a card
    // 400 wide with a menu of 28 and a pill of 60, the pill starts at 400 - 16 - 28 - 8 - 60 =
    // 288.
    const QRect pill(width - kJobPadX - kJobMenu - 8 - pillSize.width(), kJobPadY + (heading - pillSize.height()) / 2,
                     pillSize.width(), pillSize.height());
    paintAuditPill(painter, pill, status, auditStatusColor(job.status, widget), pillFont);
    const QFont name = boldFont(base);
    painter.setFont(name);
    painter.setPen(c.textPrimary);
    // The name gets what is left before the pill, 288 - 8 - 16 = 264 in that case, and 0 rather
    // than a negative width in a narrow card.
    const QRect nameRect(kJobPadX, kJobPadY, std::max(0, pill.left() - 8 - kJobPadX), heading);
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(name).elidedText(serverLabel(job.serverName, job.serverId), Qt::ElideRight,
                                                   nameRect.width()));

    // Detail lines: label, then the value cut to the card.
    const int line = detailHeight(base);
    const QFont value = valueFont(base);
    int y = kJobPadY + heading;
    for (const JobDetail& detail : jobDetails(job)) {
        y += kJobGap;
        const QString label = AppStrings::translate(detail.label);
        // Short labels share a column of 44, so their values line up at x = 70. A label 60 wide
        // moves only its own value, to 16 + 60 + 10 = 86.
        const int labelWidth = std::max(kLabelWidth, QFontMetrics(base).horizontalAdvance(label));
        painter.setFont(base);
        painter.setPen(c.textTertiary);
        painter.drawText(QRect(kJobPadX, y, labelWidth, line), Qt::AlignLeft | Qt::AlignVCenter, label);
        const QRect valueRect(kJobPadX + labelWidth + kLabelGap, y,
                              std::max(0, width - 2 * kJobPadX - labelWidth - kLabelGap), line);
        painter.setFont(value);
        painter.setPen(c.textSecondary);
        painter.drawText(valueRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetrics(value).elidedText(detail.value, Qt::ElideRight, valueRect.width()));
        y += line;
    }

    // One gap stands before the whole error and none between its lines, matching the sum in
    // jobGeometryOf.
    if (!g.errorLines.isEmpty()) {
        y += kJobGap;
        const QFont error = errorFont(base);
        const int spacing = QFontMetrics(error).lineSpacing();
        painter.setFont(error);
        painter.setPen(c.danger);
        for (const QString& text : g.errorLines) {
            painter.drawText(QRect(kJobPadX, y, width - 2 * kJobPadX, spacing),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
            y += spacing;
        }
    }
    painter.restore();
}
