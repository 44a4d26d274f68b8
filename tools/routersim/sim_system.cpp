#include "tools/routersim/sim_system.h"

#include <QStringList>

namespace qm::sim {

void defineSystemMenus(SimRouter& router) {
    if (!router.hasMenu(QStringLiteral("/system/clock"))) {
        MenuSpec clock;
        clock.single = true;
        router.defineMenu(QStringLiteral("/system/clock"), clock);
        router.setValues(QStringLiteral("/system/clock"),
                         {{QStringLiteral("date"), QStringLiteral("2026-01-01")},
                          {QStringLiteral("time"), QStringLiteral("00:00:00")},
                          {QStringLiteral("time-zone-name"), QStringLiteral("manual")}});
    }
    for (const QString& table : {QStringLiteral("/system/scheduler"), QStringLiteral("/system/script")})
        if (!router.hasMenu(table)) router.defineMenu(table);
}

QString simDateText(const QDateTime& time, SimDateForm form) {
    static const QStringList months{QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"),
                                    QStringLiteral("apr"), QStringLiteral("may"), QStringLiteral("jun"),
                                    QStringLiteral("jul"), QStringLiteral("aug"), QStringLiteral("sep"),
                                    QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec")};
    const QDate d = time.date();
    if (form == SimDateForm::v7) return d.toString(QStringLiteral("yyyy-MM-dd"));
    return QStringLiteral("%1/%2/%3").arg(months.at(d.month() - 1)).arg(d.day(), 2, 10, QLatin1Char('0')).arg(d.year());
}

void setRouterClock(SimRouter& router, const QDateTime& time, SimDateForm form) {
    defineSystemMenus(router);
    router.setValues(QStringLiteral("/system/clock"),
                     {{QStringLiteral("date"), simDateText(time, form)},
                      {QStringLiteral("time"), time.time().toString(QStringLiteral("HH:mm:ss"))}});
}

} // namespace qm::sim
