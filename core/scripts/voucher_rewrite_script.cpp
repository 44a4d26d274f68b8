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
    return QStringLiteral(
               "# Quillmeade voucher rewrite: written only over what it was computed from\n"
               ":local found [/ip hotspot user find where name=%1]\n"
               ":if ([:len $found] != 1) do={ :error \"Quillmeade: the voucher is not on the router\" }\n"
               ":local u [:pick $found 0]\n"
               ":local c [:tostr [/ip hotspot user get $u comment]]\n"
               ":local e [:tostr [/ip hotspot user get $u email]]\n"
               ":if (($c != %2) || ($e != %3)) do={ :error \"Quillmeade: the voucher changed since it was read\" }\n"
               "/ip hotspot user set $u %4\n")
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
