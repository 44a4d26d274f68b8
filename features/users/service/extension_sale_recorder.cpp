#include "features/users/service/extension_sale_recorder.h"

#include "core/routeros/command_executor_service.h"
#include "core/services/relay/relay_settings.h"
#include "core/services/sales/sales_port.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/redact.h"
#include "features/vouchers/viewmodel/voucher_lists_log.h"

#include <QRegularExpression>
#include <QUrl>

namespace qm {

FirestoreExtensionSaleRecorder::FirestoreExtensionSaleRecorder(SalesPort& sales, Clock& clock,
                                                               std::function<QString()> relayHost)
    : sales_(sales), clock_(clock), relayHost_(std::move(relayHost)) {}

QString FirestoreExtensionSaleRecorder::voucherUsedUrl(const QString& batchId, const QString& code,
                                                       const QString& relayHost) {
    return QStringLiteral("http://") + relayHost + QStringLiteral(":3000/voucher-used?b=") +
           QString::fromLatin1(QUrl::toPercentEncoding(batchId)) + QStringLiteral("&u=") +
           QString::fromLatin1(QUrl::toPercentEncoding(code));
}

QCoro::Task<ExtensionSale>
FirestoreExtensionSaleRecorder::record(ExtensionSaleRequest request,
                                       std::shared_ptr<CommandExecutorService> channel) const {
    const SaleTracking tracking = co_await sales_.trackingState(request.routerId);
    if (tracking == SaleTracking::off) co_return ExtensionSale::trackingOff();
    if (tracking == SaleTracking::unknown)
        co_return ExtensionSale::failed(QStringLiteral("could not read whether sale tracking is on"));
    const QString batchId = QStringLiteral("ext_") + QString::number(clock_.now().toMSecsSinceEpoch());
    SaleBatchRecord sale;
    sale.batchId = batchId;
    sale.shopId = request.shopId;
    sale.routerId = request.routerId;
    sale.planName = request.planName;
    sale.cleanComment = QStringLiteral("extend");
    sale.count = 1;
    sale.extra = QVariantMap{{QStringLiteral("kind"), QStringLiteral("extend")},
                             {QStringLiteral("extends_code"), request.extendsCode}};
    const bool written = co_await sales_.recordBatch(sale);
    if (!written) co_return ExtensionSale::failed(QStringLiteral("the sale record was not saved"));
    const QString host = relayHost_ ? relayHost_() : RelaySettings::tunnelAddress();
    co_return co_await pushUse(std::move(channel), batchId, request.extendsCode, clock_, host);
}

QCoro::Task<ExtensionSale> FirestoreExtensionSaleRecorder::pushUse(std::shared_ptr<CommandExecutorService> channel,
                                                                   QString batchId, QString code, Clock& clock,
                                                                   QString relayHost) {
    static const QRegularExpression answerRe(QStringLiteral("\"result\"\\s*:\\s*\"([a-z_]+)\""));
    const QStringList words{QStringLiteral("/tool/fetch"),
                            QStringLiteral("=url=") + voucherUsedUrl(batchId, code, relayHost),
                            QStringLiteral("=output=user")};
    const std::chrono::milliseconds pauses[] = {std::chrono::seconds(2), std::chrono::seconds(4)};
    QString detail;
    for (int attempt = 1; attempt <= kFetchTries; ++attempt) {
        if (attempt > 1) co_await delay(clock, pauses[attempt - 2]);
        try {
            if (!channel) throw AppException(QStringLiteral("No router selected. Please select a router first."));
            const RouterRows rows = co_await channel->execute(words, kFetchDeadline);
            QString data;
            for (const RouterRow& row : rows) data += rowText(row, QStringLiteral("data"));
            const auto m = answerRe.match(data);
            if (m.hasMatch()) {
                const QString answer = m.captured(1);
                if (answer == QLatin1String("recorded") || answer == QLatin1String("duplicate"))
                    co_return ExtensionSale::recorded();
                detail = QStringLiteral("the VPS answered \"%1\"").arg(answer);
            } else {
                detail = QStringLiteral("the VPS gave no answer");
            }
        } catch (...) {
            detail = QStringLiteral("the router could not reach the VPS: ") +
                     redactSecrets(exceptionText(std::current_exception()));
        }
        qCDebug(lcVoucherCheck).noquote()
            << QStringLiteral("[Extend] sale push %1/%2 for %3: %4").arg(attempt).arg(kFetchTries).arg(code, detail);
    }
    co_return ExtensionSale::failed(detail);
}

} // namespace qm
