#include "features/network/model/topology_node_key.h"

#include <QRegularExpression>

namespace qm {

bool TopologyNodeKey::isValid(const QString& key) {
    static const QRegularExpression ap(QStringLiteral("^ap-[0-9A-F]{12}$"));
    static const QRegularExpression port(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (key == QLatin1String("gateway")) return true;
    if (ap.match(key).hasMatch()) return true;
    return key.startsWith(QLatin1String("port-")) && port.match(key.mid(5)).hasMatch();
}

QString TopologyNodeKey::sanitise(const QString& text) {
    QString out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool keep =
            (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '.' || u == '-';
        if (keep)
            out += c;
        else
            out += QStringLiteral("_u") +
                   QStringLiteral("%1").arg(static_cast<uint>(u), 4, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

QString TopologyNodeKey::defaultIconFor(const QString& key) {
    if (key == QLatin1String("gateway")) return QStringLiteral("router");
    if (key.startsWith(QLatin1String("ap-"))) return QStringLiteral("wifi");
    return QStringLiteral("ethernet");
}

std::optional<QString> TopologyNodeKey::forPort(const QString& name) {
    const QString n = name.trimmed().toLower();
    if (n.isEmpty()) return std::nullopt;
    return QStringLiteral("port-") + sanitise(n);
}

std::optional<QString> TopologyNodeKey::forAccessPoint(const QString& mac) {
    QString hex;
    for (const QChar c : mac.toUpper())
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')))
            hex += c;
    if (hex.size() != 12) return std::nullopt;
    return QStringLiteral("ap-") + hex;
}

} // namespace qm
