#include "features/traffic/traffic_feature.h"

#include "core/desktop/shell/desktop_open_request.h"
#include "core/desktop/shell/feature_context.h"
#include "features/settings/viewmodel/router_flag_view_model.h"
#include "features/traffic/view_desktop/traffic_tracking_desktop_view.h"

namespace qm::traffic_feature {

// The data-usage-tracking panel over the app-wide tracking flag.
void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    ctx.addPanel(QStringLiteral("hotspot.trafficTracking"), [e] {
        return new TrafficTrackingDesktopView(e->get<TrafficTrackingViewModel>(),
                                              [] { DesktopOpenRequest::open(QStringLiteral("diagnostics")); });
    });
}

} // namespace qm::traffic_feature
