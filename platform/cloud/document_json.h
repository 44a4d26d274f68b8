#pragma once

// The stored JSON form of documents, read and written without Qt's JSON
// objects in between. Timestamps are kept as {"__qm_ts": milliseconds}.

#include "platform/cloud/document_model.h"

#include <QByteArray>

#include <memory>
#include <optional>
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

private:
    std::unique_ptr<document_json_detail::SharedTexts> shared_;
};

// indexKey as UTF-8, as the field index stores it.
std::optional<QByteArray> indexKeyUtf8(const QVariant& v);
// The same into `out`, reusing its buffer; false when the value has no key.
bool indexKeyUtf8(const QVariant& v, QByteArray& out);

} // namespace model

} // namespace qm::cloud
