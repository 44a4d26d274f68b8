#pragma once

// The print history panel and the narrow print history other features open.

namespace qm {
class FeatureEntries;
struct FeatureContext;
struct PrintHistoryDesktopDeps;
} // namespace qm

namespace qm::printer_feature {

void registerFeature(FeatureContext& ctx);

// What the print history panel takes from the app's entries.
PrintHistoryDesktopDeps printHistoryDesktopDeps(FeatureEntries& entries);

} // namespace qm::printer_feature
