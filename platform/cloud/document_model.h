#pragma once

// The document semantics both store implementations share: how writes change
// a document (merge, update paths, field-value sentinels), how values compare,
// how queries match and order, and the stored JSON form.

#include "platform/cloud/cloud_types.h"

#include <QByteArray>

#include <functional>
#include <optional>
#include <vector>

namespace qm::cloud {

// One write of a batch.
struct WriteOp {
    enum class Kind { Set, Update, Delete };
    Kind kind = Kind::Set;
    QString path;
    QVariantMap data;
    bool merge = false;
};

// Writes that are committed together, all or nothing.
class WriteBatch {
public:
    // Replaces the document, or with `merge` merges the data into it (nested
    // maps are merged too); a missing document is created.
    WriteBatch& set(QString path, QVariantMap data, bool merge = false);
    // Changes the named fields (dotted names address nested fields); the
    // commit fails with "not-found" when the document does not exist.
    WriteBatch& update(QString path, QVariantMap fields);
    // Deletes the document; deleting a missing document is no failure.
    WriteBatch& remove(QString path);

    const std::vector<WriteOp>& ops() const { return ops_; }
    bool empty() const { return ops_.empty(); }
    int size() const { return static_cast<int>(ops_.size()); }

private:
    std::vector<WriteOp> ops_;
};

namespace model {

// Checks paths and values of a write before anything is applied.
void validate(const WriteOp& op);
void validate(const Query& q);

// The document after a write; none when the write deletes it. Throws
// "not-found" for an update of a missing document.
std::optional<QVariantMap> apply(const WriteOp& op, const std::optional<QVariantMap>& before,
                                 const QDateTime& serverTime);

QVariant fieldAt(const QVariantMap& data, const QString& dottedName, bool* present = nullptr);

bool valuesEqual(const QVariant& a, const QVariant& b);
// Total order over values of any type (null < bool < number < timestamp < text < list < map).
int compareValues(const QVariant& a, const QVariant& b);

bool matches(const QString& docId, const QVariantMap& data, const Filter& f);
bool matchesAll(const QString& docId, const QVariantMap& data, const std::vector<Filter>& filters);
// The same over a document given by its top-level fields: `lookup(name,
// &present)` gives a field's value (dotted names read into its maps).
using FieldLookup = std::function<QVariant(const QString& name, bool* present)>;
bool matchesAll(const QString& docId, const FieldLookup& lookup, const std::vector<Filter>& filters);

// Orders (by the order field, then by path) and limits the matching documents.
void orderAndLimit(std::vector<DocumentSnapshot>& docs, const Query& q);

// The stored JSON form. Timestamps are kept as {"__qm_ts": milliseconds}.
QByteArray encode(const QVariantMap& data);
QVariantMap decode(const QByteArray& json);

// A canonical text of a scalar value for indexes; none for lists and maps.
std::optional<QString> indexKey(const QVariant& v);

} // namespace model

} // namespace qm::cloud
