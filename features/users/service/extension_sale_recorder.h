#pragma once

// Records the sale of a voucher extension in the cloud and tells the relay of
// the voucher's use through the router's own fetch tool (VoucherUsePush).

#include "core/services/sales/sale_recorder.h"
#include "features/users/model/extension_sale.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace qm {

class Clock;
class CommandExecutorService;
class SalesPort;

class FirestoreExtensionSaleRecorder {
public:
    // `relayHost` gives the relay's address inside the router tunnel
    // (RelaySettings::tunnelAddress when none is given).
    FirestoreExtensionSaleRecorder(SalesPort& sales, Clock& clock, std::function<QString()> relayHost = {});

    // Sale tracking off: trackingOff; unknown: failed. Otherwise the sale
    // document "ext_<ms>_<tail>" (newSaleBatchId) and then the push. Router failures end in the detail.
    QCoro::Task<ExtensionSale> record(ExtensionSaleRequest request,
                                      std::shared_ptr<CommandExecutorService> channel) const;

private:
    // Its cloud steps have no timeout of their own.
    SaleRecorder recorder_;
};

} // namespace qm
