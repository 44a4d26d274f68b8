#include "core/services/diagnose/diagnose_internet_line_text.h"

#include "l10n/app_localizations.h"

#include <QRegularExpression>

#include <optional>

namespace qm {

namespace diagnose_internet_line_text_detail {
namespace {

// The prefix length of "a.b.c.d/n" (32 without one); none unless IPv4.
std::optional<int> prefixOf(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})(?:/(\\d{1,2}))?$"));
    const auto m = form.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    for (int i = 1; i <= 4; ++i)
        if (m.captured(i).toInt() > 255) return std::nullopt;
    if (m.captured(5).isEmpty()) return 32;
    const int prefix = m.captured(5).toInt();
    if (prefix > 32) return std::nullopt;
    return prefix;
}

const char* consequenceKey(QmNetworkKind kind) {
    switch (kind) {
    case QmNetworkKind::hotspot: return "uplinkConsequenceHotspot";
    case QmNetworkKind::pppoe: return "uplinkConsequencePppoe";
    case QmNetworkKind::management: return "uplinkConsequenceManagement";
    case QmNetworkKind::rented: break;
    }
    return "uplinkConsequenceRented";
}

} // namespace
} // namespace diagnose_internet_line_text_detail

namespace dilt = diagnose_internet_line_text_detail;

QString uplinkKindName(const AppLocalizations& l10n, QmNetworkKind kind) {
    switch (kind) {
    case QmNetworkKind::hotspot: return l10n.text("overlapKindHotspot");
    case QmNetworkKind::pppoe: return l10n.text("overlapKindPppoe");
    case QmNetworkKind::management: return l10n.text("overlapKindManagement");
    case QmNetworkKind::rented: break;
    }
    return l10n.text("overlapKindRentedPort");
}

QStringList uplinkOverlapLines(const AppLocalizations& l10n, const QList<UplinkOverlap>& overlaps,
                               const QString& suggestedRange) {
    QStringList lines;
    for (const UplinkOverlap& o : overlaps) {
        const auto line = dilt::prefixOf(o.address);
        const auto network = dilt::prefixOf(o.network.cidr);
        const bool covers = !line || !network || *line < *network;
        const QString sentence =
            l10n.format(covers ? "uplinkOverlapCovers" : "uplinkOverlapInside",
                        {o.interface, o.address, uplinkKindName(l10n, o.network.kind), o.network.cidr});
        lines << sentence + QLatin1Char(' ') + l10n.text(dilt::consequenceKey(o.network.kind));
    }
    if (lines.isEmpty()) return lines;
    const QString advice = l10n.format("uplinkOverlapAdvice", {suggestedRange});
    if (lines.size() == 1)
        lines[0] += QLatin1Char(' ') + advice;
    else
        lines << advice;
    return lines;
}

QString uplinkOverlapNote(const AppLocalizations& l10n, const QList<UplinkOverlap>& overlaps, bool mayChange) {
    QStringList interfaces;
    QStringList kinds;
    for (const UplinkOverlap& o : overlaps) {
        if (!interfaces.contains(o.interface)) interfaces << o.interface;
        const QString kind = uplinkKindName(l10n, o.network.kind);
        if (!kinds.contains(kind)) kinds << kind;
    }
    const QString comma = QStringLiteral(", ");
    return l10n.format(mayChange ? "uplinkOverlapOpenDiagnose" : "uplinkOverlapTellOwner",
                       {interfaces.join(comma), kinds.join(comma)});
}

} // namespace qm
