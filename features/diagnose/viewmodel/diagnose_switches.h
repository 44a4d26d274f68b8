#pragma once

// The two router switches under the check table: each saves the selected
// router's flag and applies it, then has the app-wide model check the router
// again, or gives the line the panel shows in a toast.

#include "features/diagnose/viewmodel/diagnose_view_model.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class RouterFlagSwitches;

class DiagnoseSwitches {
public:
    DiagnoseSwitches(RouterFlagSwitches& flags, std::shared_ptr<DiagnoseViewModel> model);

    // "Block router sharing", for every member who can open the panel; `shown`
    // says whether the panel still shows after the write.
    QCoro::Task<std::optional<QString>> setBlockRouterSharing(bool block, std::function<bool()> shown = {});
    // "Wrong-code lockout" (the panel offers it to router admins only).
    QCoro::Task<std::optional<QString>> setLockoutEnabled(bool enabled, std::function<bool()> shown = {});

    bool sharingBusy() const;
    bool lockoutBusy() const;

private:
    QPointer<RouterFlagSwitches> flags_;
    std::shared_ptr<DiagnoseViewModel> model_;
};

} // namespace qm
