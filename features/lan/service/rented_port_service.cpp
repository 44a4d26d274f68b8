#include "features/lan/service/rented_port_service.h"

#include "core/routeros/lost_reply.h"
#include "core/scripts/rent_network.h"
#include "core/utils/app_exception.h"
#include "features/lan/api/port_limit_service.h"
#include "features/lan/api/rented_network_service.h"

#include <QRegularExpression>

#include <algorithm>

namespace qm {

namespace rented_port_detail {
namespace {

void throwIfFailed(const Outcome<void>& sent) {
    if (!sent.ok()) throw AppException(sent.failure().text, sent.failure().kind);
}

} // namespace
} // namespace rented_port_detail

bool rentPortOrder(const QString& a, const QString& b) {
    static const QRegularExpression tail(QStringLiteral("^(.*?)(\\d+)$"));
    const QRegularExpressionMatch ma = tail.match(a);
    const QRegularExpressionMatch mb = tail.match(b);
    if (ma.hasMatch() && mb.hasMatch() && ma.captured(1) == mb.captured(1)) {
        const QString da = ma.captured(2);
        const QString db = mb.captured(2);
        // Compared as numbers of any length: leading zeros dropped, then length, then digits.
        QString na = da;
        QString nb = db;
        while (na.size() > 1 && na.startsWith(QLatin1Char('0'))) na.remove(0, 1);
        while (nb.size() > 1 && nb.startsWith(QLatin1Char('0'))) nb.remove(0, 1);
        if (na.size() != nb.size()) return na.size() < nb.size();
        if (na != nb) return na < nb;
        return a < b;
    }
    return a < b;
}

QList<RentedPortCard> rentedPortCards(const RentAudit& audit, const std::optional<PortLimitAudit>& limits,
                                      const QMap<QString, std::optional<qint64>>& leases,
                                      const RentedPortLinkReader& linkUp, const RentedPortNameReader& names,
                                      std::optional<std::int64_t> now) {
    QList<RentedPortCard> out;
    for (const RentedPort& p : audit.ports) {
        RentedPortCard card;
        card.port = p.port;
        if (limits) card.limit = limits->limitOn(rentInterfaceName(p.port));
        for (const RentPart part : p.missing) card.problems << rentPartToken(part);
        for (const RentPart part : p.wrong) card.problems << rentPartToken(part);
        if (p.misordered) card.problems << QStringLiteral("order");
        for (const RentLeftover& left : audit.leftovers)
            if (left.port == p.port) {
                card.problems << QStringLiteral("leftovers");
                break;
            }
        if (!audit.privateMissing.isEmpty()) card.problems << QString::fromLatin1(kRentPrivateList);
        if (card.limit && card.limit->partial()) card.problems << QStringLiteral("limit rules");
        if (card.limit && (card.limit->stamp.limBytes > 0 || card.limit->stamp.untilNum > 0) &&
            (limits->scriptStale() || limits->schedulerStale()))
            card.problems << QString::fromLatin1(kPortLimitScriptName);
        if (!card.problems.isEmpty()) {
            card.status = RentedPortStatus::needsRepair;
        } else if (!card.limit) {
            card.status = RentedPortStatus::active;
        } else {
            switch (card.limit->stateAt(now)) {
            case PortLimitState::active: card.status = RentedPortStatus::active; break;
            case PortLimitState::usedUp: card.status = RentedPortStatus::usedUp; break;
            case PortLimitState::timeEnded: card.status = RentedPortStatus::timeOver; break;
            case PortLimitState::paused:
                card.status = card.limit->dropOn ? RentedPortStatus::timeOver : RentedPortStatus::active;
                break;
            case PortLimitState::held: card.status = RentedPortStatus::held; break;
            }
        }
        card.comment = names ? names(p.port) : std::nullopt;
        card.linkUp = linkUp ? linkUp(p.port) : false;
        card.vlanId = p.vlanId;
        card.subnet = p.subnet;
        card.leases = leases.value(p.port, std::nullopt);
        card.now = now;
        out << card;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const RentedPortCard& a, const RentedPortCard& b) { return rentPortOrder(a.port, b.port); });
    return out;
}

RentedPortService::RentedPortService(BoundRouter router) : router_(std::move(router)) {}

QCoro::Task<Outcome<RentedPortsReading>> RentedPortService::readPorts(std::optional<PortLimitAudit> known) {
    RentedNetworkService service(router_.channel());
    Outcome<RentReading> got = co_await service.read(RentedNetworkService::ReadOptions{.whenRented = true});
    if (!got.ok()) co_return got.failure();
    RentedPortsReading out;
    out.reading = std::move(got).value();
    out.audit = RentedNetworkService::evaluate(out.reading);
    if (!out.audit.ports.isEmpty()) {
        if (known) {
            out.limits = std::move(known);
        } else {
            PortLimitService limits(router_.channel());
            out.limits = co_await limits.audit();
        }
        if (out.limits->error) {
            out.limitsUnread = true;
            out.limits.reset();
        }
    }
    for (const RentedPort& p : out.audit.ports) {
        const Outcome<std::optional<qint64>> count = co_await service.boundLeases(p.port);
        out.leases.insert(p.port, count.ok() ? count.value() : std::nullopt);
    }
    co_return out;
}

QCoro::Task<Outcome<RentChoicesReading>> RentedPortService::readChoices() {
    RentedNetworkService service(router_.channel());
    Outcome<RentReading> got = co_await service.read();
    if (!got.ok()) co_return got.failure();
    RentChoicesReading out;
    out.reading = std::move(got).value();
    Outcome<RentNatTables> nat = co_await service.readNat(out.reading.addresses);
    if (nat.ok())
        out.nat = std::move(nat).value();
    else
        out.natFailure = nat.failure();
    co_return out;
}

QCoro::Task<Outcome<void>> RentedPortService::repair(QString port) {
    using namespace rented_port_detail;
    try {
        router_.ensureCurrent();
        RentedNetworkService service(router_.channel());
        Outcome<RentReading> got = co_await service.read();
        if (!got.ok()) co_return got.failure();
        const RentReading reading = std::move(got).value();
        const RentAudit audit = RentedNetworkService::evaluate(reading);
        if (!audit.portOf(port))
            throw AppException(port + QStringLiteral(" is not rented."), FailureKind::invalidInput);
        const Outcome<void> sent = co_await service.send(RentedNetworkService::repairPortWords(audit, port, reading));
        if (!sent.ok()) {
            if (!writeMayHaveLanded(sent.failure())) throwIfFailed(sent);
            // A reply lost or late: the router says what it holds; only what is still to mend goes.
            Outcome<RentReading> again = co_await service.read();
            if (!again.ok()) throwIfFailed(sent);
            const RentAudit now = RentedNetworkService::evaluate(again.value());
            if (!now.portOf(port)) throwIfFailed(sent);
            router_.ensureCurrent();
            throwIfFailed(co_await service.send(RentedNetworkService::repairPortWords(now, port, again.value())));
        }
        PortLimitService limits(router_.channel());
        const PortLimitAudit limitAudit = co_await limits.audit();
        if (limitAudit.error) throw AppException(*limitAudit.error);
        Sentences sentences;
        if (const std::optional<PortLimit> limit = limitAudit.limitOn(rentInterfaceName(port))) {
            if (limit->partial()) sentences << PortLimitService::repairWords(limitAudit, *limit);
            sentences << PortLimitService::checkWords(limitAudit);
        }
        if (!sentences.isEmpty()) throwIfFailed(co_await limits.send(sentences));
        co_return Outcome<void>();
    } catch (...) {
        co_return failureOf(std::current_exception());
    }
}

QCoro::Task<Outcome<void>> RentedPortService::changeLimit(QString interface, LimitBuilder build,
                                                          LanLayoutService::LimitSend how) {
    if (!router_.isCurrent()) co_return Failure{FailureKind::routerSwitched, router_.switchedText()};
    LanLayoutService limits(router_);
    co_return co_await limits.writeLimit(std::move(interface), std::move(build), std::move(how));
}

} // namespace qm
