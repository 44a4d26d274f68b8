#pragma once

// The selected router's kept auto-delete time, as the diagnostics store it.

#include "core/utils/auto_delete_interval.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace qm {

class AutoDeleteIntervalStore {
public:
    virtual ~AutoDeleteIntervalStore() = default;

    // False when it was not stored (autoDeleteSaveError says why, when it can).
    virtual QCoro::Task<bool> setAutoDeleteInterval(AutoDeleteInterval interval) = 0;
    // The last save's failure; none after a save that worked.
    virtual std::optional<QString> autoDeleteSaveError() const = 0;
};

} // namespace qm
