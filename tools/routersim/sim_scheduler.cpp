#include "tools/routersim/sim_scheduler.h"

#include "core/utils/clock.h"
#include "tools/routersim/sim_hotspot.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include <QRegularExpression>

namespace qm::sim {

namespace sim_scheduler_detail {
namespace {

const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

// A start-date in either router form ("2026-12-14", "dec/14/2026") and a start-time.
std::optional<QDateTime> startOf(const QString& dateText, const QString& timeText) {
    const QString d = dateText.trimmed().toLower();
    QDate date;
    static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    static const QRegularExpression legacy(QStringLiteral("^([a-z]{3})/(\\d{1,2})/(\\d{4})$"));
    if (const auto m = iso.match(d); m.hasMatch()) {
        date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    } else if (const auto l = legacy.match(d); l.hasMatch()) {
        for (int i = 0; i < 12; ++i)
            if (l.captured(1) == QLatin1String(kMonths[i]))
                date = QDate(l.captured(3).toInt(), i + 1, l.captured(2).toInt());
    }
    const QTime time = QTime::fromString(timeText.trimmed(), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

// An entry without a repeat ("0", "0s", "00:00:00" or none) that names a start.
bool isOneShot(const SimItem& entry) {
    const QString interval = entry.value(QStringLiteral("interval")).trimmed();
    const bool noRepeat = interval.isEmpty() || interval == QLatin1String("0") || simIntervalSeconds(interval) == 0;
    const QString start = entry.value(QStringLiteral("start-time")).trimmed();
    return noRepeat && !start.isEmpty() && start != QLatin1String("startup");
}

// "2026-12-14 10:05:00" or "dec/14/2026 10:05:00", in the form of the router's clock date.
QString stampOf(const SimRouter& router, const QDateTime& at) {
    const QString date = router.values(QStringLiteral("/system/clock")).value(QStringLiteral("date"));
    const QString time = at.time().toString(QStringLiteral("HH:mm:ss"));
    if (date.contains(QLatin1Char('/')))
        return QString::fromLatin1(kMonths[at.date().month() - 1]) + QLatin1Char('/') +
               QStringLiteral("%1").arg(at.date().day(), 2, 10, QLatin1Char('0')) + QLatin1Char('/') +
               QString::number(at.date().year()) + QLatin1Char(' ') + time;
    return at.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') + time;
}

// The script an on-event runs ("/system script run X" or a bare name).
QString targetOf(const QString& onEvent) {
    static const QRegularExpression run(QStringLiteral("^/system script run\\s+(\\S+)$"));
    const QString text = onEvent.trimmed();
    if (const auto m = run.match(text); m.hasMatch()) return m.captured(1);
    return text;
}

} // namespace
} // namespace sim_scheduler_detail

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

void SimSchedulers::followRestarts(RouterSimServer& server) {
    server.addRestartListener([self = std::weak_ptr<SimSchedulers*>(self_)](std::chrono::milliseconds down) {
        if (const auto alive = self.lock()) (*alive)->restarted(down);
    });
}

void SimSchedulers::restarted(std::chrono::milliseconds down) { upAt_ = clock_.monotonic() + down; }

void SimSchedulers::tick() {
    const auto now = clock_.monotonic();
    if (routerClock_ == SimRouterClock::follows) {
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - routerMoved_);
        if (whole.count() > 0) {
            advanceRouterClock(router_, whole.count());
            routerMoved_ += whole;
        }
    }
    if (upAt_ && now < *upAt_) return;
    const QString table = QStringLiteral("/system/scheduler");
    if (!router_.hasMenu(table)) return;
    if (upAt_) {
        upAt_.reset();
        for (const SimItem& entry : router_.items(table)) {
            if (entry.value(QStringLiteral("start-time")).trimmed() != QLatin1String("startup") ||
                simValuesEqual(entry.value(QStringLiteral("disabled")), QStringLiteral("true")))
                continue;
            last_.insert(entry.value(QStringLiteral(".id")), now);
            runEntry(table, entry);
        }
    }
    for (const SimItem& entry : router_.items(table)) {
        const QString id = entry.value(QStringLiteral(".id"));
        if (sim_scheduler_detail::isOneShot(entry)) {
            if (fired_.contains(id) || simValuesEqual(entry.value(QStringLiteral("disabled")), QStringLiteral("true")))
                continue;
            const QDateTime wall = routerClock(router_);
            // Without a start-date the entry's day is the one it was added on.
            QString day = entry.value(QStringLiteral("start-date")).trimmed();
            if (day.isEmpty()) {
                if (!addedOn_.contains(id) && wall.isValid()) addedOn_.insert(id, wall.date());
                day = addedOn_.value(id).toString(QStringLiteral("yyyy-MM-dd"));
            }
            const auto start = sim_scheduler_detail::startOf(day, entry.value(QStringLiteral("start-time")));
            if (!start || !wall.isValid() || wall < *start) continue;
            fired_.insert(id);
            runEntry(table, entry);
            continue;
        }
        if (stopped_.contains(entry.value(QStringLiteral("name")))) continue;
        const bool known = last_.contains(id);
        const auto interval = see(entry, now);
        if (!interval || !known) continue;
        if (now - last_.value(id) < std::chrono::seconds(*interval)) continue;
        last_.insert(id, now);
        runEntry(table, entry);
    }
}

void SimSchedulers::runEntry(const QString& table, const SimItem& entry) {
    const QString id = entry.value(QStringLiteral(".id"));
    RosScriptInterpreter interpreter(router_);
    RosRunOptions options;
    options.scriptName = entry.value(QStringLiteral("name"));
    const RosRunResult result = interpreter.run(entry.value(QStringLiteral("on-event")), options);
    runs_.append({entry.value(QStringLiteral("name")), result.error, result.log});
    const QDateTime wall = routerClock(router_);
    // The entry may be gone or changed by its own run.
    if (const auto still = router_.item(table, id)) {
        const qint64 count = still->value(QStringLiteral("run-count")).toLongLong() + 1;
        SimItem values{{QStringLiteral("run-count"), QString::number(count)}};
        const auto interval = simIntervalSeconds(still->value(QStringLiteral("interval")));
        if (wall.isValid() && interval && *interval > 0)
            values.insert(QStringLiteral("next-run"), sim_scheduler_detail::stampOf(router_, wall.addSecs(*interval)));
        router_.updateItem(table, id, values);
    }
    const QString scripts = QStringLiteral("/system/script");
    if (!wall.isValid() || !router_.hasMenu(scripts)) return;
    const QString target = sim_scheduler_detail::targetOf(entry.value(QStringLiteral("on-event")));
    // The script's run-count is the run's own (the interpreter counts "/system script run").
    if (const auto script = router_.findItem(scripts, QStringLiteral("name"), target))
        router_.updateItem(scripts, script->value(QStringLiteral(".id")),
                           {{QStringLiteral("last-started"), sim_scheduler_detail::stampOf(router_, wall)}});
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
