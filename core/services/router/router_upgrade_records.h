#pragma once

// The router session's upgrade bookkeeping as features use it: the selected
// router's upgrade hold, the entry-check stamps, the RouterOS versions seen
// and the running build's version.

#include "core/services/router/router_model.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace qm {

class RouterUpgradeRecords {
public:
    virtual ~RouterUpgradeRecords() = default;

    // The selected router's hold as its cloud record has it now.
    virtual QCoro::Task<std::optional<UpgradeHold>> refreshUpgradeHold() = 0;
    virtual QCoro::Task<> setUpgradeHold(std::optional<UpgradeHold> hold) = 0;
    virtual void noteEntryChecked(const QString& routerId, bool mayWrite) = 0;
    // The running build's version text ("version+build"); none while not known.
    virtual std::optional<QString> appVersion() const = 0;
    // Records a RouterOS version seen on the selected router (or `routerId`'s).
    virtual void noteRouterOsVersion(const QString& version, const std::optional<QString>& routerId = std::nullopt) = 0;
};

} // namespace qm
