#include "core/services/cloud/cloud_preflight.h"

#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "platform/cloud/cloud.h"
#include "platform/cloud/cloud_log.h"

namespace qm {

CloudUnreachableException::CloudUnreachableException(QString reason)
    : AppException(
          QStringLiteral("Cannot reach Quillmeade cloud right now. ") + reason +
          QStringLiteral("\n\nConnect this device to a network with working internet — a captive Wi-Fi hotspot or a "
                         "half-connected VPN will fail here — then try again.")),
      reason_(std::move(reason)) {}

namespace {

std::optional<QString> deviceShop() {
    try {
        return SharedPrefsService::shopDocId();
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<> checkShop(cloud::DocumentStore* store, Clock* clock, QString shopId) {
    const QString path = QStringLiteral("shops/") + shopId;
    const auto snap =
        co_await withDeadline(*clock, CloudPreflight::kServerWait, store->get(path, cloud::Source::Server),
                              QStringLiteral("preflight read of ") + path);
    if (!snap.exists) throw CloudUnreachableException(QStringLiteral("The shop record for this device was not found."));
    qCDebug(lcCloud).noquote() << QStringLiteral("[Preflight] cloud reachable (shops/") + shopId + QStringLiteral(")");
}

} // namespace

QCoro::Task<> CloudPreflight::ensureReachable() {
    co_await ensureReachableWith(&cloud::Cloud::instance().documents(), &Clock::system(), deviceShop());
}

QCoro::Task<> CloudPreflight::ensureReachableWith(cloud::DocumentStore* store, Clock* clock,
                                                  std::optional<QString> shopId) {
    if (!shopId || shopId->isEmpty())
        throw CloudUnreachableException(QStringLiteral("This device is not linked to a shop."));
    try {
        co_await checkShop(store, clock, *shopId);
    } catch (const CloudUnreachableException&) {
        throw;
    } catch (const TimeoutException&) {
        throw CloudUnreachableException(QStringLiteral("The server did not answer within 8s."));
    } catch (...) {
        throw CloudUnreachableException(QStringLiteral("The server refused the request: ") +
                                        exceptionText(std::current_exception()));
    }
}

} // namespace qm
