/*
 * Compares two router snapshots into undo items, and turns a record of such items into gzipped
 * JSON and back. undoDiff walks the menus with menuDiff, then the files; encode writes the record
 * in separate pieces and drops content from the record itself until the packed size fits the
 * bound. decode reads the text twice: QJsonDocument supplies the values, and KeyOrders supplies
 * the key order that QJsonObject loses. Both directions share the names from undoOpName and
 * undoNoteName, so those texts are part of the stored format. undoAreaOf and undoAreasOf sort the
 * items into areas and count them.
 */
#include "core/services/enforcement/upgrade_undo_record.h"

#include "core/utils/ordered_json.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <zlib.h>

#include <algorithm>
#include <cmath>

namespace qm::upgrade_undo_items_detail {
namespace {

// Written into each record and compared exactly by decode, so a record carrying another text here
// is refused whole.
const char* const kFormat = "qm-undo-v1";

// A decode step that cannot go on: the whole record is unreadable.
struct Unreadable {};

QString rowJson(const UndoRow& row) {
    OrderedJsonObject o;
    for (auto it = row.cbegin(); it != row.cend(); ++it) o.add(it.key(), it.value());
    return o.text();
}

QString arrayJson(const QStringList& texts) {
    QStringList parts;
    parts.reserve(texts.size());
    for (const QString& t : texts) parts << OrderedJsonObject::quoted(t);
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// RecordParts also takes the length of this text as the table's width when encode looks for the
// widest table to drop.
QString rowsJson(const QList<UndoRow>& rows) {
    QStringList parts;
    parts.reserve(rows.size());
    for (const UndoRow& r : rows) parts << rowJson(r);
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// A JSON value as text: strings as they are, anything else as its JSON.
QString textOf(const QJsonValue& v) {
    switch (v.type()) {
    // A missing key reads as empty text, so callers need no test of their own for plain text
    // fields.
    case QJsonValue::Undefined: return {};
    case QJsonValue::String: return v.toString();
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers of this size are exact in a double, so 5.0 becomes "5" with no exponent or
        // fraction. Others take 17 significant digits, enough to give the same double back: 1.5
        // stays "1.5".
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    }
    return {};
}

// Where a value stands in the record's JSON: the keys and indexes that lead to it.
QString placeIn(const QString& parent, const QString& step) { return parent + QChar(0x1f) + step; }

// The keys of every object of a JSON text in the order they are written, by
// the object's place. QJsonObject keeps its keys sorted; a row keeps the
// router's order.
class KeyOrders {
public:
    explicit KeyOrders(const QByteArray& text);
    // An unknown place gives an empty list, and rowOf then falls back to the sorted order of
    // QJsonObject.
    QStringList at(const QString& place) const { return orders_.value(place); }

private:
    QHash<QString, QStringList> orders_;
};

// One pass with a stack of open objects and arrays. It checks no syntax, so decode calls it only
// on text QJsonDocument has already accepted. In {"pre":{"/ip/pool":[{"name":"a"}]}} the inner
// object's place is made of the steps pre, /ip/pool and 0, and its list is just name.
KeyOrders::KeyOrders(const QByteArray& t) {
    struct Frame {
        bool object = false;
        QString place;
        // The last key read in an object, which names the place of the value after it.
        QString key;
        // The number the next element of an array will get; objects leave it at 0.
        int index = 0;
        // Tells a key from a string value inside an object: true at its start and after each
        // comma, false once a key is read.
        bool wantKey = true;
    };
    QList<Frame> stack;
    // Gives the place of the value about to be read and, in an array, steps the index. It must
    // therefore run exactly once per value, scalars included, or the objects after them get wrong
    // places. The outermost value has the empty place.
    const auto placeOfValue = [&stack]() -> QString {
        if (stack.isEmpty()) return QString();
        Frame& f = stack.last();
        return placeIn(f.place, f.object ? f.key : QString::number(f.index++));
    };
    qsizetype i = 0;
    const qsizetype n = t.size();
    // Starts on the opening quote and leaves i just past the closing one. Plain bytes gather in
    // raw and are decoded as UTF-8 together, because decoding byte by byte would break characters
    // of several bytes.
    const auto readString = [&t, &i, n]() -> QString {
        ++i;
        QByteArray raw;
        QString out;
        while (i < n && t[i] != '"') {
            if (t[i] != '\\' || i + 1 >= n) {
                raw += t[i++];
                continue;
            }
            // The bytes before the escape go out first, so that text and escapes keep their order.
            out += QString::fromUtf8(raw);
            raw.clear();
            const char e = t[i + 1];
            i += 2;
            switch (e) {
            case 'b': out += QLatin1Char('\b'); break;
            case 'f': out += QLatin1Char('\f'); break;
            case 'n': out += QLatin1Char('\n'); break;
            case 'r': out += QLatin1Char('\r'); break;
            case 't': out += QLatin1Char('\t'); break;
            case 'u':
                // Each escape adds one UTF-16 unit, so a character outside the basic plane,
                // written as two escapes, joins up again in out.
                if (i + 4 <= n) out += QChar(char16_t(t.mid(i, 4).toUShort(nullptr, 16)));
                i += 4;
                break;
            // The quote, the backslash and the slash stand for themselves.
            default: out += QLatin1Char(e);
            }
        }
        ++i;
        return out + QString::fromUtf8(raw);
    };
    while (i < n) {
        const char c = t[i];
        if (c == '{' || c == '[') {
            Frame f;
            f.object = c == '{';
            // Must come before the push, while the parent is still on top: the place of a
            // container is counted in its parent.
            f.place = placeOfValue();
            // Starts the list afresh, so when a repeated key leads to a second object at the same
            // place, the keys of the first are forgotten.
            if (f.object) orders_.insert(f.place, {});
            stack << f;
            ++i;
        } else if (c == '}' || c == ']') {
            if (!stack.isEmpty()) stack.removeLast();
            ++i;
        } else if (c == ',') {
            if (!stack.isEmpty() && stack.last().object) stack.last().wantKey = true;
            ++i;
        } else if (c == ':' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '"' && !stack.isEmpty() && stack.last().object && stack.last().wantKey) {
            // The reference holds across readString, which moves i but leaves the stack alone.
            Frame& f = stack.last();
            f.key = readString();
            f.wantKey = false;
            orders_[f.place] << f.key;
        } else if (c == '"') {
            // The place itself is not needed, only the step of the index: in ["x",{"a":1}] the
            // object has to come out at 1, not 0.
            placeOfValue();
            readString();
        } else {
            // A number or a literal.
            placeOfValue();
            while (i < n && !QByteArrayView(",}] \t\r\n").contains(t[i])) ++i;
        }
    }
}

// The row in the order its object was written (keys the text did not give, last).
UndoRow rowOf(const QJsonObject& o, const QStringList& written) {
    UndoRow row;
    // A key the text repeats is taken once, at its first position, with the value QJsonObject
    // holds for it. With the text {"b":"1","a":"2"} the row runs b, a although the object iterates
    // a, b.
    for (const QString& key : written)
        if (o.contains(key) && !row.contains(key)) row.insert(key, textOf(o.value(key)));
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!row.contains(it.key())) row.insert(it.key(), textOf(it.value()));
    return row;
}

QStringList textsOf(const QJsonArray& a) {
    QStringList out;
    for (const QJsonValue& v : a) out << textOf(v);
    return out;
}

// Searches by the names undoOpName writes, so the two cannot drift apart. A new operation has to
// join this list as well, or its items would be written but dropped on reading.
std::optional<UndoOp> opNamed(const QString& name) {
    for (UndoOp op : {UndoOp::added, UndoOp::changed, UndoOp::removed, UndoOp::order, UndoOp::file})
        if (undoOpName(op) == name) return op;
    return std::nullopt;
}

// An item, none for one to drop; throws Unreadable for a file_before of another type.
std::optional<UndoItem> itemOf(const QJsonValue& value, const KeyOrders& orders, const QString& place) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue fileBefore = o.value(QStringLiteral("file_before"));
    // Checked before the operation is looked at, so a wrong type here fails the whole record even
    // on an item that would otherwise just be dropped.
    if (!fileBefore.isUndefined() && !fileBefore.isNull() && !fileBefore.isString()) throw Unreadable{};
    const std::optional<UndoOp> op = opNamed(o.value(QStringLiteral("op")).toString());
    if (!op || !o.value(QStringLiteral("op")).isString()) return std::nullopt;
    UndoItem item;
    item.op = *op;
    item.menu = textOf(o.value(QStringLiteral("menu")));
    // An item for a menu that undoMenuOf does not find is dropped. File items skip the test
    // because undoDiff gives them the menu text "file", which is no router path.
    if (*op != UndoOp::file && !undoMenuOf(item.menu)) return std::nullopt;
    item.id = textOf(o.value(QStringLiteral("id")));
    item.key = textOf(o.value(QStringLiteral("key")));
    item.fileAfter = textOf(o.value(QStringLiteral("file_after")));
    // A missing row, or one that is not an object, leaves the field empty. The place passed down
    // leads to the key order of exactly this row.
    if (o.value(QStringLiteral("before")).isObject())
        item.before =
            rowOf(o.value(QStringLiteral("before")).toObject(), orders.at(placeIn(place, QStringLiteral("before"))));
    if (o.value(QStringLiteral("after")).isObject())
        item.after =
            rowOf(o.value(QStringLiteral("after")).toObject(), orders.at(placeIn(place, QStringLiteral("after"))));
    if (o.value(QStringLiteral("order")).isArray()) item.order = textsOf(o.value(QStringLiteral("order")).toArray());
    if (o.value(QStringLiteral("cleared")).isArray())
        item.cleared = textsOf(o.value(QStringLiteral("cleared")).toArray());
    // Missing or null stays none, which differs from an empty text: an empty file gives an empty
    // text, a file that did not exist gives none.
    if (fileBefore.isString()) item.fileBefore = fileBefore.toString();
    const QJsonValue existed = o.value(QStringLiteral("file_existed"));
    item.fileExisted = existed.isBool() && existed.toBool();
    return item;
}

// Only the JSON literal counts; the string "true" or the number 1 reads as false.
bool literalTrue(const QJsonValue& v) { return v.isBool() && v.toBool(); }

// The array at `key`: empty when missing, Unreadable when not an array.
QJsonArray arrayAt(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined()) return {};
    // A null is not the same as missing: "items":null makes the record unreadable, while leaving
    // the key out gives no items.
    if (!v.isArray()) throw Unreadable{};
    return v.toArray();
}

// Throws Unreadable where a list or the pre-image has the wrong shape; a plain field that is
// missing or odd just reads as empty, as text or as unset. Tables come out in key order here, and
// decode sorts them afterwards.
UpgradeUndoRecord recordOf(const QJsonObject& o, const KeyOrders& orders) {
    UpgradeUndoRecord r;
    r.time = textOf(o.value(QStringLiteral("time")));
    r.who = textOf(o.value(QStringLiteral("who")));
    r.appVersion = textOf(o.value(QStringLiteral("app_version")));
    r.routerId = textOf(o.value(QStringLiteral("router_id")));
    // The superseded record is removed by its name: only a record file of the folder counts.
    if (const QString supersedes = textOf(o.value(QStringLiteral("supersedes"))); undoRecordStamp(supersedes))
        r.supersedes = supersedes;
    // Without the key, the kind of a freshly made record stays.
    if (o.contains(QStringLiteral("kind"))) r.kind = textOf(o.value(QStringLiteral("kind")));
    r.complete = literalTrue(o.value(QStringLiteral("complete")));
    r.preOmitted = literalTrue(o.value(QStringLiteral("pre_omitted")));
    const QJsonValue uptime = o.value(QStringLiteral("uptime_s"));
    if (uptime.isDouble()) {
        const double d = uptime.toDouble();
        // The limit lies below the largest qint64, about 9.22e18, so the conversion cannot
        // overflow. A fraction or a larger number leaves the uptime as it was in the fresh record.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e18) r.uptimeSeconds = qint64(d);
    }
    r.steps = textsOf(arrayAt(o, QStringLiteral("steps")));
    const QJsonArray items = arrayAt(o, QStringLiteral("items"));
    const QString itemsPlace = placeIn(QString(), QStringLiteral("items"));
    // The index counts dropped items too, because KeyOrders numbered the elements as written.
    // Counting only the kept ones would give later rows the key order of another item.
    for (qsizetype i = 0; i < items.size(); ++i)
        if (std::optional<UndoItem> item = itemOf(items.at(i), orders, placeIn(itemsPlace, QString::number(i))))
            r.items << std::move(*item);
    // Names undoNoteNamed does not know are skipped without failing the record.
    for (const QJsonValue& v : arrayAt(o, QStringLiteral("notes")))
        if (const std::optional<UndoNote> note = undoNoteNamed(textOf(v))) r.notes.add(*note);
    const QJsonValue pre = o.value(QStringLiteral("pre"));
    // Anything but an object leaves the pre-image unset, yet inside an object a table that is not
    // an array, or a row that is not an object, fails the record.
    if (pre.isObject()) {
        UndoTables tables;
        const QJsonObject po = pre.toObject();
        for (auto it = po.begin(); it != po.end(); ++it) {
            if (!it.value().isArray()) throw Unreadable{};
            QList<UndoRow> rows;
            const QJsonArray array = it.value().toArray();
            const QString tablePlace = placeIn(placeIn(QString(), QStringLiteral("pre")), it.key());
            for (qsizetype j = 0; j < array.size(); ++j) {
                if (!array.at(j).isObject()) throw Unreadable{};
                rows << rowOf(array.at(j).toObject(), orders.at(placeIn(tablePlace, QString::number(j))));
            }
            tables.append({it.key(), rows});
        }
        r.preTables = std::move(tables);
    }
    const QJsonValue preFiles = o.value(QStringLiteral("pre_files"));
    if (preFiles.isObject()) {
        UndoFiles files;
        const QJsonObject fo = preFiles.toObject();
        for (auto it = fo.begin(); it != fo.end(); ++it) {
            // Null keeps the path in the list without a text, so it stays apart from a path with
            // an empty text.
            if (it.value().isNull())
                files.append({it.key(), std::nullopt});
            else if (it.value().isString())
                files.append({it.key(), it.value().toString()});
            else
                throw Unreadable{};
        }
        r.preFiles = std::move(files);
    }
    return r;
}

// The JSON object keeps its keys sorted; the pre-image's tables go back in menu order.
void sortTables(UndoTables& tables) {
    std::stable_sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) {
        const int ia = undoMenuIndex(a.first);
        const int ib = undoMenuIndex(b.first);
        // A path that is not in the menu list goes after those that are. The sort is stable, so
        // such paths keep their key order among themselves; this holds while the list has fewer
        // than 1000 menus.
        return (ia < 0 ? 1000 : ia) < (ib < 0 ? 1000 : ib);
    });
}

// What makes a row the same row in both snapshots: a settings menu has one key for its single row,
// a menu matched by name uses the name, and the rest use the router's id.
QString matchKey(const UndoMenu& menu, const UndoRow& row) {
    if (menu.settings) return menu.path;
    if (menu.byName) return row.value(QStringLiteral("name"));
    return row.value(QStringLiteral(".id"));
}

// The id is kept apart in UndoItem::id, so it takes no part in the stored fields or in comparing
// them.
UndoRow withoutId(UndoRow row) {
    row.remove(QStringLiteral(".id"));
    return row;
}

// An added row fills only after; the other operations fill before, and changedItem then adds the
// after side itself.
UndoItem rowItem(UndoOp op, const UndoMenu& menu, const UndoRow& row) {
    UndoItem item;
    item.op = op;
    item.menu = menu.path;
    item.id = row.value(QStringLiteral(".id"));
    item.key = undoKeyOf(menu, row);
    if (op == UndoOp::added)
        item.after = withoutId(row);
    else
        item.before = withoutId(row);
    return item;
}

UndoItem changedItem(const UndoMenu& menu, const UndoRow& before, const UndoRow& after) {
    UndoItem item = rowItem(UndoOp::changed, menu, before);
    const UndoRow a = withoutId(after);
    // Menus matched by name and settings menus store just the fields that differ; others store the
    // full later row. For before rate=1M limit=5 and after rate=2M, a row matched by name gets
    // after rate=2M and cleared limit.
    if (menu.byName || menu.settings) {
        for (auto it = a.cbegin(); it != a.cend(); ++it)
            if (!item.before.contains(it.key()) || item.before.value(it.key()) != it.value())
                item.after.insert(it.key(), it.value());
    } else {
        item.after = a;
    }
    // Tested against the full later row, not item.after: there the unchanged fields are left out
    // and would look cleared.
    for (auto it = item.before.cbegin(); it != item.before.cend(); ++it)
        if (!a.contains(it.key())) item.cleared << it.key();
    return item;
}

// Finds added, removed and changed rows of one menu, and a changed order where the menu has one.
// Without sameBoot, ids are not used to match rows, so in a menu that relies on them a changed row
// shows up as one removed and one added.
QList<UndoItem> menuDiff(const UndoMenu& menu, const QList<UndoRow>& before, const QList<UndoRow>& after,
                         bool sameBoot) {
    const bool byKey = sameBoot || menu.byName || menu.settings;
    QList<UndoRow> removed;
    QList<UndoRow> added;
    QHash<QString, UndoRow> beforeIndex;
    QHash<QString, UndoRow> afterIndex;
    if (byKey) {
        // Where several rows share a key, the last one stands for it in the index.
        for (const UndoRow& r : before) beforeIndex.insert(matchKey(menu, r), r);
        for (const UndoRow& r : after) afterIndex.insert(matchKey(menu, r), r);
        for (const UndoRow& r : before)
            if (!afterIndex.contains(matchKey(menu, r))) removed << r;
        for (const UndoRow& r : after)
            if (!beforeIndex.contains(matchKey(menu, r))) added << r;
    } else {
        // With no usable key, all rows start as candidates on both sides, and the pairing below
        // takes out those that are equal.
        removed = before;
        added = after;
    }
    // Indexes of added rows by their canonical text. Each removed row uses up one equal added row,
    // so copies are matched by count: with X, X before and X, X, X after, the first two added
    // copies pair off and the third remains as added.
    QHash<QString, QList<int>> addedByCanon;
    QList<bool> addedKept(added.size(), true);
    for (int i = 0; i < added.size(); ++i) addedByCanon[undoCanon(menu.path, added[i])] << i;
    QList<UndoRow> removedLeft;
    for (const UndoRow& r : removed) {
        QList<int>& same = addedByCanon[undoCanon(menu.path, r)];
        if (same.isEmpty()) {
            removedLeft << r;
            continue;
        }
        addedKept[same.takeFirst()] = false;
    }
    QList<UndoItem> items;
    // For a menu marked mustExist, differences of this kind are left out; its changed rows are
    // still reported below.
    if (!menu.mustExist) {
        for (int i = 0; i < added.size(); ++i)
            if (addedKept[i]) items << rowItem(UndoOp::added, menu, added[i]);
        for (const UndoRow& r : removedLeft) items << rowItem(UndoOp::removed, menu, r);
    }
    if (byKey) {
        // Only rows present on both sides count here. They are compared by their undoCanon text,
        // the same measure that pairs removed and added rows above.
        for (const UndoRow& r : before) {
            const auto it = afterIndex.constFind(matchKey(menu, r));
            if (it == afterIndex.cend()) continue;
            if (undoCanon(menu.path, r) != undoCanon(menu.path, *it)) items << changedItem(menu, r, *it);
        }
    }
    if (!menu.ordered) return items;
    QStringList beforeCanon;
    QStringList afterCanon;
    for (const UndoRow& r : before) beforeCanon << undoCanon(menu.path, r);
    for (const UndoRow& r : after) afterCanon << undoCanon(menu.path, r);
    // Any item found so far is enough to store the old order as well; the comparison below is only
    // for menus without one.
    bool moved = !items.isEmpty();
    if (!moved) {
        // Compares only rows found in both snapshots, so that a missing or new row alone is no
        // move. From A, B, C to A, C, B the two lists differ, and an order item follows.
        const QSet<QString> inBefore(beforeCanon.cbegin(), beforeCanon.cend());
        const QSet<QString> inAfter(afterCanon.cbegin(), afterCanon.cend());
        QStringList b;
        QStringList a;
        for (const QString& c : beforeCanon)
            if (inAfter.contains(c)) b << c;
        for (const QString& c : afterCanon)
            if (inBefore.contains(c)) a << c;
        moved = a != b;
    }
    if (moved) {
        UndoItem order;
        order.op = UndoOp::order;
        order.menu = menu.path;
        // The whole earlier sequence is stored, as canonical texts rather than ids, including rows
        // that are gone by now.
        order.order = beforeCanon;
        items << order;
    }
    return items;
}

} // namespace
} // namespace qm::upgrade_undo_items_detail

namespace qm {

// These texts are stored as "op" in the records. Changing one makes itemOf drop the items already
// stored under the old text.
QString undoOpName(UndoOp op) {
    switch (op) {
    case UndoOp::added: return QStringLiteral("added");
    case UndoOp::changed: return QStringLiteral("changed");
    case UndoOp::removed: return QStringLiteral("removed");
    case UndoOp::order: return QStringLiteral("order");
    case UndoOp::file: return QStringLiteral("file");
    }
    return {};
}

// Stored in the "notes" list of a record; a changed text would no longer be recognised there on
// reading.
QString undoNoteName(UndoNote note) {
    switch (note) {
    case UndoNote::clock: return QStringLiteral("clock");
    case UndoNote::tunnel: return QStringLiteral("tunnel");
    case UndoNote::themeFiles: return QStringLiteral("themeFiles");
    case UndoNote::omitted: return QStringLiteral("omitted");
    case UndoNote::rentedPorts: return QStringLiteral("rentedPorts");
    case UndoNote::dnsSettings: return QStringLiteral("dnsSettings");
    case UndoNote::unknownFields: return QStringLiteral("unknownFields");
    case UndoNote::newerUnreadable: return QStringLiteral("newerUnreadable");
    case UndoNote::brokenOnLogin: return QStringLiteral("brokenOnLogin");
    }
    return {};
}

std::optional<UndoNote> undoNoteNamed(const QString& name) {
    // Each note has to be listed here too, or it would be written into records and lost on
    // reading.
    for (UndoNote n :
         {UndoNote::clock, UndoNote::tunnel, UndoNote::themeFiles, UndoNote::omitted, UndoNote::rentedPorts,
          UndoNote::dnsSettings, UndoNote::unknownFields, UndoNote::newerUnreadable, UndoNote::brokenOnLogin})
        if (undoNoteName(n) == name) return n;
    return std::nullopt;
}

// The pointer leads into the tables passed in and lasts only as long as they stay unchanged. Null
// means the table is not there, which undoDiff treats differently from a table without rows.
const QList<UndoRow>* undoTableOf(const UndoTables& tables, const QString& path) {
    for (const auto& [p, rows] : tables)
        if (p == path) return &rows;
    return nullptr;
}

int undoMenuIndex(const QString& path) {
    const QList<UndoMenu>& menus = undoMenus();
    for (int i = 0; i < menus.size(); ++i)
        if (menus[i].path == path) return i;
    return -1;
}

// Works for a full after row as well as for one holding only the differing fields. An added item
// lists all its fields, since its before is empty; a removed one has neither after nor cleared and
// lists none.
QStringList UndoItem::changedFields() const {
    QStringList out;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key()) || before.value(it.key()) != it.value()) out << it.key();
    for (const QString& c : cleared)
        if (!out.contains(c)) out << c;
    return out;
}

// Empty fields are left out, and itemOf reads a missing one back as empty. fileBefore depends on
// being set, not on its text, so the empty text of an empty file is still written.
QString UndoItem::toJson() const {
    using namespace upgrade_undo_items_detail;
    OrderedJsonObject o;
    o.add(QStringLiteral("op"), undoOpName(op));
    o.add(QStringLiteral("menu"), menu);
    if (!id.isEmpty()) o.add(QStringLiteral("id"), id);
    if (!key.isEmpty()) o.add(QStringLiteral("key"), key);
    if (!before.isEmpty()) o.addRaw(QStringLiteral("before"), rowJson(before));
    if (!after.isEmpty()) o.addRaw(QStringLiteral("after"), rowJson(after));
    if (!order.isEmpty()) o.addRaw(QStringLiteral("order"), arrayJson(order));
    if (fileBefore) o.add(QStringLiteral("file_before"), *fileBefore);
    if (fileExisted) o.add(QStringLiteral("file_existed"), true);
    if (!fileAfter.isEmpty()) o.add(QStringLiteral("file_after"), fileAfter);
    if (!cleared.isEmpty()) o.addRaw(QStringLiteral("cleared"), arrayJson(cleared));
    return o.text();
}

std::optional<UndoItem> UndoItem::fromJson(const QJsonValue& value) {
    try {
        // There is no source text to take an order from, so the rows come back with sorted keys;
        // the values are the same as through decode.
        return upgrade_undo_items_detail::itemOf(value, upgrade_undo_items_detail::KeyOrders(QByteArray()), QString());
    } catch (const upgrade_undo_items_detail::Unreadable&) {
        return std::nullopt;
    }
}

namespace upgrade_undo_items_detail {
namespace {

// A record's JSON in parts, so that shrinking re-joins the parts it keeps
// instead of writing every row again. Lengths are in UTF-16 units, as the
// JSON text measures them.
struct RecordParts {
    // Runs index for index with the record's own items, and tables does so with preTables. Whoever
    // removes one from the record must remove the same index here and in the matching list of
    // lengths.
    QList<QByteArray> items;
    QList<qsizetype> itemLengths;
    QList<QByteArray> tables; // "<path>":[rows]
    // The length of the rows alone; the path is not counted.
    QList<qsizetype> tableWidths;
    QByteArray files; // the pre_files object

    explicit RecordParts(const UpgradeUndoRecord& r) {
        items.reserve(r.items.size());
        itemLengths.reserve(r.items.size());
        for (const UndoItem& i : r.items) {
            const QString text = i.toJson();
            itemLengths << text.size();
            items << text.toUtf8();
        }
        if (r.preTables) {
            for (const auto& [path, rows] : *r.preTables) {
                const QString text = rowsJson(rows);
                tableWidths << text.size();
                tables << (OrderedJsonObject::quoted(path) + QLatin1Char(':') + text).toUtf8();
            }
        }
        if (r.preFiles) filesOf(*r.preFiles);
    }
    // Replaces the text, so encode can call it again after emptying the files. A file without a
    // text is written as null, which recordOf reads back as none.
    void filesOf(const UndoFiles& preFiles) {
        OrderedJsonObject o;
        for (const auto& [path, text] : preFiles) {
            if (text)
                o.add(path, *text);
            else
                o.addRaw(path, QStringLiteral("null"));
        }
        files = o.text().toUtf8();
    }
};

void joinInto(QByteArray& out, const QList<QByteArray>& parts) {
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0) out += ',';
        out += parts[i];
    }
}

// The record's JSON into `out`, whose memory is kept for the next one.
void recordJsonInto(QByteArray& out, const UpgradeUndoRecord& r, const RecordParts& parts) {
    OrderedJsonObject o;
    o.add(QStringLiteral("format"), kFormat);
    o.add(QStringLiteral("time"), r.time);
    o.add(QStringLiteral("who"), r.who);
    o.add(QStringLiteral("app_version"), r.appVersion);
    o.add(QStringLiteral("router_id"), r.routerId);
    o.add(QStringLiteral("kind"), r.kind);
    o.add(QStringLiteral("complete"), r.complete);
    o.addRaw(QStringLiteral("steps"), arrayJson(r.steps));
    QStringList noteNames;
    for (UndoNote n : r.notes.list()) noteNames << undoNoteName(n);
    o.addRaw(QStringLiteral("notes"), arrayJson(noteNames));
    const QByteArray head = o.text().toUtf8();
    // Only an estimate for the reserve; a longer text just costs another allocation.
    qsizetype size = head.size() + 64 + parts.files.size();
    for (const QByteArray& i : parts.items) size += i.size() + 1;
    for (const QByteArray& t : parts.tables) size += t.size() + 1;
    // Resizing to 0 keeps the buffer, where clear() would give it back.
    out.resize(0);
    out.reserve(size);
    // The head has fields of its own, so each part appended below can begin with a comma.
    out.append(head.constData(), head.size() - 1); // without the closing brace
    out += ",\"items\":[";
    joinInto(out, parts.items);
    out += ']';
    // A pre-image that is set but empty is still written, as {}, and decode tells it from one that
    // is not there.
    if (r.preTables) {
        out += ",\"pre\":{";
        joinInto(out, parts.tables);
        out += '}';
    }
    if (r.preFiles) {
        out += ",\"pre_files\":";
        out += parts.files;
    }
    // Written only when set; recordOf reads the missing key as false.
    if (r.preOmitted) out += ",\"pre_omitted\":true";
    if (r.uptimeSeconds) out += ",\"uptime_s\":" + QByteArray::number(*r.uptimeSeconds);
    if (!r.supersedes.isEmpty()) out += ",\"supersedes\":" + OrderedJsonObject::quoted(r.supersedes).toUtf8();
    out += '}';
}

QByteArray recordJson(const UpgradeUndoRecord& r, const RecordParts& parts) {
    QByteArray out;
    recordJsonInto(out, r, parts);
    return out;
}

// gzip at level 6 like undoGzip, with the stream and both buffers kept
// from one encoding to the next.
class Packer {
public:
    Packer() { ready_ = deflateInit2(&z_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Packer() {
        if (ready_) deflateEnd(&z_);
    }
    // A copied z_stream would share zlib's inner state, and both destructors would free it.
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;

    // The returned reference is good only until the next call, which reuses the buffer.
    const QByteArray& pack(const UpgradeUndoRecord& r, const RecordParts& parts) {
        recordJsonInto(text_, r, parts);
        // When the kept stream cannot be used, this encoding goes through undoGzip with a stream
        // of its own.
        if (!ready_ || deflateReset(&z_) != Z_OK) {
            out_ = undoGzip(text_);
            return out_;
        }
        // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH can
        // complete the stream.
        out_.resize(qsizetype(deflateBound(&z_, uLong(text_.size()))) + 32);
        z_.next_in = reinterpret_cast<Bytef*>(text_.data());
        z_.avail_in = uInt(text_.size());
        z_.next_out = reinterpret_cast<Bytef*>(out_.data());
        z_.avail_out = uInt(out_.size());
        const int rc = deflate(&z_, Z_FINISH);
        out_.resize(rc == Z_STREAM_END ? qsizetype(z_.total_out) : 0);
        return out_;
    }
    // The last encoding, in memory of its own size.
    QByteArray bytes() const { return QByteArray(out_.constData(), out_.size()); }

private:
    // Zeroed, so that zlib uses its default allocators.
    z_stream z_{};
    bool ready_ = false;
    QByteArray text_;
    QByteArray out_;
};

} // namespace
} // namespace upgrade_undo_items_detail

QString UpgradeUndoRecord::toJson() const {
    using namespace upgrade_undo_items_detail;
    return QString::fromUtf8(recordJson(*this, RecordParts(*this)));
}

// The whole record whatever its size, and the record stays as it is; encode is the one that
// shrinks.
QByteArray UpgradeUndoRecord::packed() const {
    using namespace upgrade_undo_items_detail;
    return undoGzip(recordJson(*this, RecordParts(*this)));
}

// Shrinks the record itself, so afterwards it holds just what the bytes hold. Content goes in this
// order until the size fits: the earlier files, the pre-image tables from the widest, the file
// items from the last, then any items from the longest. If nothing is left to drop, the last
// encoding is returned even when above the bound.
QByteArray UpgradeUndoRecord::encode() {
    using namespace upgrade_undo_items_detail;
    RecordParts parts(*this);
    Packer packer;
    // The size of each encoding; the bytes of the last one stay in the packer.
    const auto pack = [&]() -> qsizetype { return packer.pack(*this, parts).size(); };
    qsizetype out = pack();
    if (out <= kUndoRecordBound) return packer.bytes();
    if (preFiles && !preFiles->isEmpty()) {
        // Emptied, not unset, so the record still shows that it had a list of files.
        preFiles = UndoFiles{};
        parts.filesOf(*preFiles);
        // Has to come before packing, since the note is written into the JSON and counts towards
        // the size.
        notes.add(UndoNote::themeFiles);
        out = pack();
    }
    while (out > kUndoRecordBound && preTables && !preTables->isEmpty()) {
        // Width is measured on the JSON text, not on its packed size. With widths 300, 900 and 900
        // the table at index 1 goes first.
        const qsizetype widest = std::max_element(parts.tableWidths.cbegin(), parts.tableWidths.cend()) -
                                 parts.tableWidths.cbegin(); // the first on a tie
        preTables->removeAt(widest);
        parts.tables.removeAt(widest);
        parts.tableWidths.removeAt(widest);
        preOmitted = true;
        notes.add(UndoNote::omitted);
        out = pack();
    }
    while (out > kUndoRecordBound) {
        qsizetype last = -1;
        for (qsizetype i = items.size() - 1; i >= 0 && last < 0; --i)
            if (items[i].op == UndoOp::file) last = i;
        // No file items left: the last stage takes over with the others.
        if (last < 0) break;
        items.removeAt(last);
        parts.items.removeAt(last);
        parts.itemLengths.removeAt(last);
        notes.add(UndoNote::themeFiles);
        out = pack();
    }
    while (out > kUndoRecordBound && !items.isEmpty()) {
        // By the length of the item's own JSON, again the first on a tie.
        const qsizetype longest =
            std::max_element(parts.itemLengths.cbegin(), parts.itemLengths.cend()) - parts.itemLengths.cbegin();
        items.removeAt(longest);
        parts.items.removeAt(longest);
        parts.itemLengths.removeAt(longest);
        notes.add(UndoNote::omitted);
        out = pack();
    }
    return packer.bytes();
}

std::optional<UpgradeUndoRecord> UpgradeUndoRecord::decode(const QByteArray& bytes, const QString& fileName) {
    using namespace upgrade_undo_items_detail;
    QByteArray text = bytes;
    // The two bytes that open a gzip stream. JSON text cannot begin with them, so anything else is
    // read as plain JSON.
    if (bytes.size() >= 2 && quint8(bytes[0]) == 31 && quint8(bytes[1]) == 139) {
        std::optional<QByteArray> plain = undoGunzip(bytes);
        if (!plain) return std::nullopt;
        text = std::move(*plain);
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue format = o.value(QStringLiteral("format"));
    if (!format.isString() || format.toString() != QLatin1String(kFormat)) return std::nullopt;
    try {
        // KeyOrders must get the same unpacked text the document was parsed from, or places and
        // keys would not match.
        UpgradeUndoRecord r = recordOf(o, KeyOrders(text));
        if (r.preTables) sortTables(*r.preTables);
        // The name comes from the caller; the record's JSON does not carry it.
        r.name = fileName;
        return r;
    } catch (const Unreadable&) {
        return std::nullopt;
    }
}

// An order item counts only where its area has no other item, and then as one however many there
// are. Two changed queues and an order give 2; order items of the filter and nat menus alone give
// firewall 1. The rows must therefore be counted in full first. The map returns the areas by their
// enum value.
QList<QPair<UndoArea, int>> undoAreasOf(const QList<UndoItem>& items) {
    QMap<int, int> counts;
    for (const UndoItem& i : items)
        if (i.op != UndoOp::order) counts[int(undoAreaOf(i))] += 1;
    for (const UndoItem& i : items)
        if (i.op == UndoOp::order && !counts.contains(int(undoAreaOf(i)))) counts[int(undoAreaOf(i))] = 1;
    QList<QPair<UndoArea, int>> out;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) out.append({UndoArea(it.key()), it.value()});
    return out;
}

QList<QPair<UndoArea, int>> UpgradeUndoRecord::areas() const { return undoAreasOf(items); }

QList<UndoItem> undoDiff(const UndoSnapshot& before, const UndoSnapshot& after, bool sameBoot) {
    QList<UndoItem> items;
    for (const UndoMenu& menu : undoMenus()) {
        const QList<UndoRow>* b = undoTableOf(before.tables, menu.path);
        const QList<UndoRow>* a = undoTableOf(after.tables, menu.path);
        // A table missing from either snapshot says nothing about its rows, so the menu is
        // skipped; taking it as empty would report all rows as added or removed.
        if (!b || !a) continue;
        items << upgrade_undo_items_detail::menuDiff(menu, *b, *a, sameBoot);
    }
    for (const auto& [path, was] : before.files) {
        // Two levels: a null pointer means the later snapshot does not list the path, while an
        // empty optional means it lists the file as absent. Only the first is skipped outright.
        const std::optional<QByteArray>* now = nullptr;
        for (const auto& f : after.files)
            if (f.first == path) now = &f.second;
        if (!now) continue;
        if (!was && !*now) continue;
        if (was && *now && *was == **now) continue;
        UndoItem item;
        item.op = UndoOp::file;
        item.menu = QStringLiteral("file");
        item.key = path;
        // Base64 lets any bytes pass through the JSON text unchanged. A file that did not exist
        // leaves this none.
        if (was) item.fileBefore = QString::fromLatin1(was->toBase64());
        item.fileExisted = was.has_value();
        // Only a hash of the later contents is kept, or "gone" when the file is no longer there.
        item.fileAfter = *now ? undoFileHash(**now) : QStringLiteral("gone");
        items << item;
    }
    return items;
}

bool isLockoutUndoItem(const UndoItem& item) {
    // The earlier row decides, and the later one only for an item without it, such as an added
    // row. An order item has neither, so it can match by its menu alone.
    const UndoRow& row = item.before.isEmpty() ? item.after : item.before;
    if (item.menu == QLatin1String("/ip/hotspot/ip-binding")) return true;
    const QString name = row.value(QStringLiteral("name"));
    if (name == QLatin1String("QM-lockout") || name == QLatin1String("qmlkv1")) return true;
    if (row.value(QStringLiteral("action")) == QLatin1String("qmlkv1")) return true;
    return row.value(QStringLiteral("comment")) == QLatin1String("QM lockout login [qm-lk-v5]");
}

// The order of the tests matters: a lockout row may sit in the scripts or a firewall menu and must
// be taken out before those are tested. Paths are compared whole, so a submenu not named here
// falls to other.
UndoArea undoAreaOf(const UndoItem& item) {
    if (item.op == UndoOp::file) return UndoArea::theme;
    if (isLockoutUndoItem(item)) return UndoArea::lockout;
    const QString& m = item.menu;
    if (m == QLatin1String("/ip/hotspot/user/profile")) return UndoArea::plans;
    for (const char* p : {"/ip/hotspot", "/ip/hotspot/profile", "/ip/dhcp-server", "/ip/pool"})
        if (m == QLatin1String(p)) return UndoArea::hotspot;
    if (m == QLatin1String("/queue/type") || m == QLatin1String("/queue/simple")) return UndoArea::queues;
    if (m == QLatin1String("/system/script") || m == QLatin1String("/system/scheduler")) return UndoArea::scripts;
    for (const char* p : {"/ip/firewall/filter", "/ip/firewall/raw", "/ip/firewall/nat", "/ip/firewall/mangle",
                          "/ip/firewall/address-list", "/ip/dns/static", "/ip/proxy", "/ip/proxy/access"})
        if (m == QLatin1String(p)) return UndoArea::firewall;
    return UndoArea::other;
}

QByteArray undoGzip(const QByteArray& bytes) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    QByteArray out;
    out.resize(qsizetype(deflateBound(&z, uLong(bytes.size()))) + 32);
    // zlib's input pointer is not const, but deflate only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    // Even empty input packs into a gzip header and trailer, so an empty result means failure.
    return rc == Z_STREAM_END ? out : QByteArray();
}

std::optional<QByteArray> undoGunzip(const QByteArray& bytes) {
    z_stream z{};
    // Accepts only the gzip wrapping, which is what undoGzip writes.
    if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    QByteArray out;
    char chunk[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out.append(chunk, qsizetype(sizeof chunk - z.avail_out));
        // Input used up while the chunk still has room means the stream was cut short. With a full
        // chunk more output may be waiting, so the loop runs again; if nothing comes, inflate
        // reports an error and the loop ends there.
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
            rc = Z_DATA_ERROR; // ended before the stream did
            break;
        }
    }
    inflateEnd(&z);
    // Only a stream read to its end gives a result, so partial output is dropped; bytes after that
    // end are not looked at.
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

} // namespace qm
