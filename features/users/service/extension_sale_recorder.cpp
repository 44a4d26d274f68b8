#include "features/users/service/extension_sale_recorder.h"

#include "core/routeros/command_executor_service.h"
#include "core/services/relay/relay_settings.h"
#include "core/services/sales/sales_port.h"
#include "core/services/sales/voucher_use_push.h"
#include "core/utils/clock.h"

namespace qm {

FirestoreExtensionSaleRecorder::FirestoreExtensionSaleRecorder(SalesPort& sales, Clock& clock,
                                                               std::function<QString()> relayHost)
    : sales_(sales), clock_(clock), relayHost_(std::move(relayHost)) {}

QCoro::Task<ExtensionSale>
FirestoreExtensionSaleRecorder::record(ExtensionSaleRequest request,
                                       std::shared_ptr<CommandExecutorService> channel) const {
    const SaleTracking tracking = co_await sales_.trackingState(request.routerId);
    if (tracking == SaleTracking::off) co_return ExtensionSale::trackingOff();
    if (tracking == SaleTracking::unknown)
        co_return ExtensionSale::failed(QStringLiteral("could not read whether sale tracking is on"));
    const QString batchId = newSaleBatchId(QStringLiteral("ext_"), clock_.now());
    SaleBatchRecord sale;
    sale.batchId = batchId;
    sale.shopId = request.shopId;
    sale.routerId = request.routerId;
    sale.planName = request.planName;
    sale.cleanComment = QStringLiteral("extend");
    sale.count = 1;
    sale.extra = QVariantMap{{QStringLiteral("kind"), QStringLiteral("extend")},
                             {QStringLiteral("extends_code"), request.extendsCode}};
    const Outcome<void> written = co_await sales_.recordBatch(sale);
    if (!written) co_return ExtensionSale::failed(QStringLiteral("the sale record was not saved"));
    const QString host = relayHost_ ? relayHost_() : RelaySettings::tunnelAddress();
    co_return co_await VoucherUsePush::pushUse(std::move(channel), batchId, request.extendsCode, clock_, host,
                                               QStringLiteral("[Extend]"));
}

} // namespace qm
