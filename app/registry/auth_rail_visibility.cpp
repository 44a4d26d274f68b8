/*
 * Answers the rail's permission and hidden-screen questions from the member session and passes its
 * standing changes on; once that session is gone, no permission is granted and every screen counts
 * as hidden.
 */
#include "app/registry/auth_rail_visibility.h"

#include "features/auth/api/member_session.h"
#include "features/settings/api/router_flag_view_model.h"

namespace qm {

AuthRailVisibility::AuthRailVisibility(MemberSession& auth, TrafficTrackingViewModel* traffic, QObject* parent)
    : RailVisibility(parent), auth_(&auth), traffic_(traffic) {
    connect(&auth, &MemberSession::standingChanged, this, &RailVisibility::changed);
    if (traffic) {
        // The starting value gives the first notice something to compare with: false followed by
        // false emits nothing, false followed by true emits once.
        trafficOff_ = traffic->off();
        // The rail is told only when `off` itself changes.
        connect(traffic, &RouterFlagViewModel::changed, this, [this] {
            const bool off = trafficTrackingOff();
            if (off == trafficOff_) return;
            trafficOff_ = off;
            emit changed();
        });
    }
}

bool AuthRailVisibility::trafficTrackingOff() const { return traffic_ && traffic_->off(); }

bool AuthRailVisibility::can(const QString& permission) const { return auth_ && auth_->can(permission); }

bool AuthRailVisibility::isHidden(const QString& screen) const { return !auth_ || auth_->isHidden(screen); }

} // namespace qm
