#pragma once

#include "core/desktop/shell/rail_visibility.h"

#include <QPointer>

namespace qm {

class MemberSession;
class TrafficTrackingViewModel;

// The rail's view of the signed-in member's standing: permissions and hidden
// screens come from the session view model, so a banned or removed member sees
// no entry and can open no panel.
class AuthRailVisibility final : public RailVisibility {
    Q_OBJECT
public:
    // `traffic` may be absent: tracking then never counts as off.
    explicit AuthRailVisibility(MemberSession& auth, TrafficTrackingViewModel* traffic = nullptr,
                                QObject* parent = nullptr);
    bool can(const QString& permission) const override;
    bool isHidden(const QString& screen) const override;
    // Known to be off for the selected router (false while unknown).
    bool trafficTrackingOff() const override;

private:
    QPointer<MemberSession> auth_;
    QPointer<TrafficTrackingViewModel> traffic_;
    bool trafficOff_ = false;
};

} // namespace qm
