/*
 * Keeps a simulated router's clock as an error, in milliseconds, against the simulator's true UTC
 * time plus the offset of the zone in force. Reads of the clock and NTP menus go through
 * live-value hooks that compute the answer from this state, and writes go back through matching
 * hooks that validate and then change it. Time synchronisation has no timer: the error is cleared
 * when a menu is read or written while NTP is enabled, reachable and has servers. The hooks and
 * the restart listener are installed once per router and share the single clock object the router
 * holds as an extension.
 */
#include "tools/routersim/sim_clock.h"

#include "core/utils/clock.h"
#include "tools/routersim/sim_server.h"

#include <QRegularExpression>
#include <QStringList>

namespace qm::sim {

namespace sim_clock_detail {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

const QString kClockPath = QStringLiteral("/system/clock");
const QString kNtpPath = QStringLiteral("/system/ntp/client");
const QString kExtension = QStringLiteral("clock");

seconds hm(int h, int m) { return hours(h) + minutes(m); }

// Offsets are fixed, with no daylight saving rules, which fits the constant false that clockValues
// reports for dst-active. A name missing here is rejected by writeClock unless it is "manual" or
// has an override.
const QHash<QString, seconds>& zoneTable() {
    static const QHash<QString, seconds> zones{
        {QStringLiteral("Asia/Kolkata"), hm(5, 30)}, {QStringLiteral("Asia/Dhaka"), hm(6, 0)},
        {QStringLiteral("Asia/Yangon"), hm(6, 30)},  {QStringLiteral("Asia/Rangoon"), hm(6, 30)},
        {QStringLiteral("Asia/Bangkok"), hm(7, 0)},  {QStringLiteral("Asia/Ho_Chi_Minh"), hm(7, 0)},
        {QStringLiteral("Asia/Shanghai"), hm(8, 0)}, {QStringLiteral("Asia/Singapore"), hm(8, 0)},
        {QStringLiteral("Asia/Tokyo"), hm(9, 0)},    {QStringLiteral("Asia/Seoul"), hm(9, 0)},
        {QStringLiteral("UTC"), seconds(0)},
    };
    return zones;
}

QString two(qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// The sign comes from the original value because the minutes are taken from its absolute value.
// For 5 h 30 min, 19,800,000 ms gives 330 minutes, so "+05:30". Parts of a minute are dropped.
QString offsetText(milliseconds offset) {
    const qint64 m = std::abs(offset.count()) / 60'000;
    return (offset.count() < 0 ? QStringLiteral("-") : QStringLiteral("+")) + two(m / 60) + QLatin1Char(':') +
           two(m % 60);
}

QString boolText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

// Empty means the text is neither form of yes or no, so callers can tell a bad value from a plain
// false.
std::optional<bool> boolOf(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("yes") || t == QLatin1String("true")) return true;
    if (t == QLatin1String("no") || t == QLatin1String("false")) return false;
    return std::nullopt;
}

// A date in either form, with the form it was in.
std::optional<std::pair<QDate, SimDateForm>> dateOf(const QString& text) {
    static const QRegularExpression iso(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    static const QRegularExpression legacy(QStringLiteral("^([a-z]{3})/([0-9]{2})/([0-9]{4})$"));
    static const QStringList months{QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"),
                                    QStringLiteral("apr"), QStringLiteral("may"), QStringLiteral("jun"),
                                    QStringLiteral("jul"), QStringLiteral("aug"), QStringLiteral("sep"),
                                    QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec")};
    // Lower-casing lets "Jan/05/2024" match the month list as well as "jan/05/2024".
    const QString t = text.trimmed().toLower();
    if (const auto m = iso.match(t); m.hasMatch()) {
        const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        // The pattern checks only digits, so an impossible date such as 2023-02-30 is stopped
        // here.
        if (d.isValid()) return std::make_pair(d, SimDateForm::v7);
        return std::nullopt;
    }
    if (const auto m = legacy.match(t); m.hasMatch()) {
        const qsizetype month = months.indexOf(m.captured(1));
        const QDate d(m.captured(3).toInt(), static_cast<int>(month) + 1, m.captured(2).toInt());
        // An unknown month gives index -1, which must not pass as a date. For "jan/05/2024" the
        // index is 0, so the month passed on is 1.
        if (month >= 0 && d.isValid()) return std::make_pair(d, SimDateForm::v6);
    }
    return std::nullopt;
}

std::optional<QTime> timeOf(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    // Seconds are optional: "7:05" becomes 07:05:00. "24:00" matches the pattern but is not a
    // valid QTime, so it is refused below.
    const QTime t(m.captured(1).toInt(), m.captured(2).toInt(), m.capturedLength(3) ? m.captured(3).toInt() : 0);
    return t.isValid() ? std::optional<QTime>(t) : std::nullopt;
}

// Being noreturn, it ends the write at once, so code after a failed check may dereference the
// optional.
[[noreturn]] void invalid(const QString& name) { throw SimTrap(QStringLiteral("invalid value for argument ") + name); }

} // namespace
} // namespace sim_clock_detail

namespace scd = sim_clock_detail;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The cast is unchecked, so nothing but a SimClock may be stored under this extension name. Null
// tells run that the router has no clock yet.
SimClock* SimClock::of(const SimRouter& router) {
    return static_cast<SimClock*>(router.extension(scd::kExtension).get());
}

// Calling it again returns the existing clock, so the hooks and the restart listener are not
// registered twice.
SimClock& SimClock::run(RouterSimServer& server) {
    SimRouter& router = server.router();
    if (SimClock* existing = of(router)) return *existing;
    auto clock = std::make_shared<SimClock>(router, server.clock());
    SimClock* raw = clock.get();
    defineSystemMenus(router);
    // What was set before the clock ran becomes its starting point.
    const SimItem before = router.values(scd::kClockPath);
    const auto date = scd::dateOf(before.value(QStringLiteral("date")));
    const auto time = scd::timeOf(before.value(QStringLiteral("time")));
    // The zone is taken over before the time, since setRouterTime converts with the offset in
    // force. An unknown zone name is ignored and the default stays.
    if (before.contains(QStringLiteral("time-zone-name")) &&
        raw->offsetOf(before.value(QStringLiteral("time-zone-name"))))
        raw->zone_ = before.value(QStringLiteral("time-zone-name"));
    // Both halves are needed to fix an instant; with only one, the clock keeps its default error
    // and date form.
    if (date && time) {
        raw->form_ = date->second;
        raw->setRouterTime(QDateTime(date->first, *time, Qt::UTC));
    }
    // The router's shared pointer keeps the clock alive after this function returns; the lambdas
    // below hold only the raw pointer.
    router.setExtension(scd::kExtension, clock);
    router.setLiveValues(scd::kClockPath, {[raw](const SimItem&) { return raw->clockValues(); },
                                           [raw](SimItem&, const SimItem& written, bool byCommand) {
                                               raw->writeClock(written, byCommand);
                                           }});
    router.setLiveValues(scd::kNtpPath, {[raw](const SimItem&) { return raw->ntpValues(); },
                                         [raw](SimItem&, const SimItem& written, bool) { raw->writeNtp(written); }});
    server.addRestartListener([raw](milliseconds down) { raw->stopFor(down); });
    return *raw;
}

SimClock::SimClock(SimRouter&, Clock& clock) : clock_(clock) {}

// Overrides are looked up first, so they can replace a table entry or add a name the table lacks.
std::optional<seconds> SimClock::offsetOf(const QString& name) const {
    if (const auto o = overrides_.constFind(name); o != overrides_.constEnd()) return *o;
    if (name == QLatin1String("manual")) return manualOffset_;
    if (const auto z = scd::zoneTable().constFind(name); z != scd::zoneTable().constEnd()) return *z;
    return std::nullopt;
}

// While autodetection is on, a written zone name is stored but takes effect only once
// autodetection is turned off.
QString SimClock::zone() const { return autodetect_ ? autodetectZone_ : zone_; }

milliseconds SimClock::offset() const { return offsetOf(zone()).value_or(seconds(0)); }

QDateTime SimClock::trueUtc() const { return clock_.now().toUTC(); }

// A clock set by hand while these conditions hold therefore keeps its value only until the next
// menu read or write.
void SimClock::sync() {
    if (ntpEnabled_ && ntpReachable_ && !ntpServers_.trimmed().isEmpty()) error_ = milliseconds(0);
}

// The result is labelled UTC but carries the router's local wall time; the label just keeps Qt
// from applying the host's zone. It does not sync, so a direct caller sees the error as last left.
QDateTime SimClock::routerTime() const {
    const QDateTime wall = trueUtc().addMSecs(error_.count() + offset().count());
    return QDateTime(wall.date(), wall.time(), Qt::UTC);
}

// Inverse of routerTime: the offset is removed to get the router's idea of UTC, and the distance
// from true UTC becomes the error. In a +09:00 zone, wall time 12:00 means 03:00 UTC; if true UTC
// is 02:00, the error is +1 hour.
void SimClock::setRouterTime(const QDateTime& wall) {
    const QDateTime naive(wall.date(), wall.time(), Qt::UTC);
    const QDateTime routerUtc = naive.addMSecs(-offset().count());
    error_ = milliseconds(trueUtc().msecsTo(routerUtc));
}

void SimClock::setNtpForm(NtpForm form) { ntpForm_ = form; }

// Without a battery the clock stands still during the outage, so it falls behind by that time: 30
// seconds down makes the error 30,000 ms smaller.
void SimClock::stopFor(milliseconds down) {
    if (batteryLess_) error_ -= down;
}

SimItem SimClock::clockValues() {
    sync();
    const QDateTime wall = routerTime();
    return {{QStringLiteral("date"), simDateText(wall, form_)},
            {QStringLiteral("time"), wall.time().toString(QStringLiteral("HH:mm:ss"))},
            {QStringLiteral("time-zone-name"), zone()},
            {QStringLiteral("time-zone-autodetect"), scd::boolText(autodetect_)},
            {QStringLiteral("gmt-offset"), scd::offsetText(offset())},
            {QStringLiteral("dst-active"), scd::boolText(false)}};
}

void SimClock::writeClock(const SimItem& written, bool byCommand) {
    static const QStringList known{QStringLiteral("date"), QStringLiteral("time"), QStringLiteral("time-zone-name"),
                                   QStringLiteral("time-zone-autodetect")};
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        if (!known.contains(it.key())) throw SimTrap(QStringLiteral("unknown parameter ") + it.key());

    // Everything is checked before anything changes.
    std::optional<bool> autodetect;
    if (written.contains(QStringLiteral("time-zone-autodetect"))) {
        autodetect = scd::boolOf(written.value(QStringLiteral("time-zone-autodetect")));
        if (!autodetect) scd::invalid(QStringLiteral("time-zone-autodetect"));
    }
    std::optional<QString> zone;
    if (written.contains(QStringLiteral("time-zone-name"))) {
        zone = written.value(QStringLiteral("time-zone-name"));
        if (!offsetOf(*zone)) scd::invalid(QStringLiteral("time-zone-name"));
    }
    std::optional<std::pair<QDate, SimDateForm>> date;
    if (written.contains(QStringLiteral("date"))) {
        date = scd::dateOf(written.value(QStringLiteral("date")));
        // A command must use the router's own date form.
        if (!date || (byCommand && date->second != form_)) scd::invalid(QStringLiteral("date"));
    }
    std::optional<QTime> time;
    if (written.contains(QStringLiteral("time"))) {
        time = scd::timeOf(written.value(QStringLiteral("time")));
        if (!time) scd::invalid(QStringLiteral("time"));
    }

    // Clears any NTP-corrected error first, so that a date or time missing from the write is
    // filled in from the corrected clock.
    sync();
    if (autodetect) autodetect_ = *autodetect;
    if (zone) zone_ = *zone; // the instant stays; the wall clock follows the zone
    // Runs after the zone change, so a time written together with a zone is read in the new zone.
    // A missing half comes from the current wall clock. Only a write that is not a command can
    // switch the date form here.
    if (date || time) {
        const QDateTime wall = routerTime();
        if (date) form_ = date->second;
        setRouterTime(QDateTime(date ? date->first : wall.date(), time ? *time : wall.time(), Qt::UTC));
    }
}

SimItem SimClock::ntpValues() {
    sync();
    // Must stay the same condition as in sync, or the status would disagree with the clock's
    // behaviour.
    const bool synced = ntpEnabled_ && ntpReachable_ && !ntpServers_.trimmed().isEmpty();
    const QString status = !ntpEnabled_ ? QStringLiteral("stopped")
                                        : (synced ? QStringLiteral("synchronized") : QStringLiteral("waiting"));
    if (ntpForm_ == NtpForm::v7)
        return {{QStringLiteral("enabled"), scd::boolText(ntpEnabled_)},
                {QStringLiteral("mode"), QStringLiteral("unicast")},
                {QStringLiteral("servers"), ntpServers_},
                {QStringLiteral("status"), status}};
    return {{QStringLiteral("enabled"), scd::boolText(ntpEnabled_)},
            {QStringLiteral("mode"), QStringLiteral("unicast")},
            {QStringLiteral("primary-ntp"), QStringLiteral("0.0.0.0")},
            {QStringLiteral("secondary-ntp"), QStringLiteral("0.0.0.0")},
            {QStringLiteral("server-dns-names"), ntpServers_},
            {QStringLiteral("status"), status}};
}

void SimClock::writeNtp(const SimItem& written) {
    // The server list is one stored string under a name that depends on the form, and the other
    // form's name is refused as unknown.
    const QString serversKey = ntpForm_ == NtpForm::v7 ? QStringLiteral("servers") : QStringLiteral("server-dns-names");
    QStringList known{QStringLiteral("enabled"), QStringLiteral("mode"), serversKey};
    if (ntpForm_ == NtpForm::v6) known << QStringLiteral("primary-ntp") << QStringLiteral("secondary-ntp");
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        if (!known.contains(it.key())) throw SimTrap(QStringLiteral("unknown parameter ") + it.key());
    std::optional<bool> enabled;
    if (written.contains(QStringLiteral("enabled"))) {
        enabled = scd::boolOf(written.value(QStringLiteral("enabled")));
        if (!enabled) scd::invalid(QStringLiteral("enabled"));
    }
    if (enabled) ntpEnabled_ = *enabled;
    if (written.contains(serversKey)) ntpServers_ = written.value(serversKey);
    // Syncing now corrects the clock at the write itself, so the correction remains even if NTP is
    // disabled before anyone reads the clock.
    sync();
}

} // namespace qm::sim
