#pragma once

// An in-memory cloud for tests: the same interfaces as the embedded cloud,
// with a "server" and the client's local cache kept apart, and fault switches
// for the queued, offline and time-out paths.
//
//   auto cloud = std::make_shared<InMemoryCloud>(clock);
//   cloud->memoryDocuments().setOffline(true);      // server reads fail, writes queue
//   cloud->memoryDocuments().setUnresponsive(true); // the server never answers
//   cloud->memoryDocuments().serverSet(path, data);  // another device wrote
//
// No access rules are enforced here (the embedded cloud holds them).

#include "core/utils/clock.h"
#include "platform/cloud/cloud.h"

#include <QHash>

#include <deque>
#include <map>
#include <memory>

namespace qm::cloud {

namespace detail {
struct MemoryWaitState;
}

class InMemoryDocumentStore final : public DocumentStore {
    Q_OBJECT
public:
    explicit InMemoryDocumentStore(Clock& clock, QObject* parent = nullptr);
    ~InMemoryDocumentStore() override;

    QCoro::Task<DocumentSnapshot> get(QString path, Source source = Source::Default) override;
    QCoro::Task<QuerySnapshot> query(Query q, Source source = Source::Default) override;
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
    bool hasPendingWrites() const override { return !pending_.empty(); }

    // --- fault switches ---
    // The server cannot be reached: server reads and transactions fail with
    // "unavailable", other reads come from the cache, writes wait in the queue.
    void setOffline(bool offline);
    // Writes are applied locally but confirmed only when released.
    void setHoldWrites(bool hold);
    // The server never answers: server reads, transactions and write
    // confirmations wait until this is switched off.
    void setUnresponsive(bool unresponsive);
    // The next `count` server operations fail with this code, after `after` more succeed.
    void failNext(const QString& code, int count = 1, int after = 0);
    // The next `count` transaction commits lose to another writer.
    void conflictNextTransactions(int count);
    // The composite indexes are still being built: a query that joins an
    // equality with a range fails with "failed-precondition", naming the index.
    void setIndexesBuilding(bool building) { indexesBuilding_ = building; }

    // --- the server side ---
    void serverSet(const QString& path, const QVariantMap& data, bool merge = false);
    void serverDelete(const QString& path);
    std::optional<QVariantMap> serverDoc(const QString& path) const;

    // Queries answered so far (for counting look-ups).
    const std::vector<Query>& queriesSeen() const { return queries_; }
    int transactionAttempts() const { return transactionAttempts_; }

private:
    void reachabilityChanged(bool wasReachable);
    class Tx;
    class Registration;
    struct Pending {
        std::vector<WriteOp> ops;
        QDateTime localTime;
        std::shared_ptr<detail::MemoryWaitState> done;
    };
    struct DocListener {
        QString path;
        DocumentListener onSnapshot;
        ListenErrorHandler onError;
        QString last;
    };
    struct QueryListenerEntry {
        Query q;
        QueryListener onSnapshot;
        ListenErrorHandler onError;
        QString last;
    };

    bool serverReachable() const { return !offline_ && !unresponsive_; }
    void takeFailure();
    QCoro::Task<> waitForServer();
    std::optional<QVariantMap> localView(const QString& path, bool* known, bool* pendingHere) const;
    std::vector<DocumentSnapshot> localQuery(const Query& q, bool fromServer) const;
    DocumentSnapshot viewSnapshot(const QString& path, bool fromServer) const;
    QCoro::Task<> write(std::vector<WriteOp> ops);
    void applyToServer(const std::vector<WriteOp>& ops, const QDateTime& time);
    void flush();
    void refreshListeners();
    // Delivers a snapshot later on the event loop, if the listener is still registered.
    void postDocSnapshot(quint64 id, DocumentSnapshot snap);
    void postQuerySnapshot(quint64 id, QuerySnapshot snap);
    static QString queryViewKey(const std::vector<DocumentSnapshot>& docs);
    void unregister(quint64 id);
    void wakeServerWaiters();

    Clock& clock_;
    std::map<QString, std::pair<QVariantMap, qint64>> server_;
    qint64 version_ = 0;
    // What the client saw of the server when it went offline, by path.
    std::map<QString, std::optional<QVariantMap>> cacheBase_;
    QSet<QString> known_;
    std::deque<Pending> pending_;
    bool offline_ = false;
    bool hold_ = false;
    bool unresponsive_ = false;
    QString failCode_;
    int failCount_ = 0;
    int failAfter_ = 0;
    int conflicts_ = 0;
    bool indexesBuilding_ = false;
    int transactionAttempts_ = 0;
    std::vector<Query> queries_;
    std::vector<std::shared_ptr<detail::MemoryWaitState>> serverWaiters_;
    std::vector<std::shared_ptr<detail::MemoryWaitState>> flushWaiters_;
    quint64 nextListenerId_ = 1;
    std::map<quint64, DocListener> docListeners_;
    std::map<quint64, QueryListenerEntry> queryListeners_;
};

class InMemoryAccounts final : public Accounts {
    Q_OBJECT
public:
    using Accounts::Accounts;
    std::optional<CloudUser> currentUser() const override { return current_; }
    QCoro::Task<CloudUser> signIn(QString email, QString password) override;
    QCoro::Task<CloudUser> signUp(QString email, QString password) override;
    QCoro::Task<CloudUser> createAccount(QString email, QString password) override;
    QCoro::Task<> updateDisplayName(QString name) override;
    QCoro::Task<> sendPasswordResetEmail(QString email) override;
    QCoro::Task<> signOut() override;
    QCoro::Task<QString> idToken() override;

    // Calls fail with "network-request-failed".
    void setOffline(bool offline) { offline_ = offline; }
    // Signs an account in directly (creating it when needed).
    CloudUser signInAs(const QString& email, const QString& uid = {});
    QStringList resetRequests() const { return resets_; }
    bool checkPassword(const QString& uid, const QString& password) const;
    void setPasswordOf(const QString& uid, const QString& password);
    std::optional<CloudUser> accountByEmail(const QString& email) const;
    void deleteAccount(const QString& uid);

private:
    struct Account {
        CloudUser user;
        QByteArray digest;
    };
    QCoro::Task<CloudUser> create(QString email, QString password, bool signInAfter);
    void requireOnline() const;
    QHash<QString, Account> byEmail_;
    std::optional<CloudUser> current_;
    QStringList resets_;
    bool offline_ = false;
};

class InMemoryFileStorage final : public FileStorage {
    Q_OBJECT
public:
    using FileStorage::FileStorage;
    QCoro::Task<> put(QString path, QByteArray bytes, QString contentType = {}) override;
    QCoro::Task<QByteArray> get(QString path) override;
    QCoro::Task<> remove(QString path) override;
    void setOffline(bool offline) { offline_ = offline; }

private:
    QHash<QString, QByteArray> files_;
    bool offline_ = false;
};

class InMemoryFunctions final : public CloudFunctions {
    Q_OBJECT
public:
    InMemoryFunctions(InMemoryDocumentStore& docs, InMemoryAccounts& accounts, QObject* parent = nullptr)
        : CloudFunctions(parent), docs_(docs), accounts_(accounts) {}
    QCoro::Task<> setStaffPassword(QString shopId, QString uid, QString newPassword) override;
    QCoro::Task<QString> assignTunnelAddress(QString routerId) override;
    // No rights are checked here (the double has no rules).
    QCoro::Task<std::optional<AccountMatch>> findAccountByEmail(QString shopId, QString email) override;
    QCoro::Task<> deleteOrphanAccount(QString shopId, QString uid) override;
    QStringList deletedAccounts() const { return deleted_; }

    struct PasswordCall {
        QString shopId;
        QString uid;
    };
    const std::vector<PasswordCall>& passwordCalls() const { return calls_; }
    // The next call of either function fails with this reason and message.
    void failNext(QString reason, QString message) {
        failReason_ = std::move(reason);
        failMessage_ = std::move(message);
    }

private:
    void takeFailure();
    InMemoryDocumentStore& docs_;
    InMemoryAccounts& accounts_;
    std::vector<PasswordCall> calls_;
    QStringList deleted_;
    QHash<QString, QString> assigned_;
    quint32 next_ = kTunnelNetwork + 2;
    QString failReason_;
    QString failMessage_;
};

class InMemoryCloud final : public Cloud {
public:
    explicit InMemoryCloud(Clock& clock = Clock::system());
    ~InMemoryCloud() override;
    Accounts& accounts() override { return *accounts_; }
    DocumentStore& documents() override { return *documents_; }
    FileStorage& storage() override { return *storage_; }
    CloudFunctions& functions() override { return *functions_; }

    InMemoryAccounts& memoryAccounts() { return *accounts_; }
    InMemoryDocumentStore& memoryDocuments() { return *documents_; }
    InMemoryFileStorage& memoryStorage() { return *storage_; }
    InMemoryFunctions& memoryFunctions() { return *functions_; }

private:
    std::unique_ptr<InMemoryAccounts> accounts_;
    std::unique_ptr<InMemoryDocumentStore> documents_;
    std::unique_ptr<InMemoryFileStorage> storage_;
    std::unique_ptr<InMemoryFunctions> functions_;
};

} // namespace qm::cloud
