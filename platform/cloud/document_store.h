#pragma once

// The document database of the cloud layer.
//
// Every operation is a QCoro task to co_await on the UI thread; failures are
// CloudException with the codes of cloud_types.h ("permission-denied",
// "not-found", "unavailable", "aborted", "invalid-argument", ...).
//
//   auto snap = co_await store.get(QStringLiteral("shops/") + shopId, Source::Server);
//   co_await store.set(QStringLiteral("routers/") + id, {{"sale_tracking_enabled", true}}, /*merge=*/true);
//   co_await store.update(memberPath, {{"last_login", FieldValue::serverTimestamp()}});
//
//   TransactionBody body = [path](Transaction& tx) -> QCoro::Task<> {
//       auto doc = co_await tx.get(path);          // all reads first
//       tx.update(path, {{QStringLiteral("n"), doc.value(QStringLiteral("n")).toLongLong() + 1}});
//   };
//   co_await store.runTransaction(body);
//
// Build field maps in a named variable before a co_await too: g++ 12 rejects a
// braced map written into a co_await expression ("array used as initializer").
//
// A write task completes when the write is confirmed by the store's server
// (for the embedded store: committed to disk). A write made while the hosted
// server cannot be reached is applied to the local cache at once (listeners
// see it with hasPendingWrites) and its task completes only when the server
// confirms it; callers that give up waiting leave it queued.

#include "platform/cloud/cloud_types.h"
#include "platform/cloud/document_model.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <string_view>

namespace qm::cloud {

namespace model {
class StoredFields;
}

// Reads and buffered writes of one transaction attempt. All reads must come
// before the first write.
class Transaction {
public:
    virtual ~Transaction() = default;
    // The document as the store holds it now (always from the server).
    virtual QCoro::Task<DocumentSnapshot> get(QString path) = 0;

    Transaction& set(QString path, QVariantMap data, bool merge = false) {
        writes_.set(std::move(path), std::move(data), merge);
        return *this;
    }
    Transaction& update(QString path, QVariantMap fields) {
        writes_.update(std::move(path), std::move(fields));
        return *this;
    }
    Transaction& remove(QString path) {
        writes_.remove(std::move(path));
        return *this;
    }
    const WriteBatch& writes() const { return writes_; }

protected:
    WriteBatch writes_;
};

// The body of a transaction; it is run again from the start when another
// writer changed a document it read. It may capture by reference: it is kept
// alive until runTransaction completes. Inside a coroutine, hold the body in a
// named TransactionBody and pass that (g++ 12 destroys temporaries of a
// co_await expression twice, so a lambda written into the call breaks).
using TransactionBody = std::function<QCoro::Task<>(Transaction&)>;

inline constexpr int kDefaultTransactionAttempts = 10;

// A live listener; destroying it stops the callbacks.
class ListenerRegistration {
public:
    virtual ~ListenerRegistration() = default;
};

// One document of a query as DocumentStore::forEach hands it over; valid only
// during that call.
class FoundDocument {
public:
    virtual ~FoundDocument() = default;
    virtual const QString& path() const = 0;
    virtual const QString& id() const = 0;
    // A top-level field's value; invalid (and `present` false) when there is none.
    virtual QVariant value(const QString& field, bool* present = nullptr) const = 0;
    // The whole document.
    virtual QVariantMap data() const = 0;
    // Each top-level field once, in no set order: for readers that want most
    // fields, one pass instead of a look-up per name.
    using FieldVisitor = std::function<void(const QString& name, const QVariant& value)>;
    virtual void visitFields(const FieldVisitor& each) const {
        const QVariantMap m = data();
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) each(it.key(), it.value());
    }
    // At most how many documents the read hands over in all (it may hand over
    // fewer: the filters the index does not answer drop some); -1: unknown.
    // For sizing what the documents are read into.
    virtual qsizetype atMost() const { return -1; }
    // The document's stored fields as their bytes, for readers that decode a
    // few fields themselves; null when the store holds no plain stored form
    // of it (then the fields above are the way in).
    virtual const model::StoredFields* storedFields() const { return nullptr; }
};

using FoundDocumentVisitor = std::function<void(const FoundDocument&)>;

// One row of DocumentStore::forEachStored as its stored bytes; valid only
// during that call. No document object stands behind it.
struct StoredRow {
    // The row's collection: one text, the same object, for all rows of it.
    const QString* collection = nullptr;
    // The document's id as UTF-8 (its path is collection + '/' + id).
    std::string_view id;
    // The stored document and its top-level fields.
    const char* bytes = nullptr;
    qsizetype size = 0;
    const model::StoredFields* fields = nullptr;
    // As FoundDocument::atMost: the same for every row of one read.
    qsizetype atMost = -1;
};

using StoredRowVisitor = std::function<void(const StoredRow&)>;

// Where forEachStoredInParts hands its rows over. The store may read disjoint
// path ranges at once, each on a thread of its own into a part of its own,
// and take the parts back in path order; a part shares nothing with this one
// or with another part until it is taken.
class StoredRowSink {
public:
    virtual ~StoredRowSink() = default;
    // As forEachStored's `each` and `other`.
    virtual void row(const StoredRow& row) = 0;
    virtual void document(const FoundDocument& doc) = 0;
    // An empty part, made on the calling thread.
    virtual std::unique_ptr<StoredRowSink> part() = 0;
    // On the calling thread: `part`'s rows as if handed over after this one's.
    virtual void take(StoredRowSink& part) = 0;
};

// A found document that is a snapshot.
class SnapshotDocument final : public FoundDocument {
public:
    // `of`: the number of documents of the read.
    explicit SnapshotDocument(const DocumentSnapshot& snap, qsizetype of = -1) : snap_(snap), of_(of) {}
    const QString& path() const override { return snap_.path; }
    const QString& id() const override { return snap_.id; }
    QVariant value(const QString& field, bool* present = nullptr) const override {
        const auto it = snap_.data.constFind(field);
        if (present) *present = it != snap_.data.constEnd();
        return it == snap_.data.constEnd() ? QVariant() : it.value();
    }
    QVariantMap data() const override { return snap_.data; }
    void visitFields(const FieldVisitor& each) const override {
        for (auto it = snap_.data.constBegin(); it != snap_.data.constEnd(); ++it) each(it.key(), it.value());
    }
    qsizetype atMost() const override { return of_; }

private:
    const DocumentSnapshot& snap_;
    qsizetype of_;
};

using DocumentListener = std::function<void(const DocumentSnapshot&)>;
using QueryListener = std::function<void(const QuerySnapshot&)>;
using ListenErrorHandler = std::function<void(const CloudException&)>;

class DocumentStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DocumentStore() override = default;

    // A document; `exists` is false when there is none.
    virtual QCoro::Task<DocumentSnapshot> get(QString path, Source source = Source::Default) = 0;
    virtual QCoro::Task<QuerySnapshot> query(Query q, Source source = Source::Default) = 0;

    virtual QCoro::Task<> set(QString path, QVariantMap data, bool merge = false) = 0;
    // Fails with "not-found" when the document does not exist.
    virtual QCoro::Task<> update(QString path, QVariantMap fields) = 0;
    virtual QCoro::Task<> remove(QString path) = 0;
    // Writes all or nothing.
    virtual QCoro::Task<> commit(WriteBatch batch) = 0;

    // Runs `body` and commits its writes atomically; retried up to
    // `maxAttempts` times when a document it read changed meanwhile (then
    // "aborted"). A failure thrown by the body ends the transaction at once.
    // Fails with "unavailable" when the server cannot be reached.
    virtual QCoro::Task<> runTransaction(TransactionBody body, int maxAttempts = kDefaultTransactionAttempts) = 0;

    // Live snapshots: the current state first, then one snapshot per committed
    // change of the document (or of the query's result). Callbacks run on the
    // store's thread from the event loop, never inside the writing call.
    virtual std::unique_ptr<ListenerRegistration> listen(QString path, DocumentListener onSnapshot,
                                                         ListenErrorHandler onError = {}) = 0;
    virtual std::unique_ptr<ListenerRegistration> listenQuery(Query q, QueryListener onSnapshot,
                                                              ListenErrorHandler onError = {}) = 0;

    // Completes when every write made so far has been confirmed by the server.
    virtual QCoro::Task<> waitForPendingWrites() = 0;
    virtual bool hasPendingWrites() const = 0;

    // The documents of a query handed to `each` one at a time, in no set
    // order, without a snapshot of them all: for reads of many documents that
    // keep a few fields of each. Fails as query() does, also after some
    // documents were handed over. `each` neither writes to the store nor
    // reads it. This one runs query().
    virtual QCoro::Task<> forEach(Query q, FoundDocumentVisitor each) {
        const QuerySnapshot snap = co_await query(std::move(q));
        for (const auto& d : snap.docs) each(SnapshotDocument(d, snap.size()));
    }

    // forEach for readers that decode stored bytes themselves: the documents
    // the store holds in a plain stored form go to `each` as their bytes, the
    // rest to `other` as documents, in no set order between them. Fails as
    // forEach does. This one hands every document to `other`.
    virtual QCoro::Task<> forEachStored(Query q, StoredRowVisitor each, FoundDocumentVisitor other) {
        (void)each;
        co_await forEach(std::move(q), std::move(other));
    }

    // forEachStored into a sink whose parts may be filled at once. This one
    // hands every row to `sink` itself.
    virtual QCoro::Task<> forEachStoredInParts(Query q, std::shared_ptr<StoredRowSink> sink) {
        StoredRowVisitor each = [sink](const StoredRow& r) { sink->row(r); };
        FoundDocumentVisitor other = [sink](const FoundDocument& d) { sink->document(d); };
        co_await forEachStored(std::move(q), std::move(each), std::move(other));
    }

    // A fresh document id for `collection` (nothing is written).
    QString newDocumentId() const { return paths::newId(); }
};

} // namespace qm::cloud
