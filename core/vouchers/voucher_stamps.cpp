#include "core/vouchers/voucher_stamps.h"

#include "core/scripts/auto_delete_script.h"
#include "core/scripts/plans/plan_name.h"
#include "core/scripts/voucher_marker.h"
#include "core/utils/arith.h"
#include "core/utils/plan_limits.h"
#include "core/utils/shop_time.h"
#include "core/vouchers/plan_name_reading.h"

#include <QRegularExpression>

#include <algorithm>

namespace qm {

namespace voucher_stamps_detail {
namespace {

constexpr qint64 kBytesPerMb = 1'048'576;
constexpr qsizetype kDateTimeStampLength = 19;

std::optional<QDateTime> stampDateTime(int year, int month, int day, int hour, int minute, int second) {
    if (year <= 1999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second >= 60)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid()) return std::nullopt; // 31 February and the like
    return naiveDateTime(date, QTime(hour, minute, second));
}

std::optional<QDateTime> dateTimeStamp(const QString& comment, const QRegularExpression& re) {
    const auto m = re.match(comment);
    if (!m.hasMatch()) return std::nullopt;
    return stampDateTime(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(),
                         m.captured(5).toInt(), m.captured(6).toInt());
}

std::optional<qint64> integerOf(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]+$"));
    if (!re.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

std::optional<qint64> stampNumber(const QString& comment, const char* marker) {
    const auto value = stampValueOf(comment, QLatin1String(marker));
    return value ? integerOf(value->trimmed()) : std::nullopt;
}

QString trimmedEnd(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    return text.left(end);
}

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

QString markerDomainSuffix() { return QLatin1Char('@') + QLatin1String(kVoucherMarkerDomain); }

bool contains(const QString& text, const char* marker) { return text.contains(QLatin1String(marker)); }

// What both kinds of rewrite decided before they touch the texts.
struct RewritePlan {
    std::optional<QDateTime> newEnd;
    std::optional<qint64> newDataMb;
    std::optional<qint64> newUptime;
    std::optional<QDateTime> activationToKeep; // extensions only
    bool reset = false;
    bool resetMovesEmailEnd = false; // a reset of an uptime plan with an expiry window
};

VoucherRewrite applyRewrite(const QString& comment, const QString& email, const VoucherStamps& stamps,
                            const RewritePlan& plan) {
    QString c = withoutAutoDeleteStamp(comment);
    QString e = email;

    if (stamps.started && plan.newEnd) {
        if (contains(c, kEndMarker)) {
            c = withStampValue(c, QLatin1String(kEndMarker), etText(*plan.newEnd));
            if (plan.activationToKeep && !contains(c, kActivationMarker))
                c = QLatin1String(kActivationMarker) + etText(*plan.activationToKeep) + QLatin1Char(' ') + c;
        } else if (stamps.emailEnd || plan.resetMovesEmailEnd) {
            e = withEmailEndStamp(e, *plan.newEnd);
        } else {
            c = withStampValue(c, QLatin1String(kEndMarker), etText(*plan.newEnd));
        }
    }

    if (plan.reset && contains(c, kActivationMarker)) {
        c = withStampValue(c, QLatin1String(kActivationMarker), std::nullopt);
        if (isBlank(c)) c = QStringLiteral("printed");
    }

    if (stamps.started && plan.newUptime)
        c = withStampValue(c, QLatin1String(kUptimeLimitMarker), QString::number(*plan.newUptime));

    std::optional<qint64> limitBytes;
    if (stamps.started && plan.newDataMb) {
        // A limit whose bytes do not fit is out of range: no limit, as a negative one.
        const std::optional<qint64> bytes = plusTimes(0, *plan.newDataMb, kBytesPerMb);
        const qint64 mb = bytes && *bytes > 0 ? *plan.newDataMb : 0;
        if (mb == 0) {
            const QString without = withStampValue(c, QLatin1String(kDataLimitMarker), std::nullopt);
            // Dropping the last stamp would make a used voucher read as new again.
            c = isFirstLoginAhead(without, e) ? withStampValue(c, QLatin1String(kDataLimitMarker), QStringLiteral("0"))
                                              : without;
        } else {
            c = withStampValue(c, QLatin1String(kDataLimitMarker), QString::number(mb));
        }
        limitBytes = mb * kBytesPerMb;
    }

    VoucherRewrite out;
    out.comment = c;
    out.email = e;
    out.emailChanged = e != email;
    out.limitBytes = limitBytes;
    out.uptimeSeconds = stamps.started ? plan.newUptime : std::nullopt;
    return out;
}

} // namespace
} // namespace voucher_stamps_detail

std::optional<QDateTime> atStampOf(const QString& comment) {
    static const QRegularExpression re(
        QStringLiteral("-at:([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})"));
    return voucher_stamps_detail::dateTimeStamp(comment, re);
}

std::optional<QDateTime> etStampOf(const QString& comment) {
    static const QRegularExpression re(
        QStringLiteral("-et:([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})"));
    return voucher_stamps_detail::dateTimeStamp(comment, re);
}

std::optional<QDateTime> emailEndOf(const QString& email) {
    static const QRegularExpression re(QStringLiteral("([0-9]{4})([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})@") +
                                       QRegularExpression::escape(QLatin1String(kVoucherMarkerDomain)) +
                                       QStringLiteral("$"));
    return voucher_stamps_detail::dateTimeStamp(email.trimmed(), re);
}

std::optional<QString> stampValueOf(const QString& comment, const QString& marker) {
    const qsizetype at = comment.indexOf(marker);
    if (at < 0) return std::nullopt;
    const qsizetype from = at + marker.size();
    const qsizetype next = comment.indexOf(QLatin1String(" -"), from);
    return comment.mid(from, next < 0 ? -1 : next - from);
}

bool isFirstLoginAhead(const QString& comment, const QString& email) {
    const QString c = withoutAutoDeleteStamp(comment);
    if (c.isEmpty() || c == QLatin1String(" ") || c == QLatin1String("printed") || c == QLatin1String("new") ||
        c == QLatin1String("virtual"))
        return true;
    // The on-login script's own rule: an activation stamp alone still takes the plan's terms at the next login.
    for (const char* marker : {kEndMarker, kDataLimitMarker, kUptimeLimitMarker})
        if (c.contains(QLatin1String(marker))) return false;
    return !email.contains(QLatin1String("-e"));
}

VoucherStamps VoucherStamps::parse(const QString& comment, const QString& email) {
    VoucherStamps s;
    s.activation = atStampOf(comment);
    s.end = etStampOf(comment);
    s.emailEnd = emailEndOf(email);
    s.dataLimitMb = voucher_stamps_detail::stampNumber(comment, kDataLimitMarker);
    s.uptimeLimitSeconds = voucher_stamps_detail::stampNumber(comment, kUptimeLimitMarker);
    s.started = !isFirstLoginAhead(comment, email);
    return s;
}

PlanTerms PlanTerms::of(const QString& fullPlanName) {
    using namespace voucher_plan_reading;
    const auto fields = fieldsAfterFirstUnderscore(fullPlanName);
    if (!fields || fields->size() < 7) return {};
    const PlanLimits limits = parsePlanLimits(fullPlanName);
    PlanTerms t;
    t.timePlan = limits.timePlan;
    t.uptimeSeconds = limits.uptimeSeconds;
    t.dataMb = limits.dataMb;
    if (limits.timePlan) {
        t.windowSeconds = limits.windowSeconds;
    } else {
        // Seconds too many to hold are out of range, as negative ones are.
        const qint64 w = DurationSpan{fieldNumber(*fields, 8), fieldNumber(*fields, 9), fieldNumber(*fields, 10),
                                      fieldNumber(*fields, 11)}
                             .seconds();
        t.windowSeconds = std::max<qint64>(w, 0);
    }
    t.price = planPriceOf(fullPlanName);
    t.decoded = true;
    return t;
}

QDateTime addRouterSeconds(const QDateTime& time, qint64 seconds) {
    return naiveDateTime(time.date(), time.time()).addSecs(seconds);
}

namespace {

// `pattern` with %1 to %6 the year, month, day, hour, minute and second, zero-padded.
QString stampFields(const QString& pattern, const QDateTime& time) {
    const QDate d = time.date();
    const QTime t = time.time();
    return pattern.arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'));
}

} // namespace

QString etText(const QDateTime& time) { return stampFields(QStringLiteral("%1-%2-%3 %4:%5:%6"), time); }

QString emailStampText(const QDateTime& time) { return stampFields(QStringLiteral("%1%2%3%4%5%6"), time); }

QString withStampValue(const QString& comment, const QString& marker, const std::optional<QString>& value) {
    const qsizetype at = comment.indexOf(marker);
    if (at < 0) {
        if (!value) return comment;
        const QString head = voucher_stamps_detail::trimmedEnd(comment);
        return head.isEmpty() ? marker + *value : head + QLatin1Char(' ') + marker + *value;
    }
    const qsizetype from = at + marker.size();
    qsizetype to = comment.size();
    if (marker == QLatin1String(kEndMarker) || marker == QLatin1String(kActivationMarker)) {
        to = std::min(from + voucher_stamps_detail::kDateTimeStampLength, comment.size());
    } else if (const qsizetype next = comment.indexOf(QLatin1String(" -"), from); next >= 0) {
        to = next;
    }
    if (value) return comment.left(from) + *value + comment.mid(to);
    if (at > 0 && comment.at(at - 1) == QLatin1Char(' ')) return comment.left(at - 1) + comment.mid(to);
    if (to < comment.size() && comment.at(to) == QLatin1Char(' ')) return comment.left(at) + comment.mid(to + 1);
    return comment.left(at) + comment.mid(to);
}

QString withEmailEndStamp(const QString& email, const QDateTime& end) {
    static const QRegularExpression stamped(QStringLiteral("[0-9]{14}@") +
                                            QRegularExpression::escape(QLatin1String(kVoucherMarkerDomain)) +
                                            QStringLiteral("$"));
    const QString e = email.trimmed();
    const QString suffix = voucher_stamps_detail::markerDomainSuffix();
    if (const auto m = stamped.match(e); m.hasMatch()) return e.left(m.capturedStart()) + emailStampText(end) + suffix;
    const qsizetype at = e.indexOf(suffix);
    const QString head = at < 0 ? e : e.left(at);
    return head + QStringLiteral("-e") + emailStampText(end) + suffix;
}

VoucherRewrite rewriteVoucherLimits(const QString& comment, const QString& email, const ExtendEdit& edit) {
    const VoucherStamps stamps = VoucherStamps::parse(comment, email);
    voucher_stamps_detail::RewritePlan plan;
    plan.activationToKeep = edit.activationToKeep;
    const std::optional<QDateTime> base = stamps.end ? stamps.end : stamps.emailEnd;
    if (base && edit.endSecondsToAdd > 0) {
        const QDateTime now = naiveDateTime(edit.routerNow.date(), edit.routerNow.time());
        plan.newEnd = addRouterSeconds(*base > now ? *base : now, edit.endSecondsToAdd);
    }
    // A sum too large to hold is out of range: no limit.
    if (stamps.uptimeLimitSeconds && edit.uptimeSecondsToAdd > 0)
        plan.newUptime = plusTimes(*stamps.uptimeLimitSeconds, edit.uptimeSecondsToAdd, 1).value_or(0);
    const bool limited = stamps.dataLimitMb && *stamps.dataLimitMb > 0;
    if (edit.data.unlimited) {
        if (limited) plan.newDataMb = 0;
    } else if (edit.data.mbToAdd > 0 && limited) {
        plan.newDataMb = plusTimes(*stamps.dataLimitMb, edit.data.mbToAdd, 1).value_or(0);
    }
    return voucher_stamps_detail::applyRewrite(comment, email, stamps, plan);
}

VoucherRewrite rewriteVoucherLimits(const QString& comment, const QString& email, const ResetEdit& edit) {
    const VoucherStamps stamps = VoucherStamps::parse(comment, email);
    voucher_stamps_detail::RewritePlan plan;
    plan.reset = true;
    plan.newEnd = edit.expiry.newEnd;
    if (!edit.data.keep) plan.newDataMb = edit.data.dataMb;
    plan.resetMovesEmailEnd = !edit.terms.timePlan && edit.terms.windowSeconds > 0;
    return voucher_stamps_detail::applyRewrite(comment, email, stamps, plan);
}

QStringList VoucherRewrite::setWords(const QString& id) const {
    QStringList words{QStringLiteral("/ip/hotspot/user/set"), QStringLiteral("=.id=") + id,
                      QStringLiteral("=comment=") + comment};
    if (emailChanged) words << QStringLiteral("=email=") + email;
    if (limitBytes) words << QStringLiteral("=limit-bytes-total=") + QString::number(*limitBytes);
    if (uptimeSeconds) words << QStringLiteral("=limit-uptime=") + routerOsTime(std::max<qint64>(*uptimeSeconds, 0));
    words << QStringLiteral("=disabled=no");
    return words;
}

} // namespace qm
