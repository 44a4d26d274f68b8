/*
 * Works out what a write does to a document and which documents a query returns, with field values
 * held as QVariant. validate() throws on a malformed write or query; apply() then turns the
 * earlier fields into the new ones and resolves field operations such as increments on the way,
 * without repeating those checks. For queries, matchesAll() tests filters against a map or a
 * look-up, and orderAndLimit() sorts and cuts what is left. typeRank() is the shared base: value
 * checks, comparison, JSON form and index keys all branch on it, so a new kind of value has to be
 * added to each of them.
 */
#include "platform/cloud/document_model.h"
#include "core/utils/variant_number.h"
#include "platform/cloud/document_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <QTimeZone>

#include <algorithm>
#include <charconv>
#include <functional>
#include <cmath>
#include <cstring>

namespace qm::cloud {

// Operations are kept in call order and not merged or checked here, so two writes to one path both
// stay in the batch. Returning the batch lets calls be chained.
WriteBatch& WriteBatch::set(QString path, QVariantMap data, bool merge) {
    ops_.push_back({WriteOp::Kind::Set, std::move(path), std::move(data), merge});
    return *this;
}

// The keys of `fields` may be dotted paths: apply() splits them for an update, while a set takes
// "a.b" as one field name.
WriteBatch& WriteBatch::update(QString path, QVariantMap fields) {
    ops_.push_back({WriteOp::Kind::Update, std::move(path), std::move(fields), false});
    return *this;
}

WriteBatch& WriteBatch::remove(QString path) {
    ops_.push_back({WriteOp::Kind::Delete, std::move(path), {}, false});
    return *this;
}

namespace model {

namespace {

// An object with this as its single key is read back as a time; with a second key beside it the
// object stays a map.
const QString kTsKey = QStringLiteral("__qm_ts");

// Sorts values into kinds whose numbers are also their order in compareValues(): null 0, bool 1,
// number 2, time 3, text 4, list 6, map 7. Rank 5 stands for a type that cannot be stored.
// Changing a number changes the sort order of mixed values.
int typeRank(const QVariant& v) {
    // The common kinds by their type alone: a value type is null only when
    // the variant says so (no pointer to test).
    const int type = v.typeId();
    const auto unlessNull = [&v](int rank) { return v.data_ptr().is_null ? 0 : rank; };
    switch (type) {
    case QMetaType::QString: return unlessNull(4);
    case QMetaType::QDateTime: return unlessNull(3);
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double: return unlessNull(2);
    case QMetaType::Bool: return unlessNull(1);
    default: break;
    }
    // Reached by invalid variants, lists, maps and number types the switch does not name. A
    // QStringList shares rank 6 with QVariantList, so the two can be equal element by element.
    if (!v.isValid() || v.isNull()) return 0;
    if (v.typeId() == QMetaType::Bool) return 1;
    if (isNumberVariant(v)) return 2;
    if (v.typeId() == QMetaType::QDateTime) return 3;
    if (v.typeId() == QMetaType::QString) return 4;
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList) return 6;
    if (v.typeId() == QMetaType::QVariantMap) return 7;
    return 5;
}

// Walks lists and maps down to their values and throws on the first bad one. `topLevel` says
// whether a field operation may stand at this place, not how deep it is: map entries pass true at
// any depth, list elements pass false. `field` grows with each map, so the error names "a.b" for b
// inside a.
void checkValue(const QVariant& v, bool topLevel, const QString& field) {
    // Operations are picked out before the rank is taken, so they do not reach the
    // unsupported-type check below.
    if (FieldValue::isFieldValue(v)) {
        if (!topLevel) {
            throw documentError(codes::kInvalidArgument,
                                QStringLiteral("A field operation cannot be used inside a list (field \"") + field +
                                    QStringLiteral("\")"));
        }
        return;
    }
    const int r = typeRank(v);
    if (r == 5) {
        throw documentError(
            codes::kInvalidArgument,
            QStringLiteral("Unsupported value type %1 in field \"%2\"").arg(QString::fromLatin1(v.typeName()), field));
    }
    if (r == 6) {
        const QVariantList list = v.toList();
        for (const auto& e : list) checkValue(e, false, field);
    } else if (r == 7) {
        const auto m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            checkValue(it.value(), true, field + QLatin1Char('.') + it.key());
    }
}

// Gives the value a field operation leaves, given the value before it; an invalid `old` stands for
// a missing field. Callers deal with Delete themselves, since removing a key cannot be expressed
// by a returned value.
QVariant applyTransform(const FieldValue& fv, const QVariant& old, const QDateTime& serverTime) {
    switch (fv.kind) {
    case FieldValue::Kind::ServerTimestamp: return serverTime.toUTC();
    case FieldValue::Kind::Increment:
        // Two whole numbers stay whole (5 and 2 give 7), so no precision is lost through double; 5
        // and 0.5 give 5.5. When the old value is missing or not a number, the operand becomes the
        // value.
        if (isNumberVariant(old)) {
            if (isWholeVariant(old) && isWholeVariant(fv.operand))
                return QVariant::fromValue(old.toLongLong() + fv.operand.toLongLong());
            return QVariant::fromValue(old.toDouble() + fv.operand.toDouble());
        }
        return fv.operand;
    case FieldValue::Kind::ArrayUnion: {
        // An old value that is not a list counts as an empty one. Elements are compared with the
        // growing list, so repeats in the operand are added once: [1] with [2, 2] gives [1, 2].
        QVariantList list = (typeRank(old) == 6) ? old.toList() : QVariantList{};
        for (const auto& e : fv.operand.toList()) {
            const bool have =
                std::any_of(list.begin(), list.end(), [&](const QVariant& x) { return valuesEqual(x, e); });
            if (!have) list.append(e);
        }
        return list;
    }
    case FieldValue::Kind::ArrayRemove: {
        // Every equal element goes, not just the first: [1, 2, 1] without [1] gives [2]. Equality
        // is that of valuesEqual(), so 1 also removes 1.0.
        QVariantList list = (typeRank(old) == 6) ? old.toList() : QVariantList{};
        const auto drop = fv.operand.toList();
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const QVariant& x) {
                                      return std::any_of(drop.begin(), drop.end(),
                                                         [&](const QVariant& d) { return valuesEqual(x, d); });
                                  }),
                   list.end());
        return list;
    }
    case FieldValue::Kind::Delete: return {};
    }
    return {};
}

// Looks through nested maps but not into lists, the same places where resolveFresh() replaces
// operations. Keep the two in step: apply() stores the data untouched when this returns false.
bool holdsFieldValue(const QVariantMap& m) {
    for (auto it = m.begin(); it != m.end(); ++it) {
        if (FieldValue::isFieldValue(it.value())) return true;
        if (it.value().typeId() == QMetaType::QVariantMap && holdsFieldValue(it.value().toMap())) return true;
    }
    return false;
}

// Resolves sentinels in a value written without merge (nested maps included).
QVariant resolveFresh(const QVariant& v, const QDateTime& serverTime, bool* drop) {
    *drop = false;
    if (FieldValue::isFieldValue(v)) {
        const auto fv = FieldValue::of(v);
        if (fv.kind == FieldValue::Kind::Delete) {
            *drop = true;
            // `drop` tells the caller to leave the key out; the invalid value alone would be
            // stored as a null field.
            return {};
        }
        // There is no earlier value here, so an increment by 3 gives 3, a union gives its operand
        // without repeats, and an array removal gives an empty list.
        return applyTransform(fv, {}, serverTime);
    }
    if (v.typeId() == QMetaType::QVariantMap) {
        QVariantMap out;
        const auto m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it) {
            bool d = false;
            auto r = resolveFresh(it.value(), serverTime, &d);
            if (!d) out.insert(it.key(), r);
        }
        return out;
    }
    return v;
}

// Changes the named fields and keeps the others, going down into nested maps: {a: {x: 1, y: 2}}
// with {a: {y: 3}} gives {a: {x: 1, y: 3}}. Lists and plain values are replaced whole.
void mergeInto(QVariantMap& target, const QVariantMap& data, const QDateTime& serverTime) {
    for (auto it = data.begin(); it != data.end(); ++it) {
        const auto& v = it.value();
        if (FieldValue::isFieldValue(v)) {
            const auto fv = FieldValue::of(v);
            if (fv.kind == FieldValue::Kind::Delete) {
                target.remove(it.key());
            } else {
                target.insert(it.key(), applyTransform(fv, target.value(it.key()), serverTime));
            }
        } else if (v.typeId() == QMetaType::QVariantMap) {
            // A target value that is missing or not a map gives way to a new map. `child` is a
            // copy, so it has to be inserted again after the merge.
            QVariantMap child = target.value(it.key()).typeId() == QMetaType::QVariantMap
                                    ? target.value(it.key()).toMap()
                                    : QVariantMap{};
            mergeInto(child, v.toMap(), serverTime);
            target.insert(it.key(), child);
        } else {
            target.insert(it.key(), v);
        }
    }
}

// Sets one value at the path in `parts`, where `at` is the current level; `parts` must not be
// empty. Path a.b with 5 turns {a: {b: 1, c: 2}} into {a: {b: 5, c: 2}}. Unlike mergeInto(), a map
// given as the value replaces the old map whole.
void updatePath(QVariantMap& target, const QStringList& parts, int at, const QVariant& v, const QDateTime& serverTime) {
    const QString& key = parts[at];
    if (at == parts.size() - 1) {
        if (FieldValue::isFieldValue(v)) {
            const auto fv = FieldValue::of(v);
            if (fv.kind == FieldValue::Kind::Delete) {
                target.remove(key);
            } else {
                target.insert(key, applyTransform(fv, target.value(key), serverTime));
            }
        } else {
            bool drop = false;
            // resolveFresh() sets `drop` just for a value that is itself a Delete, and that case
            // went to the branch above, so the flag needs no test.
            target.insert(key, resolveFresh(v, serverTime, &drop));
        }
        return;
    }
    // Missing or non-map steps on the way become maps. The changed copy is put back at each level
    // as the recursion returns.
    QVariantMap child =
        target.value(key).typeId() == QMetaType::QVariantMap ? target.value(key).toMap() : QVariantMap{};
    updatePath(child, parts, at + 1, v, serverTime);
    target.insert(key, child);
}

QJsonValue toJson(const QVariant& v) {
    switch (typeRank(v)) {
    case 0: return QJsonValue(QJsonValue::Null);
    case 1: return QJsonValue(v.toBool());
    case 2:
        // Whole numbers are passed on as integers, because a double cannot hold each one beyond
        // 2^53 exactly.
        if (isWholeVariant(v)) return QJsonValue(v.toLongLong());
        return QJsonValue(v.toDouble());
    case 3: {
        QJsonObject o;
        // The moment is kept in milliseconds but not its time zone; fromJson() gives it back in
        // UTC.
        o.insert(kTsKey, QJsonValue(v.toDateTime().toMSecsSinceEpoch()));
        return o;
    }
    case 4: return QJsonValue(v.toString());
    case 6: {
        QJsonArray a;
        for (const auto& e : v.toList()) a.append(toJson(e));
        return a;
    }
    case 7: {
        QJsonObject o;
        const auto m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it) o.insert(it.key(), toJson(it.value()));
        return o;
    }
    default: return QJsonValue(QJsonValue::Null);
    }
}

QVariant fromJson(const QJsonValue& j) {
    switch (j.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: return QVariant();
    case QJsonValue::Bool: return j.toBool();
    case QJsonValue::Double: {
        const double d = j.toDouble();
        // JSON has one number type, so whole values below 2^53 in size become qint64 and the rest
        // stay double. A double 2.0 that was stored therefore comes back as the whole number 2.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9007199254740992.0) {
            return QVariant::fromValue(static_cast<qint64>(d));
        }
        return d;
    }
    case QJsonValue::String: return j.toString();
    case QJsonValue::Array: {
        QVariantList l;
        for (const auto& e : j.toArray()) l.append(fromJson(e));
        return l;
    }
    case QJsonValue::Object: {
        const auto o = j.toObject();
        // The size test comes first in meaning: a map that merely contains the time key among
        // others is read as an ordinary map.
        if (o.size() == 1 && o.contains(kTsKey)) {
            return QDateTime::fromMSecsSinceEpoch(o.value(kTsKey).toInteger(), Qt::UTC);
        }
        QVariantMap m;
        for (auto it = o.begin(); it != o.end(); ++it) m.insert(it.key(), fromJson(it.value()));
        return m;
    }
    }
    return {};
}

} // namespace

// Throws on the first problem and changes nothing. An operation without data, such as a delete,
// has just its path checked.
void validate(const WriteOp& op) {
    paths::requireDocument(op.path);
    for (auto it = op.data.begin(); it != op.data.end(); ++it) {
        if (it.key().isEmpty()) throw documentError(codes::kInvalidArgument, QStringLiteral("Empty field name"));
        checkValue(it.value(), true, it.key());
        // A plain set replaces the document, so there is no earlier field to delete; with merge,
        // or in an update, there is.
        if (op.kind == WriteOp::Kind::Set && !op.merge && FieldValue::isFieldValue(it.value()) &&
            FieldValue::of(it.value()).kind == FieldValue::Kind::Delete) {
            throw documentError(
                codes::kInvalidArgument,
                QStringLiteral("FieldValue.delete() can only be used with update() or set() with merge"));
        }
    }
}

// A group query is named by a single collection id without a slash, any other query by a
// collection path. Filters are checked at every depth, including those inside And and Or.
void validate(const Query& q) {
    if (q.group) {
        if (q.collection.isEmpty() || q.collection.contains(QLatin1Char('/')))
            throw documentError(codes::kInvalidArgument,
                                QStringLiteral("A collection group is named by one collection id: \"") + q.collection +
                                    QStringLiteral("\""));
    } else {
        paths::requireCollection(q.collection);
    }
    // A std::function, since the check calls itself for child filters and a lambda has no name of
    // its own to call.
    std::function<void(const Filter&)> check = [&](const Filter& f) {
        if (f.kind == Filter::Kind::DocumentIdIn) {
            for (const auto& id : f.ids) {
                if (id.isEmpty() || id.contains(QLatin1Char('/'))) {
                    throw documentError(codes::kInvalidArgument,
                                        QStringLiteral("Not a document id: \"") + id + QStringLiteral("\""));
                }
            }
            // An empty id list passes the loop above unnoticed and is refused here, together with
            // one that is too long.
            if (f.ids.isEmpty() || f.ids.size() > kMaxDocumentIdsPerQuery) {
                throw documentError(codes::kInvalidArgument,
                                    QStringLiteral("A document-id 'in' filter needs 1 to %1 ids, got %2")
                                        .arg(kMaxDocumentIdsPerQuery)
                                        .arg(f.ids.size()));
            }
        }
        if ((f.kind == Filter::Kind::And || f.kind == Filter::Kind::Or) && f.children.empty()) {
            throw documentError(codes::kInvalidArgument, QStringLiteral("An empty composite filter"));
        }
        for (const auto& c : f.children) check(c);
    };
    for (const auto& f : q.filters) check(f);
    // Zero is allowed and means no limit, as orderAndLimit() reads it.
    if (q.limitCount < 0) throw documentError(codes::kInvalidArgument, QStringLiteral("A negative limit"));
}

// Returns the document after the write, or nullopt when it no longer exists. `before` is left as
// it was, since changes are made to a copy.
std::optional<QVariantMap> apply(const WriteOp& op, const std::optional<QVariantMap>& before,
                                 const QDateTime& serverTime) {
    switch (op.kind) {
    case WriteOp::Kind::Delete: return std::nullopt;
    case WriteOp::Kind::Set: {
        if (op.merge) {
            // A merge into a missing document starts from no fields and so creates it; an update
            // throws instead.
            QVariantMap out = before.value_or(QVariantMap{});
            mergeInto(out, op.data, serverTime);
            return out;
        }
        // Plain data (the common case) is the document as it is.
        if (!holdsFieldValue(op.data)) return op.data;
        bool drop = false;
        return resolveFresh(op.data, serverTime, &drop).toMap();
    }
    case WriteOp::Kind::Update: {
        if (!before) throw documentError(codes::kNotFound, QStringLiteral("No document to update: ") + op.path);
        QVariantMap out = *before;
        for (auto it = op.data.begin(); it != op.data.end(); ++it) {
            // Keys come in name order, so "a" is applied before "a.b": setting a to {} and a.b to
            // 1 in one update leaves {a: {b: 1}}.
            updatePath(out, it.key().split(QLatin1Char('.')), 0, it.value(), serverTime);
        }
        return out;
    }
    }
    return before;
}

// Reads a field by name or dotted path. `present` may be null; it tells a stored null, where it is
// true, from a missing field, where the same kind of empty value is returned.
QVariant fieldAt(const QVariantMap& data, const QString& dottedName, bool* present) {
    if (present) *present = false;
    if (!dottedName.contains(QLatin1Char('.'))) {
        const auto it = data.constFind(dottedName);
        if (it == data.constEnd()) return {};
        if (present) *present = true;
        return it.value();
    }
    const QVariantMap* cur = &data;
    QVariantMap holder;
    const auto parts = dottedName.split(QLatin1Char('.'));
    for (int i = 0; i < parts.size(); ++i) {
        auto it = cur->constFind(parts[i]);
        if (it == cur->constEnd()) return {};
        if (i == parts.size() - 1) {
            if (present) *present = true;
            return it.value();
        }
        // A path that leads through something other than a map counts as missing, not as an error.
        if (it.value().typeId() != QMetaType::QVariantMap) return {};
        // `holder` keeps the nested map alive while `cur` points at it. From the second level on,
        // the value read lies inside `holder` itself; toMap() makes its own map before the
        // assignment replaces the old one.
        holder = it.value().toMap();
        cur = &holder;
    }
    return {};
}

// Equality follows the sort order, so the whole number 1 equals 1.0 but not the text "1".
bool valuesEqual(const QVariant& a, const QVariant& b) {
    return typeRank(a) == typeRank(b) && compareValues(a, b) == 0;
}

// Orders any two values, first by kind, then within the kind. Use just the sign of the result:
// text and map keys may give numbers other than -1 and 1.
int compareValues(const QVariant& a, const QVariant& b) {
    const int ra = typeRank(a);
    const int rb = typeRank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (ra) {
    case 0: return 0;
    case 1: return a.toBool() == b.toBool() ? 0 : (a.toBool() ? 1 : -1);
    case 2: {
        // Whole numbers are compared as integers: as doubles, 9007199254740993 and
        // 9007199254740992 would come out equal. A mixed pair is compared as doubles.
        if (isWholeVariant(a) && isWholeVariant(b)) {
            const qint64 x = a.toLongLong(), y = b.toLongLong();
            return x == y ? 0 : (x < y ? -1 : 1);
        }
        const double x = a.toDouble(), y = b.toDouble();
        return x == y ? 0 : (x < y ? -1 : 1);
    }
    case 3: {
        // Both hold a QDateTime (rank 3 is that type alone): read in place.
        const qint64 x = static_cast<const QDateTime*>(a.constData())->toMSecsSinceEpoch();
        const qint64 y = static_cast<const QDateTime*>(b.constData())->toMSecsSinceEpoch();
        return x == y ? 0 : (x < y ? -1 : 1);
    }
    // Rank 4 is QString alone, which makes the cast valid. The order is by UTF-16 code unit and
    // case-sensitive, not by language.
    case 4: return static_cast<const QString*>(a.constData())->compare(*static_cast<const QString*>(b.constData()));
    case 6: {
        const auto la = a.toList(), lb = b.toList();
        // The first differing element decides; if one list is the start of the other, the shorter
        // comes first: [1, 2], then [1, 2, 0], then [1, 3].
        for (int i = 0; i < std::min(la.size(), lb.size()); ++i) {
            const int c = compareValues(la[i], lb[i]);
            if (c != 0) return c;
        }
        return la.size() == lb.size() ? 0 : (la.size() < lb.size() ? -1 : 1);
    }
    case 7: {
        const auto ma = a.toMap(), mb = b.toMap();
        auto ia = ma.begin();
        auto ib = mb.begin();
        // Both maps are walked in key order, and a differing key decides before any value does.
        // {a: 9} comes before {b: 0}, and {a: 1} before {a: 1, b: 0}.
        for (; ia != ma.end() && ib != mb.end(); ++ia, ++ib) {
            const int k = ia.key().compare(ib.key());
            if (k != 0) return k;
            const int c = compareValues(ia.value(), ib.value());
            if (c != 0) return c;
        }
        return ma.size() == mb.size() ? 0 : (ma.size() < mb.size() ? -1 : 1);
    }
    default: return 0;
    }
}

namespace document_model_detail {
namespace {

// A document's fields as a map, for the filters.
struct MapFields {
    // A reference, not a copy: the map must outlive this object.
    const QVariantMap& data;
    QVariant operator()(const QString& name, bool* present) const { return fieldAt(data, name, present); }
};

// A document's top-level fields given by a look-up; a dotted name reads into
// the map its first part names.
struct LookupFields {
    const FieldLookup& lookup;
    // For "a.b.c" it looks up a and reads "b.c" from that map with fieldAt(). A name without a dot
    // goes straight to the look-up, which then has to set `present` itself.
    QVariant operator()(const QString& name, bool* present) const {
        const qsizetype dot = name.indexOf(QLatin1Char('.'));
        if (dot < 0) return lookup(name, present);
        bool top = false;
        const QVariant head = lookup(name.left(dot), &top);
        if (present) *present = false;
        if (!top || head.typeId() != QMetaType::QVariantMap) return {};
        return fieldAt(head.toMap(), name.mid(dot + 1), present);
    }
};

// `Fields` is anything callable with a name and a `present` pointer, so the filter rules are the
// same for a whole map and for a look-up that may fetch fields singly.
template <typename Fields>
bool matchesWith(const QString& docId, const Fields& fields, const Filter& f) {
    switch (f.kind) {
    case Filter::Kind::Equal: {
        bool present = false;
        const auto v = fields(f.field, &present);
        // A filter for null matches a stored null but not a missing field, although both read as
        // rank 0.
        return present && valuesEqual(v, f.value);
    }
    case Filter::Kind::ArrayContains: {
        const auto v = fields(f.field, nullptr);
        if (typeRank(v) != 6) return false;
        const auto list = v.toList();
        return std::any_of(list.begin(), list.end(), [&](const QVariant& e) { return valuesEqual(e, f.value); });
    }
    case Filter::Kind::DocumentIdIn: return f.ids.contains(docId);
    case Filter::Kind::AtLeast:
    case Filter::Kind::AtMost: {
        bool present = false;
        const auto v = fields(f.field, &present);
        // Range filters stay within one kind. Text ranks above numbers, but "abc" still does not
        // match a filter for at least 5.
        if (!present || typeRank(v) != typeRank(f.value)) return false;
        const int c = compareValues(v, f.value);
        return f.kind == Filter::Kind::AtLeast ? c >= 0 : c <= 0;
    }
    // Without children And would hold and Or would fail; validate() refuses both.
    case Filter::Kind::And:
        return std::all_of(f.children.begin(), f.children.end(),
                           [&](const Filter& c) { return matchesWith(docId, fields, c); });
    case Filter::Kind::Or:
        return std::any_of(f.children.begin(), f.children.end(),
                           [&](const Filter& c) { return matchesWith(docId, fields, c); });
    }
    return false;
}

} // namespace
} // namespace document_model_detail

bool matches(const QString& docId, const QVariantMap& data, const Filter& f) {
    return document_model_detail::matchesWith(docId, document_model_detail::MapFields{data}, f);
}

// All filters must hold, so an empty list lets every document through.
bool matchesAll(const QString& docId, const QVariantMap& data, const std::vector<Filter>& filters) {
    const document_model_detail::MapFields fields{data};
    return std::all_of(filters.begin(), filters.end(),
                       [&](const Filter& f) { return document_model_detail::matchesWith(docId, fields, f); });
}

bool matchesAll(const QString& docId, const FieldLookup& lookup, const std::vector<Filter>& filters) {
    const document_model_detail::LookupFields fields{lookup};
    return std::all_of(filters.begin(), filters.end(),
                       [&](const Filter& f) { return document_model_detail::matchesWith(docId, fields, f); });
}

// The steps depend on their order: documents without the order field go first, then the rest are
// sorted, and the limit cuts last so that it keeps the leading ones.
void orderAndLimit(std::vector<DocumentSnapshot>& docs, const Query& q) {
    if (!q.orderField.isEmpty()) {
        docs.erase(std::remove_if(docs.begin(), docs.end(),
                                  [&](const DocumentSnapshot& d) {
                                      bool present = false;
                                      fieldAt(d.data, q.orderField, &present);
                                      return !present;
                                  }),
                   docs.end());
        std::stable_sort(docs.begin(), docs.end(), [&](const DocumentSnapshot& x, const DocumentSnapshot& y) {
            int c = compareValues(fieldAt(x.data, q.orderField), fieldAt(y.data, q.orderField));
            // Just the field order is turned round; documents with equal values stay in ascending
            // path order, which keeps the result the same from run to run.
            if (q.descending) c = -c;
            if (c != 0) return c < 0;
            return x.path < y.path;
        });
    } else {
        const auto byPath = [](const DocumentSnapshot& x, const DocumentSnapshot& y) { return x.path < y.path; };
        // Index reads mostly give their rows in path order already.
        if (!std::is_sorted(docs.begin(), docs.end(), byPath)) std::sort(docs.begin(), docs.end(), byPath);
    }
    if (q.limitCount > 0 && static_cast<int>(docs.size()) > q.limitCount)
        docs.resize(static_cast<size_t>(q.limitCount));
}

QByteArray encodeWithQt(const QVariantMap& data) {
    return QJsonDocument(toJson(data).toObject()).toJson(QJsonDocument::Compact);
}

// Bytes that do not parse, or whose root is not an object, give an empty map, so the result alone
// does not tell them from a stored {}.
QVariantMap decodeWithQt(const QByteArray& json) {
    const auto doc = QJsonDocument::fromJson(json);
    return fromJson(doc.object()).toMap();
}

namespace {
// `prefix` and the text as UTF-8 into `out`, whose buffer is reused.
void prefixedUtf8(char prefix, QStringView text, QByteArray& out) {
    const char16_t* u = text.utf16();
    const qsizetype n = text.size();
    // In ASCII text each UTF-16 unit is exactly one UTF-8 byte, so it can be copied straight over:
    // "ab" with prefix s becomes the three bytes "sab". Empty text also passes and leaves the
    // prefix alone.
    if (std::all_of(u, u + n, [](char16_t c) { return c < 0x80; })) {
        out.resize(n + 1);
        char* d = out.data();
        d[0] = prefix;
        for (qsizetype i = 0; i < n; ++i) d[i + 1] = char(u[i]);
        return;
    }
    out = QByteArray(1, prefix) + text.toUtf8();
}
} // namespace

// Shortcuts for text and whole numbers, the rest through indexKey(). Both ways must give the same
// bytes, or a key made here would not be found under one made there.
bool indexKeyUtf8(const QVariant& v, QByteArray& out) {
    const int rank = typeRank(v);
    if (rank == 4) {
        // A text held by the variant is read in place.
        if (v.typeId() == QMetaType::QString) {
            prefixedUtf8('s', *static_cast<const QString*>(v.constData()), out);
        } else {
            prefixedUtf8('s', v.toString(), out);
        }
        return true;
    }
    if (rank == 2 && isWholeVariant(v)) {
        // Enough for the longest key: the letter, a minus sign and 19 digits make 21 bytes.
        // to_chars() writes no end mark, so the length comes from the pointer it returns.
        char buf[24];
        buf[0] = 'n';
        const qint64 n = v.typeId() == QMetaType::LongLong ? *static_cast<const qlonglong*>(v.constData())
                         : v.typeId() == QMetaType::Int    ? *static_cast<const int*>(v.constData())
                                                           : v.toLongLong();
        const auto end = std::to_chars(buf + 1, buf + sizeof buf, n).ptr;
        out.resize(end - buf);
        std::memcpy(out.data(), buf, std::size_t(end - buf));
        return true;
    }
    const auto key = indexKey(v);
    // `out` keeps its old content in this case, so the caller has to look at the result first.
    if (!key) return false;
    out = key->toUtf8();
    return true;
}

std::optional<QByteArray> indexKeyUtf8(const QVariant& v) {
    QByteArray out;
    if (!indexKeyUtf8(v, out)) return std::nullopt;
    return out;
}

// The leading letter keeps kinds apart: the number 1 gives "n1", the text "1" gives "s1". Lists,
// maps and unsupported types have no key. The keys serve equality, not order, as "n10" sorts
// before "n9".
std::optional<QString> indexKey(const QVariant& v) {
    switch (typeRank(v)) {
    case 0: return QStringLiteral("z");
    case 1: return v.toBool() ? QStringLiteral("b1") : QStringLiteral("b0");
    case 2: {
        if (isWholeVariant(v)) return QStringLiteral("n") + QString::number(v.toLongLong());
        const double d = v.toDouble();
        // A double with a whole value gets the integer's key, 3.0 and 3 both "n3", in line with
        // valuesEqual(). The bound lies just under 2^63, so the cast cannot overflow.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) {
            return QStringLiteral("n") + QString::number(static_cast<qint64>(d));
        }
        // 17 significant digits are enough to give different doubles different keys.
        return QStringLiteral("n") + QString::number(d, 'g', 17);
    }
    case 3: return QStringLiteral("t") + QString::number(v.toDateTime().toMSecsSinceEpoch());
    case 4: return QStringLiteral("s") + v.toString();
    default: return std::nullopt;
    }
}

} // namespace model

} // namespace qm::cloud
