#include "core/utils/router_address.h"

#include <QRegularExpression>
#include <QStringList>

namespace qm {

namespace router_address_detail {
namespace {

bool isIpv4(const QString& host) {
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    for (const QString& p : parts) {
        if (p.isEmpty() || p.size() > 3) return false;
        for (QChar c : p)
            if (!c.isDigit() || c.unicode() > 127) return false;
        if (p.toInt() > 255) return false;
    }
    return true;
}

bool isIpv6(const QString& host) {
    if (host.count(QStringLiteral("::")) > 1) return false;
    const QStringList groups = host.split(QLatin1Char(':'));
    if (groups.size() < 3 || groups.size() > 8) return false;
    int empty = 0;
    for (const QString& g : groups) {
        if (g.isEmpty()) {
            ++empty;
            continue;
        }
        if (g.size() > 4) return false;
        for (QChar c : g)
            if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                  (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))))
                return false;
    }
    return groups.size() == 8 ? empty == 0 : host.contains(QStringLiteral("::"));
}

bool isHostName(const QString& host) {
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    if (host.isEmpty() || host.size() > 253) return false;
    bool letter = false;
    for (const QString& l : host.split(QLatin1Char('.'))) {
        if (!label.match(l).hasMatch()) return false;
        for (QChar c : l)
            if (c.isLetter()) letter = true;
    }
    // Only digits and dots is a broken IPv4 address, not a name.
    return letter;
}

} // namespace
} // namespace router_address_detail

bool isRouterAddress(const QString& address) {
    using namespace router_address_detail;
    const QString text = address.trimmed();
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const QString host = slash < 0 ? text : text.left(slash);
    if (slash >= 0) {
        const QString prefix = text.mid(slash + 1);
        bool ok = false;
        const int bits = prefix.toInt(&ok);
        if (!ok || prefix.isEmpty() || prefix.size() > 3 || bits < 0 || bits > 128) return false;
        for (QChar c : prefix)
            if (!c.isDigit()) return false;
        if (!host.contains(QLatin1Char(':')) && bits > 32) return false;
    }
    if (host.isEmpty()) return false;
    if (host.contains(QLatin1Char(':'))) return isIpv6(host);
    return isIpv4(host) || isHostName(host);
}

} // namespace qm
