/*
 * Loads one router's recorded usage and sampler cursor for a chosen period, or for the current
 * shop day when none is chosen. attach() and setPeriod() change what is wanted and then run
 * load(), which reads days and cursor together and hands them to applied(). A load that reads
 * takes a number from loadSeq_, and its reply is applied only while that number is the latest and
 * the router is the same. When it ends it arms a midnight timer, through which followToday() moves
 * an unchosen period on to the new day.
 */
#include "features/traffic/viewmodel/traffic_view_model.h"

#include "core/services/traffic/traffic_log.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QPointer>
#include <QTimeZone>

namespace qm {

namespace traffic_view_model_detail {
namespace {

void log(const QString& message) { qCDebug(lcTraffic).noquote() << "[Traffic] " + message; }

QString idText(const std::optional<QString>& id) { return id ? *id : QStringLiteral("none"); }

} // namespace
} // namespace traffic_view_model_detail

// Month names come from a fixed English locale, so the label does not change with the system's
// language.
QString trafficPeriodLabel(const TrafficPeriod& period) {
    const QLocale en(QLocale::English);
    switch (period.kind()) {
    case TrafficPeriodKind::day: return en.toString(period.start(), QStringLiteral("MMM dd, yyyy"));
    case TrafficPeriodKind::range:
        return en.toString(period.start(), QStringLiteral("dd/MM/yy")) + QStringLiteral(" - ") +
               en.toString(period.end(), QStringLiteral("dd/MM/yy"));
    case TrafficPeriodKind::month: return en.toString(period.start(), QStringLiteral("MMMM yyyy"));
    case TrafficPeriodKind::year: return QString::number(period.start().year());
    }
    return {};
}

TrafficViewModel::TrafficViewModel(ReadDays readDays, ReadCursor readCursor, Clock& clock, QObject* parent)
    : QObject(parent), readDays_(std::move(readDays)), readCursor_(std::move(readCursor)), clock_(clock),
      midnight_(clock.createTimer()) {}

TrafficViewModel::~TrafficViewModel() = default;

QDateTime TrafficViewModel::today() const { return shopNow(clock_.now()); }

TrafficPeriod TrafficViewModel::period() const { return chosenPeriod_ ? *chosenPeriod_ : TrafficPeriod::day(today()); }

bool TrafficViewModel::periodIncludesToday() const { return period().includes(today()); }

// The loaded day is preferred to today because the two differ from midnight until the reload ends:
// the held figures are still the old day's.
TrafficPeriod TrafficViewModel::shownPeriod() const {
    if (chosenPeriod_) return *chosenPeriod_;
    if (loadedDay_) {
        const QDate day = trafficDayOfKey(*loadedDay_);
        if (day.isValid()) return TrafficPeriod::day(day);
    }
    return TrafficPeriod::day(today());
}

QCoro::Task<> TrafficViewModel::followToday() {
    // While the day has not turned, only the timer is renewed. After a failed load loadedDay_
    // still names the older day, so a later call tries again.
    if (chosenPeriod_ || loading_ || !loaded_ || !loadedDay_) co_return;
    if (*loadedDay_ == trafficDayKey(today())) {
        armMidnight();
        co_return;
    }
    traffic_view_model_detail::log(QStringLiteral("the shop's day turned: loading %1").arg(trafficDayKey(today())));
    co_await load();
}

// Waits for the time left to the next shop midnight plus one millisecond: at 23:59:58.500 that is
// 1500 + 1 = 1501 ms. msecsTo() compares instants, so next has to carry the same zone as the shop
// time from today().
void TrafficViewModel::armMidnight() {
    midnight_->cancel();
    if (chosenPeriod_) return;
    const QDateTime now = today();
    const QDateTime next(now.date().addDays(1), QTime(0, 0), QTimeZone::utc());
    // A little past midnight, so the new day is today when it fires.
    const auto wait = std::chrono::milliseconds(now.msecsTo(next) + 1);
    QPointer<TrafficViewModel> self(this);
    midnight_->start(wait, [self] {
        if (self) detach(self->followToday(), QStringLiteral("TrafficViewModel"));
    });
}

QCoro::Task<> TrafficViewModel::attach(std::optional<QString> routerId) {
    if (routerId == routerId_) co_return;
    traffic_view_model_detail::log(
        QStringLiteral("attach router=%1 (was %2)")
            .arg(traffic_view_model_detail::idText(routerId), traffic_view_model_detail::idText(routerId_)));
    // The old router's figures are cleared before load() suspends, so they cannot stay on show
    // under the new id. The chosen period is kept.
    routerId_ = routerId;
    usage_ = TrafficUsage();
    cursor_ = TrafficCursor();
    loaded_ = false;
    loadedDay_.reset();
    error_.reset();
    if (routerId_ && !routerId_->isEmpty()) {
        co_await load();
    } else {
        emit changed();
    }
}

QCoro::Task<> TrafficViewModel::setPeriod(TrafficPeriod period) {
    // Picking today while nothing is chosen matches the implied period and leaves chosenPeriod_
    // empty, so the page goes on following the day.
    if (period == this->period()) co_return;
    chosenPeriod_ = period;
    emit changed();
    co_await load();
}

QCoro::Task<> TrafficViewModel::load() {
    using traffic_view_model_detail::log;
    if (!routerId_ || routerId_->isEmpty()) {
        log(QStringLiteral("load skipped: no router attached"));
        co_return;
    }
    const TrafficPeriod period = this->period();
    const QStringList keys = period.dayKeys();
    if (keys.isEmpty()) {
        log(QStringLiteral("load skipped: empty range"));
        usage_ = TrafficUsage();
        error_.reset();
        loaded_ = true;
        emit changed();
        co_return;
    }
    // A leap year's 366 days pass, 367 are refused. Raising loadSeq_ overtakes a load still out,
    // whose reply would otherwise replace this error.
    if (keys.size() > kMaxDays) {
        log(QStringLiteral("load refused: %1 days > %2").arg(keys.size()).arg(kMaxDays));
        ++loadSeq_;
        error_ = QStringLiteral("range-too-wide");
        loading_ = false;
        loaded_ = true;
        emit changed();
        co_return;
    }
    const int n = ++loadSeq_;
    // Copied, because attach() can change routerId_ while the reads are awaited.
    const QString routerId = *routerId_;
    loading_ = true;
    error_.reset();
    emit changed();
    QElapsedTimer watch;
    watch.start();
    log(QStringLiteral("load #%1 router=%2 period=%3 days=%4 %5..%6")
            .arg(n)
            .arg(routerId, trafficPeriodKindName(period.kind()))
            .arg(keys.size())
            .arg(keys.first(), keys.last()));
    QPointer<TrafficViewModel> self(this);
    // self is tested first, since the object may be gone when a read returns. The router is
    // compared too: attach() without an id starts no new load, so the number alone would not show
    // the change.
    const auto current = [&] { return self && self->loadSeq_ == n && self->routerId_ == routerId; };
    try {
        // Both reads run at once.
        QCoro::Task<TrafficBuckets> daysTask = readDays_(routerId, keys.first(), keys.last());
        QCoro::Task<TrafficCursor> cursorTask = readCursor_(routerId);
        // A failure of the days read is held back so that the cursor task is still awaited to its
        // end, then rethrown.
        std::exception_ptr daysFailed;
        TrafficBuckets days;
        try {
            days = co_await std::move(daysTask);
        } catch (...) {
            daysFailed = std::current_exception();
        }
        const TrafficCursor cursor = co_await std::move(cursorTask);
        if (daysFailed) std::rethrow_exception(daysFailed);
        if (!self) co_return;
        if (!current()) {
            log(QStringLiteral("load #%1 dropped: a newer load (#%2) or a different router won")
                    .arg(n)
                    .arg(self->loadSeq_));
        } else {
            applied(n, keys, days, cursor, watch.elapsed());
        }
    } catch (...) {
        if (current()) {
            log(QStringLiteral("load #%1 FAILED after %2ms: %3")
                    .arg(n)
                    .arg(watch.elapsed())
                    .arg(failureText(std::current_exception())));
            error_ = QStringLiteral("read-failed");
        }
    }
    // Compares only the number: after a detach there may be no newer load, and this one still has
    // to clear loading_.
    if (self && self->loadSeq_ == n) {
        loading_ = false;
        loaded_ = true;
        // Only a one-day load names a day. After a failure the earlier value stays, as the earlier
        // figures do.
        if (!error_) loadedDay_ = keys.size() == 1 ? std::optional<QString>(keys.first()) : std::nullopt;
        armMidnight();
        emit changed();
    }
}

// Called only for a load that is still current; usage_ and cursor_ change together, so both come
// from the same load. TrafficUsage::of gets the days asked for as well as the rows found, since a
// day may have no row.
void TrafficViewModel::applied(int n, const QStringList& keys, const TrafficBuckets& days, const TrafficCursor& cursor,
                               qint64 ms) {
    using traffic_view_model_detail::log;
    {
        usage_ = TrafficUsage::of(keys, days);
        cursor_ = cursor;
        error_.reset();
        log(QStringLiteral("load #%1 ok in %2ms: %3 of %4 day rows present, missing=%5 download=%6 upload=%7 "
                           "rebooted=%8 sampler last ran %9 on %10 (%11)")
                .arg(n)
                .arg(ms)
                .arg(days.size())
                .arg(keys.size())
                .arg(usage_.missing)
                .arg(usage_.rx)
                .arg(usage_.tx)
                .arg(usage_.rebooted ? QStringLiteral("true") : QStringLiteral("false"),
                     cursor_.sampledAt ? cursor_.sampledAt->toString(Qt::ISODateWithMs) : QStringLiteral("never"),
                     cursor_.wan.isEmpty() ? QStringLiteral("?") : cursor_.wan.join(QLatin1Char('+')),
                     cursor_.wanSource.isEmpty() ? QStringLiteral("?") : cursor_.wanSource));
    }
}

} // namespace qm
