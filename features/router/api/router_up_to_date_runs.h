#pragma once

// The up-to-date runs of the router session (the checker diagnostics provides).

#include "core/services/router/router_model.h"
#include "core/services/upgrade/router_up_to_date.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace qm {

class RouterUpToDateRuns {
public:
    virtual ~RouterUpToDateRuns() = default;

    // Whether a checker is provided (none: nothing can be checked).
    virtual bool hasChecker() const = 0;
    // A run for `router` (none: the selected router); none without a checker.
    virtual std::unique_ptr<RouterUpToDate> makeRun(const std::optional<RouterModel>& router = std::nullopt,
                                                    bool lean = true) = 0;
    // The unattended run: a lean check and the light due steps written.
    // Never fails; `who` names the caller in the notes.
    virtual QCoro::Task<UpToDateResult> bringUpToDate(QString who, std::optional<RouterModel> router) = 0;
};

} // namespace qm
