/*
 * Turns rows of the router's active table into sessions and derives what the user list shows from
 * them: counts per port and per seller, labels, sort keys and sizes. It also builds the command
 * words and the script sent to the router. A session starts without a port; portByMac() supplies a
 * map from MAC to port, and withPort() returns a completed copy. The functions keep no state
 * between calls apart from constant tables and patterns.
 */
#include "features/users/model/active_user.h"

#include "core/scripts/port_labels.h"
#include "core/utils/routeros_quote.h"

#include <QMap>
#include <QRegularExpression>

#include <algorithm>

namespace qm {

namespace active_user_detail {
namespace {

// Missing, empty or non-numeric text, and numbers beyond 64 bits, all give 0, so a zero counter
// does not prove that the router reported one.
qint64 integerOf(const RouterRow& row, const QString& key) {
    bool ok = false;
    const qint64 v = rowText(row, key).toLongLong(&ok);
    return ok ? v : 0;
}

// The router writes "true" or "yes" (the relay a JSON boolean).
bool isLocalFlag(const QVariant& v) {
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    const QString t = v.toString();
    return t == QLatin1String("true") || t == QLatin1String("yes");
}

} // namespace
} // namespace active_user_detail

// Leaves port empty, since it is not read from this row; countSessionsByPort() counts such a
// session as unknown until withPort() fills it in.
ActiveUser ActiveUser::fromJson(const RouterRow& row) {
    ActiveUser u;
    u.id = rowText(row, QStringLiteral(".id"));
    u.user = rowText(row, QStringLiteral("user"));
    u.address = rowText(row, QStringLiteral("address"));
    u.uptime = rowText(row, QStringLiteral("uptime"));
    u.macAddress = rowText(row, QStringLiteral("mac-address"));
    u.bytesIn = active_user_detail::integerOf(row, QStringLiteral("bytes-in"));
    u.bytesOut = active_user_detail::integerOf(row, QStringLiteral("bytes-out"));
    u.hostName = rowText(row, QStringLiteral("host-name")).trimmed();
    return u;
}

ActiveUser ActiveUser::withPort(QString p) const {
    ActiveUser u = *this;
    u.port = std::move(p);
    return u;
}

ActiveUser ActiveUser::withHostName(QString name) const {
    ActiveUser u = *this;
    u.hostName = std::move(name);
    return u;
}

QString ActivePortCount::toString() const { return QStringLiteral("ActivePortCount(%1, %2)").arg(port).arg(count); }

// Hashes the same fields that operator== compares, so equal values get equal hashes. A field added
// to the struct must be added here too.
size_t qHash(const ActivePortCount& c, size_t seed) { return qHashMulti(seed, c.port, c.count); }

size_t qHash(const ActiveCreatorCount& c, size_t seed) { return qHashMulti(seed, c.creator, c.count); }

QString ActiveCreatorCount::toString() const {
    return QStringLiteral("ActiveCreatorCount(%1, %2)").arg(creator).arg(count);
}

// Sessions on ether10, ether2, ether2 and one without a port give ether2 with 2, ether10 with 1,
// then the empty port with 1.
QList<ActivePortCount> countSessionsByPort(const QList<ActiveUser>& sessions) {
    QHash<QString, int> perPort;
    int unknown = 0;
    for (const ActiveUser& s : sessions) {
        if (s.port.isEmpty())
            ++unknown;
        else
            ++perPort[s.port];
    }
    // Returns before the unknown entry is added, so a list in which no session has a port yields
    // nothing rather than a lone unknown count.
    if (perPort.isEmpty()) return {};
    QStringList ports = perPort.keys();
    std::sort(ports.begin(), ports.end(),
              [](const QString& a, const QString& b) { return comparePortNames(a, b) < 0; });
    QList<ActivePortCount> out;
    for (const QString& p : ports) out << ActivePortCount{p, perPort.value(p)};
    if (unknown > 0) out << ActivePortCount{QString(), unknown};
    return out;
}

QList<ActiveCreatorCount> countSessionsByCreator(const QList<ActiveUser>& sessions,
                                                 const QHash<QString, std::optional<QString>>& batchOfUser,
                                                 const QHash<QString, QString>& creatorOfBatch) {
    QMap<QString, int> counts;
    for (const ActiveUser& s : sessions) {
        // An absent user and a user stored with no batch both come back as an empty optional, and
        // both are left out of the counts.
        const auto batch = batchOfUser.value(s.user);
        if (!batch) continue;
        // Trimming and lower-casing before counting merges spellings of one seller. A batch
        // without a creator gives an empty string and is skipped below.
        const QString creator = creatorOfBatch.value(*batch).trimmed().toLower();
        if (!creator.isEmpty()) ++counts[creator];
    }
    QList<ActiveCreatorCount> out;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) out << ActiveCreatorCount{it.key(), it.value()};
    std::stable_sort(out.begin(), out.end(), [](const ActiveCreatorCount& a, const ActiveCreatorCount& b) {
        if (a.count != b.count) return a.count > b.count;
        return QString::compare(a.creator, b.creator, Qt::CaseSensitive) < 0;
    });
    return out;
}

// Skips rows flagged local, prefers "on-interface" and falls back to "interface" when that is
// blank. The first usable row for a MAC wins, so row order matters, and lookups must use the
// upper-case form of the address.
QHash<QString, QString> portByMac(const RouterRows& rows) {
    QHash<QString, QString> out;
    for (const RouterRow& row : rows) {
        if (active_user_detail::isLocalFlag(row.value(QStringLiteral("local")))) continue;
        const QString mac = rowText(row, QStringLiteral("mac-address")).trimmed().toUpper();
        QString port = rowText(row, QStringLiteral("on-interface")).trimmed();
        if (port.isEmpty()) port = rowText(row, QStringLiteral("interface")).trimmed();
        if (!mac.isEmpty() && !port.isEmpty() && !out.contains(mac)) out.insert(mac, port);
    }
    return out;
}

// Tests only that a key is present, not that it has a value: a row with an empty "interface" still
// counts.
bool bridgeHostRowsNamePorts(const RouterRows& rows) {
    return std::any_of(rows.cbegin(), rows.cend(), [](const RouterRow& r) {
        return r.contains(QStringLiteral("on-interface")) || r.contains(QStringLiteral("interface"));
    });
}

QString formatSessionBytes(qint64 bytes) {
    if (bytes <= 0) return QStringLiteral("0 B");
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double v = double(bytes);
    int i = 0;
    // Stops at TB, so larger amounts grow in that unit. For 1536 bytes one division leaves 1.5,
    // shown as "1.5 KB"; from 100 upwards the decimal is dropped.
    while (v >= 1024 && i < 4) {
        v /= 1024;
        ++i;
    }
    if (i == 0) return QString::number(bytes) + QStringLiteral(" B");
    return QString::number(v, 'f', v < 100 ? 1 : 0) + QLatin1Char(' ') + QLatin1String(units[i]);
}

QStringList batchLookupWords(const QStringList& names) {
    QStringList w{QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("=.proplist=name,email")};
    for (qsizetype i = 0; i < names.size(); ++i) {
        w << QStringLiteral("?name=") + names.at(i);
        // RouterOS evaluates query words as a stack, and "?#|" replaces the top two results with
        // their OR. Three names therefore need two operators, each placed after the name that
        // completes its pair.
        if (i > 0) w << QStringLiteral("?#|");
    }
    return w;
}

QStringList bridgeHostWords(bool withProplist) {
    QStringList w{QStringLiteral("/interface/bridge/host/print")};
    if (withProplist) w << QStringLiteral("=.proplist=mac-address,on-interface,local");
    return w;
}

// Each name passes through rosQuote() because it becomes part of script text.
QString removeVouchersScript(const QStringList& names) {
    QString out;
    for (const QString& n : names)
        out += QStringLiteral("/ip hotspot user remove [find where name=") + rosQuote(n) +
               QStringLiteral(" && email~\"^batch_[0-9]\"];");
    return out;
}

QString portChipLabel(const ActivePortCount& count, const QHash<QString, QString>& portNames,
                      const QString& unknownWord) {
    const QString n = QString::number(count.count);
    if (count.port.isEmpty()) return unknownWord + QLatin1Char(' ') + n;
    const QString name = portNames.value(count.port).trimmed();
    if (name.isEmpty()) return count.port + QLatin1Char(' ') + n;
    return count.port + QStringLiteral(" \u00B7 ") + name + QLatin1Char(' ') + n;
}

// Builds a key that plain string comparison can order. Digit runs lose leading zeros and are
// padded to 20 places, so "ether2" sorts before "ether10"; other runs are lower-cased. The
// original name follows a null character, which separates ports whose normalised forms match, such
// as "ether02" and "ether2".
QString portSortKey(const QString& port) {
    if (port.isEmpty()) return QStringLiteral("\uFFFF");
    static const QRegularExpression runs(QStringLiteral("[0-9]+|[^0-9]+"));
    QString key;
    auto it = runs.globalMatch(port);
    while (it.hasNext()) {
        const QString run = it.next().captured(0);
        if (run.at(0).isDigit()) {
            QString digits = run;
            while (digits.size() > 1 && digits.startsWith(QLatin1Char('0'))) digits.remove(0, 1);
            key += QStringLiteral("\u0001") + QString(20 - std::min<qsizetype>(20, digits.size()), QLatin1Char('0')) +
                   digits;
        } else {
            key += run.toLower();
        }
    }
    return key + QStringLiteral("\u0000") + port;
}

// Adds up every number and unit pair found and ignores other text, so "1w2d" gives 604800 + 172800
// = 777600 and an empty string gives 0.
qint64 uptimeSeconds(const QString& uptime) {
    static const QRegularExpression re(QStringLiteral("(\\d+)([wdhms])"));
    qint64 total = 0;
    auto it = re.globalMatch(uptime);
    while (it.hasNext()) {
        const auto m = it.next();
        const qint64 n = m.captured(1).toLongLong();
        switch (m.captured(2).at(0).toLatin1()) {
        case 'w': total += n * 604800; break;
        case 'd': total += n * 86400; break;
        case 'h': total += n * 3600; break;
        case 'm': total += n * 60; break;
        // The pattern admits just five letters, so only seconds reach this branch.
        default: total += n; break;
        }
    }
    return total;
}

} // namespace qm
