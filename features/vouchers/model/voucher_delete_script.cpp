/*
 * Writes the script text that deletes hotspot users by name. Codes are split into plain ones,
 * looked up in a table during a single walk, and the rest, each with its own find. Both ways share
 * the counter f, which the last statement reports.
 */
#include "features/vouchers/model/voucher_delete_script.h"

#include "core/utils/routeros_quote.h"

namespace qm {

bool isPlainVoucherCode(const QString& code) {
    if (code.isEmpty()) return false;
    for (const QChar c : code) {
        const char16_t u = c.unicode();
        // None of these characters can end a script string or start an escape or a variable, which
        // is why plain codes are inserted unquoted by rosQuote.
        const bool ok =
            (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
        if (!ok) return false;
    }
    return true;
}

QString voucherDeleteSource(const QStringList& codes) {
    QString out = QStringLiteral(":local f 0;");
    QStringList plain;
    QStringList other;
    for (const QString& code : codes) (isPlainVoucherCode(code) ? plain : other) << code;
    if (!plain.isEmpty()) {
        QStringList entries;
        entries.reserve(plain.size());
        // The "v" in front of the code must match the look-up below: AB1 becomes the key "vAB1".
        for (const QString& code : plain) entries << QStringLiteral("\"v") + code + QStringLiteral("\"=1");
        out += QStringLiteral(":local d {") + entries.join(QLatin1Char(';')) + QStringLiteral("};");
        out += QStringLiteral(":foreach u in=[/ip hotspot user find] do={");
        out += QStringLiteral(":local n [/ip hotspot user get $u name];");
        // A key that is not in the array has the type "nothing", so only listed users are removed.
        out += QStringLiteral(":if ([:typeof ($d->(\"v\" . $n))] != \"nothing\") do={");
        // The error is caught per user, so one failed removal does not stop the others.
        out += QStringLiteral(":do {/ip hotspot user remove $u} on-error={:set f ($f + 1)}");
        out += QStringLiteral("}};");
    }
    for (const QString& code : other)
        out += QStringLiteral(":do {/ip hotspot user remove [find name=") + rosQuote(code) +
               QStringLiteral("]} on-error={:set f ($f + 1)};");
    out += QStringLiteral(":if ($f > 0) do={:log warning (\"Quillmeade: voucher delete left \" . $f . \" row(s)\")};");
    return out;
}

} // namespace qm
