#pragma once

#include "platform/cloud/document_store.h"

#include <algorithm>

namespace qm::reversing_store {

using namespace qm::cloud;

// A store in front of another that hands a query's documents over in the
// reverse of their path order.
class ReversingStore final : public DocumentStore {
public:
    explicit ReversingStore(DocumentStore& inner) : inner_(inner) {}

    QCoro::Task<DocumentSnapshot> get(QString path, Source source = Source::Default) override {
        return inner_.get(path, source);
    }
    QCoro::Task<QuerySnapshot> query(Query q, Source source = Source::Default) override {
        QuerySnapshot snap = co_await inner_.query(q, source);
        std::reverse(snap.docs.begin(), snap.docs.end());
        co_return snap;
    }
    QCoro::Task<> set(QString path, QVariantMap data, bool merge = false) override {
        return inner_.set(path, data, merge);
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
    DocumentStore& inner_;
};

} // namespace qm::reversing_store

namespace qm::test {
using reversing_store::ReversingStore;
} // namespace qm::test
