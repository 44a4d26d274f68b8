#include "core/scripts/quillmeade_subnets.h"

#include <QStringList>

namespace qm {

std::optional<std::array<int, 4>> ipv4Numbers(const QString& text) {
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4) return std::nullopt;
    std::array<int, 4> out{};
    for (int i = 0; i < 4; ++i) {
        const QString& p = parts[i];
        if (p.isEmpty() || p.size() > 3) return std::nullopt;
        for (const QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const int v = p.toInt();
        if (v > 255) return std::nullopt;
        out[static_cast<size_t>(i)] = v;
    }
    return out;
}

std::optional<QString> quillmeadeGatewayFor(const QString& address) {
    const auto n = ipv4Numbers(address);
    if (!n) return std::nullopt;
    const auto [a, b, c, d] = *n;
    (void)d;
    if (a == 192 && b == 168 && (c == 100 || c == 101)) return QString::fromLatin1(kManagementGateway);
    if (a == 10 && b >= 10 && b <= 240 && b % 10 == 0) {
        const int base = b & ~3;
        if (c >= base && c <= base + 3) return QStringLiteral("10.%1.%1.254").arg(b);
    }
    return std::nullopt;
}

bool isOnHotspotLan(const QString& address) {
    const auto g = quillmeadeGatewayFor(address);
    return g && *g != QLatin1String(kManagementGateway) && *g != QLatin1String(kPppoeGateway);
}

} // namespace qm
