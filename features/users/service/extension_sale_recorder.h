#pragma once

// Records the sale of a voucher extension in the cloud and tells the relay of
// the voucher's use through the router's own fetch tool.

#include "features/users/model/extension_sale.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace qm {

class Clock;
class CommandExecutorService;
class SalesPort;

class FirestoreExtensionSaleRecorder {
public:
    static constexpr std::chrono::milliseconds kFetchDeadline{20'000};
    static constexpr int kFetchTries = 3;

    // `relayHost` gives the relay's address inside the router tunnel
    // (RelaySettings::tunnelAddress when none is given).
    FirestoreExtensionSaleRecorder(SalesPort& sales, Clock& clock, std::function<QString()> relayHost = {});

    // Sale tracking off: trackingOff; unknown: failed. Otherwise the sale
    // document "ext_<ms>" and then the push. Router failures end in the detail.
    QCoro::Task<ExtensionSale> record(ExtensionSaleRequest request,
                                      std::shared_ptr<CommandExecutorService> channel) const;

    // Three fetches of the voucher-used URL (20 s each, 2 s and 4 s apart):
    // "recorded" or "duplicate" from the relay is recorded, anything else failed.
    static QCoro::Task<ExtensionSale> pushUse(std::shared_ptr<CommandExecutorService> channel, QString batchId,
                                              QString code, Clock& clock, QString relayHost);
    // "http://<host>:3000/voucher-used?b=<batch id>&u=<code>", both query-encoded.
    static QString voucherUsedUrl(const QString& batchId, const QString& code, const QString& relayHost);

private:
    SalesPort& sales_;
    Clock& clock_;
    std::function<QString()> relayHost_;
};

} // namespace qm
