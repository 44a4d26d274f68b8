// LAN Management: what a rented port is, the NAT check and the limit writes.
#include "features/lan/viewmodel/lan_management_view_model.h"

#include "core/scripts/rent_network.h"
#include "core/utils/app_exception.h"
#include "core/utils/clock.h"
#include "features/lan/viewmodel/lan_management_detail.h"

#include <QPointer>

namespace qm {

bool LanManagementViewModel::rentLeaving(const QString& port, const PortRoleOption& role) const {
    const auto it = layout_.portRoles.constFind(port);
    return it != layout_.portRoles.constEnd() && it->kind == PortRoleKind::rented && !role.isRented();
}

std::optional<QString> LanManagementViewModel::rentedInterfaceOf(const QString& port) const {
    if (!layout_.rentedPorts.contains(port)) return std::nullopt;
    return rentInterfaceName(port);
}

QCoro::Task<bool> LanManagementViewModel::rentNatUncovered(QString port) {
    const Outcome<BoundRouter> router = writeHandle(std::nullopt);
    if (!router.ok()) co_return false;
    LanLayoutService service(router.value());
    try {
        co_return co_await service.rentNatUncovered(port);
    } catch (...) {
        // The check only warns; a failure to tell is no warning.
        lan_management_detail::logLine(QStringLiteral("NAT check for ") + port + QStringLiteral(": ") +
                                       failureText(std::current_exception()));
    }
    co_return false;
}

std::optional<PortLimit> LanManagementViewModel::limitOf(const QString& port) const {
    const std::optional<QString> interface = rentedInterfaceOf(port);
    if (!interface || !layout_.limitAudit) return std::nullopt;
    return layout_.limitAudit->limitOn(*interface);
}

std::int64_t LanManagementViewModel::limitNow() const {
    return portLimitNow(layout_.limitAudit ? layout_.limitAudit->clockNum : std::nullopt, clock_);
}

QCoro::Task<> LanManagementViewModel::limitWrite(QString port, SentenceBuilder build, std::optional<BoundRouter> shown,
                                                 PortLimitService::UsedBytes used,
                                                 std::optional<PortLimitOpenedOn> openedOn) {
    using namespace lan_management_detail;
    QPointer<LanManagementViewModel> self(this);
    const Outcome<BoundRouter> router = writeHandle(shown);
    if (!router.ok()) {
        if (router.failure().kind == FailureKind::routerSwitched)
            throw AppException(router.failure().text, FailureKind::routerSwitched);
        throw AppException(noRouterText());
    }
    const BoundRouter on = router.value();
    const bool read = co_await layoutOn(on);
    if (!self) co_return;
    if (!read) throw AppException(errorText_.value_or(noRouterText()));
    std::optional<QString> interface = rentedInterfaceOf(port);
    if (!interface) {
        // The layout shown may be older than the router (a role change whose
        // read-back failed): the router is read before the port is refused.
        co_await fetchLanData(true, on);
        if (!self) co_return;
        if (layout_.routerId != on.id()) throw AppException(errorText_.value_or(noRouterText()));
        interface = rentedInterfaceOf(port);
    }
    if (!interface) throw AppException(port + QStringLiteral(" is not a Rented port."), FailureKind::invalidInput);
    requireAdmin();
    isSaving_ = true;
    notify();
    LanLayoutService service(on);
    LanLayoutService::LimitSend how;
    how.used = used;
    how.clock = &clock_;
    how.name = port;
    how.openedOn = std::move(openedOn);
    const Outcome<void> written = co_await service.writeLimit(*interface, build, how);
    if (!self) co_return;
    // The limits are read again whatever the write gave; a failing read leaves none.
    if (mayAdopt(on)) {
        const LanLayout again = co_await service.withLimits(layout_);
        if (!self) co_return;
        if (mayAdopt(on)) {
            if (again.limitError) logLine(*again.limitError);
            layout_.limitAudit = again.limitAudit;
        }
    }
    isSaving_ = false;
    notify();
    if (!written.ok()) throw AppException(written.failure().text, written.failure().kind);
}

QCoro::Task<> LanManagementViewModel::saveLimit(QString port, PortLimitForm form, std::optional<BoundRouter> shown) {
    Clock* clock = &clock_;
    const SentenceBuilder build = [form, clock](const PortLimitAudit& audit, const QString& interface,
                                                const std::optional<PortLimit>& present) {
        const std::int64_t now = portLimitNow(audit.clockNum, *clock);
        PortLimitStamp stamp = form.stamp(now, present ? present->stamp.usedBytes : 0);
        stamp = stamp.copyWith({.held = present ? present->stamp.held : false});
        stamp = portLimitWithFrom(stamp, present ? std::optional<PortLimitStamp>(present->stamp) : std::nullopt, now,
                                  form.timeMode == PortLimitTimeMode::endAt);
        return PortLimitService::limitWords(audit, interface, stamp, form.rate);
    };
    // The form was filled in over the limit shown: a change of it on another device since is told.
    const std::optional<PortLimitOpenedOn> openedOn =
        layout_.limitAudit ? std::optional(PortLimitOpenedOn{limitOf(port)}) : std::nullopt;
    co_await limitWrite(port, build, std::move(shown), PortLimitService::UsedBytes::keep, openedOn);
}

QCoro::Task<> LanManagementViewModel::extendLimit(QString port, PortLimitExtension extension,
                                                  std::optional<BoundRouter> shown) {
    Clock* clock = &clock_;
    const SentenceBuilder build = [extension, clock](const PortLimitAudit& audit, const QString&,
                                                     const std::optional<PortLimit>& present) {
        if (!present) return Sentences{};
        return PortLimitService::extendWords(audit, *present,
                                             extension.apply(*present, portLimitNow(audit.clockNum, *clock)));
    };
    co_await limitWrite(port, build, std::move(shown));
}

QCoro::Task<> LanManagementViewModel::resetLimitUsage(QString port, std::optional<BoundRouter> shown) {
    const SentenceBuilder build = [](const PortLimitAudit& audit, const QString&,
                                     const std::optional<PortLimit>& present) {
        return present ? PortLimitService::resetWords(audit, *present) : Sentences{};
    };
    // Back to 0: what the router booked meanwhile goes too.
    co_await limitWrite(port, build, std::move(shown), PortLimitService::UsedBytes::write);
}

QCoro::Task<> LanManagementViewModel::removeLimit(QString port, std::optional<BoundRouter> shown) {
    const SentenceBuilder build = [](const PortLimitAudit&, const QString&, const std::optional<PortLimit>& present) {
        return present ? PortLimitService::removeWords(*present) : Sentences{};
    };
    co_await limitWrite(port, build, std::move(shown));
}

} // namespace qm
