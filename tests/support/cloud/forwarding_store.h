#pragma once

// A document store in front of another one that hands every call to it; a
// test's store derives from this and overrides only the calls it changes.
// forEach and forEachStored stay the store's own, so they run through the
// query() of the derived store.

#include "platform/cloud/document_store.h"

namespace qm::cloud {

class ForwardingStore : public DocumentStore {
public:
    explicit ForwardingStore(DocumentStore& inner) : inner_(inner) {}

    QCoro::Task<DocumentSnapshot> get(QString path, Source source = Source::Default) override {
        return inner_.get(path, source);
    }
    QCoro::Task<QuerySnapshot> query(Query q, Source source = Source::Default) override {
        return inner_.query(q, source);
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

protected:
    DocumentStore& inner() { return inner_; }

private:
    DocumentStore& inner_;
};

} // namespace qm::cloud
