#pragma once

#include "core/routeros/router_row.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

enum class UndoOp { added, changed, removed, order, file };
enum class UndoArea { plans, lockout, firewall, scripts, theme, hotspot, queues, other };
enum class UndoNote {
    clock,
    tunnel,
    themeFiles,
    omitted,
    rentedPorts,
    dnsSettings,
    unknownFields,
    newerUnreadable,
    brokenOnLogin
};

// A recorded row: property name to non-empty text, ".id" included when given.
using UndoRow = QMap<QString, QString>;

// One router table that an undo snapshot holds.
struct UndoMenu {
    QString path;
    std::optional<QStringList> fields; // none: every property but the counters
    bool byName = false;
    bool ordered = false;
    bool mustExist = false;
    QStringList query;
    bool lockoutBindingsOnly = false;
    bool readAll = false;
    bool settings = false;
    bool optional = false;

    QStringList printWords() const;
};

// The 21 tables, in the order snapshots read them.
const QList<UndoMenu>& undoMenus();
std::optional<UndoMenu> undoMenuOf(const QString& path);

// A reply row as it is recorded, in the reply's order; none for dynamic rows,
// rented-port rows and, in the ip-binding table, rows that are not the lockout's.
std::optional<QList<QPair<QString, QString>>> undoRowOf(const UndoMenu& menu, const RouterRow& row);
bool undoIsPortLimitRow(const UndoRow& row);
// The row's content as one compact JSON array of "name=value", names sorted.
QString undoCanon(const QString& path, const UndoRow& row);
// A key a person can read: name, comment, MAC address, or chain and action.
QString undoKeyOf(const UndoMenu& menu, const UndoRow& row);

// "<byte count>-<63-bit FNV-1a in hex>", the value printed as a signed number.
QString undoFileHash(const QByteArray& bytes);
// The n of "u-<n>.json"; none for any other name.
std::optional<qint64> undoRecordStamp(const QString& fileName);
// The record names, largest number first.
QStringList undoRecordNames(const QStringList& fileNames);

} // namespace qm
