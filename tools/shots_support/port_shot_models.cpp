/*
 * Puts two view models on one command channel that ends in a simulated router, so both screens
 * read the same data. The LAN model comes first, and the event loop runs until its loading ends
 * before the rented ports model is built on it. Byte counts are changed in the router's rows, not
 * in a model.
 */
#include "tools/shots_support/port_shot_models.h"

#include "core/routeros/command_executor_service.h"
#include "core/utils/clock.h"
#include "tools/routersim/sim_router.h"
#include "tools/shotkit/shot_kit.h"

namespace qm::shots {

namespace {

// The one simulated router both screens read, as the shop's router "R1".
std::optional<BoundRouter> shotRouter(const std::shared_ptr<CommandExecutorService>& channel) {
    return BoundRouter(QStringLiteral("R1"), QStringLiteral("Shots"), ChannelMode::local, channel);
}

LanManagementDeps lanDeps(std::shared_ptr<CommandExecutorService> channel) {
    LanManagementDeps deps;
    // Holds the channel by value, so it lives as long as these dependencies do.
    deps.bind = [channel] { return shotRouter(channel); };
    deps.can = [](ShopPermission) { return true; };
    return deps;
}

RentedPortsDeps rentedDeps(std::shared_ptr<CommandExecutorService> channel) {
    RentedPortsDeps deps;
    deps.bind = [channel] { return shotRouter(channel); };
    deps.shopId = [] { return QStringLiteral("S1"); };
    deps.can = [](ShopPermission) { return true; };
    return deps;
}

} // namespace

// Each initializer uses members made before it, so reordering the fields breaks this. The wait
// runs the event loop, which needs an application object to exist already.
PortShotModels::PortShotModels(sim::SimRouter& router)
    : channel(std::make_shared<CommandExecutorService>(std::make_unique<SimRouterExecutor>(router), Clock::system())),
      lan(lanDeps(channel)), lanRead(waitFor([this] { return !lan.isLoading(); })),
      rented(std::make_unique<RentedPortsViewModel>(rentedDeps(channel), lan)) {}

PortShotModels::~PortShotModels() = default;

void setRentedBytes(sim::SimRouter& router, const QString& port, const QString& bytes) {
    // Each mangle row whose comment contains the port's text gets the same count.
    for (const sim::SimItem& row : router.items(QStringLiteral("/ip/firewall/mangle")))
        if (row.value(QStringLiteral("comment")).contains(port))
            router.updateItem(QStringLiteral("/ip/firewall/mangle"), row.value(QStringLiteral(".id")),
                              {{QStringLiteral("bytes"), bytes}});
}

} // namespace qm::shots
