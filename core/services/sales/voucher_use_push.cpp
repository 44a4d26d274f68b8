/*
 * Reports a used code to the relay by having the router fetch a URL, then looks for the answer in
 * the rows the router sends back. The fetch command is built once and sent again on each try; an
 * exception, an unknown answer or no answer counts as a failed try, and the next one follows after
 * a pause. A repeated fetch may reach a relay that has already recorded the code, which is why
 * "duplicate" is a success too.
 */
#include "core/services/sales/voucher_use_push.h"

#include "core/routeros/command_executor_service.h"
#include "core/services/sales/sales_log.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/redact.h"

#include <QRegularExpression>
#include <QUrl>

namespace qm {

QString VoucherUsePush::voucherUsedUrl(const QString& batchId, const QString& code, const QString& relayHost) {
    return QStringLiteral("http://") + relayHost + QStringLiteral(":3000/voucher-used?b=") +
           QString::fromLatin1(QUrl::toPercentEncoding(batchId)) + QStringLiteral("&u=") +
           QString::fromLatin1(QUrl::toPercentEncoding(code));
}

QCoro::Task<ExtensionSale> VoucherUsePush::pushUse(std::shared_ptr<CommandExecutorService> channel, QString batchId,
                                                   QString code, Clock& clock, QString relayHost, QString tag) {
    static const QRegularExpression answerRe(QStringLiteral("\"result\"\\s*:\\s*\"([a-z_]+)\""));
    const QStringList words{QStringLiteral("/tool/fetch"),
                            QStringLiteral("=url=") + voucherUsedUrl(batchId, code, relayHost),
                            QStringLiteral("=output=user")};
    // Indexed by attempt - 2: the second try waits 2 s first, the third 4 s. A larger kFetchTries
    // needs more entries here.
    const std::chrono::milliseconds pauses[] = {std::chrono::seconds(2), std::chrono::seconds(4)};
    QString detail;
    for (int attempt = 1; attempt <= kFetchTries; ++attempt) {
        if (attempt > 1) co_await delay(clock, pauses[attempt - 2]);
        try {
            // Thrown inside the try block, so a null channel uses up the tries and ends as a
            // failed result, not as an exception.
            if (!channel) throw AppException(QStringLiteral("No router selected. Please select a router first."));
            const RouterRows rows = co_await channel->execute(words, kFetchDeadline);
            QString data;
            // The text may be spread over several rows, so it is joined before the match.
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
        qCDebug(lcSales).noquote()
            << QStringLiteral("%1 sale push %2/%3 for %4: %5").arg(tag).arg(attempt).arg(kFetchTries).arg(code, detail);
    }
    co_return ExtensionSale::failed(detail);
}

} // namespace qm
