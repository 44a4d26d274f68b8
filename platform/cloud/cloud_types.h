#pragma once

// Shared value types of the cloud layer: errors, field-value sentinels,
// document and query snapshots, and the query description.
//
// Documents are addressed by slash paths with an even number of segments
// ("shops/{shopId}/users/{uid}"); collections by odd ones ("shops/{shopId}/users").
// Field values are QVariant: null, bool, qint64, double, QString, QDateTime
// (a timestamp, UTC), QVariantList and QVariantMap. Whole numbers read back
// as qint64.

#include "core/utils/app_exception.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace qm::cloud {

// A cloud failure with a short code. Its text is "[<service>/<code>] <detail>",
// e.g. "[cloud_firestore/permission-denied] Missing or insufficient permissions."
class CloudException : public AppException {
public:
    CloudException(QString service, QString code, QString detail);
    const QString& code() const noexcept { return code_; }
    const QString& detail() const noexcept { return detail_; }

private:
    QString code_;
    QString detail_;
};

// Codes used by the document store.
namespace codes {
inline const QString kPermissionDenied = QStringLiteral("permission-denied");
inline const QString kNotFound = QStringLiteral("not-found");
inline const QString kUnavailable = QStringLiteral("unavailable");
inline const QString kAborted = QStringLiteral("aborted");
inline const QString kInvalidArgument = QStringLiteral("invalid-argument");
inline const QString kFailedPrecondition = QStringLiteral("failed-precondition");
inline const QString kResourceExhausted = QStringLiteral("resource-exhausted");
inline const QString kInternal = QStringLiteral("internal");
inline const QString kDataLoss = QStringLiteral("data-loss");
} // namespace codes

// Failures of the document store ("cloud_firestore").
CloudException documentError(const QString& code, const QString& detail);

// A field operation the store performs at write time. Put one into a data map
// as a QVariant: `data["at"] = FieldValue::serverTimestamp();`.
struct FieldValue {
    enum class Kind { ServerTimestamp, Increment, ArrayUnion, ArrayRemove, Delete };
    Kind kind = Kind::ServerTimestamp;
    QVariant operand; // the number for Increment, a QVariantList for the array operations

    static QVariant serverTimestamp();
    static QVariant increment(qint64 by);
    static QVariant increment(double by);
    static QVariant arrayUnion(QVariantList elements);
    static QVariant arrayRemove(QVariantList elements);
    // Removes the field (update and merge-set only).
    static QVariant deleteField();

    static bool isFieldValue(const QVariant& v);
    static FieldValue of(const QVariant& v);
    bool operator==(const FieldValue& o) const { return kind == o.kind && operand == o.operand; }
};

// Where a read may be answered from.
enum class Source {
    Default, // the server when it answers, else the local cache
    Server,  // the server only; fails with "unavailable" when it cannot be reached
    Cache,   // the local cache only
};

struct DocumentSnapshot {
    QString path;
    QString id;
    bool exists = false;
    QVariantMap data;
    // Answered from the local cache rather than the server.
    bool fromCache = false;
    // The data holds local writes the server has not confirmed yet.
    bool hasPendingWrites = false;

    QVariant value(const QString& field) const { return data.value(field); }
};

struct QuerySnapshot {
    std::vector<DocumentSnapshot> docs;
    bool fromCache = false;
    bool hasPendingWrites = false;

    bool empty() const { return docs.empty(); }
    int size() const { return static_cast<int>(docs.size()); }
};

// A query condition. Field names may be dotted ("entry_checked.by").
struct Filter {
    // AtLeast / AtMost: inclusive range ends; only values of the bound's own type match.
    enum class Kind { Equal, ArrayContains, DocumentIdIn, And, Or, AtLeast, AtMost };
    Kind kind = Kind::Equal;
    QString field;
    QVariant value;               // Equal / ArrayContains
    QStringList ids;              // DocumentIdIn (at most 30)
    std::vector<Filter> children; // And / Or

    static Filter equal(QString field, QVariant value);
    static Filter arrayContains(QString field, QVariant value);
    static Filter documentIdIn(QStringList ids);
    static Filter atLeast(QString field, QVariant value);
    static Filter atMost(QString field, QVariant value);
    static Filter allOf(std::vector<Filter> filters);
    static Filter anyOf(std::vector<Filter> filters);
};

inline constexpr int kMaxDocumentIdsPerQuery = 30;

// A query over one collection, or with `group` over every collection of that
// name anywhere (`collection` is then the bare name): filters (all must hold),
// one optional order and a limit. Documents without the order field are left
// out, as the hosted databases do.
struct Query {
    QString collection;
    bool group = false;
    std::vector<Filter> filters;
    QString orderField;
    bool descending = false;
    int limitCount = 0; // 0: no limit

    explicit Query(QString collectionPath = {}) : collection(std::move(collectionPath)) {}
    Query& where(Filter f) {
        filters.push_back(std::move(f));
        return *this;
    }
    Query& whereEqual(QString field, QVariant value) {
        return where(Filter::equal(std::move(field), std::move(value)));
    }
    Query& whereArrayContains(QString field, QVariant value) {
        return where(Filter::arrayContains(std::move(field), std::move(value)));
    }
    Query& whereDocumentIdIn(QStringList ids) { return where(Filter::documentIdIn(std::move(ids))); }
    // from <= field <= to, both ends included.
    Query& whereBetween(const QString& field, QVariant from, QVariant to) {
        where(Filter::atLeast(field, std::move(from)));
        return where(Filter::atMost(field, std::move(to)));
    }
    static Query collectionGroup(QString name) {
        Query q(std::move(name));
        q.group = true;
        return q;
    }
    // Whether a document of that path is in the query's collection (or group).
    bool covers(const QString& docPath) const;
    Query& orderBy(QString field, bool desc = false) {
        orderField = std::move(field);
        descending = desc;
        return *this;
    }
    Query& limit(int n) {
        limitCount = n;
        return *this;
    }
};

// The signed-in account as the stores see it.
struct AuthContext {
    QString uid;
    QString email; // lower case
    bool signedIn() const { return !uid.isEmpty(); }
};

// Path helpers.
namespace paths {
QStringList segments(const QString& path);
bool isDocumentPath(const QString& path);
bool isCollectionPath(const QString& path);
QString parentCollection(const QString& docPath);
QString lastSegment(const QString& path);
// Throws invalid-argument when the path is not a document path.
void requireDocument(const QString& path);
void requireCollection(const QString& path);
// A new random document id (20 letters and digits).
QString newId();
} // namespace paths

} // namespace qm::cloud

Q_DECLARE_METATYPE(qm::cloud::FieldValue)
