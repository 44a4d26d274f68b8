#pragma once

// The router feature's faces over a test's RouterViewModel, as the app hands
// them out: made on first use and gone with the view model.

#include "features/dashboard/service/router_auto_upgrade.h"
#include "features/router/api/router_view_model_faces.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/diagnose/service/diagnose_router_link.h"
#include "features/diagnose/service/full_upgrade.h"
#include "features/settings/api/router_flag_view_model.h"

#include <QObject>

namespace qm::test {

inline RouterViewModelFaces& facesOf(RouterViewModel& vm) {
    static const char* const kKey = "qmTestFaces";
    if (auto* held = static_cast<RouterViewModelFaces*>(vm.property(kKey).value<void*>())) return *held;
    auto* faces = new RouterViewModelFaces(vm);
    vm.setProperty(kKey, QVariant::fromValue(static_cast<void*>(faces)));
    QObject::connect(&vm, &QObject::destroyed, [faces] { delete faces; });
    return *faces;
}

// The diagnostics' faces over the test's view model.
inline DiagnoseRouterFaces diagnoseFacesOf(RouterViewModel& vm) { return DiagnoseRouterFaces::of(facesOf(vm)); }

// The flag view models' faces, with Upgrade and Repair through the diagnostics model.
inline RouterFlagFaces flagFacesOf(RouterViewModel& vm) {
    RouterFlagFaces faces = RouterFlagFaces::of(facesOf(vm));
    faces.fullUpgrade = sale_tracking_switch::fullUpgradeOf(diagnoseFacesOf(vm));
    return faces;
}

inline AutoUpgradeRouter autoUpgradeOf(RouterViewModel& vm) { return AutoUpgradeRouter::of(facesOf(vm)); }

} // namespace qm::test
