#pragma once

// The stored JSON form of documents, read and written without Qt's JSON
// objects in between. Timestamps are kept as {"__qm_ts": milliseconds}.

#include "platform/cloud/document_model.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::cloud {

namespace document_json_detail {
struct SharedTexts;
}

namespace model {

// What encode and decode do, through Qt's JSON writer and reader: decode falls
// back to it on anything unusual, and encode gives the same bytes.
QByteArray encodeWithQt(const QVariantMap& data);
QVariantMap decodeWithQt(const QByteArray& json);

// Reads stored documents one after another; with `shareTexts` the texts that
// repeat between them (field names, short values) share one copy.
class DocumentReader {
public:
    explicit DocumentReader(bool shareTexts = true);
    ~DocumentReader();
    DocumentReader(const DocumentReader&) = delete;
    DocumentReader& operator=(const DocumentReader&) = delete;
    QVariantMap read(const char* json, qsizetype size);
    // The document's top-level fields in `out` (its room is kept from one
    // document to the next), without a map; the values as read() gives them.
    // False when the document took the Qt reader (`out` then holds its fields
    // in name order).
    bool readFields(const char* json, qsizetype size, std::vector<std::pair<QString, QVariant>>& out);
    // One stored value (a StoredField's), as read() gives it.
    QVariant readValue(std::string_view stored);

private:
    std::unique_ptr<document_json_detail::SharedTexts> shared_;
};

// A top-level field of a stored document as its bytes: the name without
// its quotes, the value as stored.
struct StoredField {
    std::string_view name;
    std::string_view value;
};

// The top-level fields of a stored document, found without reading their
// values into Qt's types. Valid while the document's bytes are.
class StoredFields {
public:
    // False when the document is anything but plain (names of ASCII without
    // escapes in order, no white space) or does not read: the full reader
    // then takes it.
    bool scan(const char* json, qsizetype size);
    const std::vector<StoredField>& fields() const { return fields_; }
    const StoredField* find(QStringView name) const;

private:
    std::vector<StoredField> fields_;
    mutable std::size_t hint_ = 0;
};

// The bytes between the quotes of a stored text without escapes.
bool storedPlainText(std::string_view stored, std::string_view& bytes);
// A stored whole number of at most 15 digits (as read() gives a number).
bool storedWhole(std::string_view stored, qint64& out);
// A stored time stamp, {"__qm_ts":ms}.
bool storedTime(std::string_view stored, qint64& ms);

// indexKey as UTF-8, as the field index stores it.
std::optional<QByteArray> indexKeyUtf8(const QVariant& v);
// The same into `out`, reusing its buffer; false when the value has no key.
bool indexKeyUtf8(const QVariant& v, QByteArray& out);

} // namespace model

} // namespace qm::cloud
