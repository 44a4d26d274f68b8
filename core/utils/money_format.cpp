#include "core/utils/money_format.h"

#include <QLocale>

#include <cmath>

namespace qm {

QString formatMoney(qint64 amount) {
    static const QLocale grouping(QLocale::English, QLocale::UnitedStates);
    return grouping.toString(amount);
}

QString formatMoney(double amount) {
    if (!std::isfinite(amount)) return QStringLiteral("0");
    return formatMoney(static_cast<qint64>(std::llround(amount)));
}

} // namespace qm
