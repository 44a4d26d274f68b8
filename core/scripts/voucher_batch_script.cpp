#include "core/scripts/voucher_batch_script.h"

#include "core/utils/routeros_quote.h"

namespace qm {

QString voucherAddLine(const QString& code, const VoucherBatchUser& user) {
    return QStringLiteral(":do {/ip hotspot user add name=%1 password=\"\" profile=%2 server=%3 comment=%4 email=%5%6} "
                          "on-error={}")
        .arg(rosQuote(code), rosQuote(user.profile), rosQuote(user.server), rosQuote(user.comment),
             rosQuote(user.email), user.limitWords);
}

QString voucherBatchScriptName(const QString& batchId, int offset) {
    return QStringLiteral("batch_%1_%2").arg(batchId).arg(offset);
}

QList<VoucherBatchScript> voucherBatchScripts(const QString& batchId, const QStringList& codes,
                                              const VoucherBatchUser& user, int linesPerScript) {
    QList<VoucherBatchScript> out;
    const int per = linesPerScript < 1 ? 1 : linesPerScript;
    out.reserve((codes.size() + per - 1) / per);
    for (int offset = 0; offset < codes.size(); offset += per) {
        const int end = std::min<int>(int(codes.size()), offset + per);
        QString source;
        for (int i = offset; i < end; ++i) {
            if (i > offset) source += QStringLiteral(" ; ");
            source += voucherAddLine(codes.at(i), user);
        }
        out.push_back({voucherBatchScriptName(batchId, offset), std::move(source), offset, end - offset});
    }
    return out;
}

} // namespace qm
