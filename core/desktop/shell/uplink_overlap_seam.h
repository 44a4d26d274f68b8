#pragma once

// "Check the internet line" before a layout change, lent by the router
// feature: true to go on.

#include <QCoroTask>
#include <QList>
#include <QString>

class QWidget;

namespace qm {

struct UplinkOverlap;

namespace seams {

inline const QString kUplinkOverlapConfirm = QStringLiteral("uplinkOverlapConfirm");
using UplinkOverlapConfirm = QCoro::Task<bool>(QWidget* context, QList<UplinkOverlap> overlaps, QString suggested);

} // namespace seams
} // namespace qm
