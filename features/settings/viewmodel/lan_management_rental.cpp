// LAN Management: renting a port, taking it back, the NAT check and the limit writes.
#include "features/settings/viewmodel/lan_management_view_model.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/scripts/rent_network.h"
#include "core/utils/app_exception.h"
#include "core/utils/failure_text.h"
#include "features/settings/service/rented_network_service.h"
#include "features/settings/viewmodel/lan_management_detail.h"

#include <QPointer>

namespace qm {

// Judged from the roles of the last read, without asking the router. A port missing from
// portRoles_ counts as not rented, and going from rented to rented gives false, so writeRole
// starts the take-back only when the port really changes to another kind.
bool LanManagementViewModel::rentLeaving(const QString& port, const PortRoleOption& role) const {
    const auto it = portRoles_.constFind(port);
    return it != portRoles_.constEnd() && it->kind == PortRoleKind::rented && !role.isRented();
}

// Being a key in rentedPorts_ is what makes a port rented here. The interface name comes from the
// port name alone, not from the VLAN id stored as the value.
std::optional<QString> LanManagementViewModel::rentedInterfaceOf(const QString& port) const {
    if (!rentedPorts_.contains(port)) return std::nullopt;
    return rentInterfaceName(port);
}

// Checks first, then writes: read, name clash, plan, restore, rent network, bridge port, VLAN
// membership, port settings, reread, disarm. Failures become errorText_ and false instead of
// leaving as exceptions, so setRole awaits this without a try of its own.
QCoro::Task<bool> LanManagementViewModel::setRented(QString port) {
    using namespace lan_management_detail;
    // The coroutine does not keep the view model alive, so each await is followed by a check of
    // self before a member is used again. The local shared_ptr holds the executor that the service
    // is built on.
    QPointer<LanManagementViewModel> self(this);
    std::shared_ptr<CommandExecutorService> ch = channel();
    if (!ch) {
        errorText_ = noRouterText();
        co_return false;
    }
    errorText_.reset();
    notify();
    // Copied before the first await, because a refresh running meanwhile can replace portRoles_.
    const std::optional<PortRoleOption> from =
        portRoles_.contains(port) ? std::optional<PortRoleOption>(portRoles_.value(port)) : std::nullopt;
    bool armed = false;
    std::exception_ptr failure;
    try {
        requireAdmin();
        RentedNetworkService service(*ch);
        const RentReading reading = valueOrThrow(co_await service.read());
        alive(self);
        // The clash and the missing plan are both found before the first write, so a refused rent
        // leaves the router as it was.
        if (const std::optional<QString> clash = RentedNetworkService::nameClashOf(reading, port))
            throw AppException(*clash, FailureKind::invalidInput);
        const std::optional<RentPlan> plan = RentedNetworkService::planFor(reading, port);
        if (!plan) throw AppException(QStringLiteral("No free VLAN id or /28 left for a rented port."));
        // Only a port last read as free gets the restore. It is armed ahead of the other writes,
        // so it already stands on the router if a later step cuts the connection.
        if (from && from->kind == PortRoleKind::free) {
            const std::optional<QStringList> arm = RentedNetworkService::armWords(
                reading, port, from->vlanId, RentedNetworkService::untaggedOf(reading, from->vlanId));
            if (!arm)
                throw AppException(QStringLiteral("The router clock could not be read, so the 5-minute restore cannot "
                                                  "be armed. Nothing was changed."));
            co_await execute(*arm);
            alive(self);
            armed = true;
        }
        // The network is sent while the port still has its old place; a failure here throws before
        // the port's own rows are touched.
        throwIfFailed(co_await service.send(RentedNetworkService::createWords(
            RentedNetworkService::evaluate(reading), *plan, RentedNetworkService::privateMissingOf(reading))));
        alive(self);
        QString id = bridgePortIds_.value(port);
        bool there = false;
        if (!id.isEmpty()) {
            // The cached id may name a row that has since been removed on the router, so the
            // router is asked before the id is relied on.
            there = co_await exists(id);
            alive(self);
        }
        if (!there) {
            const QStringList words1 = BridgePorts::sentences().addWords(
                {{QStringLiteral("interface"), port}, {QStringLiteral("bridge"), QString::fromLatin1(kLanBridge)}});
            co_await execute(words1);
            alive(self);
        }
        // The reply to the add is not used, so the new row's id comes from this read. It also
        // brings bridgeVlanIds_ up to date before the memberships are cleared.
        co_await fetchLanData(true);
        alive(self);
        id = bridgePortIds_.value(port);
        if (id.isEmpty())
            throw AppException(QStringLiteral("Could not add ") + port + QStringLiteral(" to ") +
                               QString::fromLatin1(kLanBridge) + QLatin1Char('.'));
        // Old memberships go before the new one is added. With a plan on VLAN 210, the port leaves
        // the other static rows, joins the untagged list of 210 and then gets pvid 210.
        co_await clearFromAllVlans(port);
        alive(self);
        co_await member(plan->vlanId, port, true, false);
        alive(self);
        // The pvid sorts untagged frames coming in, and the untagged list decides how frames go
        // out, so both must name the same VLAN.
        const QStringList words2 = BridgePorts::sentences().setWords(
            id, {{QStringLiteral("pvid"), QString::number(plan->vlanId)},
                 {QStringLiteral("frame-types"), QStringLiteral("admit-only-untagged-and-priority-tagged")}});
        co_await execute(words2);
        alive(self);
        // fetchLanData reports through errorText_ and clears it at its start, so no text from an
        // earlier step can be mistaken for this read's result.
        co_await fetchLanData(true);
        alive(self);
        // Every write landed: a failed last read fails the rent only while the
        // restore is armed (it then puts the port back when it fires).
        if (errorText_) co_return !armed;
        // Disarming waits until the final read has succeeded. If it throws, the rent is reported
        // as failed, since the restore may still fire.
        if (armed) {
            co_await execute(RentedNetworkService::disarmWords(port));
            alive(self);
        }
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Gone ends up in the catch too; with the view model destroyed there is no errorText_ left to
    // write.
    if (!self) co_return false;
    errorText_ = textForm(failure);
    logLine(QStringLiteral("rent ") + port + QStringLiteral(" failed: ") + *errorText_);
    co_return false;
}

// Takes down the limit, then the rent network, then reads again. It throws on failure, for setRole
// to catch by way of writeRole, and leaves the port's next place on the bridge to writeRole.
QCoro::Task<> LanManagementViewModel::takeRented(QString port) {
    using namespace lan_management_detail;
    QPointer<LanManagementViewModel> self(this);
    std::shared_ptr<CommandExecutorService> ch = channel();
    if (!ch) throw AppException(QStringLiteral("No router selected."));
    requireAdmin();
    PortLimitService limits(*ch);
    const PortLimitAudit audit = co_await limits.audit();
    alive(self);
    // The audit carries its failure in a field. Without this test a failed audit could pass for a
    // port without a limit, and the network would be removed while the limit stayed.
    if (audit.error) throw AppException(*audit.error);
    if (const std::optional<PortLimit> limit = audit.limitOn(rentInterfaceName(port))) {
        throwIfFailed(co_await limits.send(PortLimitService::removeWords(*limit)));
        alive(self);
    }
    RentedNetworkService service(*ch);
    const RentReading reading = valueOrThrow(co_await service.read());
    alive(self);
    throwIfFailed(co_await service.send(RentedNetworkService::removeWords(reading, port)));
    alive(self);
    // Gives writeRole current bridge port and VLAN row ids, which it looks up right after this
    // returns.
    co_await fetchLanData(true);
}

// True only when the NAT tables were read and do not cover the planned subnet. False also stands
// for "could not tell": no channel, a failed read or no plan. Failures are only logged, and no
// member is touched after the first await, so no QPointer is needed.
QCoro::Task<bool> LanManagementViewModel::rentNatUncovered(QString port) {
    using namespace lan_management_detail;
    std::shared_ptr<CommandExecutorService> ch = channel();
    if (!ch) co_return false;
    RentedNetworkService service(*ch);
    const Outcome<RentReading> reading = co_await service.read();
    if (!reading.ok()) {
        logLine(QStringLiteral("NAT check for ") + port + QStringLiteral(": ") + reading.failure().text);
        co_return false;
    }
    const std::optional<RentPlan> plan = RentedNetworkService::planFor(reading.value(), port);
    if (!plan) co_return false;
    const Outcome<RentNatTables> nat = co_await service.readNat(reading.value().addresses);
    if (!nat.ok()) {
        logLine(QStringLiteral("NAT check for ") + port + QStringLiteral(": ") + nat.failure().text);
        co_return false;
    }
    co_return !rentNatCovers(nat.value(), plan->subnet, rentInterfaceName(port));
}

// Leaves limitAudit_ in one of two states: an audit, possibly empty, when the limits are known, or
// nothing when the audit reports an error. It does not notify; fetchLanData and limitWrite do that
// afterwards.
QCoro::Task<> LanManagementViewModel::readLimits() {
    QPointer<LanManagementViewModel> self(this);
    std::shared_ptr<CommandExecutorService> ch = channel();
    if (!ch) co_return;
    if (rentedPorts_.isEmpty()) {
        // An empty audit means "no limits", unlike a missing one, and it spares the router a call.
        limitAudit_ = PortLimitAudit{};
        co_return;
    }
    PortLimitService limits(*ch);
    PortLimitAudit audit = co_await limits.audit();
    if (!self) co_return;
    if (audit.error) {
        // The error is logged and kept out of errorText_, so a failed limit audit does not make
        // the whole layout read count as failed.
        limitAudit_.reset();
        lan_management_detail::logLine(*audit.error);
        co_return;
    }
    limitAudit_ = std::move(audit);
}

// Nothing is returned for a port that is not rented, for an unknown audit and for a rented port
// without a limit alike.
std::optional<PortLimit> LanManagementViewModel::limitOf(const QString& port) const {
    const std::optional<QString> interface = rentedInterfaceOf(port);
    if (!interface || !limitAudit_) return std::nullopt;
    return limitAudit_->limitOn(*interface);
}

// Uses the same helper as the limit writes, fed with the stored audit's clock value when there is
// one.
std::int64_t LanManagementViewModel::limitNow() const {
    return portLimitNow(limitAudit_ ? limitAudit_->clockNum : std::nullopt, clock_);
}

// The common path of the four limit actions. It takes a fresh audit, lets build turn that audit
// and the limit found on the interface into sentences, sends them, and refreshes limitAudit_.
// Building from the fresh audit keeps a stale cached limit from shaping the write.
QCoro::Task<> LanManagementViewModel::limitWrite(QString port, SentenceBuilder build) {
    using namespace lan_management_detail;
    QPointer<LanManagementViewModel> self(this);
    std::shared_ptr<CommandExecutorService> ch = channel();
    if (!ch) throw AppException(noRouterText());
    const std::optional<QString> interface = rentedInterfaceOf(port);
    if (!interface) throw AppException(port + QStringLiteral(" is not a Rented port."), FailureKind::invalidInput);
    requireAdmin();
    // Raised after the checks above, so their exceptions leave no saving state behind.
    isSaving_ = true;
    notify();
    std::exception_ptr failure;
    try {
        PortLimitService limits(*ch);
        const PortLimitAudit audit = co_await limits.audit();
        alive(self);
        if (audit.error) throw AppException(*audit.error);
        throwIfFailed(co_await limits.send(build(audit, *interface, audit.limitOn(*interface))));
        alive(self);
    } catch (...) {
        // Kept for later because a handler cannot contain co_await, and the refresh and the
        // lowering of isSaving_ must happen after a failure too.
        failure = std::current_exception();
    }
    if (!self) co_return;
    // A failing read here leaves the last audit; the write's own outcome is what counts.
    try {
        co_await readLimits();
    } catch (...) {}
    if (!self) co_return;
    isSaving_ = false;
    notify();
    // Rethrown after the notification, so listeners already see saving as finished when the caller
    // handles the error.
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> LanManagementViewModel::saveLimit(QString port, PortLimitForm form) {
    // The builder runs after an await, so it captures the clock and a copy of the form, not the
    // view model.
    Clock* clock = &clock_;
    const SentenceBuilder build = [form, clock](const PortLimitAudit& audit, const QString& interface,
                                                const std::optional<PortLimit>& present) {
        const std::int64_t now = portLimitNow(audit.clockNum, *clock);
        // Usage and the held flag carry over from the present limit. With 500 bytes used and held
        // set, the form is given 500 and the new stamp stays held; with no limit yet, the values
        // are 0 and false.
        PortLimitStamp stamp = form.stamp(now, present ? present->stamp.usedBytes : 0);
        stamp = stamp.copyWith({.held = present ? present->stamp.held : false});
        stamp = portLimitWithFrom(stamp, present ? std::optional<PortLimitStamp>(present->stamp) : std::nullopt, now,
                                  form.timeMode == PortLimitTimeMode::endAt);
        return PortLimitService::limitWords(audit, interface, stamp, form.rate);
    };
    co_await limitWrite(port, build);
}

QCoro::Task<> LanManagementViewModel::extendLimit(QString port, PortLimitExtension extension) {
    Clock* clock = &clock_;
    const SentenceBuilder build = [extension, clock](const PortLimitAudit& audit, const QString&,
                                                     const std::optional<PortLimit>& present) {
        // With no limit in the fresh audit there is nothing to extend, and an empty set of
        // sentences is built.
        if (!present) return Sentences{};
        return PortLimitService::extendWords(audit, *present,
                                             extension.apply(*present, portLimitNow(audit.clockNum, *clock)));
    };
    co_await limitWrite(port, build);
}

QCoro::Task<> LanManagementViewModel::resetLimitUsage(QString port) {
    const SentenceBuilder build = [](const PortLimitAudit& audit, const QString&,
                                     const std::optional<PortLimit>& present) {
        return present ? PortLimitService::resetWords(audit, *present) : Sentences{};
    };
    co_await limitWrite(port, build);
}

// Removes the limit only; the rent network stays, unlike in takeRented, which uses the same
// removal words.
QCoro::Task<> LanManagementViewModel::removeLimit(QString port) {
    const SentenceBuilder build = [](const PortLimitAudit&, const QString&, const std::optional<PortLimit>& present) {
        return present ? PortLimitService::removeWords(*present) : Sentences{};
    };
    co_await limitWrite(port, build);
}

} // namespace qm
