#include "tools/routersim/sim_hotspot_users.h"

#include "tools/routersim/script/ros_script_interpreter.h"
#include "tools/routersim/sim_hotspot.h"

#include <QDateTime>

#include <algorithm>

namespace qm::sim {

namespace sim_hotspot_users_detail {
namespace {

const QString kScheduler = QStringLiteral("/system/scheduler");
const QString kNextRun = QStringLiteral("next-run");
const QString kFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

SimReply activeLogin(SimRouter& router, const SimRequest& req) {
    HotspotLogin login;
    login.user = req.attribute(QStringLiteral("user")).value_or(QString());
    if (const auto mac = req.attribute(QStringLiteral("mac-address"))) login.macAddress = *mac;
    if (const auto ip = req.attribute(QStringLiteral("ip"))) login.address = *ip;
    if (login.user.isEmpty()) throw SimTrap(QStringLiteral("invalid username or password"));
    const HotspotLoginResult r = hotspotLogin(router, login);
    if (!r.accepted) throw SimTrap(r.refusal);
    return SimRouter::doneReply();
}

bool enabled(const SimItem& row) {
    const QString d = row.value(QStringLiteral("disabled")).toLower();
    return d != QLatin1String("true") && d != QLatin1String("yes");
}

QDateTime nextRunOf(const SimItem& row) {
    const QDateTime t = QDateTime::fromString(row.value(kNextRun), kFormat);
    return QDateTime(t.date(), t.time(), Qt::UTC);
}

} // namespace
} // namespace sim_hotspot_users_detail

void installUserHandlers(SimRouter& router) {
    router.setHandler(QStringLiteral("/ip/hotspot/active/login"), &sim_hotspot_users_detail::activeLogin);
}

int advanceSchedulers(SimRouter& router, qint64 seconds) {
    using namespace sim_hotspot_users_detail;
    const QDateTime end = routerClock(router).addSecs(seconds);
    int runs = 0;
    // Schedulers seen for the first time start counting now.
    for (const SimItem& row : router.items(kScheduler)) {
        if (!row.value(kNextRun).isEmpty()) continue;
        const qint64 every = simDurationSeconds(row.value(QStringLiteral("interval")));
        if (every <= 0) continue;
        router.updateItem(kScheduler, row.value(QStringLiteral(".id")),
                          {{kNextRun, routerClock(router).addSecs(every).toString(kFormat)}});
    }
    for (int guard = 0; guard < 100000; ++guard) {
        std::optional<SimItem> due;
        for (const SimItem& row : router.items(kScheduler)) {
            if (!enabled(row) || row.value(kNextRun).isEmpty()) continue;
            if (nextRunOf(row) > end) continue;
            if (!due || nextRunOf(row) < nextRunOf(*due)) due = row;
        }
        if (!due) break;
        const QDateTime at = nextRunOf(*due);
        const qint64 step = routerClock(router).secsTo(at);
        if (step > 0) advanceRouterClock(router, step);
        const qint64 every = std::max<qint64>(1, simDurationSeconds(due->value(QStringLiteral("interval"))));
        router.updateItem(
            kScheduler, due->value(QStringLiteral(".id")),
            {{kNextRun, at.addSecs(every).toString(kFormat)},
             {QStringLiteral("run-count"), QString::number(due->value(QStringLiteral("run-count")).toLongLong() + 1)}});
        RosScriptInterpreter interpreter(router);
        RosRunOptions options;
        options.scriptName = due->value(QStringLiteral("name"));
        interpreter.run(due->value(QStringLiteral("on-event")), options);
        ++runs;
    }
    const qint64 rest = routerClock(router).secsTo(end);
    if (rest > 0) advanceRouterClock(router, rest);
    return runs;
}

} // namespace qm::sim
