#pragma once

// A document store in front of another one that fails chosen operations:
// reads (get) and writes (set) fail while their counters are above 0, and
// every call is counted. For retry paths on a store without fault switches
// (the embedded cloud).

#include "platform/cloud/document_store.h"

namespace qm::cloud {

class FaultyStore final : public DocumentStore {
public:
    explicit FaultyStore(DocumentStore& inner) : inner_(inner) {}

    int failGets = 0; // -1: every get fails
    int failSets = 0; // -1: every set fails
    int failQueries = 0;
    QString failText = QStringLiteral("Injected failure.");
    int gets = 0;
    int sets = 0;
    int queries = 0;

    QCoro::Task<DocumentSnapshot> get(QString path, Source source = Source::Default) override {
        ++gets;
        fail(failGets);
        co_return co_await inner_.get(path, source);
    }
    QCoro::Task<QuerySnapshot> query(Query q, Source source = Source::Default) override {
        ++queries;
        fail(failQueries);
        co_return co_await inner_.query(q, source);
    }
    QCoro::Task<> set(QString path, QVariantMap data, bool merge = false) override {
        ++sets;
        fail(failSets);
        co_await inner_.set(path, data, merge);
    }
    QCoro::Task<> update(QString path, QVariantMap fields) override { return inner_.update(path, fields); }
    QCoro::Task<> remove(QString path) override { return inner_.remove(path); }
    QCoro::Task<> commit(WriteBatch batch) override { return inner_.commit(batch); }
    QCoro::Task<> runTransaction(TransactionBody body, int maxAttempts = kDefaultTransactionAttempts) override {
        return inner_.runTransaction(body, maxAttempts);
    }
    std::unique_ptr<ListenerRegistration> listen(QString path, DocumentListener onSnapshot,
                                                 ListenErrorHandler onError = {}) override {
        return inner_.listen(path, onSnapshot, onError);
    }
    std::unique_ptr<ListenerRegistration> listenQuery(Query q, QueryListener onSnapshot,
                                                      ListenErrorHandler onError = {}) override {
        return inner_.listenQuery(q, onSnapshot, onError);
    }
    QCoro::Task<> waitForPendingWrites() override { return inner_.waitForPendingWrites(); }
    bool hasPendingWrites() const override { return inner_.hasPendingWrites(); }

private:
    void fail(int& counter) {
        if (counter == 0) return;
        if (counter > 0) --counter;
        throw documentError(codes::kUnavailable, failText);
    }
    DocumentStore& inner_;
};

} // namespace qm::cloud
