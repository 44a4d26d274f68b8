#include "core/desktop/dash/dash_format.h"

#include "core/utils/money_format.h"

#include <cmath>

namespace qm {

UtilisationLevel utilisationLevel(std::optional<double> fraction) {
    if (!fraction || std::isnan(*fraction)) return UtilisationLevel::unknown;
    if (*fraction >= 0.9) return UtilisationLevel::critical;
    if (*fraction >= 0.7) return UtilisationLevel::warn;
    return UtilisationLevel::normal;
}

DashTone toneForUtilisation(std::optional<double> fraction) {
    switch (utilisationLevel(fraction)) {
    case UtilisationLevel::unknown: return DashTone::muted;
    case UtilisationLevel::normal: return DashTone::normal;
    case UtilisationLevel::warn: return DashTone::warn;
    case UtilisationLevel::critical: return DashTone::bad;
    }
    return DashTone::muted;
}

QString dashMoney(qint64 amount) { return formatMoney(amount); }

QString dashBytes(std::optional<qint64> count) {
    if (!count) return QStringLiteral("\u2014");
    constexpr qint64 kGb = qint64(1) << 30;
    constexpr qint64 kMb = qint64(1) << 20;
    if (*count >= kGb) return QString::number(double(*count) / double(kGb), 'f', 1) + QStringLiteral(" GB");
    if (*count >= kMb) return QString::number(std::llround(double(*count) / double(kMb))) + QStringLiteral(" MB");
    return QString::number(std::llround(double(*count) / 1024.0)) + QStringLiteral(" KB");
}

QString dashClockTime(const QDateTime& time) { return time.toLocalTime().time().toString(QStringLiteral("HH:mm:ss")); }

} // namespace qm
