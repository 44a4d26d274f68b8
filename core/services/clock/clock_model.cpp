/*
 * Works out what a router clock reading means and how voucher stamps follow a clock change,
 * without any input or output of its own. Router time and true time give a skew, and its negation
 * is the correction; such a shift picks the order of the writes, is tested against a scheduled
 * instant, and is applied to stamps in comments and e-mails. Each stamp takes one path: an
 * expression finds it, its six numbers become a checked date-time, the shift is added, and the
 * text is rebuilt at the same width. The zone table and the expressions kept in function-local
 * statics are built once and shared.
 */
#include "core/services/clock/clock_model.h"

#include "core/scripts/voucher_marker.h"

#include <QRegularExpression>

namespace qm {

namespace clock_model_detail {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

ClockDuration hm(int h, int m) { return hours(h) + minutes(m); }

struct StampFields {
    int year, month, day, hour, minute, second;
};

// A stamp's six numbers as a date-time, or none when they name no instant.
std::optional<QDateTime> validInstant(const StampFields& f) {
    // These ranges are a first sieve: 2024-02-30 passes here, because a day up to 31 is accepted
    // for every month, and is turned away by the QDate check below.
    if (f.year < 2000 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour > 23 || f.minute > 59 ||
        f.second > 59)
        return std::nullopt;
    const QDate date(f.year, f.month, f.day);
    if (!date.isValid() || date.year() != f.year || date.month() != f.month || date.day() != f.day) return std::nullopt;
    // UTC is used as a plain calendar without daylight-saving jumps, so adding a shift moves the
    // wall-clock digits by exactly that amount.
    return QDateTime(date, QTime(f.hour, f.minute, f.second), Qt::UTC);
}

QString two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }
QString year4(int y) { return QStringLiteral("%1").arg(y, 4, 10, QLatin1Char('0')); }

QString commentStampText(const QDateTime& t) {
    const QDate d = t.date();
    const QTime tm = t.time();
    return year4(d.year()) + QLatin1Char('-') + two(d.month()) + QLatin1Char('-') + two(d.day()) + QLatin1Char(' ') +
           two(tm.hour()) + QLatin1Char(':') + two(tm.minute()) + QLatin1Char(':') + two(tm.second());
}

QString emailStampDigits(const QDateTime& t) {
    const QDate d = t.date();
    const QTime tm = t.time();
    return year4(d.year()) + two(d.month()) + two(d.day()) + two(tm.hour()) + two(tm.minute()) + two(tm.second());
}

// `first` is the capture group of the year; the other five numbers must follow it in the order
// month, day, hour, minute, second.
StampFields fieldsOf(const QRegularExpressionMatch& m, int first) {
    return {m.captured(first).toInt(),     m.captured(first + 1).toInt(), m.captured(first + 2).toInt(),
            m.captured(first + 3).toInt(), m.captured(first + 4).toInt(), m.captured(first + 5).toInt()};
}

// Ascii digits only: \d would also take other scripts' digits.
QRegularExpression commentStampRe(const char* marker) {
    return QRegularExpression(QRegularExpression::escape(QLatin1String(marker)) +
                              QStringLiteral("([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})"));
}

// The comment with the first `re` stamp moved; none when there is none or it is not valid.
std::optional<QString> moveCommentStamp(const QString& comment, const QRegularExpression& re, const QString& marker,
                                        ClockDuration shift) {
    const QRegularExpressionMatch m = re.match(comment);
    if (!m.hasMatch()) return std::nullopt;
    const auto instant = validInstant(fieldsOf(m, 1));
    if (!instant) return std::nullopt;
    QString out = comment;
    // Only the matched marker and stamp are replaced, so the rest of the comment survives
    // unchanged. With "-et:2024-01-31 23:30:00" and a shift of one hour the result is
    // "-et:2024-02-01 00:30:00".
    out.replace(m.capturedStart(0), m.capturedLength(0), marker + commentStampText(instant->addMSecs(shift.count())));
    return out;
}

} // namespace
} // namespace clock_model_detail

namespace cmd = clock_model_detail;

qint64 wholeSecondsOf(ClockDuration d) { return d.count() / 1000; }

ClockReading ClockReading::failed(QString error) {
    ClockReading r;
    r.error = std::move(error);
    return r;
}

std::optional<qint64> ClockReading::skewSeconds() const {
    if (!routerTime || !trueTime) return std::nullopt;
    // Both are whole seconds by construction; drop any fraction before comparing.
    const qint64 router = routerTime->toSecsSinceEpoch();
    const qint64 truth = trueTime->toSecsSinceEpoch();
    return router - truth;
}

// The sign flips here: a router at 10:05:00 against a true 10:00:00 has a skew of 300 and a
// correction of -300 seconds.
std::optional<ClockDuration> ClockReading::correction() const {
    const auto skew = skewSeconds();
    if (!skew) return std::nullopt;
    return std::chrono::seconds(-*skew);
}

const QList<ClockZone>& clockZones() {
    static const QList<ClockZone> zones{
        {QStringLiteral("Asia/Kolkata"), cmd::hm(5, 30)},    {QStringLiteral("Asia/Dhaka"), cmd::hm(6, 0)},
        {QStringLiteral("Asia/Yangon"), cmd::hm(6, 30)},     {QStringLiteral("Asia/Bangkok"), cmd::hm(7, 0)},
        {QStringLiteral("Asia/Ho_Chi_Minh"), cmd::hm(7, 0)}, {QStringLiteral("Asia/Shanghai"), cmd::hm(8, 0)},
        {QStringLiteral("Asia/Singapore"), cmd::hm(8, 0)},   {QStringLiteral("Asia/Tokyo"), cmd::hm(9, 0)},
        {QStringLiteral("Asia/Seoul"), cmd::hm(9, 0)},
    };
    return zones;
}

// Picks the zone by position, so reordering or inserting entries above Asia/Yangon in clockZones
// would silently change the shop's zone.
const ClockZone& shopClockZone() { return clockZones().at(2); }

// The pointer leads into the static table, so it stays valid and may be compared by address, as
// isAutomaticClock does.
const ClockZone* clockZoneNamed(const std::optional<QString>& name) {
    if (!name) return nullptr;
    if (*name == QLatin1String("Asia/Rangoon")) return &shopClockZone();
    for (const ClockZone& z : clockZones())
        if (z.name == *name) return &z;
    return nullptr;
}

// Missing text becomes an empty string and fails the pattern. "-03:30" gives minus 210 minutes,
// since the sign is applied to the whole of hours and minutes.
std::optional<ClockDuration> parseGmtOffset(const std::optional<QString>& text) {
    static const QRegularExpression re(QStringLiteral("^([+-])([0-9]{1,2}):([0-9]{2})$"));
    const QRegularExpressionMatch m = re.match(text.value_or(QString()).trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const int h = m.captured(2).toInt();
    const int mi = m.captured(3).toInt();
    if (h > 14 || mi > 59) return std::nullopt;
    const ClockDuration d = cmd::hm(h, mi);
    return m.captured(1) == QLatin1String("-") ? -d : d;
}

QString gmtLabel(ClockDuration offset) {
    const qint64 totalMinutes = std::abs(offset.count()) / 60'000;
    return QStringLiteral("GMT") + (offset.count() < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           cmd::two(static_cast<int>(totalMinutes / 60)) + QLatin1Char(':') +
           cmd::two(static_cast<int>(totalMinutes % 60));
}

// Units are cut, not rounded: 59 s stays "59s", 3599 s gives "59m" and 11100 s gives "3h05m".
QString clockSpan(ClockDuration span) {
    const qint64 s = std::abs(wholeSecondsOf(span));
    if (s < 60) return QString::number(s) + QLatin1Char('s');
    if (s < 3600) return QString::number(s / 60) + QLatin1Char('m');
    return QString::number(s / 3600) + QLatin1Char('h') + cmd::two(static_cast<int>((s % 3600) / 60)) +
           QLatin1Char('m');
}

// The two optional flags are read differently: an unreported autodetect setting is tolerated, but
// NTP must be known to be on.
bool isAutomaticClock(const ClockReading& reading) {
    return reading.usable() && clockZoneNamed(reading.zoneName) == &shopClockZone() && reading.zoneAutodetect != true &&
           reading.ntpEnabled == true;
}

// The order of the tests is the precedence: the set-by-hand note wins over whatever the router
// reports, and a note that could not be read (no value) falls through to the router's settings.
ClockMode clockModeOf(const ClockReading& reading, std::optional<bool> setByHand) {
    if (!reading.usable()) return ClockMode::unknown;
    if (setByHand == true) return ClockMode::byHand;
    if (reading.zoneAutodetect == true) return ClockMode::guessed;
    if (isAutomaticClock(reading)) return ClockMode::automatic;
    return ClockMode::notAutomatic;
}

// Stamps must not fall behind the clock between the two writes. Going forward two hours from 10:00
// with a stamp at 11:00, clock first would show 12:00 past that stamp, so stamps go first. Going
// back two hours from 12:00 with a stamp at 13:00, stamps first would put it at 11:00, already
// past, so the clock goes first.
ClockFixOrder clockFixOrderFor(ClockDuration shift) {
    return shift.count() < 0 ? ClockFixOrder::clockThenStamps : ClockFixOrder::stampsThenClock;
}

bool clockFixJumpsPast(const std::optional<QDateTime>& at, ClockDuration correction, const QDateTime& routerTime) {
    if (!at || wholeSecondsOf(correction) <= 0) return false;
    // The start is excluded and the end included: with the router at 10:00:00 and a correction of
    // 3600 s, 10:00:00 is not skipped but 11:00:00 is.
    return *at > routerTime && *at <= routerTime.addMSecs(correction.count());
}

namespace clock_model_detail {
namespace {

const QRegularExpression& endStampRe() {
    static const QRegularExpression re = cmd::commentStampRe("-et:");
    return re;
}

// Anchored at the end only, so text may stand before the 14 digits; shiftExpiryEmail keeps that
// prefix.
const QRegularExpression& emailStampRe() {
    static const QRegularExpression re(QStringLiteral("([0-9]{4})([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})@") +
                                       QRegularExpression::escape(QLatin1String(kVoucherMarkerDomain)) +
                                       QStringLiteral("$"));
    return re;
}

} // namespace
} // namespace clock_model_detail

bool holdsEndStamp(const QString& comment) { return cmd::endStampRe().match(comment).hasMatch(); }

bool holdsEmailExpiryStamp(const QString& email) { return cmd::emailStampRe().match(email.trimmed()).hasMatch(); }

std::optional<QString> shiftExpiryComment(const QString& comment, ClockDuration shift) {
    static const QRegularExpression activationRe = cmd::commentStampRe("-at:");
    const auto moved = cmd::moveCommentStamp(comment, cmd::endStampRe(), QStringLiteral("-et:"), shift);
    if (!moved) return std::nullopt;
    // The activation stamp is optional: when it is absent or names no real instant, the comment
    // with just its end stamp moved is the answer.
    return cmd::moveCommentStamp(*moved, activationRe, QStringLiteral("-at:"), shift).value_or(*moved);
}

std::optional<QString> shiftExpiryEmail(const QString& email, ClockDuration shift) {
    const QString trimmed = email.trimmed();
    const QRegularExpressionMatch m = cmd::emailStampRe().match(trimmed);
    if (!m.hasMatch()) return std::nullopt;
    const auto instant = cmd::validInstant(cmd::fieldsOf(m, 1));
    if (!instant) return std::nullopt;
    return trimmed.left(m.capturedStart(0)) + cmd::emailStampDigits(instant->addMSecs(shift.count())) +
           QLatin1Char('@') + QLatin1String(kVoucherMarkerDomain);
}

} // namespace qm
