#include "features/settings/settings_feature.h"

#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/shell/feature_context.h"
#include "core/services/membership/membership_scopes.h"
#include "core/desktop/shell/feature_seams.h"
#include "core/services/enrolment/router_flag_switches.h"
#include "core/services/log/desktop_log.h"
#include "core/services/relay/enrolment_settings.h"
#include "core/services/router/router_repository.h"
#include "core/services/router/router_session.h"
#include "core/services/router/selected_router.h"
#include "core/services/sales/sales_service.h"
#include "features/auth/api/member_session.h"
#include "features/home/api/shop_session.h"
#include "features/settings/view_desktop/register_settings_pages.h"
#include "features/settings/view_desktop/router_clock_views.h"
#include "features/settings/view_desktop/software_version_desktop_view.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "features/settings/api/router_flag_view_model.h"
#include "features/settings/viewmodel/software_version_view_model.h"
#include "features/settings/api/traffic_tracking_confirm.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "platform/cloud/cloud.h"
#include "l10n/app_localizations.h"

namespace qm::settings_feature {

namespace {

// The settings hub's router-side switches, worded as the hub shows them.
QCoro::Task<RouterSwitchOutcome> lockoutSwitch(RouterFlagSwitches* flags, bool value) {
    const bool ok = co_await flags->setLockoutEnabled(value);
    co_return RouterSwitchOutcome{ok, flags->lockoutSwitchProblem(AppLocalizations::current())};
}

QCoro::Task<RouterSwitchOutcome> sharingSwitch(RouterFlagSwitches* flags, bool value) {
    const bool ok = co_await flags->setBlockRouterSharing(value);
    co_return RouterSwitchOutcome{ok, flags->sharingMessage()};
}

// The narrow data-usage confirmation, for a hook that shows its own outcome.
QCoro::Task<> confirmTrafficSwitch(QWidget* context, RouterFlagViewModel* viewModel, bool value) {
    co_await confirmTrafficTracking(context, viewModel, value);
}

} // namespace

void addSaleHooks(SettingsHooks& hooks, FeatureEntries* e) {
    // Voucher creation asks the sales service, which keeps the flag for minutes.
    hooks.invalidateSaleFlag = [e](QString routerId) {
        if (SalesService* sales = e->find<SalesService>()) sales->invalidateFlag(routerId);
    };
    // The hold as the router's cloud record holds it now, and whether the switch found one.
    hooks.saleIsHeld = [e]() -> QCoro::Task<bool> {
        SaleTrackingViewModel* sale = e->find<SaleTrackingViewModel>();
        if (!sale) return []() -> QCoro::Task<bool> { co_return false; }();
        return sale->isHeld();
    };
    hooks.saleHeldAtSwitch = [e] {
        const SaleTrackingViewModel* sale = e->find<SaleTrackingViewModel>();
        return sale && sale->held();
    };
    // A held router is upgraded first, through the sale-tracking panel's flow.
    hooks.askHeldSaleSwitch = e->seam<seams::AskHeldSaleSwitch>(seams::kAskHeldSaleSwitch);
}

void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    const FeatureRoutes routes = ctx.routes;
    // The version page's state, made once and kept for the run.
    e->own<SoftwareVersionViewModel>({}, [e, app = ctx.app] {
        return std::make_unique<SoftwareVersionViewModel>(
            e->seam<seams::PackageVersion>(seams::kPackageVersion),
            SoftwareVersionViewModel::documentFrom(app.cloud().documents()), SoftwareVersionViewModel::Opener{},
            DownloadPageSetting::address(*app.prefs));
    });
    ctx.addPanel(QStringLiteral("softwareVersion"), [e] {
        return new SoftwareVersionDesktopView(e->get<SoftwareVersionViewModel>(),
                                              [] { return DesktopLog::openFolder(); });
    });
    ctx.addPage(QStringLiteral("/software-version"), [e](const QVariantMap&) -> QWidget* {
        return new SoftwareVersionDesktopView(e->get<SoftwareVersionViewModel>(),
                                              [] { return DesktopLog::openFolder(); });
    });
    SelectedRouter* selection = e->find<SelectedRouter>();
    if (!selection) return;
    const MembershipScopes* scopes = ctx.app.scopes;
    ctx.addPanel(QStringLiteral("admin.routerClock"),
                 [selection, scopes] { return new RouterClockDesktopView(*selection, scopes->shop); });
    // The settings hub; its flag view models are made when the page is first built.
    SettingsHooks hooks;
    if (RouterSession* session = e->find<RouterSession>()) {
        auto* flags =
            e->keep(std::make_unique<RouterFlagSwitches>(*session, e->get<RouterRepository>(), Clock::system(), [] {
                return EnrolmentSettings::current().upstreamDnsServers;
            }));
        hooks.lockoutBusy = [flags] { return flags->lockoutBusy(); };
        hooks.sharingBusy = [flags] { return flags->sharingBusy(); };
        hooks.setLockoutEnabled = [flags](bool value) { return lockoutSwitch(flags, value); };
        hooks.setBlockRouterSharing = [flags](bool value) { return sharingSwitch(flags, value); };
        hooks.watchRouterSwitches = [flags](QObject* context, std::function<void()> changed) {
            QObject::connect(flags, &RouterFlagSwitches::changed, context, std::move(changed));
        };
        // The diagnostics panel shows the same switches.
        e->lend<RouterFlagSwitches>([flags] { return flags; });
    }
    addSaleHooks(hooks, e);
    hooks.changeRouterPassword = e->seam<seams::ChangeRouterPassword>(seams::kChangeRouterPassword);
    hooks.confirmTrafficTracking = [e](QWidget* context, bool value) {
        detach(confirmTrafficSwitch(context, &e->get<TrafficTrackingViewModel>(), value),
               QStringLiteral("TrafficTrackingViewModel"));
    };
    registerSettingsPages(
        ctx.pageSink(),
        [e, selection] {
            return SettingsViewDeps{&e->get<MemberSession>(), selection, &e->get<ShopSession>(),
                                    &e->get<SaleTrackingViewModel>(), &e->get<TrafficTrackingViewModel>()};
        },
        [routes](const QString& path) -> QWidget* {
            routes.push(path, {});
            return routes.currentPage();
        },
        hooks);
    // The narrow router clock screen.
    ctx.addPage(QStringLiteral("/router-clock"), [selection, routes, scopes](const QVariantMap&) -> QWidget* {
        return new DesktopPhoneFrame(new RouterClockView(*selection, scopes->shop, [routes] { routes.back(); }));
    });
}

} // namespace qm::settings_feature
