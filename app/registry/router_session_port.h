#pragma once

#include "features/home/api/shop_session.h"

#include <functional>
#include <memory>

namespace qm {

class Clock;
class FeatureEntries;
class RouterRepository;
class RouterSession;
class RouterViewModel;
class RouterViewModelFaces;
class SaleTrackingSource;
namespace cloud {
class DocumentStore;
}

// The app's router session as the registry holds it: the router repository,
// the one `RouterSession` and its `RouterViewModel`, seen by the shop session
// through its port.
class RouterSessionPort final : public ShopRouterPort {
public:
    // `apiPort`: the RouterOS API port of local channels (tests point it at a simulator).
    RouterSessionPort(cloud::DocumentStore& documents, Clock& clock, quint16 apiPort = 8728,
                      SaleTrackingSource* saleTracking = nullptr);
    ~RouterSessionPort() override;

    RouterRepository& repository() { return *repository_; }
    RouterSession& session() { return *session_; }
    RouterViewModel& viewModel() { return *viewModel_; }
    // What other features are handed of the router feature.
    RouterViewModelFaces& faces() { return *faces_; }

    // Lends the router session's entries and the router feature's faces to
    // `entries`, each over the port `find` gives (none while it gives none).
    static void lendTo(FeatureEntries& entries, std::function<RouterSessionPort*()> find);

    QCoro::Task<bool> checkConnection() override;
    QCoro::Task<> clearSelectedRouter() override;
    bool hasChannel() const override;
    QString selectedRouterId() const override;
    std::optional<QString> selectedRouterShopName() const override;
    void watchChanges(QObject* context, std::function<void()> onChange) override;

private:
    std::unique_ptr<RouterRepository> repository_;
    std::unique_ptr<RouterSession> session_;
    std::unique_ptr<RouterViewModel> viewModel_;
    // Over viewModel_: goes first.
    std::unique_ptr<RouterViewModelFaces> faces_;
};

} // namespace qm
