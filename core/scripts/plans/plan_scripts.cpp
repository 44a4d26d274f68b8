#include "core/scripts/plans/plan_scripts.h"

#include "core/scripts/plans/plan_name.h"
#include "core/utils/routeros_quote.h"

namespace qm {

QString planRestampScript(const QString& fullName) {
    const PlanLimits l = parsePlanLimits(fullName);
    return QStringLiteral(":foreach u in=[/ip hotspot user find where profile=%1 and (comment=\"new\" or "
                          "comment=\"printed\" or comment=\"virtual\")] do={/ip hotspot user set $u "
                          "limit-bytes-total=%2 limit-uptime=%3}")
        .arg(rosQuote(fullName), QString::number(l.dataMb * kBytesPerMb), routerOsTime(l.uptimeSeconds));
}

QString planDeleteScript(const QString& fullName) {
    return QStringLiteral(
               ":local p %1; :local d [:toarray \"\"]; "
               ":foreach u in=[/ip hotspot user find where profile=$p] do={:set ($d->(\"v\" . [/ip hotspot user "
               "get $u name])) 1}; "
               ":foreach a in=[/ip hotspot active find] do={:do {:if ([:typeof ($d->(\"v\" . [/ip hotspot active "
               "get $a user]))] = \"num\") do={/ip hotspot active remove $a}} on-error={}}; "
               ":foreach c in=[/ip hotspot cookie find] do={:do {:if ([:typeof ($d->(\"v\" . [/ip hotspot cookie "
               "get $c user]))] = \"num\") do={/ip hotspot cookie remove $c}} on-error={}}; "
               ":local f 0; "
               ":foreach u in=[/ip hotspot user find where profile=$p] do={:do {/ip hotspot user remove $u} "
               "on-error={:set f ($f + 1)}}; "
               ":if ($f > 0) do={:log warning (\"Quillmeade: plan delete left \" . $f . \" voucher(s)\")}")
        .arg(rosQuote(fullName));
}

} // namespace qm
