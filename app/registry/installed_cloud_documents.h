#pragma once

#include "platform/cloud/document_store.h"

namespace qm {

// The installed cloud's documents, taken at each call: a service made before
// the cloud's store is open reaches it through this, and the store opens on
// the first call that needs it.
class InstalledCloudDocuments final : public cloud::DocumentStore {
public:
    using cloud::DocumentStore::DocumentStore;

    QCoro::Task<cloud::DocumentSnapshot> get(QString path, cloud::Source source = cloud::Source::Default) override;
    QCoro::Task<cloud::QuerySnapshot> query(cloud::Query q, cloud::Source source = cloud::Source::Default) override;
    QCoro::Task<> set(QString path, QVariantMap data, bool merge = false) override;
    QCoro::Task<> update(QString path, QVariantMap fields) override;
    QCoro::Task<> remove(QString path) override;
    QCoro::Task<> commit(cloud::WriteBatch batch) override;
    QCoro::Task<> runTransaction(cloud::TransactionBody body,
                                 int maxAttempts = cloud::kDefaultTransactionAttempts) override;
    std::unique_ptr<cloud::ListenerRegistration> listen(QString path, cloud::DocumentListener onSnapshot,
                                                        cloud::ListenErrorHandler onError = {}) override;
    std::unique_ptr<cloud::ListenerRegistration> listenQuery(cloud::Query q, cloud::QueryListener onSnapshot,
                                                             cloud::ListenErrorHandler onError = {}) override;
    QCoro::Task<> waitForPendingWrites() override;
    bool hasPendingWrites() const override;
    QCoro::Task<> forEach(cloud::Query q, cloud::FoundDocumentVisitor each) override;
};

} // namespace qm
