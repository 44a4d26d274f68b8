#pragma once

#include "core/desktop/shell/rail_visibility.h"

#include <QPointer>

namespace qm {

class AuthViewModel;

// The rail's view of the signed-in member's standing: permissions and hidden
// screens come from the session view model, so a banned or removed member sees
// no entry and can open no panel.
class AuthRailVisibility final : public RailVisibility {
    Q_OBJECT
public:
    explicit AuthRailVisibility(AuthViewModel& auth, QObject* parent = nullptr);
    bool can(const QString& permission) const override;
    bool isHidden(const QString& screen) const override;
    // Not known until the traffic flag is read.
    bool trafficTrackingOff() const override { return false; }

private:
    QPointer<AuthViewModel> auth_;
};

} // namespace qm
