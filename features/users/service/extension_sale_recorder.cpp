#include "features/users/service/extension_sale_recorder.h"

#include "core/routeros/command_executor_service.h"

namespace qm {

FirestoreExtensionSaleRecorder::FirestoreExtensionSaleRecorder(SalesPort& sales, Clock& clock,
                                                               std::function<QString()> relayHost)
    : recorder_(sales, clock, std::move(relayHost), QStringLiteral("[Extend]")) {}

QCoro::Task<ExtensionSale>
FirestoreExtensionSaleRecorder::record(ExtensionSaleRequest request,
                                       std::shared_ptr<CommandExecutorService> channel) const {
    ItemSale item;
    item.idPrefix = QStringLiteral("ext_");
    item.routerId = request.routerId;
    item.shopId = request.shopId;
    item.planName = request.planName;
    item.cleanComment = QStringLiteral("extend");
    item.extra = QVariantMap{{QStringLiteral("kind"), QStringLiteral("extend")},
                             {QStringLiteral("extends_code"), request.extendsCode}};
    item.code = request.extendsCode;
    co_return co_await recorder_.recordSale(std::move(item), std::move(channel));
}

} // namespace qm
