#include "core/vouchers/router_date.h"

#include "core/utils/shop_time.h"

#include <QRegularExpression>
#include <QStringList>

namespace qm {

namespace router_date_detail {
namespace {

const QStringList& monthNames() {
    static const QStringList names{QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"),
                                   QStringLiteral("apr"), QStringLiteral("may"), QStringLiteral("jun"),
                                   QStringLiteral("jul"), QStringLiteral("aug"), QStringLiteral("sep"),
                                   QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec")};
    return names;
}

// Ascii digits only: \d would also take other scripts' digits.
const QRegularExpression& isoDateRe() {
    static const QRegularExpression re(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    return re;
}

const QRegularExpression& legacyDateRe() {
    static const QRegularExpression re(QStringLiteral("^[a-z]{3}/[0-9]{1,2}/[0-9]{4}$"));
    return re;
}

const QRegularExpression& timeRe() {
    static const QRegularExpression re(QStringLiteral("^([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?$"));
    return re;
}

} // namespace
} // namespace router_date_detail

std::optional<RouterDateFormat> routerDateFormatOf(const QString& date) {
    using namespace router_date_detail;
    const QString d = date.trimmed().toLower();
    if (isoDateRe().match(d).hasMatch()) return RouterDateFormat::iso;
    if (legacyDateRe().match(d).hasMatch()) return RouterDateFormat::legacy;
    return std::nullopt;
}

std::optional<QDateTime> parseRouterDateTime(const QString& date, const QString& time) {
    using namespace router_date_detail;
    const QString d = date.trimmed().toLower();
    const auto tm = timeRe().match(time.trimmed());
    if (!tm.hasMatch()) return std::nullopt;
    const int hours = tm.captured(1).toInt();
    const int minutes = tm.captured(2).toInt();
    const int seconds = tm.capturedLength(3) > 0 ? tm.captured(3).toInt() : 0;
    if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;

    const auto format = routerDateFormatOf(d);
    if (!format) return std::nullopt;
    int year = 0, month = 0, day = 0;
    if (*format == RouterDateFormat::iso) {
        const QStringList parts = d.split(QLatin1Char('-'));
        year = parts.at(0).toInt();
        month = parts.at(1).toInt();
        day = parts.at(2).toInt();
    } else {
        const QStringList parts = d.split(QLatin1Char('/'));
        const qsizetype m = monthNames().indexOf(parts.at(0));
        if (m < 0) return std::nullopt;
        month = static_cast<int>(m) + 1;
        day = parts.at(1).toInt();
        year = parts.at(2).toInt();
    }
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    const QDate calendar(year, month, day);
    if (!calendar.isValid()) return std::nullopt; // 30 February and the like
    return naiveDateTime(calendar, QTime(hours, minutes, seconds));
}

QString routerDateOf(const QDateTime& dateTime, RouterDateFormat format) {
    const QDate d = dateTime.date();
    if (format == RouterDateFormat::iso)
        return QStringLiteral("%1-%2-%3")
            .arg(d.year(), 4, 10, QLatin1Char('0'))
            .arg(d.month(), 2, 10, QLatin1Char('0'))
            .arg(d.day(), 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1/%2/%3")
        .arg(router_date_detail::monthNames().at(d.month() - 1))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(d.year());
}

} // namespace qm
