/*
 * Joins the diagnose engine to the router feature and the theme editor, and builds the view model
 * on top. RouterViewModelLink passes the engine's requests to RouterViewModel through a weak
 * pointer, so the engine may outlast that model. DiagnoseViewModel forwards the engine's changed
 * signal, and appWide() assembles the engine with all its seams.
 */
#include "features/settings/viewmodel/diagnose_view_model.h"

#include "core/services/membership/membership_scopes.h"
#include "core/utils/app_exception.h"
#include "features/router/viewmodel/router_view_model.h"

namespace qm {

namespace diagnose_view_model_detail {
namespace {

// The router feature as the engine sees it, while its view model lives.
class RouterViewModelLink final : public DiagnoseRouterLink {
public:
    explicit RouterViewModelLink(RouterViewModel& routers) : routers_(&routers) {}

    bool alive() const override { return !routers_.isNull(); }
    // Null once the router model is gone, so a caller has to test it.
    SelectedRouter* selection() const override { return routers_ ? &routers_->selection() : nullptr; }
    // A reference cannot be null, so the system clock stands in when the router model is gone.
    Clock& clock() const override { return routers_ ? routers_->clock() : Clock::system(); }

    // The forwarding coroutines below share one pattern: test the pointer, throw the session-ended
    // error if the model is gone, and otherwise wait for its answer. The engine thus meets an
    // exception, not a null call.
    QCoro::Task<QStringList> staleProfileNames(CheckReads* reads) override {
        QPointer<RouterViewModel> routers = routers_;
        if (!routers) throw AppException(gone());
        co_return co_await routers->staleProfileNames(reads);
    }
    QCoro::Task<QStringList> checkWireGuard(CheckReads* reads) override {
        QPointer<RouterViewModel> routers = routers_;
        if (!routers) throw AppException(gone());
        co_return co_await routers->checkWireGuard(reads);
    }
    QCoro::Task<int> refreshProfileScripts(BoundRouter router) override {
        QPointer<RouterViewModel> routers = routers_;
        if (!routers) throw AppException(gone());
        // Named before the wait: no temporary inside the co_await.
        std::function<void(int done, int total)> noProgress;
        // The empty function means that no progress is reported. The task is a named variable,
        // hence the std::move when it is awaited.
        QCoro::Task<int> refresh = routers->refreshProfileScripts(std::move(router), std::move(noProgress));
        co_return co_await std::move(refresh);
    }
    QCoro::Task<std::optional<UpgradeHold>> refreshUpgradeHold() override {
        QPointer<RouterViewModel> routers = routers_;
        if (!routers) throw AppException(gone());
        co_return co_await routers->refreshUpgradeHold();
    }
    QCoro::Task<> setUpgradeHold(std::optional<UpgradeHold> hold) override {
        QPointer<RouterViewModel> routers = routers_;
        if (!routers) throw AppException(gone());
        co_await routers->setUpgradeHold(std::move(hold));
    }
    QCoro::Task<bool> setAutoDeleteInterval(AutoDeleteInterval interval) override {
        QPointer<RouterViewModel> routers = routers_;
        if (!routers) throw AppException(gone());
        co_return co_await routers->setAutoDeleteInterval(interval);
    }
    // The plain calls do not throw when the model is gone: this one answers with no error and
    // noteEntryChecked() does nothing.
    std::optional<QString> autoDeleteSaveError() const override {
        return routers_ ? routers_->autoDeleteSaveError() : std::nullopt;
    }
    void noteEntryChecked(const QString& routerId, bool mayWrite) override {
        if (routers_) routers_->noteEntryChecked(routerId, mayWrite);
    }

private:
    static QString gone() { return QStringLiteral("The router session ended."); }
    QPointer<RouterViewModel> routers_;
};

// The editor lives until its re-apply ends, also past the step's deadline.
QCoro::Task<DiagnoseLookSeams::Reapplied> reapplyWith(std::function<std::unique_ptr<HotspotThemeViewModel>()> make) {
    std::shared_ptr<HotspotThemeViewModel> theme = make();
    // A factory may return null; that is reported as a failed re-apply with a text, not thrown.
    if (!theme)
        co_return DiagnoseLookSeams::Reapplied{ThemeReapply::failed,
                                               QStringLiteral("the theme editor is not available")};
    const ThemeReapply outcome = co_await theme->reapplyRouterLook();
    // The error is read after the wait, so it belongs to this re-apply.
    co_return DiagnoseLookSeams::Reapplied{outcome, theme->error()};
}

} // namespace
} // namespace diagnose_view_model_detail

std::shared_ptr<DiagnoseRouterLink> diagnoseRouterLink(RouterViewModel& routers) {
    return std::make_shared<diagnose_view_model_detail::RouterViewModelLink>(routers);
}

DiagnoseLookSeams diagnoseLookSeams(DiagnoseThemeSeams seams) {
    DiagnoseLookSeams look;
    look.prefs = std::move(seams.prefs);
    // Without a factory, reapply stays an empty function, so its user must test it before calling.
    if (!seams.makeTheme) return look;
    // make is passed on as a copy, so the seam can be called more than once, each time with a new
    // editor.
    look.reapply = [make = std::move(seams.makeTheme)] { return diagnose_view_model_detail::reapplyWith(make); };
    return look;
}

DiagnoseViewModel::DiagnoseViewModel(std::shared_ptr<DiagnoseEngine> engine) : engine_(std::move(engine)) {
    connect(engine_.get(), &DiagnoseEngine::changed, this, &DiagnoseViewModel::changed);
}

// engineOn() is static because the engine must exist before the delegated constructor sets up any
// member.
DiagnoseViewModel::DiagnoseViewModel(RouterViewModel& routers, std::optional<RouterModel> forRouter, bool lean)
    : DiagnoseViewModel(engineOn(routers, std::move(forRouter), lean)) {}

DiagnoseViewModel::~DiagnoseViewModel() = default;

std::shared_ptr<DiagnoseEngine> DiagnoseViewModel::engineOn(RouterViewModel& routers,
                                                            std::optional<RouterModel> forRouter, bool lean) {
    return std::make_shared<DiagnoseEngine>(diagnoseRouterLink(routers), std::move(forRouter), lean);
}

// The model is made with make_shared because upgradeAndRepair() calls shared_from_this(), which
// throws on an object that no shared_ptr owns.
std::shared_ptr<DiagnoseViewModel> DiagnoseViewModel::appWide(RouterViewModel& routers, const MembershipScopes& scopes,
                                                              UpgradeWriting writing, DiagnoseUndoSeams undo,
                                                              DiagnoseThemeSeams theme) {
    return std::make_shared<DiagnoseViewModel>(DiagnoseEngine::appWide(
        diagnoseRouterLink(routers), scopes, std::move(writing), std::move(undo), diagnoseLookSeams(std::move(theme))));
}

} // namespace qm
