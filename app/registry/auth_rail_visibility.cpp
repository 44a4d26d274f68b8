#include "app/registry/auth_rail_visibility.h"

#include "features/auth/viewmodel/auth_view_model.h"

namespace qm {

AuthRailVisibility::AuthRailVisibility(AuthViewModel& auth, QObject* parent) : RailVisibility(parent), auth_(&auth) {
    connect(&auth, &AuthViewModel::standingChanged, this, &RailVisibility::changed);
}

bool AuthRailVisibility::can(const QString& permission) const { return auth_ && auth_->can(permission); }

bool AuthRailVisibility::isHidden(const QString& screen) const { return !auth_ || auth_->isHidden(screen); }

} // namespace qm
