#include "features/lan/service/port_rental_service.h"

#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "features/lan/api/port_limit_service.h"
#include "features/lan/lan_log.h"
#include "features/lan/service/rental_sale_recorder.h"
#include "features/lan/service/rented_port_service.h"
#include "l10n/app_localizations.h"

namespace qm {

namespace port_rental_detail {
namespace {

constexpr std::int64_t kThirtyDays = 2'592'000;

QString clockNotSetText() {
    return QStringLiteral("The router clock is not set, so the new end cannot be worked out. Nothing was changed.");
}

// LAN Management's error text, else the fallback.
QString lanErrorOr(const RentedPortsLan& lan, const QString& fallback) {
    const std::optional<QString>& error = lan.errorText();
    return error && !error->isEmpty() ? *error : fallback;
}

// Marks the renewal's period; refuses when it was renewed already.
QCoro::Task<> markRenewal(std::shared_ptr<const FirestoreRentalSaleRecorder> recorder, RentalRenewal renewal,
                          std::shared_ptr<std::optional<RentalRenewal>> marked) {
    const RenewalMark mark = co_await recorder->markRenewal(renewal);
    if (mark == RenewalMark::renewedAlready)
        throw AppException(AppLocalizations::current().format("rpRenewedAlready", {renewal.port}),
                           FailureKind::invalidInput);
    if (mark == RenewalMark::marked) *marked = std::move(renewal);
}

} // namespace
} // namespace port_rental_detail

using namespace port_rental_detail;

QString rentalShortText(const QString& text) {
    const QString shown = dropExceptionPrefix(text);
    return shown.size() > 200 ? shown.left(197) + QStringLiteral("...") : shown;
}

QString rentalShortText(const std::exception_ptr& error) { return rentalShortText(failureText(error)); }

PortRentalService::PortRentalService(BoundRouter router, RentedPortsLan& lan, PortRentalDeps deps)
    : router_(std::move(router)), lan_(lan), deps_(std::move(deps)),
      clock_(deps_.clock ? *deps_.clock : Clock::system()) {}

void PortRentalService::stillWanted() const {
    if (deps_.stillWanted) deps_.stillWanted();
}

QString PortRentalService::noLimitText(const QString& port) { return port + QStringLiteral(" has no limit to renew."); }

// ---- rent, stop, repair ----

QCoro::Task<Outcome<std::optional<ExtensionSale>>> PortRentalService::rent(QString port, RentLimitInput input,
                                                                           std::optional<std::int64_t> price,
                                                                           std::int64_t now, QString shopId) {
    try {
        const bool ok = co_await lan_.setRole(port, PortRoleOption::rented(), router_);
        stillWanted();
        if (!ok) throw AppException(lanErrorOr(lan_, QStringLiteral("Could not rent ") + port + QLatin1Char('.')));
        if (input.data || input.time || input.speed) {
            try {
                co_await lan_.saveLimit(port, input.toForm(), router_);
            } catch (...) {
                const QString why = rentalShortText(std::current_exception());
                stillWanted();
                throw AppException(port + QStringLiteral(" is rented, but its limit was not saved: ") + why);
            }
            stillWanted();
        }
        std::optional<ExtensionSale> sale;
        if (price)
            sale = co_await recordSale(port, rentPlanName(input, now, port, *price), QStringLiteral("rent"), shopId);
        co_return sale;
    } catch (...) {
        co_return failureOf(std::current_exception());
    }
}

QCoro::Task<Outcome<void>> PortRentalService::stopRenting(QString port) {
    try {
        router_.ensureCurrent();
        co_await lan_.fetchLanData(true, router_);
        stillWanted();
        if (lan_.errorText()) throw AppException(*lan_.errorText());
        const auto role = lan_.portRoles().constFind(port);
        if (role == lan_.portRoles().constEnd() || role->kind != PortRoleKind::rented)
            throw AppException(port + QStringLiteral(" is not rented. Nothing was changed."),
                               FailureKind::invalidInput);
        std::optional<PortRoleOption> free;
        for (const PortRoleOption& o : lan_.roleOptions())
            if (o.kind == PortRoleKind::free) free = o;
        if (!free)
            throw AppException(QStringLiteral("This router has no management network (Free) to put ") + port +
                                   QStringLiteral(" back on."),
                               FailureKind::invalidInput);
        const bool ok = co_await lan_.setRole(port, *free, router_);
        stillWanted();
        if (!ok)
            throw AppException(lanErrorOr(lan_, QStringLiteral("Could not stop renting ") + port + QLatin1Char('.')));
        co_return Outcome<void>();
    } catch (...) {
        co_return failureOf(std::current_exception());
    }
}

QCoro::Task<Outcome<void>> PortRentalService::repair(QString port) {
    RentedPortService service(router_);
    co_return co_await service.repair(std::move(port));
}

// ---- limits ----

QCoro::Task<Outcome<void>> PortRentalService::changeLimit(QString interface, LimitBuilder build, LanLimitSend how) {
    RentedPortService service(router_);
    how.clock = &clock_;
    co_return co_await service.changeLimit(std::move(interface), std::move(build), std::move(how));
}

PortRentalService::LimitBuilder PortRentalService::blockBuilder() {
    return [](const PortLimitAudit& audit, const QString& interface, const std::optional<PortLimit>&) {
        return PortLimitService::blockWords(audit, interface);
    };
}

PortRentalService::LimitBuilder PortRentalService::unblockBuilder() {
    return [](const PortLimitAudit& audit, const QString&, const std::optional<PortLimit>& limit) {
        return limit ? PortLimitService::unblockWords(audit, *limit) : Sentences{};
    };
}

PortRentalService::LimitBuilder PortRentalService::editBuilder(RentLimitInput input, Clock& clock) {
    Clock* at = &clock;
    return [input, at](const PortLimitAudit& audit, const QString& interface,
                       const std::optional<PortLimit>& limit) -> Sentences {
        if (!input.data && !input.time && !input.speed) {
            if (!limit) return {};
            if (!limit->stamp.held) return PortLimitService::removeWords(*limit);
            PortLimitStamp bare;
            bare.usedBytes = limit->stamp.usedBytes;
            bare.held = true;
            return PortLimitService::editWords(audit, interface, bare, RateLimit());
        }
        const std::int64_t now = portLimitNow(audit.clockNum, *at);
        const PortLimitForm form = input.toForm();
        PortLimitStamp stamp = form.stamp(now, limit ? limit->stamp.usedBytes : 0);
        stamp = stamp.copyWith({.held = limit ? limit->stamp.held : false});
        // A data amount left as it was shown keeps the exact bytes.
        if (limit && limit->stamp.limBytes > 0 && input.data) {
            const RentLimitInput shown = RentLimitInput::of(limit);
            if (input.dataInMb == shown.dataInMb && input.dataAmount.trimmed() == shown.dataAmount.trimmed())
                stamp = stamp.copyWith({.limBytes = limit->stamp.limBytes});
        }
        stamp = portLimitWithFrom(stamp, limit ? std::optional<PortLimitStamp>(limit->stamp) : std::nullopt, now,
                                  form.timeMode == PortLimitTimeMode::endAt);
        return PortLimitService::editWords(audit, interface, stamp, form.rate);
    };
}

// ---- renewing ----

QCoro::Task<Outcome<std::optional<ExtensionSale>>>
PortRentalService::renew(QString port, QString interface, std::optional<QString> shownPeriod,
                         std::optional<std::int64_t> price, QString shopId, std::optional<PortLimitOpenedOn> openedOn) {
    try {
        const QString noLimit = noLimitText(port);
        auto planName = std::make_shared<std::optional<QString>>();
        Clock* clock = &clock_;
        const LimitBuilder build = [noLimit, planName, price, port, clock](const PortLimitAudit& audit, const QString&,
                                                                           const std::optional<PortLimit>& limit) {
            if (!limit) throw AppException(noLimit, FailureKind::invalidInput);
            const std::optional<RentRenewPlan> plan = renewPlan(limit->stamp, audit.clockNum);
            if (!plan) throw AppException(clockNotSetText(), FailureKind::invalidInput);
            if (price) *planName = renewPlanName(plan->periodSeconds, limit->stamp.limBytes, port, *price);
            return PortLimitService::renewWords(audit, *limit, portLimitNow(audit.clockNum, *clock),
                                                plan->until.value_or(0));
        };
        // Only a sold renewal is marked: without a sale there is nothing to count twice.
        const std::shared_ptr<const FirestoreRentalSaleRecorder> recorder = price ? deps_.saleRecorder : nullptr;
        auto marked = std::make_shared<std::optional<RentalRenewal>>();
        LanLayoutService::LimitSend how;
        // A new period: what the router booked meanwhile belongs to the old one.
        how.used = PortLimitService::UsedBytes::write;
        how.clock = &clock_;
        how.name = port;
        // The renewal writes the period only: a period another device renewed since is told.
        if (openedOn) {
            how.openedOn = std::move(openedOn);
            how.openedOn->data = false;
            how.openedOn->speed = false;
        }
        if (recorder) {
            const RentalRenewal base{router_.id(), shopId, port, shownPeriod.value_or(QString())};
            how.beforeSend = [recorder, base, marked](const PortLimitAudit&, const std::optional<PortLimit>& limit) {
                RentalRenewal renewal = base;
                if (renewal.period.isEmpty() && limit)
                    renewal.period = FirestoreRentalSaleRecorder::periodOf(limit->stamp);
                return markRenewal(recorder, std::move(renewal), marked);
            };
        }
        RentedPortService service(router_);
        const Outcome<void> sent = co_await service.changeLimit(interface, build, how);
        if (!sent.ok() && *marked) {
            const RentalRenewal renewal = **marked;
            co_await recorder->unmarkRenewal(renewal);
        }
        stillWanted();
        if (!sent.ok()) co_return sent.failure();
        std::optional<ExtensionSale> sale;
        if (*planName) sale = co_await recordSale(port, **planName, QStringLiteral("renew"), shopId);
        co_return sale;
    } catch (...) {
        co_return failureOf(std::current_exception());
    }
}

std::optional<RentRenewPlan> PortRentalService::renewPlan(const PortLimitStamp& stamp,
                                                          std::optional<std::int64_t> now) {
    if (stamp.untilNum <= 0) return RentRenewPlan{};
    if (!portLimitClockSet(now)) return std::nullopt;
    const std::optional<std::int64_t> known =
        stamp.fromNum > 0 && stamp.fromNum < stamp.untilNum ? stamp.periodSeconds() : std::nullopt;
    RentRenewPlan plan;
    plan.periodSeconds = known.value_or(kThirtyDays);
    plan.periodDefaulted = !known;
    plan.until = portLimitAddSeconds(*now, *plan.periodSeconds);
    return plan;
}

// ---- the sale ----

QCoro::Task<ExtensionSale> PortRentalService::recordSale(QString port, QString planName, QString kind, QString shopId) {
    ExtensionSale sale = ExtensionSale::failed(QStringLiteral("sale recording is not available"));
    if (deps_.saleRecorder) {
        std::shared_ptr<const FirestoreRentalSaleRecorder> recorder = deps_.saleRecorder;
        RentalSaleRequest request{router_.id(), shopId, port, planName, kind};
        try {
            sale = co_await withDeadline(clock_, deps_.saleTimeout, recorder->record(request, router_.sharedChannel()),
                                         QStringLiteral("the rental sale"));
        } catch (const TimeoutException&) {
            sale = ExtensionSale::failed(QStringLiteral("the sale did not answer in time"));
        } catch (...) {
            sale = ExtensionSale::failed(rentalShortText(std::current_exception()));
        }
    }
    stillWanted();
    if (sale.state == ExtensionSaleState::failed)
        qCDebug(lcLan).noquote() << QStringLiteral("[RentedPorts] ") + kind + QStringLiteral(" sale for ") + port +
                                        QStringLiteral(" failed: ") + sale.detail.value_or(QString());
    co_return sale;
}

} // namespace qm
