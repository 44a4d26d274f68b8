#pragma once

// The document store of the embedded cloud: documents as JSON rows of SQLite
// with a field index for equality and array-contains queries. The local file
// is the server: every read comes from it (Source::Cache reads it too and says
// so), every write task completes once the write is on disk, and nothing is
// ever pending. Writes of one call (a batch, a transaction) are one SQLite
// transaction; transactions check the documents they read and run again when
// another writer changed one.

#include "core/utils/clock.h"
#include "platform/cloud/document_store.h"
#include "platform/cloud/embedded/access_rules.h"
#include "platform/cloud/embedded/store_key.h"

#include <QHash>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace qm::cloud {

class EmbeddedDatabase;
namespace model {
class DocumentReader;
}

// How forEachStoredInParts splits a large collection over read connections.
struct PartedReads {
    // Readers at most, this thread's among them; fewer when the cores are fewer. 1: never split.
    int readers = 4;
    // The cores there are; 0: as QThread::idealThreadCount() says.
    int cores = 0;
    // A collection of fewer documents is read on one connection.
    qsizetype minDocuments = 1024;
    // Runs once the read's own state is taken, before the other readers start.
    std::function<void()> beforeReaders;
};

class EmbeddedDocumentStore final : public DocumentStore {
    Q_OBJECT
public:
    // `auth` gives the signed-in account for the access rules; without `rules`
    // nothing is checked.
    EmbeddedDocumentStore(EmbeddedDatabase& db, Clock& clock, std::function<AuthContext()> auth,
                          const AccessRules* rules, QObject* parent = nullptr, PartedReads parted = {});
    ~EmbeddedDocumentStore() override;

    QCoro::Task<DocumentSnapshot> get(QString path, Source source = Source::Default) override;
    QCoro::Task<QuerySnapshot> query(Query q, Source source = Source::Default) override;
    // A query of one index look-up, without order and limit, goes row by row:
    // each document's fields are read in place and handed over, never held
    // all at once; any other query runs as query().
    QCoro::Task<> forEach(Query q, FoundDocumentVisitor each) override;
    // As forEach; the plain rows of collections other than routers go to
    // `each` straight from SQLite's buffer (no path text, no document), the
    // first of each collection once the access rules have seen it.
    QCoro::Task<> forEachStored(Query q, StoredRowVisitor each, FoundDocumentVisitor other) override;
    // As forEachStored; a large collection read straight in path order is
    // split into path ranges read at once on connections of their own, the
    // first on this one, each into a part of `sink` taken back in order.
    // The collections are counted first, shared among the same connections.
    // Every reader must see the same commit: one that sees a later one, and
    // a range whose rows the access rules check one by one, is read here.
    QCoro::Task<> forEachStoredInParts(Query q, std::shared_ptr<StoredRowSink> sink) override;
    QCoro::Task<> set(QString path, QVariantMap data, bool merge = false) override;
    QCoro::Task<> update(QString path, QVariantMap fields) override;
    QCoro::Task<> remove(QString path) override;
    QCoro::Task<> commit(WriteBatch batch) override;
    QCoro::Task<> runTransaction(TransactionBody body, int maxAttempts = kDefaultTransactionAttempts) override;
    std::unique_ptr<ListenerRegistration> listen(QString path, DocumentListener onSnapshot,
                                                 ListenErrorHandler onError = {}) override;
    std::unique_ptr<ListenerRegistration> listenQuery(Query q, QueryListener onSnapshot,
                                                      ListenErrorHandler onError = {}) override;
    QCoro::Task<> waitForPendingWrites() override;
    bool hasPendingWrites() const override { return false; }

    // One committed change of a document.
    struct Change {
        QString path;
        std::optional<QVariantMap> before;
        std::optional<QVariantMap> after;
    };
    // What a commit leaves: path -> (before, after).
    using PendingWrites = std::map<QString, std::pair<std::optional<QVariantMap>, std::optional<QVariantMap>>>;
    // Runs inside every commit's transaction, after the access rules: the
    // cloud's own triggers add or change writes there, so they land with the
    // commit or not at all.
    using CommitHook = std::function<void(PendingWrites&)>;
    void setCommitHook(CommitHook hook) { commitHook_ = std::move(hook); }

    // Seals the router secrets (`password`, `private_key` of routers/{id}) in
    // the file; they are never put into the field index.
    void setSecretBox(std::shared_ptr<const SecretBox> box) { secrets_ = std::move(box); }
    static bool isSecretField(const QString& collection, const QString& field);
    // Rewrites router documents whose secrets are still stored in the clear.
    int sealStoredSecrets();
    // Puts a document read back from a damaged file into this store as it was
    // stored (sealed secrets unchanged), with its version, its time and its
    // field index; inside the caller's transaction. False when its stored
    // form is no document.
    bool restoreStoredRow(const QString& path, const QByteArray& stored, qint64 version, qint64 updatedMs);

    // Writes without the access rules (the cloud's own functions and triggers).
    void commitTrusted(const WriteBatch& batch);
    std::optional<QVariantMap> readTrusted(const QString& path);
    // Runs a query without the access rules.
    QuerySnapshot queryTrusted(const Query& q);

    // Reads between these share one read transaction (ReadBatch); they nest.
    void beginReadBatch();
    void endReadBatch();

    // Throws permission-denied when the signed-in account may not use the file.
    void checkFileAccess(const QString& path);

    // Called after each document row is written inside a commit, with its index.
    void setRowHookForTests(std::function<void(int)> hook) { rowHook_ = std::move(hook); }

    // Synchronous parts, shared with the transaction.
    struct StoredDoc {
        QVariantMap data;
        qint64 version = 0;
    };
    std::optional<StoredDoc> readRow(const QString& path);
    DocumentSnapshot readChecked(const QString& path, Source source, qint64* version);
    // Commits ops; with `reads`, first checks that those documents are unchanged
    // (returns false on a conflict). Throws on refusals and failures.
    bool commitSync(const std::vector<WriteOp>& ops, const std::map<QString, qint64>* reads, bool trusted);

private:
    class Tx;
    class Registration;
    class Reader;
    struct DocListener {
        QString path;
        DocumentListener onSnapshot;
        ListenErrorHandler onError;
    };
    struct QueryListenerEntry {
        Query q;
        QueryListener onSnapshot;
        ListenErrorHandler onError;
        QString signature;
        AuthContext auth;
    };

    QuerySnapshot runQuery(const Query& q, bool trusted, QString* signature);
    // With `stored`, plain rows go there as forEachStored hands them over.
    // With `sink` too, large collections may be read in parts.
    void runEach(const Query& q, const FoundDocumentVisitor& each, const StoredRowVisitor* stored = nullptr,
                 StoredRowSink* sink = nullptr);
    // `fresh`: the document did not exist before this commit (it has no index rows).
    // With `stored`, those bytes are the row's data as they stand (`data` only indexes it).
    void writeRow(const QString& path, const QVariantMap& data, qint64 version, qint64 nowMs, bool fresh,
                  const QByteArray* stored = nullptr);
    void deleteRow(const QString& path);
    void notify(const std::vector<Change>& changes);
    void unregister(quint64 id);
    void post(std::function<void()> fn);

    EmbeddedDatabase& db_;
    Clock& clock_;
    std::function<AuthContext()> auth_;
    const AccessRules* rules_;
    PartedReads parted_;
    QByteArray encodeStored(const QString& path, const QVariantMap& data) const;
    QVariantMap decodeStored(const QString& path, const QByteArray& bytes) const;

    CommitHook commitHook_;
    std::shared_ptr<const SecretBox> secrets_;
    std::function<void(int)> rowHook_;
    quint64 nextListenerId_ = 1;
    std::map<quint64, DocListener> docListeners_;
    std::map<quint64, QueryListenerEntry> queryListeners_;
    // The reader of every query: texts that repeat share one copy from one
    // query to the next (a small table, made once).
    std::unique_ptr<model::DocumentReader> texts_;
    struct BatchRead;
    std::unique_ptr<BatchRead> batchRead_;
    // The documents the rules read for reads (shops, members; no router with
    // its secrets), kept from one read to the next while the file's stamp
    // stays the same.
    struct RuleDocs;
    std::unique_ptr<RuleDocs> ruleDocs_;
    // The kept rule documents, made current for the open read; null when they
    // cannot be used (a write transaction, no read open).
    RuleDocs* currentRuleDocs();
    // Field names as UTF-8, kept from one written row to the next (they repeat).
    static constexpr std::size_t kKeptFieldNames = 32;
    std::vector<std::pair<QString, QByteArray>> fieldNames_;
    const QByteArray& fieldNameUtf8(const QString& name);
    // A written value's index key, its buffer reused from one value to the next.
    QByteArray valueKey_;
    int readBatches_ = 0;
    std::shared_ptr<bool> alive_;
};

} // namespace qm::cloud
