#include "features/plans/plans_feature.h"

#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/shell/feature_context.h"
#include "core/desktop/shell/feature_seams.h"
#include "core/utils/app_exception.h"
#include "features/plans/view_desktop/hotspot_plans_desktop_view.h"
#include "features/plans/view/narrow_plan_screens.h"
#include "features/plans/viewmodel/profile_view_model.h"
#include "core/services/router/selected_router.h"
#include "features/router/api/plan_sale_form.h"

#include <QCoroSignal>
#include <QPointer>

namespace qm::plans_feature {

namespace {

// A new plan's editor in its own phone-frame window, until it closes.
QCoro::Task<> openPlanEditor(ProfileViewModel* plans, QWidget* context) {
    QPointer<QWidget> holder(context);
    auto* window = new DesktopPhoneFrame(new AddProfileScreen(*plans, std::nullopt));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowModality(Qt::ApplicationModal);
    auto* screen = qobject_cast<AddProfileScreen*>(window->content());
    QObject::connect(screen, &AddProfileScreen::closed, window, &QWidget::close);
    window->resize(DesktopPhoneFrame::kWidth + 40, 720);
    window->show();
    co_await qCoro(window, &QObject::destroyed);
}

} // namespace

void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    const FeatureRoutes routes = ctx.routes;
    e->own<ProfileViewModel>(QStringLiteral("ProfileViewModel"), [e, scopes = ctx.app.scopes] {
        SelectedRouter* selection = e->find<SelectedRouter>();
        PlanSaleForm* saleForm = e->find<PlanSaleForm>();
        if (!selection || !saleForm) throw AppException(QStringLiteral("No router session for ProfileViewModel"));
        return std::make_unique<ProfileViewModel>(*selection, *saleForm, *scopes);
    });
    // The plans as the screens that sell them take them.
    e->lend<PlanChoice>([e]() -> PlanChoice* { return &e->get<ProfileViewModel>(); });
    if (!e->find<SelectedRouter>()) return;
    ctx.addPanel(QStringLiteral("hotspot.plans"),
                 [e] { return new HotspotPlansDesktopView(e->get<ProfileViewModel>()); });
    e->provide<seams::OpenOver>(seams::kPlanEditor,
                                [e](QWidget* context) { return openPlanEditor(&e->get<ProfileViewModel>(), context); });
    // The narrow plan screens, over the plan service.
    registerPlanPages(
        ctx.pageSink(), [e] { return &e->get<ProfileViewModel>(); }, [routes] { routes.back(); });
}

} // namespace qm::plans_feature
