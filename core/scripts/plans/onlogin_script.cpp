#include "core/scripts/plans/onlogin_script.h"

#include "core/scripts/plans/plan_name.h"
#include "core/scripts/plans/plan_session.h"
#include "core/scripts/voucher_marker.h"
#include "core/utils/plan_limits.h"
#include "core/utils/routeros_quote.h"

#include <QRegularExpression>

namespace qm {

namespace onlogin_detail {
namespace {

// S1-S6: the window, limits and clock; the end time by calendar carries; the user lookup.
const char* const kHead = R"ros(:local qmMo $MONTHS
:local qmDy $DAYS
:local qmHr $HOURS
:local qmMi $MINUTES
:local qmDl $DATA_LIMIT
:local qmUl "$UPTIME_LIMIT"
:local qmUpMode "$IS_UPTIME_MODE"
:local qmPad do={:if ([:tonum $1] < 10) do={:return ("0" . $1)}; :return [:tostr $1]}
:local qmDim do={:local m [:tonum $1]; :local y [:tonum $2]; :if ($m = 2) do={:if ((($y % 4) = 0 && ($y % 100) != 0) || ($y % 400) = 0) do={:return 29}; :return 28}; :if ($m = 4 || $m = 6 || $m = 9 || $m = 11) do={:return 30}; :return 31}
:local qmAdd do={:if ([:len $1] > 0) do={:return ($1 . " " . $2)}; :return $2}
:local qmDate [:tostr [/system clock get date]]
:local qmTime [:tostr [/system clock get time]]
:local qmY 0
:local qmM 1
:local qmD 1
:if ([:typeof [:find $qmDate "/"]] = "num") do={
:local qmS1 [:find $qmDate "/"]
:local qmS2 [:find $qmDate "/" $qmS1]
:local qmMonths {"jan"=1;"feb"=2;"mar"=3;"apr"=4;"may"=5;"jun"=6;"jul"=7;"aug"=8;"sep"=9;"oct"=10;"nov"=11;"dec"=12;"Jan"=1;"Feb"=2;"Mar"=3;"Apr"=4;"May"=5;"Jun"=6;"Jul"=7;"Aug"=8;"Sep"=9;"Oct"=10;"Nov"=11;"Dec"=12}
:set qmM ($qmMonths->[:pick $qmDate 0 $qmS1])
:if ([:typeof $qmM] != "num") do={:set qmM 1}
:set qmD [:tonum [:pick $qmDate ($qmS1 + 1) $qmS2]]
:set qmY [:tonum [:pick $qmDate ($qmS2 + 1) [:len $qmDate]]]
} else={
:set qmY [:tonum [:pick $qmDate 0 4]]
:set qmM [:tonum [:pick $qmDate 5 7]]
:set qmD [:tonum [:pick $qmDate 8 10]]
}
:local qmH [:tonum [:pick $qmTime 0 2]]
:local qmN [:tonum [:pick $qmTime 3 5]]
:local qmSec [:tonum [:pick $qmTime 6 8]]
:local qmAct ([:tostr $qmY] . "-" . [$qmPad $qmM] . "-" . [$qmPad $qmD] . " " . $qmTime)
:local eN ($qmN + $qmMi)
:local eH ($qmH + $qmHr + ($eN / 60))
:set eN ($eN % 60)
:local eD ($qmD + $qmDy + ($eH / 24))
:set eH ($eH % 24)
:local eM ($qmM + $qmMo)
:local eY $qmY
:while ($eM > 12) do={:set eM ($eM - 12); :set eY ($eY + 1)}
:local qmLen [$qmDim $eM $eY]
:while ($eD > $qmLen) do={:set eD ($eD - $qmLen); :set eM ($eM + 1); :if ($eM > 12) do={:set eM 1; :set eY ($eY + 1)}; :set qmLen [$qmDim $eM $eY]}
:local qmEnd ([:tostr $eY] . "-" . [$qmPad $eM] . "-" . [$qmPad $eD] . " " . [$qmPad $eH] . ":" . [$qmPad $eN] . ":" . [$qmPad $qmSec])
:local qmEnd14 ([:tostr $eY] . [$qmPad $eM] . [$qmPad $eD] . [$qmPad $eH] . [$qmPad $eN] . [$qmPad $qmSec])
:local qmFound false
:local uID ""
:do {
:local qmUs [/ip hotspot user find where name=$user]
:if ([:len $user] > 0 && [:len $qmUs] > 0) do={:set uID [:pick $qmUs 0]; :set qmFound true}
} on-error={:log debug ("Quillmeade: user lookup failed for " . $user)}
:if ($qmFound) do={
)ros";

// S7: bind the first device.
const char* const kMac = R"ros(:local qmMac [:tostr [/ip hotspot user get $uID mac-address]]
:if ([:len $qmMac] = 0 || $qmMac = "00:00:00:00:00:00") do={/ip hotspot user set $uID mac-address=$"mac-address"; :log info ("Quillmeade: MAC Binding - User " . $user . " locked to MAC " . $"mac-address")}
)ros";

// S8-S11: first login or not; the activation stamp; the first-login branch opens. Each write matches only
// the comment and e-mail it was computed from, so a rewrite by the program that lands after the read is never
// overwritten: the write then matches nothing, and the stamps are read and computed again.
const char* const kStamp = R"ros(:local qmDone false
:local qmTry 0
:while (!$qmDone && $qmTry < 5) do={
:set qmTry ($qmTry + 1)
:local cCom [:tostr [/ip hotspot user get $uID comment]]
:local cEm [:tostr [/ip hotspot user get $uID email]]
:local qmUsed ([:typeof [:find $cEm "-e"]] = "num")
:local is1st false
:if ($cCom = "" || $cCom = " " || $cCom = "printed" || $cCom = "new" || $cCom = "virtual") do={:set is1st true} else={
:if ([:typeof [:find $cCom "-et:"]] = "nil" && [:typeof [:find $cCom "-dl:"]] = "nil" && [:typeof [:find $cCom "-ut:"]] = "nil" && !$qmUsed) do={:set is1st true}
}
:local atS ""
:if ([:typeof [:find $cCom "-at:"]] = "nil") do={
:do {
:local qmUp [:totime [/ip hotspot user get $uID uptime]]
:if ([:typeof $qmUp] != "time") do={:error "uptime"}
:if ($qmUp = 0s && [:len [/ip hotspot active find where user=$user]] <= 1) do={:set atS ("-at:" . $qmAct)}
} on-error={:log debug ("Quillmeade: -at: uptime unread for " . $user)}
}
:local nC $cCom
:local nE $cEm
)ros";

const char* const kOpenLine = ":if ($is1st) do={\n";

// S12: the batch id from the e-mail marker ("$DOMAIN" is the quoted "@" + marker domain).
const char* const kBatch = R"ros(:local bId ""
:local bAt [:find $cEm "batch_"]
:if ([:typeof $bAt] = "num") do={
:local bRest [:pick $cEm ($bAt + 6) [:len $cEm]]
:local bEnd [:find $bRest "-e"]
:if ([:typeof $bEnd] != "num") do={:set bEnd [:find $bRest $DOMAIN]}
:if ([:typeof $bEnd] = "num") do={:set bId [:pick $bRest 0 $bEnd]}
}
)ros";

// S13-S18: the new comment and the user's limits.
const char* const kComment =
    R"ros(:if ($cCom = "printed" || $cCom = "new" || $cCom = "virtual" || $cCom = " ") do={:set nC ""}
:if ([:len $atS] > 0) do={:set nC [$qmAdd $nC $atS]}
:local qmWin (($qmMo + $qmDy + $qmHr + $qmMi) > 0)
:if ($qmUpMode = "1" && $qmWin && !$qmUsed) do={
:local qmPre $cEm
:local qmAt [:find $cEm $DOMAIN]
:if ([:typeof $qmAt] = "num") do={:set qmPre [:pick $cEm 0 $qmAt]}
:set nE ($qmPre . "-e" . $qmEnd14 . $DOMAIN)
}
:if ($qmUpMode = "0" && $qmWin) do={:set nC [$qmAdd $nC ("-et:" . $qmEnd)]}
:if ($qmDl > 0) do={:set nC [$qmAdd $nC ("-dl:" . $qmDl)]; /ip hotspot user set [/ip hotspot user find where .id=$uID and comment=$cCom and email=$cEm] limit-bytes-total=($qmDl * 1048576)}
:local utV ""
:if ([:len $qmUl] > 0 && $qmUl != "0") do={:set utV $qmUl} else={
:local uAt [:find $cCom "-ut:"]
:if ([:typeof $uAt] = "num") do={
:local uRest [:pick $cCom ($uAt + 4) [:len $cCom]]
:local uEnd [:find $uRest " -"]
:if ([:typeof $uEnd] = "num") do={:set utV [:pick $uRest 0 $uEnd]} else={:set utV $uRest}
}
}
:if ([:len $utV] > 0) do={:set nC [$qmAdd $nC ("-ut:" . $utV)]; /ip hotspot user set [/ip hotspot user find where .id=$uID and comment=$cCom and email=$cEm] limit-uptime=[:totime $utV]}
)ros";

// S19, the comment and e-mail write: one command over what was read; a set of no item fails.
const char* const kCommentLine =
    ":if ([:len $nC] = 0) do={:set nC $cCom}\n"
    ":if ($nC = $cCom && $nE = $cEm) do={:set qmDone true} else={:do {/ip hotspot user set [:pick [/ip hotspot "
    "user find where .id=$uID and comment=$cCom and email=$cEm] 0] comment=$nC email=$nE; :set qmDone true} "
    "on-error={:log debug (\"Quillmeade: \" . $user . \" changed while stamped, read again\")}}\n";

// S20-S24: report the first use to the relay ("$VPS_IP" is its quoted address,
// "$ASCII" the quoted printable ASCII characters from the blank on). A voucher
// that already carries its activation stamp was reported when it was stamped.
const char* const kSale =
    R"ros(:if ($qmDone && !$qmUsed && [:len $bId] > 0 && [:typeof [:find $cCom "-at:"]] = "nil") do={
:local qmReach false
:do {:if ([/ping $VPS_IP count=1] > 0) do={:set qmReach true}} on-error={}
:if (!$qmReach) do={:log warning ("Quillmeade: VPS unreachable, sale not pushed for " . $user)} else={
:local sPort ""
:local sSrv ""
:local sIf [:tostr $interface]
:do {
:local qmBh [/interface bridge host find where mac-address=$"mac-address" and local=no]
:if ([:len $qmBh] > 0) do={
:set sPort [:tostr [/interface bridge host get [:pick $qmBh 0] on-interface]]
:if ([:len $sPort] = 0) do={:set sPort [:tostr [/interface bridge host get [:pick $qmBh 0] interface]]}
}
} on-error={:log debug ("Quillmeade: sale point, bridge host failed for " . $user)}
:do {
:local qmAc [/ip hotspot active find where address=$address]
:if ([:len $qmAc] > 0) do={
:set sSrv [:tostr [/ip hotspot active get [:pick $qmAc 0] server]]
:if ([:len $sPort] = 0) do={:set sIf [:tostr [/ip hotspot get [:pick [/ip hotspot find where name=$sSrv] 0] interface]]}
}
} on-error={:log debug ("Quillmeade: sale point, server failed for " . $user)}
:if ([:len $sSrv] = 0) do={:set sSrv $sIf}
:if ([:len $sPort] = 0 && [:len $sIf] > 0) do={
:do {
:local qmVl [/interface vlan find where name=$sIf]
:if ([:len $qmVl] > 0) do={:set sIf [:tostr [/interface vlan get [:pick $qmVl 0] interface]]}
:if ([:len [/interface bridge find where name=$sIf]] = 0) do={:set sPort $sIf}
} on-error={:log debug ("Quillmeade: sale point, interface failed for " . $user)}
}
:local qmQs ""
:do {
:local qmSp do={:local s [:pick $1 0 40]; :local o ""; :if ([:len $s] > 0) do={:for i from=0 to=([:len $s] - 1) do={:local c [:pick $s $i]; :if ($c = " ") do={:set o ($o . "%20")} else={:if ([:typeof [:find "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-" $c]] = "num") do={:set o ($o . $c)} else={:set o ($o . "_")}}}}; :return $o}
:set qmQs ("&p=" . [$qmSp $sPort] . "&s=" . [$qmSp $sSrv])
} on-error={:set qmQs ""; :log debug ("Quillmeade: sale point, encoding failed for " . $user)}
:local qmEnc do={:local a $ASCII; :local h "0123456789ABCDEF"; :local o ""; :if ([:len $1] > 0) do={:for i from=0 to=([:len $1] - 1) do={:local c [:pick $1 $i]; :local p [:find $a $c]; :if ([:typeof $p] = "num") do={:local n ($p + 32); :if (($n >= 48 && $n <= 57) || ($n >= 65 && $n <= 90) || ($n >= 97 && $n <= 122) || $n = 45 || $n = 46 || $n = 95 || $n = 126) do={:set o ($o . $c)} else={:set o ($o . "%" . [:pick $h ($n / 16)] . [:pick $h ($n % 16)])}} else={:set o ($o . "_")}}}; :return $o}
:do {/tool fetch url=("http://" . $VPS_IP . ":3000/voucher-used?b=" . [$qmEnc $bId] . "&u=" . [$qmEnc $user] . $qmQs) keep-result=no} on-error={:log warning ("Quillmeade: sale push failed for " . $user)}
}
}
)ros";

// S25: the first-login branch closes; a later login adds a missing activation stamp; the retry closes.
const char* const kClose = R"ros(}
:if (!$is1st) do={
:if ([:len $atS] > 0) do={:if ([:len $cCom] > 0) do={:set nC ($atS . " " . $cCom)} else={:set nC $atS}}
:if ($nC = $cCom) do={:set qmDone true} else={:do {/ip hotspot user set [:pick [/ip hotspot user find where .id=$uID and comment=$cCom and email=$cEm] 0] comment=$nC; :set qmDone true} on-error={:log debug ("Quillmeade: " . $user . " changed while stamped, read again")}}
}
}
:if (!$qmDone) do={:log warning ("Quillmeade: " . $user . " kept changing, not stamped")}
}
)ros";

// S26-S33: the status file the portal pages read.
const char* const kStatus = R"ros(:if ($qmFound && [:typeof [:find $qmDate "/"]] = "nil") do={
:do {
:local qmFn ("qm-" . $address . ".txt")
:local qmLb 0
:local qmBi 0
:local qmBo 0
:do {:set qmLb [:tonum [/ip hotspot user get $uID limit-bytes-total]]} on-error={:log warning ("Quillmeade: status file failed: " . $qmFn . " (limit-bytes-total)")}
:if ([:typeof $qmLb] != "num") do={:set qmLb 0}
:do {:set qmBi [:tonum [/ip hotspot user get $uID bytes-in]]} on-error={:log warning ("Quillmeade: status file failed: " . $qmFn . " (bytes-in)")}
:if ([:typeof $qmBi] != "num") do={:set qmBi 0}
:do {:set qmBo [:tonum [/ip hotspot user get $uID bytes-out]]} on-error={:log warning ("Quillmeade: status file failed: " . $qmFn . " (bytes-out)")}
:if ([:typeof $qmBo] != "num") do={:set qmBo 0}
:local qmUb ($qmBi + $qmBo)
:local qmCm ""
:do {:set qmCm [:tostr [/ip hotspot user get $uID comment]]} on-error={:log warning ("Quillmeade: status file failed: " . $qmFn . " (comment)")}
:local qmEt ""
:do {:local p [:find $qmCm "-et:"]; :if ([:typeof $p] = "num") do={:set qmEt [:pick $qmCm ($p + 4) ($p + 23)]}} on-error={:log warning ("Quillmeade: status file failed: " . $qmFn . " (et)")}
:local qmUe ""
:local qmLu 0s
:do {:set qmLu [:totime [/ip hotspot user get $uID limit-uptime]]} on-error={:log warning ("Quillmeade: status file failed: " . $qmFn . " (limit-uptime)")}
:if ([:typeof $qmLu] = "time") do={:if ($qmLu > 0s) do={
:do {
:local qmRem ($qmLu - [:totime [/ip hotspot user get $uID uptime]])
:if ($qmRem < 0s) do={:set qmRem 0s}
:local d2 [:tostr [/system clock get date]]
:local t2 [:tostr [/system clock get time]]
:local y2 [:tonum [:pick $d2 0 4]]
:local m2 [:tonum [:pick $d2 5 7]]
:local dd2 [:tonum [:pick $d2 8 10]]
:local s2 ([:tonum [:pick $t2 6 8]] + [:tonum $qmRem])
:local n2 ([:tonum [:pick $t2 3 5]] + ($s2 / 60))
:set s2 ($s2 % 60)
:local h2 ([:tonum [:pick $t2 0 2]] + ($n2 / 60))
:set n2 ($n2 % 60)
:set dd2 ($dd2 + ($h2 / 24))
:set h2 ($h2 % 24)
:local l2 [$qmDim $m2 $y2]
:while ($dd2 > $l2) do={:set dd2 ($dd2 - $l2); :set m2 ($m2 + 1); :if ($m2 > 12) do={:set m2 1; :set y2 ($y2 + 1)}; :set l2 [$qmDim $m2 $y2]}
:set qmUe ([:tostr $y2] . "-" . [$qmPad $m2] . "-" . [$qmPad $dd2] . " " . [$qmPad $h2] . ":" . [$qmPad $n2] . ":" . [$qmPad $s2])
} on-error={:log warning ("Quillmeade: status file failed: " . $qmFn . " (uptime)")}
}}
:local qmDir ""
:do {
:local qmAc2 [/ip hotspot active find where address=$address]
:if ([:len $qmAc2] > 0) do={
:local qmSv [:tostr [/ip hotspot active get [:pick $qmAc2 0] server]]
:local qmPf [:tostr [/ip hotspot get [:pick [/ip hotspot find where name=$qmSv] 0] profile]]
:set qmDir [:tostr [/ip hotspot profile get [:pick [/ip hotspot profile find where name=$qmPf] 0] html-directory]]
}
} on-error={:log warning ("Quillmeade: status file failed: " . $qmFn . " (html-directory)")}
:if ([:len $qmDir] > 0) do={
:local qmJs ("{\"dl\":" . $qmLb . ",\"used\":" . $qmUb . ",\"et\":\"" . $qmEt . "\",\"ue\":\"" . $qmUe . "\"}")
:local qmPath ($qmDir . "/qm-" . $address . ".txt")
:local qmOk false
:do {
:local qmF [/file find where name=$qmPath]
:if ([:len $qmF] > 0) do={
:if ([:tostr [/file get [:pick $qmF 0] contents]] != $qmJs) do={/file set [:pick $qmF 0] contents=$qmJs}
} else={/file add name=$qmPath contents=$qmJs}
:set qmOk true
} on-error={:log debug ("Quillmeade: status file set/add denied: " . $qmFn . " (trying print fallback)")}
:if (!$qmOk) do={
:do {
:local qmF [/file find where name=$qmPath]
:if ([:len $qmF] = 0) do={
/file print file=($qmDir . "/qm-" . $address)
:local qmW 0
:while ([:len [/file find where name=$qmPath]] = 0 && $qmW < 12) do={:delay 250ms; :set qmW ($qmW + 1)}
:set qmF [/file find where name=$qmPath]
}
:if ([:len $qmF] > 0) do={
/file set [:pick $qmF 0] contents=$qmJs
:delay 300ms
:if ([:pick [:tostr [/file get [:pick $qmF 0] contents]] 0 1] != "{") do={/file set [:pick $qmF 0] contents=$qmJs}
} else={:log warning ("Quillmeade: status file failed: " . $qmFn . " (not created)")}
} on-error={:log warning ("Quillmeade: status file failed: " . $qmFn . " (write)")}
}
}
} on-error={:log warning ("Quillmeade: status file write failed for " . $user)}
}
)ros";

QString text(const char* block) { return QString::fromLatin1(block); }

QString domainLiteral() { return rosQuote(QLatin1Char('@') + QLatin1String(kVoucherMarkerDomain)); }

QString asciiLiteral() {
    QString chars;
    for (char16_t c = 32; c < 127; ++c) chars += QChar(c);
    return rosQuote(chars);
}

QString batchBlock() { return text(kBatch).replace(QLatin1String("$DOMAIN"), domainLiteral()); }

// The sale-push block reporting to an address already written as script text.
QString saleBlock(const QString& addressToken) {
    return text(kSale).replace(QLatin1String("$ASCII"), asciiLiteral()).replace(QLatin1String("$VPS_IP"), addressToken);
}

// A whole number of at least 0 in plain decimal; anything else counts 0.
QString wholeNumber(const QString& value) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,15}$"));
    const QString t = value.trimmed();
    if (!digits.match(t).hasMatch()) return QStringLiteral("0");
    return QString::number(t.toLongLong());
}

QString header(bool salePush) {
    return QStringLiteral("# ") + QLatin1String(kOnLoginVersion) + (salePush ? QString() : QStringLiteral(" nosale")) +
           QLatin1Char('\n');
}

QString startTrimmed(const QString& s) {
    qsizetype i = 0;
    while (i < s.size() && s.at(i).isSpace()) ++i;
    return s.mid(i);
}

qsizetype countOf(const QString& hay, const QString& needle) { return hay.count(needle); }

std::optional<qint64> integerField(const QString& text) {
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

} // namespace
} // namespace onlogin_detail

QString buildOnLoginScript(const OnLoginScriptParams& p) {
    QString body = onlogin_detail::text(onlogin_detail::kHead);
    if (p.macBinding) body += onlogin_detail::text(onlogin_detail::kMac);
    body += onlogin_detail::text(onlogin_detail::kStamp);
    body += QLatin1String(onlogin_detail::kOpenLine);
    if (p.salePush) body += onlogin_detail::batchBlock();
    body += onlogin_detail::text(onlogin_detail::kComment)
                .replace(QLatin1String("$DOMAIN"), onlogin_detail::domainLiteral());
    body += QLatin1String(onlogin_detail::kCommentLine);
    if (p.salePush)
        body += onlogin_detail::text(onlogin_detail::kSale)
                    .replace(QLatin1String("$ASCII"), onlogin_detail::asciiLiteral());
    body += onlogin_detail::text(onlogin_detail::kClose);
    body += onlogin_detail::text(onlogin_detail::kStatus);
    body.replace(QLatin1String("$MONTHS"), onlogin_detail::wholeNumber(p.months));
    body.replace(QLatin1String("$DAYS"), onlogin_detail::wholeNumber(p.days));
    body.replace(QLatin1String("$HOURS"), onlogin_detail::wholeNumber(p.hours));
    body.replace(QLatin1String("$MINUTES"), onlogin_detail::wholeNumber(p.minutes));
    body.replace(QLatin1String("$DATA_LIMIT"), onlogin_detail::wholeNumber(p.dataLimit));
    body.replace(QLatin1String("$UPTIME_LIMIT"), onlogin_detail::wholeNumber(p.uptimeLimit));
    body.replace(QLatin1String("$IS_UPTIME_MODE"),
                 p.uptimeMode.trimmed() == QLatin1String("1") ? QStringLiteral("1") : QStringLiteral("0"));
    body.replace(QLatin1String("$VPS_IP"), rosQuote(p.relayAddress));
    return onlogin_detail::header(p.salePush) + body;
}

std::optional<QString> onLoginVersionOf(const QString& script) {
    static const QRegularExpression re(QStringLiteral("^# (qm-onlogin-[\\w.-]+)"));
    const auto m = re.match(onlogin_detail::startTrimmed(script));
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1);
}

bool onLoginSalePushOf(const QString& script) {
    static const QRegularExpression re(QStringLiteral("^# qm-onlogin-[\\w.-]+[ \\t]+nosale[ \\t]*(\\r?\\n|$)"));
    return !re.match(onlogin_detail::startTrimmed(script)).hasMatch();
}

QString onLoginWithSalePush(const QString& script, bool salePush, const QString& relayAddress) {
    if (onLoginVersionOf(script) != QLatin1String(kOnLoginVersion)) return script;
    if (onLoginSalePushOf(script) == salePush) return script;
    const QString trimmed = onlogin_detail::startTrimmed(script);
    const qsizetype lineEnd = trimmed.indexOf(QLatin1Char('\n'));
    if (lineEnd < 0) return script;
    QString body = trimmed.mid(lineEnd + 1);
    const QString open = QLatin1String(onlogin_detail::kOpenLine);
    const QString commentLine = QLatin1String(onlogin_detail::kCommentLine);
    const QString batch = onlogin_detail::batchBlock();
    if (salePush) {
        if (onlogin_detail::countOf(body, open) != 1 || onlogin_detail::countOf(body, commentLine) != 1 ||
            body.contains(batch))
            return script;
        body.insert(body.indexOf(open) + open.size(), batch);
        body.insert(body.indexOf(commentLine) + commentLine.size(), onlogin_detail::saleBlock(rosQuote(relayAddress)));
        return onlogin_detail::header(true) + body;
    }
    static const QRegularExpression ping(QStringLiteral("/ping (\\S+) count=1"));
    const auto m = ping.match(body);
    if (!m.hasMatch()) return script;
    const QString sale = onlogin_detail::saleBlock(m.captured(1));
    if (onlogin_detail::countOf(body, batch) != 1 || onlogin_detail::countOf(body, sale) != 1) return script;
    if (onlogin_detail::countOf(body, open + batch) != 1 || onlogin_detail::countOf(body, commentLine + sale) != 1)
        return script;
    body.remove(body.indexOf(open + batch) + open.size(), batch.size());
    body.remove(body.indexOf(commentLine + sale) + commentLine.size(), sale.size());
    return onlogin_detail::header(false) + body;
}

std::optional<OnLoginScriptParams> onLoginParamsFromPlanName(const QString& fullName, const QString& relayAddress) {
    const qsizetype at = fullName.indexOf(QLatin1Char('_'));
    if (at < 0 || at == fullName.size() - 1) return std::nullopt;
    const QStringList fields = fullName.mid(at + 1).split(QLatin1Char(':'));
    if (fields.size() < 7) return std::nullopt;
    for (int i = 0; i < 7; ++i)
        if (!onlogin_detail::integerField(fields.at(i))) return std::nullopt;
    const auto textOf = [&](int i) {
        const QString t = i < fields.size() ? fields.at(i).trimmed() : QString();
        return t.isEmpty() ? QStringLiteral("0") : t;
    };
    // An uptime plan's expiry fields go into the script: a name made outside the
    // program whose expiry is not numeric cannot give a script.
    if (textOf(1) != QLatin1String("1"))
        for (int i = 8; i < 12 && i < fields.size(); ++i)
            if (!fields.at(i).trimmed().isEmpty() && !onlogin_detail::integerField(fields.at(i))) return std::nullopt;
    OnLoginScriptParams p;
    p.macBinding = textOf(7) == QLatin1String("1");
    p.dataLimit = QString::number(onlogin_detail::integerField(fields.at(0)).value_or(0));
    if (textOf(1) == QLatin1String("1")) {
        p.months = textOf(2);
        p.days = textOf(3);
        p.hours = textOf(4);
        p.minutes = textOf(5);
        p.uptimeLimit = QStringLiteral("0");
        p.uptimeMode = QStringLiteral("0");
    } else {
        // Seconds too many to hold are out of range: no uptime limit.
        const qint64 u =
            DurationSpan{*onlogin_detail::integerField(fields.at(2)), *onlogin_detail::integerField(fields.at(3)),
                         *onlogin_detail::integerField(fields.at(4)), *onlogin_detail::integerField(fields.at(5))}
                .seconds();
        p.months = textOf(8);
        p.days = textOf(9);
        p.hours = textOf(10);
        p.minutes = textOf(11);
        p.uptimeLimit = QString::number(u);
        p.uptimeMode = u > 0 ? QStringLiteral("1") : QStringLiteral("0");
    }
    p.relayAddress = relayAddress;
    p.salePush = true;
    return p;
}

OnLoginScriptParams HotspotPlanForm::scriptParams(const QString& relayAddress) const {
    const auto orZero = [](const QString& t) {
        const QString s = t.trimmed();
        return s.isEmpty() ? QStringLiteral("0") : s;
    };
    OnLoginScriptParams p;
    p.dataLimit = QString::number(dataLimitMb().value_or(0));
    if (mode == true) {
        p.months = orZero(months);
        p.days = orZero(days);
        p.hours = orZero(hours);
        p.minutes = orZero(minutes);
    } else if (mode == false) {
        p.months = orZero(expiryMonths);
        p.days = orZero(expiryDays);
        p.hours = orZero(expiryHours);
        p.minutes = orZero(expiryMinutes);
        p.uptimeLimit = QString::number(uptimeSeconds());
        p.uptimeMode = QStringLiteral("1");
    }
    p.macBinding = macBinding;
    p.relayAddress = relayAddress;
    p.salePush = true;
    return p;
}

PlanRouterData HotspotPlanForm::toRouterData(const QString& relayAddress) const {
    const QString full = fullName();
    PlanRouterData d;
    d.set(QStringLiteral("name"), full);
    d.set(QStringLiteral("rate-limit"), rateLimit.trimmed());
    d.set(QStringLiteral("shared-users"), sharedUsers.trimmed());
    d.set(QStringLiteral("on-login"), buildOnLoginScript(scriptParams(relayAddress)));
    const QString keepalive = autoTimeout();
    if (!keepalive.isEmpty()) d.set(QStringLiteral("keepalive-timeout"), keepalive);
    d.set(QStringLiteral("mac-cookie-timeout"), planMacCookieFor(full).timeout);
    d.set(QStringLiteral("add-mac-cookie"), QStringLiteral("yes"));
    return d;
}

} // namespace qm
