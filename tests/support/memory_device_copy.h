#pragma once

// The router device copy kept in memory, with a switch that makes storing fail.

#include "core/services/router/stored_router.h"
#include "core/utils/app_exception.h"

#include <QCoroTask>

#include <optional>

namespace qm::test {

class MemoryDeviceCopy final : public RouterDeviceCopy {
public:
    std::optional<RouterModel> read(QDateTime) override { return stored; }
    QCoro::Task<> store(RouterModel router) override {
        ++stores;
        if (failStore) throw AppException(QStringLiteral("credential store locked"));
        stored = std::move(router);
        co_return;
    }
    QCoro::Task<> clear() override {
        stored.reset();
        ++clears;
        co_return;
    }
    std::optional<RouterModel> stored;
    bool failStore = false;
    int stores = 0;
    int clears = 0;
};

} // namespace qm::test
