/*
 * Turns the byte counters of a router's QM_WAN interfaces into hourly and daily usage. A timer
 * fires at each full shop hour and starts recordNow, which binds a router and hands it to sample;
 * sample reads the list members, then their counters, and passes the new reading with the previous
 * one to write. Counters only ever grow until a restart, so usage is the difference of two
 * readings, and baselines_ holds the last one per router. When this run has none, the stored
 * cursor can stand in for it. A failed or empty reading changes nothing, so the next good one
 * covers the longer span.
 */
#include "core/services/traffic/hourly_usage_recorder.h"

#include "core/routeros/channel_outcome.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/services/traffic/traffic_keys.h"
#include "core/services/traffic/traffic_log.h"
#include "core/services/traffic/usage_buckets.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "platform/cloud/document_model.h"

#include <QTimeZone>

#include <algorithm>

namespace qm {

namespace hourly_usage_recorder_detail {
namespace {

// Selects the members in the router query and also marks the cursor as wan_source; storedReading
// accepts only a cursor with this mark.
const QString kWanList = QStringLiteral("QM_WAN");

QString routerPath(const QString& id) { return QStringLiteral("routers/") + id; }

// Fixes the variant's type to qint64 whatever std::int64_t is on the platform, so counts are
// stored under one type.
QVariant bytes(std::int64_t n) { return QVariant::fromValue<qint64>(n); }

// A cursor counts as this recorder's last reading for as long as the Data
// Usage page tops today up from it.
constexpr qint64 kCursorFreshMs = 2 * 3600 * 1000;

} // namespace
} // namespace hourly_usage_recorder_detail

HourlyUsageRecorder::HourlyUsageRecorder(Binder bind, Documents documents, Clock& clock)
    : bind_(std::move(bind)), docs_(std::move(documents)), clock_(clock) {}

// A recordNow or sample still waiting for the router holds its own copy of this flag, and sees
// false when it resumes after the recorder is gone.
HourlyUsageRecorder::~HourlyUsageRecorder() { *alive_ = false; }

void HourlyUsageRecorder::start() { arm(); }

// Only later rounds are dropped; a reading already under way runs to its end.
void HourlyUsageRecorder::stop() { timer_.reset(); }

void HourlyUsageRecorder::arm() {
    const QDateTime shop = shopNow(clock_.now());
    // Built in UTC, so shopNow must give its wall time in UTC too for the difference to be the
    // time left in the hour. At shop time 14:20:00 the hour began at 14:00 and the wait is
    // 2,400,000 ms.
    const QDateTime hourStart(shop.date(), QTime(shop.time().hour(), 0), QTimeZone::utc());
    const qint64 wait = shop.msecsTo(hourStart.addSecs(3600));
    timer_ = clock_.createTimer();
    std::weak_ptr<bool> alive = alive_;
    timer_->start(std::chrono::milliseconds(std::max<qint64>(wait, 1)), [this, alive] {
        if (alive.expired()) return;
        // Not awaited, so a slow router doesn't delay arming the next hour. If that reading is
        // still running by then, running_ makes the new call return at once.
        detach(recordNow(), QStringLiteral("HourlyUsageRecorder"));
        arm();
    });
}

// Counts a round even when no router is bound or the reading failed; only recorded_ tells how many
// readings led to buckets.
QCoro::Task<> HourlyUsageRecorder::recordNow() {
    if (running_) co_return;
    running_ = true;
    const std::shared_ptr<bool> alive = alive_;
    const std::optional<BoundRouter> router = bind_ ? bind_() : std::nullopt;
    if (router) {
        try {
            co_await sample(*router);
        } catch (...) {
            // A reading that fails leaves the span since the last good one open.
            if (*alive)
                qCDebug(lcTraffic).noquote() << "[Traffic] hourly usage not read from " + router->id() + ": " +
                                                    failureText(std::current_exception());
        }
    }
    // Members may be touched only after this check, since the recorder can be destroyed while
    // sample waits.
    if (!*alive) co_return;
    ++rounds_;
    running_ = false;
}

QCoro::Task<> HourlyUsageRecorder::sample(BoundRouter router) {
    using namespace hourly_usage_recorder_detail;
    const QString id = router.id();
    const std::optional<QVariantMap> record = docs_.read(routerPath(id));
    const QVariant tracked = record ? record->value(QStringLiteral("traffic_tracking_enabled")) : QVariant();
    // Only a real boolean true counts: a missing record, a missing field or the text "true" all
    // mean untracked.
    if (tracked.typeId() != QMetaType::Bool || !tracked.toBool()) {
        // Not tracked: the next reading after tracking comes back is a baseline again.
        baselines_.remove(id);
        // Without this mark the reading after the pause would find no baseline, take the stored
        // cursor instead and count bytes from the untracked time.
        paused_.insert(id);
        co_return;
    }
    const std::shared_ptr<bool> alive = alive_;
    const QStringList membersWords = InterfaceListMembers::sentences().printWords(
        MenuQuery()
            .where(QStringLiteral("list"), kWanList)
            .only({QStringLiteral("interface"), QStringLiteral("disabled")}));
    const RouterRows members = co_await router.execute(membersWords);
    if (!*alive) co_return;
    QStringList wan;
    for (const RouterRow& row : members) {
        // A member switched off in the list is no uplink.
        const QString disabled = rowText(row, QStringLiteral("disabled")).trimmed();
        if (disabled == QLatin1String("true") || disabled == QLatin1String("yes")) continue;
        const QString name = rowText(row, QStringLiteral("interface")).trimmed();
        if (!name.isEmpty() && !wan.contains(name)) wan << name;
    }
    // Nothing to count this hour; the span since the last good reading stays open.
    if (wan.isEmpty()) co_return;
    const QStringList countersWords = Interfaces::sentences().printWords(
        MenuQuery().only({QStringLiteral("name"), QStringLiteral("rx-byte"), QStringLiteral("tx-byte")}));
    const RouterRows counters = co_await router.execute(countersWords);
    if (!*alive) co_return;
    Reading now;
    // Taken once the counters have arrived, so the span ends close to the moment they were read.
    now.at = clock_.now().toUTC();
    for (const RouterRow& row : counters) {
        const QString name = row.value(QStringLiteral("name")).toString();
        if (!wan.contains(name)) continue;
        // Counters are parsed from their text; one that is missing or not a whole number becomes
        // 0.
        now.counters.insert(name, {row.value(QStringLiteral("rx-byte")).toString().toLongLong(),
                                   row.value(QStringLiteral("tx-byte")).toString().toLongLong()});
    }
    const auto held = baselines_.constFind(id);
    // Without a reading of this run (the program started again), the last one
    // stored goes on from where it left off.
    const std::optional<Reading> stored =
        held == baselines_.constEnd() && !paused_.contains(id) ? storedReading(id, now.at) : std::nullopt;
    // Points into baselines_ or at the local stored reading, so write has to run before the insert
    // below replaces the held entry. If write throws, the old baseline stays and the span remains
    // open.
    const Reading* was = held != baselines_.constEnd() ? &*held : stored ? &*stored : nullptr;
    write(id, was, now, wan);
    if (was) ++recorded_;
    baselines_.insert(id, now);
    paused_.remove(id);
}

std::optional<HourlyUsageRecorder::Reading> HourlyUsageRecorder::storedReading(const QString& routerId,
                                                                               const QDateTime& now) const {
    using namespace hourly_usage_recorder_detail;
    const std::optional<QVariantMap> cursor = docs_.read(routerPath(routerId) + QStringLiteral("/traffic_meta/cursor"));
    if (!cursor || cursor->value(QStringLiteral("wan_source")).toString() != kWanList) return std::nullopt;
    const QDateTime at =
        QDateTime::fromString(cursor->value(QStringLiteral("sampled_at")).toString(), Qt::ISODateWithMs).toUTC();
    if (!at.isValid()) return std::nullopt;
    const qint64 age = at.msecsTo(now);
    // An age of zero or less, as after the clock was set back, leaves no span to share bytes over.
    // A cursor from 09:00 still serves at 11:00 exactly but not a millisecond later.
    if (age <= 0 || age > kCursorFreshMs) return std::nullopt;
    Reading r;
    r.at = at;
    const QVariantMap ifaces = cursor->value(QStringLiteral("ifaces")).toMap();
    for (auto it = ifaces.cbegin(); it != ifaces.cend(); ++it) {
        const QVariantMap c = it.value().toMap();
        r.counters.insert(it.key(),
                          {c.value(QStringLiteral("rx")).toLongLong(), c.value(QStringLiteral("tx")).toLongLong()});
    }
    return r;
}

void HourlyUsageRecorder::write(const QString& routerId, const Reading* was, const Reading& now,
                                const QStringList& wan) {
    using namespace hourly_usage_recorder_detail;
    const QString base = routerPath(routerId);
    cloud::WriteBatch batch;
    QVariantMap ifaces;
    for (auto it = now.counters.cbegin(); it != now.counters.cend(); ++it)
        ifaces.insert(it.key(),
                      QVariantMap{{QStringLiteral("rx"), bytes(it->first)}, {QStringLiteral("tx"), bytes(it->second)}});
    // Written for a baseline too, so a restart of the program can go on from it.
    batch.set(base + QStringLiteral("/traffic_meta/cursor"),
              {{QStringLiteral("sampled_at"), now.at.toString(Qt::ISODateWithMs)},
               {QStringLiteral("ifaces"), ifaces},
               {QStringLiteral("wan"), QVariant(wan)},
               {QStringLiteral("wan_source"), kWanList}});
    if (was) {
        std::int64_t rx = 0;
        std::int64_t tx = 0;
        bool rebooted = false;
        for (auto it = now.counters.cbegin(); it != now.counters.cend(); ++it) {
            const auto before = was->counters.constFind(it.key());
            // An interface without an earlier counter adds nothing now; its present value is the
            // base for the next reading.
            if (before == was->counters.cend()) continue;
            // One falling counter is enough to treat both as restarted. From rx 5000, tx 900 to rx
            // 200, tx 950 adds 200 and 950, not -4800 and 50.
            if (it->first < before->first || it->second < before->second) {
                // The counters started again: all they hold came after the restart.
                rebooted = true;
                rx += it->first;
                tx += it->second;
            } else {
                rx += it->first - before->first;
                tx += it->second - before->second;
            }
        }
        // The bytes are shared out over the shop hours (and days) the span covers.
        const auto sampleOf = [](std::int64_t r, std::int64_t t, std::int64_t seconds) {
            return QVariantMap{{QStringLiteral("rx"), bytes(r)},
                               {QStringLiteral("tx"), bytes(t)},
                               {QStringLiteral("span_s"), bytes(seconds)},
                               {QStringLiteral("samples"), bytes(1)}};
        };
        QList<UsagePiece> days;
        for (const UsagePiece& piece : usagePiecesOf(was->at, now.at, rx, tx)) {
            const QString hourPath = base + QStringLiteral("/traffic_hourly/") + piece.hour;
            batch.set(hourPath, usageBucketOf(docs_.read(hourPath), QStringLiteral("hour"), piece.hour,
                                              sampleOf(piece.rx, piece.tx, piece.seconds), rebooted));
            // Pieces of one day are merged before its bucket is built, which relies on them coming
            // one after the other. The batch is not committed yet, so building a day twice would
            // start from the same stored document both times. Merging also gives the day one
            // sample per reading, however many hours the span touches.
            if (days.isEmpty() || days.last().day != piece.day) {
                days.append(piece);
            } else {
                days.last().rx += piece.rx;
                days.last().tx += piece.tx;
                days.last().seconds += piece.seconds;
            }
        }
        for (const UsagePiece& day : days) {
            const QString dayPath = base + QStringLiteral("/traffic_daily/") + day.day;
            batch.set(dayPath, usageBucketOf(docs_.read(dayPath), QStringLiteral("day"), day.day,
                                             sampleOf(day.rx, day.tx, day.seconds), rebooted));
        }
    }
    // The cursor and the buckets go out in one commit, so the stored base and the usage counted up
    // to it are handed over together.
    docs_.commit(batch);
}

} // namespace qm
