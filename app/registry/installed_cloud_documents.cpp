#include "app/registry/installed_cloud_documents.h"

#include "platform/cloud/cloud.h"

namespace qm {

namespace installed_cloud_documents_detail {
namespace {

cloud::DocumentStore& installed() { return cloud::Cloud::instance().documents(); }

} // namespace
} // namespace installed_cloud_documents_detail

// Each call hands on the store's own task: the store's coroutine holds its
// arguments, this one holds nothing.
QCoro::Task<cloud::DocumentSnapshot> InstalledCloudDocuments::get(QString path, cloud::Source source) {
    return installed_cloud_documents_detail::installed().get(std::move(path), source);
}

QCoro::Task<cloud::QuerySnapshot> InstalledCloudDocuments::query(cloud::Query q, cloud::Source source) {
    return installed_cloud_documents_detail::installed().query(std::move(q), source);
}

QCoro::Task<> InstalledCloudDocuments::set(QString path, QVariantMap data, bool merge) {
    return installed_cloud_documents_detail::installed().set(std::move(path), std::move(data), merge);
}

QCoro::Task<> InstalledCloudDocuments::update(QString path, QVariantMap fields) {
    return installed_cloud_documents_detail::installed().update(std::move(path), std::move(fields));
}

QCoro::Task<> InstalledCloudDocuments::remove(QString path) {
    return installed_cloud_documents_detail::installed().remove(std::move(path));
}

QCoro::Task<> InstalledCloudDocuments::commit(cloud::WriteBatch batch) {
    return installed_cloud_documents_detail::installed().commit(std::move(batch));
}

QCoro::Task<> InstalledCloudDocuments::runTransaction(cloud::TransactionBody body, int maxAttempts) {
    return installed_cloud_documents_detail::installed().runTransaction(std::move(body), maxAttempts);
}

std::unique_ptr<cloud::ListenerRegistration>
InstalledCloudDocuments::listen(QString path, cloud::DocumentListener onSnapshot, cloud::ListenErrorHandler onError) {
    return installed_cloud_documents_detail::installed().listen(std::move(path), std::move(onSnapshot),
                                                                std::move(onError));
}

std::unique_ptr<cloud::ListenerRegistration> InstalledCloudDocuments::listenQuery(cloud::Query q,
                                                                                  cloud::QueryListener onSnapshot,
                                                                                  cloud::ListenErrorHandler onError) {
    return installed_cloud_documents_detail::installed().listenQuery(std::move(q), std::move(onSnapshot),
                                                                     std::move(onError));
}

QCoro::Task<> InstalledCloudDocuments::waitForPendingWrites() {
    return installed_cloud_documents_detail::installed().waitForPendingWrites();
}

bool InstalledCloudDocuments::hasPendingWrites() const {
    // A store not open yet has written nothing.
    return cloud::Cloud::hasInstance() && cloud::Cloud::instance().documents().hasPendingWrites();
}

QCoro::Task<> InstalledCloudDocuments::forEach(cloud::Query q, cloud::FoundDocumentVisitor each) {
    return installed_cloud_documents_detail::installed().forEach(std::move(q), std::move(each));
}

} // namespace qm
