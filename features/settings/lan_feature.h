#pragma once

namespace qm {
struct FeatureContext;
}

namespace qm::settings_feature {

// LAN Management: the app-wide view model over the router session, its panel and route.
void registerLanManagement(FeatureContext& ctx);

} // namespace qm::settings_feature
