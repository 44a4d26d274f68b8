#pragma once

// Labels of the reports page that are pure functions of their values.

#include <QDate>
#include <QString>

#include <optional>

namespace qm {

// The period label: the year for a whole year, the month's name and the year
// in the active language for a whole month,
// "dd/MM/yy - dd/MM/yy" for another range, "MMM dd, yyyy" for a single day.
QString reportPeriodLabel(const QDate& day, const std::optional<std::pair<QDate, QDate>>& range);

// One cell of the Paper and Virtual columns: "3 used", "3/10", "3/10 · 2 earlier".
struct PlanBar {
    qint64 created = 0;
    qint64 used = 0;
    qint64 earlier = 0;
    QString label() const;
};

} // namespace qm
