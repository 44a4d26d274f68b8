#include "core/scripts/auto_delete_script.h"

#include "core/scripts/router_artefacts.h"
#include "core/scripts/voucher_marker.h"
#include "core/utils/routeros_quote.h"

#include <QRegularExpression>
#include <QStringList>

namespace qm {

namespace {

constexpr const char* kAdKeepHeader = R"ROS(# Quillmeade auto-delete ad-v7
# Each expired voucher stays for keep seconds (the shop's "Delete after", at least
# 90 minutes so the hourly usage sampler books it first), counted from the first
# run that sees it disabled, within 5 minutes of its expiry, and is then removed.
# Hotspot vouchers only (users carrying the batch marker), never a PPPoE secret.
)ROS";

constexpr const char* kAdForcedHeader = R"ROS(# Quillmeade auto-delete ad-v7-forced-t
# Forced while data usage tracking is on: each expired voucher is removed 90
# minutes after it expires, after the hourly usage reading.
# Hotspot vouchers only (users carrying the batch marker), never a PPPoE secret.
)ROS";

// The body after the header; %DOMAIN% is the voucher marker domain, escaped.
constexpr const char* kAdBody =
    R"ROS(:local months {"jan"="01";"feb"="02";"mar"="03";"apr"="04";"may"="05";"jun"="06";"jul"="07";"aug"="08";"sep"="09";"oct"="10";"nov"="11";"dec"="12";"Jan"="01";"Feb"="02";"Mar"="03";"Apr"="04";"May"="05";"Jun"="06";"Jul"="07";"Aug"="08";"Sep"="09";"Oct"="10";"Nov"="11";"Dec"="12"}
:local d [/system clock get date]
:local t [/system clock get time]
:local yr ""
:local mo ""
:local dy ""
:local p1 [:find $d "/"]
:if ([:typeof $p1] = "num") do={
  :local p2 [:find $d "/" $p1]
  :set mo [:tostr ($months->[:pick $d 0 $p1])]
  :set dy [:pick $d ($p1 + 1) $p2]
  :set yr [:pick $d ($p2 + 1) [:len $d]]
  :if ([:len $dy] = 1) do={ :set dy ("0" . $dy) }
} else={
  :set yr [:pick $d 0 4]
  :set mo [:pick $d 5 7]
  :set dy [:pick $d 8 10]
}
:if ([:len $mo] = 0) do={ :set mo "01" }
:local hh [:pick $t 0 2]
:local mi [:pick $t 3 5]
:local ss [:pick $t 6 8]
:local now [:tonum ($yr . $mo . $dy . $hh . $mi . $ss)]
:local clockOk false
:if ([:typeof $now] = "num") do={ :if ($now >= 20260101000000) do={ :set clockOk true } }
:if (!$clockOk) do={
  :log warning "Quillmeade auto-delete: the router clock reads before 2026 - nothing stamped or removed this run"
} else={
  # now in seconds since 1970-01-01 (days from civil), less keep, back to a router time number
  :local y [:tonum $yr]
  :local m [:tonum $mo]
  :local dd [:tonum $dy]
  :if ($m <= 2) do={ :set y ($y - 1) }
  :local era ($y / 400)
  :local yoe ($y - ($era * 400))
  :local mp ($m - 3)
  :if ($m <= 2) do={ :set mp ($m + 9) }
  :local doy (((((153 * $mp) + 2) / 5)) + ($dd - 1))
  :local doe (((($yoe * 365) + ($yoe / 4)) - ($yoe / 100)) + $doy)
  :local days ((($era * 146097) + $doe) - 719468)
  :local secs ((($days * 86400) + ([:tonum $hh] * 3600)) + (([:tonum $mi] * 60) + [:tonum $ss]))
  :set secs ($secs - $keep)
  :local z ($secs / 86400)
  :local sod ($secs - ($z * 86400))
  :set z ($z + 719468)
  :local era2 ($z / 146097)
  :local doe2 ($z - ($era2 * 146097))
  :local yoe2 ((($doe2 - ($doe2 / 1460)) + (($doe2 / 36524) - ($doe2 / 146096))) / 365)
  :local y2 ($yoe2 + ($era2 * 400))
  :local doy2 ($doe2 - ((($yoe2 * 365) + ($yoe2 / 4)) - ($yoe2 / 100)))
  :local mp2 (((5 * $doy2) + 2) / 153)
  :local d2 (($doy2 - ((((153 * $mp2) + 2) / 5))) + 1)
  :local m2 ($mp2 + 3)
  :if ($mp2 >= 10) do={ :set m2 ($mp2 - 9) }
  :if ($m2 <= 2) do={ :set y2 ($y2 + 1) }
  :local h2 ($sod / 3600)
  :local mi2 (($sod - ($h2 * 3600)) / 60)
  :local s2 ($sod - (($h2 * 3600) + ($mi2 * 60)))
  :local cut (((($y2 * 10000000000) + ($m2 * 100000000)) + (($d2 * 1000000) + ($h2 * 10000))) + (($mi2 * 100) + $s2))
  # the expired vouchers, read once: disabled hotspot users carrying the batch marker
  :local rows
  :local readOk true
  :do { :set rows [/ip hotspot user print as-value where disabled=yes && email~"^batch_"] } on-error={ :set readOk false }
  :if (!$readOk) do={
    :log warning "Quillmeade auto-delete: could not read the expired vouchers - nothing stamped or removed this run"
  } else={
    :local stamped 0
    :local removed 0
    :local seen 0
    :local due [:toarray ""]
    :local dueC [:toarray ""]
    :local dueE [:toarray ""]
    :foreach r in=$rows do={
      :local id ($r->".id")
      :local em [:tostr ($r->"email")]
      :local c [:tostr ($r->"comment")]
      :if (([:pick $em 0 6] = "batch_") && ([:typeof [:find $em "@%DOMAIN%"]] = "num")) do={
        :set seen ($seen + 1)
        :local p [:find $c "-xd:"]
        :local nc ""
        :if ([:typeof $p] != "num") do={
          :set nc ("-xd:" . $now)
          :if ([:len $c] > 0) do={ :set nc ($c . " -xd:" . $now) }
        } else={
          :local vs ($p + 4)
          :local ve [:find $c " " ($vs - 1)]
          :if ([:typeof $ve] != "num") do={ :set ve [:len $c] }
          :local v [:pick $c $vs $ve]
          :local ok ([:len $v] = 14)
          :if ($ok) do={
            :for i from=0 to=13 do={
              :if ([:typeof [:find "0123456789" [:pick $v $i]]] != "num") do={ :set ok false }
            }
          }
          :if ($ok) do={
            :if ([:tonum $v] <= $cut) do={
              :set due ($due, $id)
              :set ($dueC->("i" . $id)) $c
              :set ($dueE->("i" . $id)) $em
            }
          } else={
            :set nc ([:pick $c 0 $vs] . $now . [:pick $c $ve [:len $c]])
          }
        }
        # one command over what was read: a voucher changed since (an extension) matches nothing and is left alone
        :if ([:len $nc] > 0) do={
          :do {
            /ip hotspot user set [:pick [/ip hotspot user find where .id=$id and disabled=yes and comment=$c and email=$em] 0] comment=$nc
            :set stamped ($stamped + 1)
          } on-error={}
        }
      }
    }
    # each removal one command over what was read: only a voucher still disabled and unchanged goes
    :foreach id in=$due do={
      :local dc [:tostr ($dueC->("i" . $id))]
      :local de [:tostr ($dueE->("i" . $id))]
      :do {
        /ip hotspot user remove [:pick [/ip hotspot user find where .id=$id and disabled=yes and comment=$dc and email=$de] 0]
        :set removed ($removed + 1)
      } on-error={}
    }
    :if (($stamped + $removed) > 0) do={
      :log info ("Quillmeade auto-delete: " . $stamped . " stamped, " . $removed . " removed, " . ($seen - $removed) . " kept")
    }
  }
}
)ROS";

QString autoDeleteBuild(std::int64_t keepSeconds, const char* header) {
    QString s = scriptRunGuard(QStringLiteral("Quillmeade auto-delete"), QLatin1String(kAutoDeleteScriptName),
                               QStringLiteral("Ad"));
    s += autoDeleteKeepLine(keepSeconds);
    s += QStringLiteral(":local keepFloor 5400\n:if ($keep < $keepFloor) do={ :set keep $keepFloor }\n");
    s += QString::fromUtf8(header);
    QString body = QString::fromUtf8(kAdBody);
    body.replace(QStringLiteral("%DOMAIN%"), rosEscape(QLatin1String(kVoucherMarkerDomain)));
    s += body;
    return s;
}

QString adTrimmedWord(const std::optional<QString>& version) { return version ? version->trimmed() : QString(); }

const QRegularExpression& adKeepLineRe() {
    static const QRegularExpression re(QStringLiteral("^:local keep ([0-9]+)[ \\t]*\\r?$"),
                                       QRegularExpression::MultilineOption);
    return re;
}

bool adAllDigits(const QString& text) {
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return !text.isEmpty();
}

// Position of "-xd:" and the end of its value (next blank or the end).
std::optional<std::pair<qsizetype, qsizetype>> adStampSpan(const QString& comment) {
    const qsizetype p = comment.indexOf(QLatin1String("-xd:"));
    if (p < 0) return std::nullopt;
    qsizetype end = comment.indexOf(QLatin1Char(' '), p + 4);
    if (end < 0) end = comment.size();
    return std::make_pair(p, end);
}

} // namespace

QString autoDeleteKeepLine(std::int64_t seconds) { return QStringLiteral(":local keep %1\n").arg(seconds); }

QString autoDeleteVersionFor(AutoDeleteMode mode) {
    return mode == AutoDeleteMode::forced ? QStringLiteral("ad-v7-forced-t") : QStringLiteral("ad-v7");
}

const QString& autoDeleteForcedScriptSource() {
    static const QString kSource = autoDeleteBuild(kAutoDeleteForcedKeepSeconds, kAdForcedHeader);
    return kSource;
}

QString autoDeleteScriptSourceFor(const AutoDeleteInterval& interval) {
    return autoDeleteBuild(interval.seconds(), kAdKeepHeader);
}

QString autoDeleteScriptSource(AutoDeleteMode mode, const AutoDeleteInterval& interval) {
    return mode == AutoDeleteMode::forced ? autoDeleteForcedScriptSource() : autoDeleteScriptSourceFor(interval);
}

std::optional<std::int64_t> autoDeleteKeepOf(const QString& source) {
    const auto m = adKeepLineRe().match(source);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const qlonglong v = m.captured(1).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

bool autoDeleteIsForcedSource(const QString& source) {
    static const QRegularExpression re(QStringLiteral("^# Quillmeade auto-delete ad-v[5-7]-forced-t[ \\t]*\\r?$"),
                                       QRegularExpression::MultilineOption);
    return re.match(source).hasMatch();
}

AutoDeleteMode autoDeleteModeOf(const std::optional<QString>& version, const std::optional<QString>& source) {
    const QString w = adTrimmedWord(version);
    if (w == QLatin1String("ad-v7-forced-t") || w == QLatin1String("ad-v6-forced-t") ||
        w == QLatin1String("ad-v5-forced-t") || w == QLatin1String("ad-v1") || w == QLatin1String("ad-v2") ||
        w == QLatin1String("ad-v5-forced"))
        return AutoDeleteMode::forced;
    if (w == QLatin1String("ad-v7") || w == QLatin1String("ad-v6") || w == QLatin1String("ad-v5") ||
        w == QLatin1String("ad-v3") || w == QLatin1String("ad-v4"))
        return AutoDeleteMode::keep;
    if (!source) return AutoDeleteMode::forced;
    if (autoDeleteIsForcedSource(*source)) return AutoDeleteMode::forced;
    if (autoDeleteKeepOf(*source)) return AutoDeleteMode::keep;
    return AutoDeleteMode::forced;
}

std::optional<AutoDeleteMigration> autoDeleteMigrationOf(const std::optional<QString>& version,
                                                         const std::optional<QString>& source) {
    const QString w = adTrimmedWord(version);
    if (w == QLatin1String("ad-v7") || w == QLatin1String("ad-v7-forced-t") || w == QLatin1String("ad-v6") ||
        w == QLatin1String("ad-v6-forced-t") || w == QLatin1String("ad-v5") || w == QLatin1String("ad-v5-forced-t") ||
        w == QLatin1String("ad-v5-forced"))
        return std::nullopt;
    if (source && autoDeleteIsForcedSource(*source)) return AutoDeleteMigration{AutoDeleteMode::forced, {}, {}};
    const std::optional<std::int64_t> keep = source ? autoDeleteKeepOf(*source) : std::nullopt;
    if (!keep) {
        if ((w == QLatin1String("ad-v3") || w == QLatin1String("ad-v4")) && !source)
            return AutoDeleteMigration{AutoDeleteMode::keep, {}, {}};
        return AutoDeleteMigration{AutoDeleteMode::forced, {}, {}};
    }
    if (*keep < kAutoDeleteForcedKeepSeconds) return AutoDeleteMigration{AutoDeleteMode::forced, {}, keep};
    return AutoDeleteMigration{AutoDeleteMode::keep, keep, keep};
}

AutoDeleteMode autoDeleteModeToWrite(const std::optional<QString>& version, const std::optional<QString>& source) {
    if (const auto m = autoDeleteMigrationOf(version, source)) return m->mode;
    return autoDeleteModeOf(version, source);
}

std::int64_t autoDeleteNowNum(const QDateTime& dateTime) {
    const QDate d = dateTime.date();
    const QTime t = dateTime.time();
    return std::int64_t(d.year()) * 10'000'000'000LL + std::int64_t(d.month()) * 100'000'000LL +
           std::int64_t(d.day()) * 1'000'000LL + std::int64_t(t.hour()) * 10'000LL + std::int64_t(t.minute()) * 100LL +
           std::int64_t(t.second());
}

std::optional<QString> autoDeleteStampOf(const QString& comment) {
    const auto span = adStampSpan(comment);
    if (!span) return std::nullopt;
    const QString v = comment.mid(span->first + 4, span->second - span->first - 4);
    if (v.size() != 14 || !adAllDigits(v)) return std::nullopt;
    return v;
}

std::optional<QDateTime> autoDeleteStampTime(const QString& comment) {
    const auto v = autoDeleteStampOf(comment);
    if (!v) return std::nullopt;
    const int year = v->mid(0, 4).toInt();
    const int month = v->mid(4, 2).toInt();
    const int day = v->mid(6, 2).toInt();
    const int hour = v->mid(8, 2).toInt();
    const int minute = v->mid(10, 2).toInt();
    const int second = v->mid(12, 2).toInt();
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid()) return std::nullopt; // 31 February and the like
    return QDateTime(date, QTime(hour, minute, second), Qt::UTC);
}

QString withoutAutoDeleteStamp(const QString& comment) {
    const auto span = adStampSpan(comment);
    if (!span) return comment;
    qsizetype from = span->first;
    if (from > 0 && comment.at(from - 1) == QLatin1Char(' ')) --from;
    QString out = comment;
    out.remove(from, span->second - from);
    return out.trimmed();
}

} // namespace qm
