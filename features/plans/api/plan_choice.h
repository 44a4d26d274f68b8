#pragma once

// The selected router's hotspot plans and servers as the screens that sell
// them see them: what was read, the plan and server chosen, and the read
// again. The plans feature's view model is one.

#include "core/scripts/plans/plan_name.h"
#include "core/services/router/bound_router.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

struct ProfileState {
    bool isLoading = false;
    // Every profile of the router in its order, "default" and unmanaged ones included.
    QList<Profile> profiles;
    std::optional<Profile> selected;
    // Display names of every profile but the router's default.
    QStringList profileNames;
    std::optional<QString> selectedName;
    // "all" first, then the hotspot servers.
    QStringList servers;
    std::optional<QString> selectedServer;
    std::optional<QString> error;
};

class PlanChoice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PlanChoice() override = default;

    virtual const ProfileState& state() const = 0;
    // The router the plans were read from (none before the first read).
    virtual const std::optional<BoundRouter>& plansRouter() const = 0;
    virtual QCoro::Task<> loadProfilesAndServers() = 0;
    virtual QCoro::Task<> selectProfile(QString displayName) = 0;
    virtual void selectServer(std::optional<QString> name) = 0;

signals:
    void changed();
};

} // namespace qm
