#pragma once

#include "core/services/router/router_model.h"

#include <QCoroTask>
#include <QDateTime>

#include <optional>

namespace qm {

// Where the device copy of the selected router lives.
class RouterDeviceCopy {
public:
    virtual ~RouterDeviceCopy() = default;
    // None when absent or unreadable.
    virtual std::optional<RouterModel> read(QDateTime readAt) = 0;
    virtual QCoro::Task<> store(RouterModel router) = 0;
    virtual QCoro::Task<> clear() = 0;
};

// The device copy in the preferences store (secrets in the OS credential store).
class PrefsRouterDeviceCopy final : public RouterDeviceCopy {
public:
    std::optional<RouterModel> read(QDateTime readAt) override;
    QCoro::Task<> store(RouterModel router) override;
    QCoro::Task<> clear() override;
};

} // namespace qm
