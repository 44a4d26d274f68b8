#pragma once

// Reads of one use case started together: while a ReadBatch lives, the
// store's reads share one read of it where the backend has such a thing (the
// embedded store: one SQLite read transaction, so one snapshot and one lock).
// Hold it only while the reads are started, never across a wait: it keeps
// the store's read lock, and no write may start inside it.

namespace qm::cloud {

class DocumentStore;
class EmbeddedDocumentStore;

class ReadBatch {
public:
    explicit ReadBatch(DocumentStore& store);
    ~ReadBatch();
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;

private:
    EmbeddedDocumentStore* embedded_ = nullptr;
};

} // namespace qm::cloud
