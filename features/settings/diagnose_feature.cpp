/*
 * Registers the wide panel and the narrow page of the router check. Both factories fetch the
 * shared view model from the entries when they run, so it need not exist at registration.
 */
#include "features/settings/diagnose_feature.h"

#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/shell/feature_context.h"
#include "core/services/enrolment/router_flag_switches.h"
#include "core/services/router/selected_router.h"
#include "features/settings/view/diagnose_view.h"
#include "features/settings/view_desktop/diagnose_desktop_view.h"
#include "features/settings/viewmodel/diagnose_switches.h"
#include "features/settings/viewmodel/diagnose_view_model.h"

namespace qm::settings_feature {

void registerDiagnoseScreens(FeatureContext& ctx, SelectedRouter& routers, RouterFlagSwitches* flags) {
    FeatureEntries* e = ctx.entries;
    const FeatureRoutes routes = ctx.routes;
    SelectedRouter* rv = &routers;
    // The lambda keeps raw pointers, so the entries, the selected router and the flags must
    // outlive the registered panel.
    ctx.addPanel(QStringLiteral("diagnostics"), [e, rv, flags] {
        auto vm = e->get<std::shared_ptr<DiagnoseViewModel>>();
        // Without flags there is nothing to switch, and the view is given null for both.
        std::shared_ptr<DiagnoseSwitches> switches = flags ? std::make_shared<DiagnoseSwitches>(*flags, vm) : nullptr;
        return new DiagnoseDesktopView(vm, *rv, flags, switches);
    });
    ctx.addPage(QStringLiteral("/diagnose"), [e, routes](const QVariantMap&) -> QWidget* {
        auto vm = e->get<std::shared_ptr<DiagnoseViewModel>>();
        return new DesktopPhoneFrame(new DiagnoseView(vm, [routes] { routes.back(); }));
    });
}

} // namespace qm::settings_feature
