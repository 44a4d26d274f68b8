#pragma once

// The look of the usage breakdowns: slice labels and colours, plan colours, the
// efficiency colour, the end-of-record label and the donut.

#include "features/traffic/model/usage_breakdowns.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

class QPainter;

namespace qm {

class AppLocalizations;

QString usageSliceLabel(const AppLocalizations& l10n, UsageSliceKind kind,
                        const std::optional<QString>& network = std::nullopt, const QString& since = QString());
QColor usageSliceColor(const UsagePieSlice& slice, bool leak);
QColor usageEfficiencyColor(int percent);
QColor usagePlanColor(const UsagePlanRow& row, int position);
// The hour at which the recorded figures end: "14:00", or "3 Mar 09:00" on another shop day.
QString usageDetailEndLabel(const QDateTime& time, const QDateTime& shopTimeNow);
// A breakdown row's share of `base`: "0%", "<1%", else whole percent rounded half up.
QString usageShareText(std::int64_t bytes, std::int64_t base);

struct UsageDonutSegment {
    QColor colour;
    std::int64_t bytes = 0;
    bool operator==(const UsageDonutSegment& o) const = default;
};

struct UsageDonutStyle {
    double thickness = 28;
    QColor gap;
    QColor track;
    double gapWidth = 2;
};

// Paints the ring inside `area`: arcs clockwise from twelve o'clock, a gap at
// every arc's start when there are two or more, a grey track when all are 0.
void paintUsageDonut(QPainter& painter, const QRectF& area, const QList<UsageDonutSegment>& segments,
                     const UsageDonutStyle& style);
UsageDonutStyle usageDonutStyle();

class UsageDonutWidget final : public QWidget {
    Q_OBJECT
public:
    explicit UsageDonutWidget(QList<UsageDonutSegment> segments, QWidget* parent = nullptr);
    const QList<UsageDonutSegment>& segments() const { return segments_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QList<UsageDonutSegment> segments_;
};

} // namespace qm
