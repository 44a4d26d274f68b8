#pragma once

#include "core/routeros/router_row.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <utility>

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

// A recorded row: property name to non-empty text, ".id" included when given,
// in the order the router gave them. Two rows are equal when they hold the same
// properties with the same values, in whatever order.
class UndoRow {
public:
    using Property = std::pair<QString, QString>;
    class const_iterator {
    public:
        explicit const_iterator(QList<Property>::const_iterator it) : it_(it) {}
        const QString& key() const { return it_->first; }
        const QString& value() const { return it_->second; }
        const_iterator& operator++() {
            ++it_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return it_ == other.it_; }
        bool operator!=(const const_iterator& other) const { return it_ != other.it_; }

    private:
        QList<Property>::const_iterator it_;
    };

    UndoRow() = default;
    UndoRow(std::initializer_list<Property> properties) {
        for (const Property& p : properties) insert(p.first, p.second);
    }

    QString value(const QString& key, const QString& fallback = QString()) const;
    bool contains(const QString& key) const { return indexOf(key) >= 0; }
    // Replaces the value in its place, or adds the property last.
    void insert(const QString& key, const QString& value);
    // The value to set: a property not there yet is added last.
    QString& operator[](const QString& key);
    void remove(const QString& key);
    QStringList keys() const;
    bool isEmpty() const { return properties_.isEmpty(); }
    qsizetype size() const { return properties_.size(); }
    const_iterator begin() const { return const_iterator(properties_.cbegin()); }
    const_iterator end() const { return const_iterator(properties_.cend()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    bool operator==(const UndoRow& other) const;

private:
    qsizetype indexOf(const QString& key) const;
    QList<Property> properties_;
};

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
std::optional<UndoRow> undoRecordedRow(const UndoMenu& menu, const RouterRow& row);
bool undoIsPortLimitRow(const UndoRow& row);
// The row's content as one compact JSON array of "name=value", names sorted.
QString undoCanon(const QString& path, const UndoRow& row);
// A key a person can read: name, comment, MAC address, or chain and action.
QString undoKeyOf(const UndoMenu& menu, const UndoRow& row);

// The notes of a record or an undo, in the order they were added, each once.
class UndoNotes {
public:
    UndoNotes() = default;
    UndoNotes(std::initializer_list<UndoNote> notes) {
        for (UndoNote n : notes) add(n);
    }
    void add(UndoNote note) {
        if (!notes_.contains(note)) notes_ << note;
    }
    void remove(UndoNote note) { notes_.removeAll(note); }
    bool contains(UndoNote note) const { return notes_.contains(note); }
    const QList<UndoNote>& list() const { return notes_; }
    bool isEmpty() const { return notes_.isEmpty(); }
    bool operator==(const UndoNotes&) const = default;

private:
    QList<UndoNote> notes_;
};

QString undoOpName(UndoOp op);
QString undoNoteName(UndoNote note);
std::optional<UndoNote> undoNoteNamed(const QString& name);

// One difference between the two snapshots of an upgrade.
struct UndoItem {
    UndoOp op = UndoOp::changed;
    QString menu;
    QString id;
    QString key;
    UndoRow before;
    UndoRow after;
    QStringList cleared;
    QStringList order;
    std::optional<QString> fileBefore;
    bool fileExisted = false;
    QString fileAfter;

    // The properties the upgrade changed: those of `after` that differ from `before`, and `cleared`.
    QStringList changedFields() const;
    QString toJson() const;
    // None when the value is not a usable item.
    static std::optional<UndoItem> fromJson(const QJsonValue& value);
    bool operator==(const UndoItem&) const = default;
};

// The router's tables and files at one moment. A file without bytes did not exist.
// Menu path to its recorded rows, in snapshot order; a menu not read is absent.
using UndoTables = QList<QPair<QString, QList<UndoRow>>>;
const QList<UndoRow>* undoTableOf(const UndoTables& tables, const QString& path);

struct UndoSnapshot {
    UndoTables tables;
    QList<QPair<QString, std::optional<QByteArray>>> files;
};
// The files of a pre-image as Base64 text, none for a file that did not exist.
using UndoFiles = QList<QPair<QString, std::optional<QString>>>;

inline constexpr qsizetype kUndoRecordBound = 409'600;

// One undo record: a pre-image (the before-snapshot) until its items are worked out.
struct UpgradeUndoRecord {
    QString name;
    QString time;
    QString who;
    QString appVersion;
    QString routerId;
    QString kind = QStringLiteral("upgrade");
    bool complete = false;
    QStringList steps;
    QList<UndoItem> items;
    UndoNotes notes;
    std::optional<UndoTables> preTables;
    std::optional<UndoFiles> preFiles;
    bool preOmitted = false;
    std::optional<qint64> uptimeSeconds;
    QString supersedes;

    // The file bytes, shrunk to the bound where dropping parts can reach it
    // (the drops change the record and add notes).
    QByteArray encode();
    // One encoding as the record stands.
    QByteArray packed() const;
    QString toJson() const;
    // None for bytes that are not a record of this format; never throws.
    static std::optional<UpgradeUndoRecord> decode(const QByteArray& bytes, const QString& fileName);
    // Items per area, in area order.
    QList<QPair<UndoArea, int>> areas() const;
};

QList<QPair<UndoArea, int>> undoAreasOf(const QList<UndoItem>& items);

// The differences from `before` to `after`; with `sameBoot` false, rows of
// tables without names are matched by content only.
QList<UndoItem> undoDiff(const UndoSnapshot& before, const UndoSnapshot& after, bool sameBoot = true);
UndoArea undoAreaOf(const UndoItem& item);
bool isLockoutUndoItem(const UndoItem& item);
int undoMenuIndex(const QString& path);

// gzip at level 6 and back; none for bytes that are not gzip data.
QByteArray undoGzip(const QByteArray& bytes);
std::optional<QByteArray> undoGunzip(const QByteArray& bytes);

// "<byte count>-<63-bit FNV-1a in hex>", the value printed as a signed number.
QString undoFileHash(const QByteArray& bytes);
// The n of "u-<n>.json"; none for any other name.
std::optional<qint64> undoRecordStamp(const QString& fileName);
// The record names, largest number first.
QStringList undoRecordNames(const QStringList& fileNames);

} // namespace qm
