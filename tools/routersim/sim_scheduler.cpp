#include "tools/routersim/sim_scheduler.h"

#include "core/utils/clock.h"
#include "tools/routersim/sim_hotspot.h"
#include "tools/routersim/sim_router.h"

#include <QRegularExpression>

namespace qm::sim {

std::optional<qint64> simIntervalSeconds(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    static const QRegularExpression form(
        QStringLiteral("^(?:(\\d+)w)?(?:(\\d+)d)?(?:(\\d+)h)?(?:(\\d+)m)?(?:(\\d+)s)?(?:(\\d+):(\\d\\d):(\\d\\d))?$"));
    const auto m = form.match(t);
    if (!m.hasMatch()) return std::nullopt;
    const auto n = [&m](int i) { return m.captured(i).isEmpty() ? 0 : m.captured(i).toLongLong(); };
    return n(1) * 604800 + n(2) * 86400 + n(3) * 3600 + n(4) * 60 + n(5) + n(6) * 3600 + n(7) * 60 + n(8);
}

SimSchedulers::SimSchedulers(SimRouter& router, Clock& clock, SimRouterClock routerClock)
    : router_(router), clock_(clock), routerClock_(routerClock), routerMoved_(clock.monotonic()),
      timer_(clock.createTimer()) {
    if (router_.hasMenu(QStringLiteral("/system/scheduler")))
        for (const SimItem& entry : router_.items(QStringLiteral("/system/scheduler"))) see(entry, routerMoved_);
    arm();
}

SimSchedulers::~SimSchedulers() = default;

void SimSchedulers::arm() {
    timer_->start(std::chrono::seconds(1), [this] {
        tick();
        arm();
    });
}

std::optional<qint64> SimSchedulers::see(const SimItem& entry, std::chrono::milliseconds now) {
    const QString id = entry.value(QStringLiteral(".id"));
    if (simValuesEqual(entry.value(QStringLiteral("disabled")), QStringLiteral("true"))) {
        last_.remove(id);
        return std::nullopt;
    }
    const auto interval = simIntervalSeconds(entry.value(QStringLiteral("interval")));
    if (!interval || *interval <= 0) return std::nullopt;
    if (!last_.contains(id)) last_.insert(id, now);
    return interval;
}

void SimSchedulers::tick() {
    const auto now = clock_.monotonic();
    if (routerClock_ == SimRouterClock::follows) {
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - routerMoved_);
        if (whole.count() > 0) {
            advanceRouterClock(router_, whole.count());
            routerMoved_ += whole;
        }
    }
    const QString table = QStringLiteral("/system/scheduler");
    if (!router_.hasMenu(table)) return;
    for (const SimItem& entry : router_.items(table)) {
        const QString id = entry.value(QStringLiteral(".id"));
        const bool known = last_.contains(id);
        const auto interval = see(entry, now);
        if (!interval || !known) continue;
        if (now - last_.value(id) < std::chrono::seconds(*interval)) continue;
        last_.insert(id, now);
        RosScriptInterpreter interpreter(router_);
        RosRunOptions options;
        options.scriptName = entry.value(QStringLiteral("name"));
        const RosRunResult result = interpreter.run(entry.value(QStringLiteral("on-event")), options);
        runs_.append({entry.value(QStringLiteral("name")), result.error, result.log});
        // The entry may be gone or changed by its own run.
        if (const auto still = router_.item(table, id)) {
            const qint64 count = still->value(QStringLiteral("run-count")).toLongLong() + 1;
            router_.updateItem(table, id, {{QStringLiteral("run-count"), QString::number(count)}});
        }
    }
}

QStringList SimSchedulers::failures() const {
    QStringList out;
    for (const SimSchedulerRun& r : runs_)
        if (r.error) out << r.scheduler + QStringLiteral(": ") + r.error->reason;
    return out;
}

int SimSchedulers::runsOf(const QString& scheduler) const {
    int n = 0;
    for (const SimSchedulerRun& r : runs_)
        if (r.scheduler == scheduler) ++n;
    return n;
}

} // namespace qm::sim
