/*
 * Sorts findings for display and cuts their data into cell text. Severity picks the band, the rule
 * picks the column, and watchRowShown decides whether a finding gets a row of its own.
 * watchShownRows and watchCleanCountOf both ask that one predicate, so the rows and the count
 * together always add up to the input. The functions depend only on their arguments.
 */
#include "features/watchtower/model/watch_tower_bands.h"

#include <QRegularExpression>

namespace qm {

WatchBand watchBandOf(WatchSeverity severity) {
    switch (severity) {
    case WatchSeverity::clean:
    case WatchSeverity::info: return WatchBand::clean;
    case WatchSeverity::warning: return WatchBand::warning;
    case WatchSeverity::serious: return WatchBand::serious;
    case WatchSeverity::notChecked: return WatchBand::notChecked;
    }
    // Reached only by a value outside the enum. With no default label, compilers can warn when a
    // new severity is left unmapped.
    return WatchBand::clean;
}

WatchColumn watchColumnOf(WatchRule rule) {
    switch (rule) {
    case WatchRule::hotspotOff:
    case WatchRule::watchCounters:
    case WatchRule::walledGarden:
    case WatchRule::ipv6Door: return WatchColumn::entry;
    case WatchRule::unmanagedAccount:
    case WatchRule::expiredNotCut:
    case WatchRule::freePlanSessions: return WatchColumn::user;
    case WatchRule::trafficThrough:
    case WatchRule::dnsHeavy:
    case WatchRule::possibleSharing:
    case WatchRule::vvipDevices:
    case WatchRule::lockedOut:
    case WatchRule::freeNetworkDevices: return WatchColumn::device;
    }
    return WatchColumn::entry;
}

bool watchRowShown(const WatchFinding& f) {
    switch (f.severity) {
    case WatchSeverity::warning:
    case WatchSeverity::serious:
    case WatchSeverity::notChecked: return true;
    case WatchSeverity::clean:
    // A clean or info finding earns a row only when it has items and something can be done about
    // them; otherwise it just adds to the clean count.
    case WatchSeverity::info: return !f.items.isEmpty() && f.canAct();
    }
    return false;
}

QList<WatchFinding> watchShownRows(const QList<WatchFinding>& findings) {
    QList<WatchFinding> out;
    for (const WatchFinding& f : findings)
        if (watchRowShown(f)) out << f;
    return out;
}

int watchCleanCountOf(const QList<WatchFinding>& findings) {
    int n = 0;
    for (const WatchFinding& f : findings)
        if (!watchRowShown(f)) ++n;
    return n;
}

bool watchRowExpands(const WatchFinding& f) { return !f.items.isEmpty() || f.counters.has_value(); }

std::optional<QString> watchCountOf(const WatchFinding& f) {
    // Counters take precedence over items: a reading without out packets gives none, even if the
    // finding also has items.
    if (f.counters) {
        if (!f.counters->outPackets) return std::nullopt;
        return QString::number(*f.counters->outPackets);
    }
    if (f.items.isEmpty()) return std::nullopt;
    return QString::number(f.items.size());
}

std::optional<QString> watchRowCount(const WatchFinding& f) {
    const WatchBand band = watchBandOf(f.severity);
    if (band != WatchBand::serious && band != WatchBand::warning) return std::nullopt;
    return watchCountOf(f);
}

WatchCells watchCellsOf(const QString& line) {
    static const QRegularExpression gaps(QStringLiteral("\\s{2,}"));
    static const QRegularExpression macField(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    static const QRegularExpression ipv4Field(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    const QStringList pieces = line.trimmed().split(gaps, Qt::SkipEmptyParts);
    WatchCells cells;
    if (pieces.isEmpty()) return cells;
    cells.first = pieces.first();
    qsizetype restFrom = 1;
    if (pieces.size() >= 2 && macField.match(pieces.at(0)).hasMatch() && ipv4Field.match(pieces.at(1)).hasMatch()) {
        cells.address = pieces.at(1);
        restFrom = 2;
    }
    if (restFrom < pieces.size()) cells.rest = pieces.mid(restFrom).join(QStringLiteral("  "));
    return cells;
}

QString watchThousands(std::int64_t n) {
    const bool negative = n < 0;
    // Subtracting as unsigned keeps the lowest 64-bit value exact, where negating it as signed
    // would overflow.
    const quint64 magnitude = negative ? quint64(0) - quint64(n) : quint64(n);
    QString digits = QString::number(magnitude);
    // Going right to left keeps the remaining positions valid: 1234567 gets commas at 4, then 1.
    // Stopping above 0 spares "123" a leading comma.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
    return negative ? QLatin1Char('-') + digits : digits;
}

} // namespace qm
