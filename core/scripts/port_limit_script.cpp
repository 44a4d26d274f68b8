#include "core/scripts/port_limit_script.h"

#include "core/scripts/router_artefacts.h"
#include "core/utils/routeros_quote.h"

#include <QHash>

namespace qm {

namespace {

const QString kPlPrefix = QStringLiteral("QM port limit ");
const QString kPlTag = QStringLiteral("[qm-pl-v1]");

bool plDigits(const QString& v) {
    if (v.isEmpty() || v.size() > 18) return false;
    for (const QChar c : v)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// The text after the first occurrence of the key up to the next blank, or none.
std::optional<QString> plField(const QString& text, const QString& key) {
    const qsizetype at = text.indexOf(key);
    if (at < 0) return std::nullopt;
    const qsizetype from = at + key.size();
    qsizetype end = text.indexOf(QLatin1Char(' '), from);
    if (end < 0) end = text.size();
    return text.mid(from, end - from);
}

} // namespace

QString portLimitDirectionName(PortLimitDirection d) {
    return d == PortLimitDirection::up ? QStringLiteral("up") : QStringLiteral("down");
}

PortLimitStamp PortLimitStamp::copyWith(const Changes& c) const {
    PortLimitStamp s = *this;
    if (c.limBytes) s.limBytes = *c.limBytes;
    if (c.usedBytes) s.usedBytes = *c.usedBytes;
    if (c.untilNum) s.untilNum = *c.untilNum;
    if (c.fromNum) s.fromNum = *c.fromNum;
    if (c.held) s.held = *c.held;
    return s;
}

std::optional<std::int64_t> PortLimitStamp::periodSeconds() const {
    if (untilNum <= 0 || fromNum <= 0 || fromNum >= untilNum) return std::nullopt;
    return portLimitTimeOf(fromNum).secsTo(portLimitTimeOf(untilNum));
}

QString PortLimitStamp::toString() const {
    QString out = QStringLiteral("PortLimitStamp(lim %1, used %2, until %3").arg(limBytes).arg(usedBytes).arg(untilNum);
    if (fromNum >= 1) out += QStringLiteral(", from %1").arg(fromNum);
    if (held) out += QStringLiteral(", held");
    return out + QLatin1Char(')');
}

std::size_t qHash(const PortLimitStamp& s, std::size_t seed) {
    return qHashMulti(seed, s.limBytes, s.usedBytes, s.untilNum, s.fromNum, s.held, s.speedUnits);
}

QString portLimitQueueComment(const QString& i) { return kPlPrefix + i + QLatin1Char(' ') + kPlTag; }
QString portLimitCounterComment(const QString& i, PortLimitDirection d) {
    return kPlPrefix + i + QLatin1Char(' ') + portLimitDirectionName(d) + QLatin1Char(' ') + kPlTag;
}
QString portLimitTwinComment(const QString& i) { return kPlPrefix + i + QStringLiteral(" block down ") + kPlTag; }
QString portLimitQueueName(const QString& i) { return QStringLiteral("qm-pl-") + i; }

QString portLimitStateComment(const QString& i, const PortLimitStamp& s) {
    QString out = kPlPrefix + i + QLatin1Char(' ') + kPlTag;
    if (s.limBytes >= 1) out += QStringLiteral(" -lim:%1").arg(s.limBytes);
    out += QStringLiteral(" -used:%1").arg(s.usedBytes);
    if (s.untilNum >= 1) out += QStringLiteral(" -until:%1").arg(s.untilNum);
    if (s.untilNum >= 1 && s.fromNum >= 1) out += QStringLiteral(" -from:%1").arg(s.fromNum);
    if (s.held) out += QStringLiteral(" -held:1");
    if (s.speedUnits >= 1) out += QStringLiteral(" -su:%1").arg(s.speedUnits);
    return out;
}

bool isPortLimitComment(const QString& text) { return text.startsWith(kPlPrefix) && text.contains(kPlTag); }

std::optional<PortLimitComment> parsePortLimitComment(const QString& text) {
    if (!text.startsWith(kPlPrefix)) return std::nullopt;
    const qsizetype tag = text.indexOf(QLatin1Char(' ') + kPlTag, kPlPrefix.size());
    if (tag < 0) return std::nullopt;
    const QString iface = text.mid(kPlPrefix.size(), tag - kPlPrefix.size());
    if (iface.isEmpty()) return std::nullopt;
    PortLimitStamp s;
    const auto used = plField(text, QStringLiteral("-used:"));
    if (!used || !plDigits(*used)) return std::nullopt;
    s.usedBytes = used->toLongLong();
    struct Opt {
        const char* key;
        std::int64_t* into;
    };
    for (const Opt& o : {Opt{"-lim:", &s.limBytes}, Opt{"-until:", &s.untilNum}, Opt{"-from:", &s.fromNum}}) {
        const auto v = plField(text, QString::fromLatin1(o.key));
        if (!v) continue;
        if (!plDigits(*v)) return std::nullopt;
        *o.into = v->toLongLong();
    }
    const auto held = plField(text, QStringLiteral("-held:"));
    s.held = held && !held->isEmpty() && *held != QLatin1String("0");
    const auto su = plField(text, QStringLiteral("-su:"));
    if (su && plDigits(*su)) {
        const std::int64_t v = su->toLongLong();
        s.speedUnits = v <= 3 ? static_cast<int>(v) : 0;
    }
    return PortLimitComment{iface, s};
}

QDateTime portLimitTimeOf(std::int64_t number) {
    const QString d = QString::number(number).rightJustified(14, QLatin1Char('0'));
    const int year = d.mid(0, 4).toInt();
    const int month = d.mid(4, 2).toInt();
    const int day = d.mid(6, 2).toInt();
    const int hour = d.mid(8, 2).toInt();
    const int minute = d.mid(10, 2).toInt();
    const int second = d.mid(12, 2).toInt();
    const QDate date = QDate(year, 1, 1).addMonths(month - 1).addDays(day - 1);
    const QDateTime midnight(date, QTime(0, 0), Qt::UTC);
    return midnight.addSecs(static_cast<qint64>(hour) * 3600 + minute * 60 + second);
}

std::int64_t portLimitNumberOf(const QDateTime& t) {
    const QDate d = t.date();
    const QTime c = t.time();
    return static_cast<std::int64_t>(d.year()) * 10000000000LL + static_cast<std::int64_t>(d.month()) * 100000000LL +
           static_cast<std::int64_t>(d.day()) * 1000000LL + c.hour() * 10000LL + c.minute() * 100LL + c.second();
}

std::int64_t portLimitAddSeconds(std::int64_t number, std::int64_t seconds) {
    return portLimitNumberOf(portLimitTimeOf(number).addSecs(seconds));
}

PortLimitDecision portLimitDecide(bool dropOnNow, std::int64_t countedBytes, std::optional<std::int64_t> nowNum,
                                  const PortLimitStamp& s) {
    std::int64_t used = s.usedBytes;
    if (!dropOnNow && !s.held) used += countedBytes;
    if (s.held) return PortLimitDecision::on;
    if (s.limBytes >= 1 && used >= s.limBytes) return PortLimitDecision::on;
    if (s.untilNum == 0) return PortLimitDecision::off;
    if (nowNum && *nowNum >= 20260101000000LL)
        return *nowNum >= s.untilNum ? PortLimitDecision::on : PortLimitDecision::off;
    return PortLimitDecision::undecided;
}

} // namespace qm

namespace qm {

namespace {

// Header comment; the first line is the version marker.
const char* const kPortLimitHeader = R"ROS(# Quillmeade port limit qm-pl-v5
# Runs every 5 minutes, never beside a write of the program (it steps aside). For every limited port (a filter rule whose comment
# holds "[qm-pl-v1]" and a "-used:" stamp) it checks the stamp first, then books
# the bytes the port's counting rules saw into "-used:" (only while the port is
# open), and switches the port's drop rules on when its data or its time is
# used up or it is held by hand, and off otherwise. A stamp changed while the
# bytes were counted is left alone until the next run, its counters kept. The
# drop rules act on forwarded traffic only; PPPoE secrets, files and vouchers
# are never touched.
)ROS";

// The router time number now, and whether the clock counts as set.
const char* const kPortLimitClock = R"ROS(:local plDate [/system clock get date]
:local plTime [/system clock get time]
:local plY ""
:local plM ""
:local plD ""
:if ([:typeof [:find $plDate "/"]] = "num") do={
  :local plS1 [:find $plDate "/"]
  :local plS2 [:find $plDate "/" $plS1]
  :local plMi [:find "janfebmaraprmayjunjulaugsepoctnovdecJanFebMarAprMayJunJulAugSepOctNovDec" [:pick $plDate 0 $plS1]]
  :if ([:typeof $plMi] = "num") do={
    :local plMn ((($plMi / 3) % 12) + 1)
    :if ($plMn < 10) do={ :set plM ("0" . $plMn) } else={ :set plM ("" . $plMn) }
  }
  :set plD [:pick $plDate ($plS1 + 1) $plS2]
  :if ([:len $plD] = 1) do={ :set plD ("0" . $plD) }
  :set plY [:pick $plDate ($plS2 + 1) [:len $plDate]]
} else={
  :set plY [:pick $plDate 0 4]
  :set plM [:pick $plDate 5 7]
  :set plD [:pick $plDate 8 10]
}
:if ([:len $plM] = 0) do={ :set plM "01" }
:local nowNum [:tonum ($plY . $plM . $plD . [:pick $plTime 0 2] . [:pick $plTime 3 5] . [:pick $plTime 6 8])]
:local clockOk false
:if ([:typeof $nowNum] = "num") do={
  :if ($nowNum >= 20260101000000) do={ :set clockOk true }
}
)ROS";

// One pass over every limited port.
const char* const kPortLimitPass = R"ROS(:local plField do={
  :local at [:find $c $k]
  :if ([:typeof $at] != "num") do={ :return "" }
  :local from ($at + [:len $k])
  :local end [:find $c " " ($from - 1)]
  :if ([:typeof $end] != "num") do={ :set end [:len $c] }
  :return [:pick $c $from $end]
}
:local plDigits do={
  :if (([:len $v] < 1) || ([:len $v] > 18)) do={ :return false }
  :return ($v ~ "^[0-9]+\$")
}
:local plWarned false
:local plOrdered false
:local ours [:toarray ""]
:local under [:toarray ""]
:foreach plRule in=[/ip firewall filter find where comment~"qm-pl-v1. -(lim|used):"] do={
  :local plC ("" . [/ip firewall filter get $plRule comment])
  :local plTag [:find $plC " [qm-pl-v1]"]
  :if (([:pick $plC 0 14] = "QM port limit ") && ([:typeof $plTag] = "num")) do={
    :local plIf [:pick $plC 14 $plTag]
    :local plBlocked ([/ip firewall filter get $plRule disabled] = false)
    :local plLimT [$plField c=$plC k="-lim:"]
    :local plUsedT [$plField c=$plC k="-used:"]
    :local plUntilT [$plField c=$plC k="-until:"]
    :local plOk ((([:len $plLimT] = 0) || [$plDigits v=$plLimT]) && [$plDigits v=$plUsedT] && (([:len $plUntilT] = 0) || [$plDigits v=$plUntilT]))
    :if ($plOk) do={
      :local plCounted 0
      :local plSeen [:toarray ""]
      :foreach plDir in=[:toarray "down,up"] do={
        :foreach plCnt in=[/ip firewall mangle find where comment=("QM port limit " . $plIf . " " . $plDir . " [qm-pl-v1]")] do={
          :do {
            :local plB [/ip firewall mangle get $plCnt bytes]
            :if ([:typeof $plB] = "num") do={
              :if ($plB > 0) do={
                :set plSeen ($plSeen, $plCnt)
                :set plCounted ($plCounted + $plB)
              }
            }
          } on-error={}
        }
      }
      :local plNow ("" . [/ip firewall filter get $plRule comment])
      :local plSame ($plNow = $plC)
      :if ($plSame) do={
        :foreach plCnt in=$plSeen do={
          :do { /ip firewall mangle reset-counters $plCnt } on-error={}
        }
      }
      :set plC $plNow
      :set plLimT [$plField c=$plC k="-lim:"]
      :set plUsedT [$plField c=$plC k="-used:"]
      :set plUntilT [$plField c=$plC k="-until:"]
      :local plHeldT [$plField c=$plC k="-held:"]
      :set plOk ((([:len $plLimT] = 0) || [$plDigits v=$plLimT]) && [$plDigits v=$plUsedT] && (([:len $plUntilT] = 0) || [$plDigits v=$plUntilT]))
      :if ($plOk && $plSame) do={
        :local plLim 0
        :if ([:len $plLimT] > 0) do={ :set plLim [:tonum $plLimT] }
        :local plUntil 0
        :if ([:len $plUntilT] > 0) do={ :set plUntil [:tonum $plUntilT] }
        :local plUsed [:tonum $plUsedT]
        :local plHeld (([:len $plHeldT] > 0) && ($plHeldT != "0"))
        :if ((!$plBlocked) && (!$plHeld) && ($plCounted > 0)) do={
          :set plUsed ($plUsed + $plCounted)
          :local plAt ([:find $plC "-used:"] + 6)
          :do {
            /ip firewall filter set $plRule comment=([:pick $plC 0 $plAt] . $plUsed . [:pick $plC ($plAt + [:len $plUsedT]) [:len $plC]])
          } on-error={}
        }
        :local plWant $plBlocked
        :local plWhy ""
        :if ($plHeld) do={
          :set plWant true
          :set plWhy "blocked by hand"
        } else={
          :if (($plLim > 0) && ($plUsed >= $plLim)) do={
            :set plWant true
            :set plWhy "data used up"
          } else={
            :if ($plUntil = 0) do={
              :set plWant false
            } else={
              :if ($clockOk) do={
                :if ($nowNum >= $plUntil) do={
                  :set plWant true
                  :set plWhy "time ended"
                } else={
                  :set plWant false
                }
              } else={
                :if (!$plWarned) do={
                  :log warning "Quillmeade port limit: the router clock reads before 2026 - no network blocked or opened on time this run"
                  :set plWarned true
                }
              }
            }
          }
        }
        :local plTwins [/ip firewall filter find where comment=("QM port limit " . $plIf . " block down [qm-pl-v1]")]
        :if ($plWant != $plBlocked) do={
          :if ($plWant) do={
            /ip firewall filter enable $plRule
            :foreach plTw in=$plTwins do={ /ip firewall filter enable $plTw }
            :log info ("Quillmeade port limit: " . $plIf . " blocked - " . $plWhy)
          } else={
            /ip firewall filter disable $plRule
            :foreach plTw in=$plTwins do={ /ip firewall filter disable $plTw }
            :log info ("Quillmeade port limit: " . $plIf . " open")
          }
        } else={
          :local plOff [/ip firewall filter get $plRule disabled]
          :foreach plTw in=$plTwins do={
            :if ([/ip firewall filter get $plTw disabled] != $plOff) do={
              /ip firewall filter set $plTw disabled=$plOff
            }
          }
        }
        :if ($plWant) do={
          :if (!$plOrdered) do={
            :set plOrdered true
            :local plOther false
            :foreach plF in=[/ip firewall filter find where dynamic=no] do={
              :local plFc ("" . [/ip firewall filter get $plF comment])
              :if ([:typeof [:find $plFc "qm-pl-v1"]] = "num") do={
                :set ours ($ours, $plF)
                :if ($plOther) do={ :set under ($under, $plF) }
              } else={
                :set plOther true
              }
            }
          }
          :local plMove false
          :if ([:typeof [:find $ours $plRule]] != "num") do={
            :log warning ("Quillmeade port limit: " . $plIf . " not found among its own rules - moved to the top")
            :set plMove true
          }
          :if ([:typeof [:find $under $plRule]] = "num") do={ :set plMove true }
          :foreach plTw in=$plTwins do={
            :if ([:typeof [:find $under $plTw]] = "num") do={ :set plMove true }
          }
          :if ($plMove) do={
            :foreach plTw in=$plTwins do={
              :do { /ip firewall filter move $plTw destination=[:pick [/ip firewall filter find where dynamic=no] 0] } on-error={}
            }
            :do { /ip firewall filter move $plRule destination=[:pick [/ip firewall filter find where dynamic=no] 0] } on-error={}
          }
        }
      }
    }
  }
}
)ROS";

QString portLimitRunGuard() {
    return scriptRunGuard(QStringLiteral("Quillmeade port limit"), QString::fromLatin1(kPortLimitScriptName),
                          QStringLiteral("Pl"));
}

// The pass stays away from the program's writes of the limit rules.
QString portLimitStepAside() {
    return scriptStepAsideGuard(QStringLiteral("Quillmeade port limit"),
                                {QString::fromLatin1(kPortLimitMergeScriptName) + QLatin1Char('*')});
}

} // namespace

const QString& portLimitPass() {
    static const QString kPass = QString::fromUtf8(kPortLimitPass);
    return kPass;
}

QString portLimitCommentWithoutUsed(const QString& comment) {
    const qsizetype at = comment.indexOf(QLatin1String(" -used:"));
    if (at < 0) return comment;
    const qsizetype end = comment.indexOf(QLatin1Char(' '), at + 1);
    return end < 0 ? comment.left(at) : comment.left(at) + comment.mid(end);
}

namespace port_limit_merge_detail {
namespace {

// The program's own field names only.
bool keyOk(const QString& key) {
    if (key.isEmpty()) return false;
    for (const QChar c : key)
        if (!(c.isLower() || c == QLatin1Char('-'))) return false;
    return true;
}

std::optional<QString> setWords(const QList<QPair<QString, QString>>& fields) {
    QString out;
    for (const auto& [key, value] : fields) {
        if (!keyOk(key)) return std::nullopt;
        out += QLatin1Char(' ') + key + QLatin1Char('=') + rosQuote(value);
    }
    return out;
}

// Finds the row of `menu` whose id reads `id` into the local `var`, or stops
// the script before any change.
QString findRow(const QString& menu, const QString& var, const QString& id) {
    return QStringLiteral(":local %1 \"\"\n:local %1Hit false\n"
                          ":foreach plRow in=[%2 find] do={ :if ((\"\" . $plRow) = %3) do={ :set %1 $plRow; :set %1Hit "
                          "true } }\n:if (!$%1Hit) do={ :error \"no such item\" }\n")
        .arg(var, menu, rosQuote(id));
}

} // namespace
} // namespace port_limit_merge_detail

QString portLimitMergeScript(const PortLimitMergeWrite& w) {
    using namespace port_limit_merge_detail;
    const QString label = QString::fromLatin1(kPortLimitMergeLabel);
    const QString name = QString::fromLatin1(kPortLimitMergeScriptName);
    const std::optional<QString> stateFields = setWords(w.fields);
    if (!stateFields) return {};
    QString s = QStringLiteral("# Quillmeade port limit write: never beside the pass, nor beside another write\n");
    s += scriptStepAsideGuard(label, {QString::fromLatin1(kPortLimitScriptName)});
    // Each write runs under a name of its own: a second job of the family is another write.
    s += QStringLiteral(":if ([:len [/system script job find where script~\"^%1\"]] > 1) do={ :error \"%2: %1 is "
                        "running - %3\" }\n")
             .arg(name, rosEscape(label), QLatin1String(kStepAsideWords));
    // Every row is found before anything changes.
    s += QStringLiteral(":local plId ") + rosQuote(w.ruleId) + QStringLiteral("\n:local plNew ") + rosQuote(w.comment) +
         QStringLiteral("\n:local plPre ") + rosQuote(kPlPrefix + w.interface + QLatin1Char(' ') + kPlTag) +
         QLatin1Char('\n');
    s += QStringLiteral(R"ROS(:local plR ""
:local plHit false
:foreach plRow in=[/ip firewall filter find where comment~"qm-pl-v1. -(lim|used):"] do={ :if (("" . $plRow) = $plId) do={ :set plR $plRow; :set plHit true } }
:if (!$plHit) do={ :error "no such item" }
)ROS");
    for (qsizetype i = 0; i < w.counterResets.size(); ++i)
        s += findRow(QStringLiteral("/ip firewall mangle"), QStringLiteral("plK%1").arg(i), w.counterResets.at(i));
    QStringList filterWords;
    for (qsizetype i = 0; i < w.filterSets.size(); ++i) {
        const std::optional<QString> words = setWords(w.filterSets.at(i).second);
        if (!words) return {};
        filterWords << *words;
        s += findRow(QStringLiteral("/ip firewall filter"), QStringLiteral("plT%1").arg(i), w.filterSets.at(i).first);
    }
    s += QStringLiteral(R"ROS(:local plC ("" . [/ip firewall filter get $plR comment])
:local plBare do={
  :local at [:find $c " -used:"]
  :if ([:typeof $at] != "num") do={ :return $c }
  :local end [:find $c " " $at]
  :if ([:typeof $end] != "num") do={ :return [:pick $c 0 $at] }
  :return ([:pick $c 0 $at] . [:pick $c $end [:len $c]])
}
)ROS");
    if (w.readComment)
        s += QStringLiteral(":if ([$plBare c=$plC] != %1) do={ :error \"%2: %3\" }\n")
                 .arg(rosQuote(portLimitCommentWithoutUsed(*w.readComment)), rosEscape(label),
                      QLatin1String(kPortLimitChangedWords));
    if (w.keepUsed)
        s += QStringLiteral(R"ROS(:if ([:pick $plC 0 [:len $plPre]] = $plPre) do={
  :local plAt [:find $plC " -used:"]
  :local plNu [:find $plNew " -used:"]
  :if (([:typeof $plAt] = "num") && ([:typeof $plNu] = "num")) do={
    :local plFrom ($plAt + 7)
    :local plEnd [:find $plC " " ($plFrom - 1)]
    :if ([:typeof $plEnd] != "num") do={ :set plEnd [:len $plC] }
    :local plUsed [:pick $plC $plFrom $plEnd]
    :if ([:typeof [:tonum $plUsed]] = "num") do={
      :local plNf ($plNu + 7)
      :local plNe [:find $plNew " " ($plNf - 1)]
      :if ([:typeof $plNe] != "num") do={ :set plNe [:len $plNew] }
      :set plNew ([:pick $plNew 0 $plNf] . $plUsed . [:pick $plNew $plNe [:len $plNew]])
    }
  }
}
)ROS");
    for (qsizetype i = 0; i < w.counterResets.size(); ++i)
        s += QStringLiteral("/ip firewall mangle reset-counters $plK%1\n").arg(i);
    for (qsizetype i = 0; i < filterWords.size(); ++i)
        s += QStringLiteral("/ip firewall filter set $plT%1").arg(i) + filterWords.at(i) + QLatin1Char('\n');
    s += QStringLiteral("/ip firewall filter set $plR comment=$plNew") + *stateFields + QLatin1Char('\n');
    return s;
}

const QString& portLimitScriptSource() {
    static const QString kSource = portLimitRunGuard() + portLimitStepAside() + QString::fromUtf8(kPortLimitHeader) +
                                   QString::fromUtf8(kPortLimitClock) + portLimitPass();
    return kSource;
}

} // namespace qm
