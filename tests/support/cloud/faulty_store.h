#pragma once

// A document store in front of another one that fails chosen operations:
// reads (get), writes (set) and transactions fail while their counters are above 0, and
// every call is counted. For retry paths on a store without fault switches
// (the embedded cloud).

#include "tests/support/cloud/forwarding_store.h"

namespace qm::cloud {

class FaultyStore final : public ForwardingStore {
public:
    using ForwardingStore::ForwardingStore;

    int failGets = 0; // -1: every get fails
    int failSets = 0; // -1: every set fails
    int failQueries = 0;
    int failTransactions = 0; // -1: every transaction fails
    QString failText = QStringLiteral("Injected failure.");
    int gets = 0;
    int sets = 0;
    int queries = 0;
    int transactions = 0;

    QCoro::Task<DocumentSnapshot> get(QString path, Source source = Source::Default) override {
        ++gets;
        fail(failGets);
        co_return co_await inner().get(path, source);
    }
    QCoro::Task<QuerySnapshot> query(Query q, Source source = Source::Default) override {
        ++queries;
        fail(failQueries);
        co_return co_await inner().query(q, source);
    }
    QCoro::Task<> set(QString path, QVariantMap data, bool merge = false) override {
        ++sets;
        fail(failSets);
        co_await inner().set(path, data, merge);
    }
    QCoro::Task<> runTransaction(TransactionBody body, int maxAttempts = kDefaultTransactionAttempts) override {
        ++transactions;
        fail(failTransactions);
        co_await inner().runTransaction(body, maxAttempts);
    }

private:
    void fail(int& counter) {
        if (counter == 0) return;
        if (counter > 0) --counter;
        throw documentError(codes::kUnavailable, failText);
    }
};

} // namespace qm::cloud
