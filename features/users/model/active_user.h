#pragma once

// One hotspot session as read from the router's active table, completed with
// its LAN port and device name, and the counts behind the port chips and the
// seller menu.

#include "core/routeros/command_executor.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

struct ActiveUser {
    QString id;
    QString user;
    QString address;
    QString uptime;
    QString macAddress;
    qint64 bytesIn = 0;
    qint64 bytesOut = 0;
    QString hostName;
    QString port;

    static ActiveUser fromJson(const RouterRow& row);
    ActiveUser withPort(QString p) const;
    ActiveUser withHostName(QString name) const;
    bool operator==(const ActiveUser&) const = default;
};

struct ActivePortCount {
    // Empty: the sessions whose port is not known.
    QString port;
    int count = 0;
    bool operator==(const ActivePortCount&) const = default;
    QString toString() const;
};

struct ActiveCreatorCount {
    QString creator;
    int count = 0;
    bool operator==(const ActiveCreatorCount&) const = default;
    QString toString() const;
};

size_t qHash(const ActivePortCount& c, size_t seed = 0);
size_t qHash(const ActiveCreatorCount& c, size_t seed = 0);

// Per known port in natural order, then the sessions without a port; empty when no session has a port.
QList<ActivePortCount> countSessionsByPort(const QList<ActiveUser>& sessions);
// Per seller (trimmed, lower case), largest count first, then by e-mail.
QList<ActiveCreatorCount> countSessionsByCreator(const QList<ActiveUser>& sessions,
                                                 const QHash<QString, std::optional<QString>>& batchOfUser,
                                                 const QHash<QString, QString>& creatorOfBatch);
// MAC (trimmed, upper case) -> port of the first non-local row naming one.
QHash<QString, QString> portByMac(const RouterRows& rows);
// Whether any row holds "on-interface" or "interface".
bool bridgeHostRowsNamePorts(const RouterRows& rows);
// "0 B", "512 B", "1.5 KB", "150 MB", "2048 TB".
QString formatSessionBytes(qint64 bytes);

// "/ip/hotspot/user/print" of the names' e-mails, "?#|" after the second and later names.
QStringList batchLookupWords(const QStringList& names);
QStringList bridgeHostWords(bool withProplist = true);
// One removal per name, of the hotspot user of exactly that name that carries
// the batch marker (a hand-made account with the same name stays).
QString removeVouchersScript(const QStringList& names);

// The chip text of one port count: "All 5" is the caller's; "ether2 · Room 2 2", "ether10 1", "Unknown 2".
QString portChipLabel(const ActivePortCount& count, const QHash<QString, QString>& portNames,
                      const QString& unknownWord = QStringLiteral("Unknown"));
// A text key that sorts ports as comparePortNames orders them; unknown (empty) ports last.
QString portSortKey(const QString& port);
// Seconds of an uptime text: groups of digits and one of w, d, h, m, s.
qint64 uptimeSeconds(const QString& uptime);

} // namespace qm
