#include "core/scripts/voucher_rewrite_script.h"

#include "core/utils/routeros_quote.h"

#include <QStringList>

namespace qm {

QString voucherRewriteScript(const VoucherRewriteWrite& write) {
    QString set = QStringLiteral("comment=") + rosQuote(write.comment);
    if (write.email) set += QStringLiteral(" email=") + rosQuote(*write.email);
    if (write.limitBytes) set += QStringLiteral(" limit-bytes-total=") + QString::number(*write.limitBytes);
    if (write.limitUptime) set += QStringLiteral(" limit-uptime=") + rosQuote(*write.limitUptime);
    set += QStringLiteral(" disabled=no");
    // The comparison and the write are one command: a login's stamps never fall between them. A voucher that
    // changed since it was read matches nothing, and the set of no item fails, so the run ends in an error
    // exactly when nothing was written.
    return QStringLiteral(
               "# Quillmeade voucher rewrite: written only over what it was computed from\n"
               ":local found [/ip hotspot user find where name=%1]\n"
               ":if ([:len $found] != 1) do={ :error \"Quillmeade: the voucher is not on the router\" }\n"
               ":local u [:pick $found 0]\n"
               ":local hit false\n"
               ":do { /ip hotspot user set [:pick [/ip hotspot user find where .id=$u and comment=%2 and email=%3] 0] "
               "%4; :set hit true } on-error={}\n"
               ":if (!$hit) do={ :error \"Quillmeade: the voucher changed since it was read\" }\n")
        .arg(rosQuote(write.code), rosQuote(write.readComment), rosQuote(write.readEmail), set);
}

QString voucherPrintedMarkScript(const QList<QPair<QString, QString>>& marks) {
    QStringList entries;
    for (const auto& [code, comment] : marks) entries << rosQuote(code) + QLatin1Char('=') + rosQuote(comment);
    // The comparison and the write are one command: nothing the on-login script writes can fall between them.
    return QStringLiteral("# Quillmeade printed mark: only a voucher whose comment is still the one read\n"
                          ":local marks {%1}\n"
                          ":foreach n,c in=$marks do={\n"
                          "  /ip hotspot user set [/ip hotspot user find where name=$n and comment=$c] "
                          "comment=\"printed\"\n"
                          "}\n")
        .arg(entries.join(QLatin1Char(';')));
}

} // namespace qm
