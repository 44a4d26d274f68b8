/*
 * Builds the input of the watch rules without a router: JSON text becomes a WatchTables, and
 * counter rows are made from the same rule definitions the program uses. tablesOf() is the entry
 * point, turning arrays into rows through rowsOf() and note names into enum values through
 * noteNamed(). A key that is absent leaves its field unset, which stands for a table that was not
 * read. Counter rows are not written in JSON by the tests but assigned afterwards from
 * counterRow() or allCounters().
 */
#pragma once

// Watch tables from JSON: each key names a table of WatchTables, an array of
// row objects; "clock" is one row, "ipv6Enabled" a truth value, "note" a note's
// name, "noteArg", "uptime" and "uptimeBefore" texts, "recheckAfterMs" a number.

#include "core/scripts/counter_rules.h"
#include "features/watchtower/model/watch_finding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace qm::watch_fixture {

// A value that is no array gives an empty table, and an element that is no object gives an empty
// row; neither raises an error.
inline RouterRows rowsOf(const QJsonValue& v) {
    RouterRows rows;
    for (const QJsonValue& r : v.toArray()) rows << RouterRow(r.toObject().toVariantMap());
    return rows;
}

inline std::optional<WatchNote> noteNamed(const QString& name) {
    // The position in this list is cast to WatchNote, so the names must stand in the order of the
    // enum; a note inserted there has to be inserted here too.
    static const QStringList names{"readFailed",      "remoteNotRead",   "budgetExhausted", "tooBusy",
                                   "clockUnknown",    "ipv6Off",         "onWan",           "limitedOnly",
                                   "lockedUntil",     "countersMissing", "countersStale",   "countersOff",
                                   "countersDrifted", "countersNoWan",   "unrefereed",      "outMoved"};
    const qsizetype i = names.indexOf(name);
    // A misspelt name ends up as no note at all, not as an error.
    if (i < 0) return std::nullopt;
    return WatchNote(i);
}

inline WatchTables tablesOf(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(json, &error).object();
    // Broken JSON throws, so a typing slip in a fixture cannot pass for a set of unread tables.
    if (error.error != QJsonParseError::NoError) throw std::runtime_error(error.errorString().toStdString());
    WatchTables t;
    auto table = [&o](const char* key, std::optional<RouterRows>& field) {
        // An empty array still sets the field: "read, no rows" and "not read" are different inputs
        // to the rules.
        if (o.contains(QLatin1String(key))) field = rowsOf(o.value(QLatin1String(key)));
    };
    table("hotspots", t.hotspots);
    table("hosts", t.hosts);
    table("active", t.active);
    table("bindings", t.bindings);
    table("lockRecords", t.lockRecords);
    table("walledGarden", t.walledGarden);
    table("walledGardenIp", t.walledGardenIp);
    table("ipv6Addresses", t.ipv6Addresses);
    table("wanMembers", t.wanMembers);
    table("users", t.users);
    table("leases", t.leases);
    table("addresses", t.addresses);
    table("connections", t.connections);
    table("connectionsBefore", t.connectionsBefore);
    table("counterRows", t.counterRows);
    table("counterRowsBefore", t.counterRowsBefore);
    if (o.contains(QLatin1String("ipv6Enabled"))) t.ipv6Enabled = o.value(QLatin1String("ipv6Enabled")).toBool();
    if (o.contains(QLatin1String("clock")))
        t.clock = RouterRow(o.value(QLatin1String("clock")).toObject().toVariantMap());
    if (o.contains(QLatin1String("note"))) t.note = noteNamed(o.value(QLatin1String("note")).toString());
    if (o.contains(QLatin1String("noteArg"))) t.noteArg = o.value(QLatin1String("noteArg")).toString();
    if (o.contains(QLatin1String("uptime"))) t.uptime = o.value(QLatin1String("uptime")).toString();
    if (o.contains(QLatin1String("uptimeBefore"))) t.uptimeBefore = o.value(QLatin1String("uptimeBefore")).toString();
    if (o.contains(QLatin1String("recheckAfterMs")))
        t.recheckAfter = std::chrono::milliseconds(o.value(QLatin1String("recheckAfterMs")).toInteger());
    return t;
}

// An intact mangle row of the counter with its figures.
inline RouterRow counterRow(WatchCounter counter, std::int64_t packets, std::int64_t bytes = 0) {
    const WatchCounterRule rule = watchCounterRuleFor(counter);
    QVariantMap row;
    // The body comes from the rule itself, so the row stays intact when the rule's text changes;
    // tests spoil single fields afterwards.
    for (const auto& [key, value] : rule.body) row.insert(key, value);
    row.insert(QStringLiteral("comment"), rule.comment);
    row.insert(QStringLiteral("packets"), QString::number(packets));
    row.insert(QStringLiteral("bytes"), QString::number(bytes));
    return RouterRow(row);
}

// The out row gets 100 bytes per packet, so 12 packets carry 1200 bytes; the dns and log rows have
// no bytes.
inline RouterRows allCounters(std::int64_t outPackets, std::int64_t dnsPackets = 0) {
    return {counterRow(WatchCounter::dns, dnsPackets), counterRow(WatchCounter::out, outPackets, outPackets * 100),
            counterRow(WatchCounter::log, 0)};
}

} // namespace qm::watch_fixture
