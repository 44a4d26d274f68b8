#include "features/diagnose/service/diagnose_router_link.h"

#include "core/services/router/router_session_control.h"
#include "core/services/router/router_upgrade_records.h"
#include "core/services/router/selected_router.h"
#include "core/utils/app_exception.h"
#include "features/router/api/router_view_model_faces.h"

#include <QPointer>

namespace qm {

namespace diagnose_router_link_detail {
namespace {

// The faces as the engine sees them, while the selection lives (the faces
// go with it).
class FacesLink final : public DiagnoseRouterLink {
public:
    explicit FacesLink(DiagnoseRouterFaces faces) : faces_(faces), selection_(faces.selection) {}

    bool alive() const override { return !selection_.isNull(); }
    SelectedRouter* selection() const override { return selection_.data(); }
    Clock& clock() const override { return alive() && faces_.control ? faces_.control->clock() : Clock::system(); }

    QCoro::Task<QStringList> staleProfileNames(CheckReads* reads) override {
        if (!alive() || !faces_.plans) throw AppException(gone());
        co_return co_await faces_.plans->staleProfileNames(reads);
    }
    QCoro::Task<QStringList> checkWireGuard(CheckReads* reads) override {
        if (!alive() || !faces_.tunnel) throw AppException(gone());
        co_return co_await faces_.tunnel->checkWireGuardThrough(reads);
    }
    QMap<QString, QStringList> planFaults() const override {
        return alive() && faces_.plans ? faces_.plans->planFaults() : QMap<QString, QStringList>();
    }
    QCoro::Task<int> refreshProfileScripts(BoundRouter router,
                                           std::function<void(int done, int total)> progress) override {
        if (!alive() || !faces_.plans) throw AppException(gone());
        // Named before the wait: no temporary inside the co_await.
        QCoro::Task<int> refresh = faces_.plans->refreshProfileScripts(std::move(router), std::move(progress));
        co_return co_await std::move(refresh);
    }
    QCoro::Task<std::optional<UpgradeHold>> refreshUpgradeHold() override {
        if (!alive() || !faces_.records) throw AppException(gone());
        co_return co_await faces_.records->refreshUpgradeHold();
    }
    QCoro::Task<> setUpgradeHold(std::optional<UpgradeHold> hold) override {
        if (!alive() || !faces_.records) throw AppException(gone());
        co_await faces_.records->setUpgradeHold(std::move(hold));
    }
    QCoro::Task<bool> setAutoDeleteInterval(AutoDeleteInterval interval) override {
        if (!alive() || !faces_.autoDelete) throw AppException(gone());
        co_return co_await faces_.autoDelete->setAutoDeleteInterval(interval);
    }
    std::optional<QString> autoDeleteSaveError() const override {
        return alive() && faces_.autoDelete ? faces_.autoDelete->autoDeleteSaveError() : std::nullopt;
    }
    void noteEntryChecked(const QString& routerId, bool mayWrite) override {
        if (alive() && faces_.records) faces_.records->noteEntryChecked(routerId, mayWrite);
    }

private:
    static QString gone() { return QStringLiteral("The router session ended."); }
    DiagnoseRouterFaces faces_;
    QPointer<SelectedRouter> selection_;
};

} // namespace
} // namespace diagnose_router_link_detail

DiagnoseRouterFaces DiagnoseRouterFaces::of(RouterViewModelFaces& faces) {
    DiagnoseRouterFaces out;
    out.selection = &faces.selection();
    out.control = &faces.session();
    out.records = &faces.session();
    out.plans = &faces;
    out.tunnel = &faces;
    out.autoDelete = &faces;
    return out;
}

std::shared_ptr<DiagnoseRouterLink> diagnoseRouterLink(DiagnoseRouterFaces faces) {
    return std::make_shared<diagnose_router_link_detail::FacesLink>(faces);
}

} // namespace qm
