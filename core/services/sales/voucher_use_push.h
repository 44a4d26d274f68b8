#pragma once

// Tells the relay that a sold code was used, through the router's own fetch
// tool: the voucher-used address with the batch and the code.

#include "core/services/sales/extension_sale.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

namespace qm {

class Clock;
class CommandExecutorService;

class VoucherUsePush {
public:
    static constexpr std::chrono::milliseconds kFetchDeadline{20'000};
    static constexpr int kFetchTries = 3;

    // Three fetches of the voucher-used URL (20 s each, 2 s and 4 s apart):
    // "recorded" or "duplicate" from the relay is recorded, anything else
    // failed. Each try writes a debug line that starts with `tag`.
    static QCoro::Task<ExtensionSale> pushUse(std::shared_ptr<CommandExecutorService> channel, QString batchId,
                                              QString code, Clock& clock, QString relayHost, QString tag);
    // "http://<host>:3000/voucher-used?b=<batch id>&u=<code>", both query-encoded.
    static QString voucherUsedUrl(const QString& batchId, const QString& code, const QString& relayHost);
};

} // namespace qm
