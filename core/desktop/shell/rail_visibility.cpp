/*
 * Implements the hand-set standing: each setter stores its value and then emits changed(), without
 * comparing, so setting an equal value notifies too.
 */
#include "core/desktop/shell/rail_visibility.h"

namespace qm {

StaticRailVisibility* StaticRailVisibility::everything(QObject* parent) {
    auto* v = new StaticRailVisibility(parent);
    // Set directly, so no changed() is emitted; without a parent the caller owns the object.
    v->all_ = true;
    return v;
}

void StaticRailVisibility::setPermissions(QSet<QString> permissions, bool all) {
    permissions_ = std::move(permissions);
    all_ = all;
    emit changed();
}

void StaticRailVisibility::setHiddenScreens(QSet<QString> screens) {
    hidden_ = std::move(screens);
    emit changed();
}

void StaticRailVisibility::setTrafficTrackingOff(bool off) {
    trafficOff_ = off;
    emit changed();
}

} // namespace qm
