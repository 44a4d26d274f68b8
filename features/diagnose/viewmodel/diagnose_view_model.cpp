#include "features/diagnose/viewmodel/diagnose_view_model.h"

#include "core/services/membership/membership_scopes.h"

namespace qm {

namespace diagnose_view_model_detail {
namespace {

// The editor lives until its re-apply ends, also past the step's deadline.
QCoro::Task<DiagnoseLookSeams::Reapplied> reapplyWith(std::function<std::unique_ptr<HotspotThemeViewModel>()> make) {
    std::shared_ptr<HotspotThemeViewModel> theme = make();
    if (!theme)
        co_return DiagnoseLookSeams::Reapplied{ThemeReapply::failed,
                                               QStringLiteral("the theme editor is not available")};
    const ThemeReapply outcome = co_await theme->reapplyRouterLook();
    co_return DiagnoseLookSeams::Reapplied{outcome, theme->error()};
}

} // namespace
} // namespace diagnose_view_model_detail

DiagnoseLookSeams diagnoseLookSeams(DiagnoseThemeSeams seams) {
    DiagnoseLookSeams look;
    look.prefs = std::move(seams.prefs);
    if (!seams.makeTheme) return look;
    look.reapply = [make = std::move(seams.makeTheme)] { return diagnose_view_model_detail::reapplyWith(make); };
    return look;
}

DiagnoseViewModel::DiagnoseViewModel(std::shared_ptr<DiagnoseEngine> engine) : engine_(std::move(engine)) {
    connect(engine_.get(), &DiagnoseEngine::changed, this, &DiagnoseViewModel::changed);
}

DiagnoseViewModel::DiagnoseViewModel(DiagnoseRouterFaces routers, std::optional<RouterModel> forRouter, bool lean)
    : DiagnoseViewModel(engineOn(routers, std::move(forRouter), lean)) {}

DiagnoseViewModel::~DiagnoseViewModel() = default;

std::shared_ptr<DiagnoseEngine> DiagnoseViewModel::engineOn(DiagnoseRouterFaces routers,
                                                            std::optional<RouterModel> forRouter, bool lean) {
    return std::make_shared<DiagnoseEngine>(diagnoseRouterLink(routers), std::move(forRouter), lean);
}

std::shared_ptr<DiagnoseViewModel> DiagnoseViewModel::appWide(DiagnoseRouterFaces routers,
                                                              const MembershipScopes& scopes, UpgradeWriting writing,
                                                              DiagnoseUndoSeams undo, DiagnoseThemeSeams theme) {
    return std::make_shared<DiagnoseViewModel>(DiagnoseEngine::appWide(
        diagnoseRouterLink(routers), scopes, std::move(writing), std::move(undo), diagnoseLookSeams(std::move(theme))));
}

} // namespace qm
