#include "core/utils/watch_clock.h"

#include <QLocale>

namespace qm {

QString watchClock(const QDateTime& time, const QString& localeName) {
    const QTime t = time.time();
    const int h = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    const QString clock =
        QString::number(h) + QLatin1Char(':') + QStringLiteral("%1").arg(t.minute(), 2, 10, QLatin1Char('0'));
    const QLocale locale(localeName);
    QString marker = t.hour() < 12 ? locale.amText() : locale.pmText();
    if (marker.isEmpty()) marker = t.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
    if (localeName.startsWith(QLatin1String("my"))) return marker + QLatin1Char(' ') + clock;
    return clock + QLatin1Char(' ') + marker;
}

} // namespace qm
