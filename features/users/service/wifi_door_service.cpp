#include "features/users/service/wifi_door_service.h"

#include "core/routeros/channel_outcome.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/scripts/plans/plan_name.h"
#include "core/utils/outcome_task.h"
#include "core/vouchers/voucher_bucket.h"

#include <algorithm>

namespace qm::wifi_door_service {

namespace wifi_door_service_detail {
namespace {

QCoro::Task<bool> active(BoundRouter router, QString mac) {
    const QStringList words =
        HotspotActive::sentences().countWords(MenuQuery{}.where(QStringLiteral("mac-address"), mac));
    const RouterRows rows = co_await router.execute(words);
    const auto n = CommandExecutorService::countFrom(rows);
    co_return n&&* n > 0;
}

QCoro::Task<DoorHost> host(BoundRouter router, QString key, QString value) {
    const MenuQuery query = MenuQuery{}.where(key, value);
    const QStringList countWords = HotspotHosts::sentences().countWords(query);
    const RouterRows count = co_await router.execute(countWords);
    const auto n = CommandExecutorService::countFrom(count);
    if (n && *n == 0) co_return DoorHost{};
    const QStringList words = HotspotHosts::sentences().printWords(MenuQuery(query).only(
        {QStringLiteral("address"), QStringLiteral("to-address"), QStringLiteral("mac-address")}));
    const RouterRows rows = co_await router.execute(words);
    if (rows.isEmpty()) co_return DoorHost{};
    const RouterRow& row = rows.first();
    DoorHost h;
    h.mac = rowText(row, QStringLiteral("mac-address"));
    const QString to = rowText(row, QStringLiteral("to-address"));
    h.loginIp = to.isEmpty() ? rowText(row, QStringLiteral("address")) : to;
    if (h.mac.isEmpty() || h.loginIp.isEmpty()) co_return DoorHost{};
    co_return h;
}

QCoro::Task<std::optional<QString>> macAt(BoundRouter router, QString ip) {
    const MenuQuery byIp = MenuQuery{}.where(QStringLiteral("address"), ip);
    const QStringList countWords = HotspotHosts::sentences().countWords(byIp);
    const RouterRows count = co_await router.execute(countWords);
    const auto n = CommandExecutorService::countFrom(count);
    if (n && *n == 0) co_return std::nullopt;
    const QStringList words = HotspotHosts::sentences().printWords(
        MenuQuery(byIp).only({QStringLiteral("mac-address"), QStringLiteral("address")}));
    const RouterRows rows = co_await router.execute(words);
    QString raw;
    for (const RouterRow& r : rows) {
        raw = rowText(r, QStringLiteral("mac-address"));
        if (!raw.isEmpty()) break;
    }
    co_return raw;
}

QCoro::Task<> add(BoundRouter router, QString code, QString profile, QString server, QString batchId) {
    QStringList words = HotspotUsers::sentences().addWords({{QStringLiteral("name"), code},
                                                            {QStringLiteral("password"), QString()},
                                                            {QStringLiteral("profile"), profile},
                                                            {QStringLiteral("server"), server},
                                                            {QStringLiteral("comment"), QStringLiteral("virtual")},
                                                            {QStringLiteral("email"), batchMarkerEmail(batchId)}});
    words << creationLimitWords(parsePlanLimits(profile));
    co_await router.execute(words);
}

} // namespace
} // namespace wifi_door_service_detail

QCoro::Task<Outcome<bool>> isActive(BoundRouter router, QString mac) {
    return outcomeOf(wifi_door_service_detail::active(std::move(router), std::move(mac)));
}

QCoro::Task<Outcome<DoorHost>> findHost(BoundRouter router, QString key, QString value) {
    return outcomeOf(wifi_door_service_detail::host(std::move(router), std::move(key), std::move(value)));
}

QCoro::Task<Outcome<std::optional<QString>>> hostMacOf(BoundRouter router, QString ip) {
    return outcomeOf(wifi_door_service_detail::macAt(std::move(router), std::move(ip)));
}

QCoro::Task<Outcome<void>> addVoucher(BoundRouter router, QString code, QString profile, QString server,
                                      QString batchId) {
    return outcomeOf(wifi_door_service_detail::add(std::move(router), std::move(code), std::move(profile),
                                                   std::move(server), std::move(batchId)));
}

QCoro::Task<Outcome<bool>> hasVoucher(BoundRouter router, QString code, QString batchId) {
    const QStringList words = HotspotUsers::sentences().printWords(
        MenuQuery{}.where(QStringLiteral("name"), code).only({QStringLiteral("name"), QStringLiteral("email")}));
    const Outcome<RouterRows> done = co_await tryExecute(router.channel(), words);
    if (!done) co_return done.failure();
    const QString marker = batchMarkerEmail(batchId);
    co_return std::any_of(done.value().cbegin(), done.value().cend(),
                          [&marker](const RouterRow& r) { return rowText(r, QStringLiteral("email")) == marker; });
}

QCoro::Task<Outcome<void>> login(BoundRouter router, QString code, DoorHost host) {
    const QStringList words =
        HotspotActive::sentences().words(QStringLiteral("login"), {{QStringLiteral("user"), code},
                                                                   {QStringLiteral("mac-address"), host.mac},
                                                                   {QStringLiteral("ip"), host.loginIp}});
    const Outcome<RouterRows> done = co_await tryExecute(router.channel(), words);
    if (!done) co_return done.failure();
    co_return Outcome<void>();
}

QCoro::Task<Outcome<bool>> hasSession(BoundRouter router, QString code) {
    const QStringList words = HotspotActive::sentences().countWords(MenuQuery{}.where(QStringLiteral("user"), code));
    const Outcome<RouterRows> done = co_await tryExecute(router.channel(), words);
    if (!done) co_return done.failure();
    const auto n = CommandExecutorService::countFrom(done.value());
    if (!n) co_return Failure{FailureKind::badReply, QStringLiteral("The session count could not be read.")};
    co_return *n > 0;
}

QCoro::Task<Outcome<void>> removeVoucher(BoundRouter router, QString code) {
    const QStringList words =
        HotspotUsers::sentences().words(QStringLiteral("remove"), {{QStringLiteral("numbers"), code}});
    const Outcome<RouterRows> done = co_await tryExecute(router.channel(), words);
    if (!done) co_return done.failure();
    co_return Outcome<void>();
}

} // namespace qm::wifi_door_service
