#include "features/network/network_feature.h"

#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/shell/feature_context.h"
#include "core/services/relay/enrolment_settings.h"
#include "core/services/router/selected_router.h"
#include "features/lan/api/lan_ports.h"
#include "features/network/network_map_feature.h"
#include "features/network/service/lan_hotspot_port_roles.h"
#include "features/network/view/hotspot_servers_view.h"
#include "features/network/view/wifi_settings_view.h"
#include "features/network/view_desktop/hotspot_servers_desktop_view.h"
#include "features/network/view_desktop/wifi_desktop_view.h"
#include "features/network/viewmodel/hotspot_servers_view_model.h"
#include "features/network/viewmodel/wifi_view_model.h"

namespace qm::network_feature {

void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    const FeatureRoutes routes = ctx.routes;
    SelectedRouter* selection = e->find<SelectedRouter>();
    if (!selection) return;
    // The router's own Wi-Fi: one view model for the run, a panel and a narrow screen.
    e->own<WifiViewModel>(QStringLiteral("WifiViewModel"),
                          [selection] { return std::make_unique<WifiViewModel>(*selection); });
    ctx.addPanel(QStringLiteral("wifi"), [e] { return new WifiDesktopView(e->get<WifiViewModel>()); });
    ctx.addPage(QStringLiteral("/wifi"), [e, routes](const QVariantMap&) -> QWidget* {
        return new DesktopPhoneFrame(new WifiSettingsView(e->get<WifiViewModel>(), [routes] { routes.back(); }));
    });
    // The extra hotspots: one view model for the run (it reads its list at once), and the panel.
    // Its ports move through LAN management's role change.
    e->own<HotspotServersViewModel>(QStringLiteral("HotspotServersViewModel"), [e, selection] {
        auto* roles = e->keep(std::make_unique<LanHotspotPortRoles>(e->get<LanPorts>()));
        return std::make_unique<HotspotServersViewModel>(
            *selection, roles, [] { return EnrolmentSettings::current().hotspotPortalDnsName; });
    });
    ctx.addPanel(QStringLiteral("hotspotServers"),
                 [e] { return new HotspotServersDesktopView(e->get<HotspotServersViewModel>()); });
    ctx.addPage(QStringLiteral("/hotspot-servers"), [e, routes](const QVariantMap&) -> QWidget* {
        return new DesktopPhoneFrame(
            new HotspotServersView(e->get<HotspotServersViewModel>(), [routes] { routes.back(); }));
    });
    registerNetworkMap(ctx, *selection);
}

} // namespace qm::network_feature
