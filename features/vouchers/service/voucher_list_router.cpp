#include "features/vouchers/service/voucher_list_router.h"

#include "core/routeros/channel_outcome.h"
#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "features/vouchers/model/voucher_delete_script.h"
#include "features/vouchers/model/voucher_usage.h"

namespace qm {

namespace voucher_list_router_detail {
namespace {

QString userPrint() { return HotspotUsers::sentences().command(QStringLiteral("print")); }
QString sessionPrint() { return HotspotActive::sentences().command(QStringLiteral("print")); }

QStringList bucketQuery(VoucherBucket bucket) {
    switch (bucket) {
    case VoucherBucket::newly:
        return {QStringLiteral("?comment=new"), QStringLiteral("?disabled=no"), QStringLiteral("?#&")};
    case VoucherBucket::printed:
        return {QStringLiteral("?comment=printed"), QStringLiteral("?disabled=no"), QStringLiteral("?#&")};
    case VoucherBucket::virtual_:
        return {QStringLiteral("?comment=virtual"), QStringLiteral("?disabled=no"), QStringLiteral("?#&")};
    case VoucherBucket::expired: return {QStringLiteral("?disabled=yes")};
    case VoucherBucket::activated:
    case VoucherBucket::other: break;
    }
    return {};
}

// Through the handle's channel, queued now; a handle without a channel fails.
QCoro::Task<Outcome<RouterRows>> rowsOf(const BoundRouter& router, QStringList words,
                                        std::chrono::milliseconds deadline) {
    if (!router.isBound())
        return []() -> QCoro::Task<Outcome<RouterRows>> {
            co_return Failure{FailureKind::unavailable, QStringLiteral("No router selected.")};
        }();
    return tryExecute(router.channel(), std::move(words), deadline);
}

QCoro::Task<Outcome<std::optional<qint64>>> countOf(BoundRouter router, QStringList words,
                                                    std::chrono::milliseconds deadline) {
    words << QStringLiteral("=count-only=");
    const Outcome<RouterRows> reply = co_await rowsOf(router, std::move(words), deadline);
    if (!reply) co_return reply.failure();
    co_return CommandExecutorService::countFrom(reply.value());
}

QCoro::Task<Outcome<void>> send(BoundRouter router, QStringList words) {
    const Outcome<RouterRows> reply =
        co_await rowsOf(router, std::move(words), CommandExecutorService::kDefaultDeadline);
    if (!reply) co_return reply.failure();
    co_return Outcome<void>();
}

} // namespace
} // namespace voucher_list_router_detail

using namespace voucher_list_router_detail;

QCoro::Task<Outcome<std::optional<qint64>>> VoucherListRouter::countSessions(std::chrono::milliseconds deadline) const {
    return countOf(router_, {sessionPrint()}, deadline);
}

QCoro::Task<Outcome<std::optional<qint64>>> VoucherListRouter::countUsers() const {
    return countOf(router_, {userPrint()}, CommandExecutorService::kDefaultDeadline);
}

QCoro::Task<Outcome<RouterRows>> VoucherListRouter::readUsers(std::chrono::milliseconds deadline) const {
    return rowsOf(router_, {userPrint(), QStringLiteral("=.proplist=name,comment,profile,disabled")}, deadline);
}

bool VoucherListRouter::hasBucketQuery(VoucherBucket bucket) { return !bucketQuery(bucket).isEmpty(); }

QCoro::Task<Outcome<std::optional<qint64>>> VoucherListRouter::countBucket(VoucherBucket bucket) const {
    QStringList words{userPrint()};
    words << bucketQuery(bucket);
    return countOf(router_, std::move(words), CommandExecutorService::kDefaultDeadline);
}

QCoro::Task<Outcome<RouterRows>> VoucherListRouter::readBucket(VoucherBucket bucket) const {
    QStringList words{userPrint()};
    words << bucketQuery(bucket) << QStringLiteral("=.proplist=name,comment,profile,disabled,email");
    return rowsOf(router_, std::move(words), CommandExecutorService::kDefaultDeadline);
}

QCoro::Task<Outcome<RouterRows>> VoucherListRouter::readUser(QString code) const {
    return rowsOf(router_, {userPrint(), QStringLiteral("?name=") + code}, CommandExecutorService::kDefaultDeadline);
}

QCoro::Task<Outcome<RouterRows>> VoucherListRouter::readSessions(std::chrono::milliseconds deadline) const {
    return rowsOf(router_, {sessionPrint(), QStringLiteral("=.proplist=user,bytes-in,bytes-out")}, deadline);
}

QCoro::Task<Outcome<RouterRows>> VoucherListRouter::readUsage(QStringList codes,
                                                              std::chrono::milliseconds deadline) const {
    QStringList words{userPrint(), QStringLiteral("=.proplist=name,bytes-in,bytes-out,limit-bytes-total")};
    words << voucherNameQuery(codes);
    return rowsOf(router_, std::move(words), deadline);
}

QCoro::Task<Outcome<std::optional<qint64>>> VoucherListRouter::countNamed(QStringList codes,
                                                                          std::chrono::milliseconds deadline) const {
    QStringList words{userPrint()};
    words << voucherNameQuery(codes);
    return countOf(router_, std::move(words), deadline);
}

QCoro::Task<Outcome<RouterRows>> VoucherListRouter::readNamed(QStringList codes) const {
    QStringList words{userPrint(), QStringLiteral("=.proplist=name,comment,disabled")};
    words << voucherNameQuery(codes);
    return rowsOf(router_, std::move(words), CommandExecutorService::kDefaultDeadline);
}

QString VoucherListRouter::deleteScriptName() { return QString::fromLatin1(kVoucherDeleteScript); }

QCoro::Task<Outcome<void>> VoucherListRouter::dropDeleteScript() const {
    QStringList words{Scripts::sentences().command(QStringLiteral("print")),
                      QStringLiteral("?name=") + deleteScriptName()};
    const Outcome<std::optional<qint64>> count =
        co_await countOf(router_, std::move(words), CommandExecutorService::kDefaultDeadline);
    // Only a count of 0 says there is none; a count that failed or gave no number is removed all the same.
    if (!count && count.failure().kind == FailureKind::routerSwitched) co_return count.failure();
    if (count && count.value() && *count.value() == 0) co_return Outcome<void>();
    co_return co_await removeDeleteScript();
}

QCoro::Task<Outcome<void>> VoucherListRouter::addDeleteScript(QStringList codes) const {
    return send(router_,
                {Scripts::sentences().command(QStringLiteral("add")), QStringLiteral("=name=") + deleteScriptName(),
                 QStringLiteral("=source=") + voucherDeleteSource(codes)});
}

QCoro::Task<Outcome<void>> VoucherListRouter::runDeleteScript() const {
    return send(router_,
                {Scripts::sentences().command(QStringLiteral("run")), QStringLiteral("=number=") + deleteScriptName()});
}

QCoro::Task<Outcome<void>> VoucherListRouter::removeDeleteScript() const {
    return send(router_, {Scripts::sentences().command(QStringLiteral("remove")),
                          QStringLiteral("=numbers=") + deleteScriptName()});
}

} // namespace qm
