#include "tools/routersim/sim_scheduler.h"

#include "core/utils/clock.h"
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

SimSchedulers::SimSchedulers(SimRouter& router, Clock& clock)
    : router_(router), clock_(clock), timer_(clock.createTimer()) {
    arm();
}

SimSchedulers::~SimSchedulers() = default;

void SimSchedulers::arm() {
    timer_->start(std::chrono::seconds(1), [this] {
        tick();
        arm();
    });
}

void SimSchedulers::tick() {
    const QString table = QStringLiteral("/system/scheduler");
    if (!router_.hasMenu(table)) return;
    const auto now = clock_.monotonic();
    for (const SimItem& entry : router_.items(table)) {
        const QString id = entry.value(QStringLiteral(".id"));
        if (simValuesEqual(entry.value(QStringLiteral("disabled")), QStringLiteral("true"))) {
            last_.remove(id);
            continue;
        }
        const auto interval = simIntervalSeconds(entry.value(QStringLiteral("interval")));
        if (!interval || *interval <= 0) continue;
        const auto seen = last_.find(id);
        if (seen == last_.end()) {
            last_.insert(id, now);
            continue;
        }
        if (now - *seen < std::chrono::seconds(*interval)) continue;
        *seen = now;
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
