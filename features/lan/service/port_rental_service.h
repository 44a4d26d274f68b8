#pragma once

// The rental of LAN ports on one router: renting a port (its role, its limit
// and its sale), stopping and repairing it, the limit changes of a rented port
// and its renewal (the period marked once, the new period, its sale). The role
// and limit writes go through LAN Management (RentedPortsLan), every sentence
// to the router the service is made over.

#include "core/services/router/bound_router.h"
#include "core/services/sales/extension_sale.h"
#include "core/utils/outcome.h"
#include "features/lan/model/port_limit.h"
#include "features/lan/model/rent_limit_input.h"
#include "features/lan/model/rented_port_card.h"
#include "features/lan/service/lan_layout_service.h"
#include "features/lan/service/rented_ports_lan.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class FirestoreRentalSaleRecorder;

struct PortRentalDeps {
    Clock* clock = nullptr; // Clock::system() when null
    // Writes rental sales; none records every sale as failed.
    std::shared_ptr<const FirestoreRentalSaleRecorder> saleRecorder;
    // Around the whole of one sale.
    std::chrono::milliseconds saleTimeout{100'000};
    // Throws once whoever asked is gone; called after each wait, so nothing more is written for it.
    std::function<void()> stillWanted;
};

// A failure text as the rental shows it: without a leading "Exception: ", cut to 197 characters and "..." past 200.
QString rentalShortText(const QString& text);
// A caught failure (its failureText) in that form.
QString rentalShortText(const std::exception_ptr& error);

class PortRentalService {
public:
    using LimitBuilder = LanLayoutService::LimitBuilder;

    PortRentalService(BoundRouter router, RentedPortsLan& lan, PortRentalDeps deps);

    const BoundRouter& router() const { return router_; }

    // The Rented role, then the limit when the input sets one, then, with a
    // price (0 included), the sale of `rentPlanName` at `now`, which is given
    // back: a sale that fails does not fail the rent.
    QCoro::Task<Outcome<std::optional<ExtensionSale>>>
    rent(QString port, RentLimitInput input, std::optional<std::int64_t> price, std::int64_t now, QString shopId);
    // Back onto the management network (the last Free role), its limit and network going first.
    QCoro::Task<Outcome<void>> stopRenting(QString port);
    QCoro::Task<Outcome<void>> repair(QString port);
    // On the port's rented VLAN interface; a builder may throw to refuse.
    // `how` as LanLayoutService::writeLimit; its clock is the service's.
    QCoro::Task<Outcome<void>> changeLimit(QString interface, LimitBuilder build, LanLimitSend how = {});
    // A new period from the router's time; with a price the period is marked
    // first (a second renewal of `shownPeriod` is refused) and the renewal's
    // sale is given back. With `openedOn` (the limit the renewal was asked
    // on) a period changed since on the router is refused, naming it.
    QCoro::Task<Outcome<std::optional<ExtensionSale>>> renew(QString port, QString interface,
                                                             std::optional<QString> shownPeriod,
                                                             std::optional<std::int64_t> price, QString shopId,
                                                             std::optional<PortLimitOpenedOn> openedOn = std::nullopt);
    // Bounded by saleTimeout: a cloud or push failure is a failed sale.
    QCoro::Task<ExtensionSale> recordSale(QString port, QString planName, QString kind, QString shopId);

    // The limit changes of a rented port's card.
    static LimitBuilder blockBuilder();
    static LimitBuilder unblockBuilder();
    // Every part off removes the limit (a held one stays held, with no figures).
    static LimitBuilder editBuilder(RentLimitInput input, Clock& clock);

    // The refusal of a renewal of a port without a limit.
    static QString noLimitText(const QString& port);
    // The new end of a renewed stamp at the router's time; none while the router clock is not set.
    static std::optional<RentRenewPlan> renewPlan(const PortLimitStamp& stamp, std::optional<std::int64_t> now);

private:
    void stillWanted() const;

    BoundRouter router_;
    RentedPortsLan& lan_;
    PortRentalDeps deps_;
    Clock& clock_;
};

} // namespace qm
