#include "features/network/network_map_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/router/internet_probe_address.h"
#include "core/utils/app_paths.h"
#include "core/utils/clock.h"
#include "core/services/router/selected_router.h"
#include "features/network/view_desktop/topology_desktop_view.h"
#include "features/network/viewmodel/topology_view_model.h"
#include "platform/cloud/cloud.h"

namespace qm::network_feature {

void registerNetworkMap(FeatureContext& ctx, SelectedRouter& selection) {
    FeatureEntries* e = ctx.entries;
    SelectedRouter* router = &selection;
    e->own<TopologyViewModel>(QStringLiteral("TopologyViewModel"), [router, app = ctx.app] {
        cloud::Cloud& c = app.cloud();
        TopologyViewModelDeps deps;
        deps.probeAddress = [] { return InternetProbeAddress::current(); };
        deps.cloud.documents = &c.documents();
        deps.cloud.storage = &c.storage();
        cloud::Accounts* accounts = &c.accounts();
        deps.cloud.signedInUid = [accounts]() -> std::optional<QString> {
            const auto user = accounts->currentUser();
            if (!user) return std::nullopt;
            return user->uid;
        };
        deps.cloud.clock = &Clock::system();
        deps.appSupportDir = [] { return AppPaths::appSupportDir(); };
        SharedPrefs* prefs = app.prefs;
        deps.prefs = [prefs]() -> PreferencesStore* { return prefs && prefs->isOpen() ? &prefs->store() : nullptr; };
        return std::make_unique<TopologyViewModel>(*router, std::move(deps));
    });
    ctx.addPanel(QStringLiteral("topology"),
                 [e] { return new TopologyDesktopView(e->get<TopologyViewModel>(), pickTopologyImageFile); });
    ctx.addPage(QStringLiteral("/topology"), [e](const QVariantMap&) -> QWidget* {
        return new TopologyDesktopView(e->get<TopologyViewModel>(), pickTopologyImageFile);
    });
}

} // namespace qm::network_feature
