#include "core/scripts/lockout_script.h"

#include <QRegularExpression>

namespace qm {

namespace {

std::int64_t lkNumber(const QString& trimmed, const char* key) {
    const QRegularExpression re(QStringLiteral("(?:^| )%1:(\\d+)(?= |$)").arg(QLatin1String(key)));
    const auto m = re.match(trimmed);
    if (!m.hasMatch()) return 0;
    bool ok = false;
    const std::int64_t v = m.captured(1).toLongLong(&ok);
    return ok ? v : 0;
}

} // namespace

std::optional<LockoutState> LockoutState::parse(const QString& comment) {
    const QString t = comment.trimmed();
    if (!t.startsWith(QLatin1String("QM lockout [qm-lk-v")) && !t.startsWith(QLatin1String("qm-lk-v6 ")))
        return std::nullopt;
    return LockoutState{lkNumber(t, "s"), lkNumber(t, "n"), lkNumber(t, "u"), lkNumber(t, "t")};
}

QString LockoutState::toRecord(const QString& mac) const {
    return QStringLiteral("qm-lk-v6 %1 s:%2 n:%3 u:%4 t:%5")
        .arg(mac.toUpper())
        .arg(strikes)
        .arg(lockouts)
        .arg(until)
        .arg(last);
}

QString LockoutState::toComment() const {
    return QStringLiteral("QM lockout [qm-lk-v1] s:%1 n:%2 u:%3 t:%4").arg(strikes).arg(lockouts).arg(until).arg(last);
}

LockoutState LockoutState::copyWith(const Changes& c) const {
    LockoutState s = *this;
    if (c.strikes) s.strikes = *c.strikes;
    if (c.lockouts) s.lockouts = *c.lockouts;
    if (c.until) s.until = *c.until;
    if (c.last) s.last = *c.last;
    return s;
}

std::optional<LockoutState> lockoutUnlocked(const QString& comment) {
    const auto s = LockoutState::parse(comment);
    if (!s) return std::nullopt;
    return LockoutState{.strikes = 0, .lockouts = s->lockouts, .until = 0, .last = s->until >= 1 ? s->until : s->last};
}

QDateTime lockoutTimeOf(std::int64_t seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }

bool isLockoutBindingComment(const QString& c) { return c.trimmed().startsWith(QLatin1String("QM lockout [qm-lk-v")); }
bool isLockoutRecordComment(const QString& c) { return c.trimmed().startsWith(QLatin1String("qm-lk-v6 ")); }

QString lockoutRecordAddress(const QString& mac) {
    const QStringList parts = mac.split(QLatin1Char(':'));
    if (parts.size() != 6) return {};
    QStringList out;
    for (int i = 2; i < 6; ++i) {
        bool ok = false;
        const uint v = parts.at(i).toUInt(&ok, 16);
        out << QString::number(ok ? v : 0u);
    }
    return out.join(QLatin1Char('.'));
}

QString lockoutListComment(const QString& mac) { return QStringLiteral("qm-lk-v5 ") + mac.toUpper(); }

bool lockoutScriptKeepsRecords(const QString& c) {
    return c.startsWith(QLatin1String("qm-lk-v6")) || c.startsWith(QLatin1String("qm-lk-v7")) ||
           c.startsWith(QLatin1String("qm-lk-v8"));
}

RowBody lockoutLoginDropRule() {
    return {{QStringLiteral("chain"), QStringLiteral("prerouting")},
            {QStringLiteral("protocol"), QStringLiteral("tcp")},
            {QStringLiteral("dst-port"), QStringLiteral("80")},
            {QStringLiteral("content"), QStringLiteral("POST /login")},
            {QStringLiteral("src-address-list"), QStringLiteral("qm-locked")},
            {QStringLiteral("action"), QStringLiteral("drop")}};
}

RowBody lockoutHttpsDropRule() {
    return {{QStringLiteral("chain"), QStringLiteral("prerouting")},
            {QStringLiteral("protocol"), QStringLiteral("tcp")},
            {QStringLiteral("dst-port"), QStringLiteral("443,64872-64875")},
            {QStringLiteral("dst-address-type"), QStringLiteral("local")},
            {QStringLiteral("src-address-list"), QStringLiteral("qm-locked")},
            {QStringLiteral("action"), QStringLiteral("drop")}};
}

namespace {

const char* const kLockoutScript =
    R"ROS(:if ([:len [/system script job find where script="QM-lockout"]] > 1) do={ :error "Quillmeade lockout: previous run still going - this one skipped" }
# Quillmeade voucher-login lockout qm-lk-v8
# Counts the wrong voucher codes typed on the hotspot login page (methods
# http-chap, http-pap and https) per device, from the log buffer "qmlkv1".
# 10 wrong codes within an hour lock the device: 1 h, doubled for every earlier
# lockout, at most 24 h. A locked device is listed in "qm-locked" (its plain and
# HTTPS login posts are dropped) and gets a lock file with its unlock time in
# every hotspot html directory. Records live in "qm-lk-state" as
# "qm-lk-v6 <MAC> s:<strikes> n:<lockouts> u:<until> t:<last>"; a record without
# a lock is forgotten after 7 days. A retyped code of a disabled voucher is never
# counted; a device with an ip-binding of its own is never locked.
:local strikeLimit 10
:local strikeWindow 3600
:local firstLock 3600
:local maxLock 86400
:local forget 604800
:local pfx "QM lockout [qm-lk-v"
:local recPfx "qm-lk-v6 "
:local saveEvery 1800
:local saveLines 500

:local fld do={
  :local p [:find $c (" " . $k)]
  :if ([:typeof $p] != "num") do={ :return 0 }
  :local f ($p + 1 + [:len $k])
  :local e [:find $c " " ($f - 1)]
  :if ([:typeof $e] != "num") do={ :set e [:len $c] }
  :local v [:pick $c $f $e]
  :if ([:len $v] = 0) do={ :return 0 }
  :if (!($v ~ "^[0-9]+\$")) do={ :return 0 }
  :return [:tonum $v]
}
:local macKey do={
  :local k ""
  :for i from=2 to=5 do={
    :local v [:tonum ("0x" . [:pick $m ($i * 3) (($i * 3) + 2)])]
    :if ([:typeof $v] != "num") do={ :set v 0 }
    :if ($i > 2) do={ :set k ($k . ".") }
    :set k ($k . $v)
  }
  :return $k
}
:local macHex do={
  :local o ""
  :for i from=0 to=5 do={ :set o ($o . [:pick $m ($i * 3) (($i * 3) + 2)]) }
  :return $o
}
:local hexMac do={
  :local o ""
  :for i from=0 to=5 do={
    :if ($i > 0) do={ :set o ($o . ":") }
    :set o ($o . [:pick $h ($i * 2) (($i * 2) + 2)])
  }
  :return $o
}
:local clockOf do={
  :local z (($s / 86400) + 719468)
  :local sod ($s % 86400)
  :local era ($z / 146097)
  :local doe ($z - ($era * 146097))
  :local yoe (((($doe - ($doe / 1460)) + ($doe / 36524)) - ($doe / 146096)) / 365)
  :local y ($yoe + ($era * 400))
  :local doy ($doe - ((($yoe * 365) + ($yoe / 4)) - ($yoe / 100)))
  :local mp (((5 * $doy) + 2) / 153)
  :local d (($doy - (((153 * $mp) + 2) / 5)) + 1)
  :local m ($mp + 3)
  :if ($mp >= 10) do={ :set m ($mp - 9) }
  :if ($m <= 2) do={ :set y ($y + 1) }
  :local hh ($sod / 3600)
  :local mi (($sod % 3600) / 60)
  :local ss ($sod % 60)
  :return ($y . "-" . [:pick ("" . (100 + $m)) 1 3] . "-" . [:pick ("" . (100 + $d)) 1 3] . " " . [:pick ("" . (100 + $hh)) 1 3] . ":" . [:pick ("" . (100 + $mi)) 1 3] . ":" . [:pick ("" . (100 + $ss)) 1 3])
}
:local textSec do={
  :if ([:len $t] != 19) do={ :return 0 }
  :if (!($t ~ "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\$")) do={ :return 0 }
  :local y ([:tonum ("1" . [:pick $t 0 4])] - 10000)
  :local m ([:tonum ("1" . [:pick $t 5 7])] - 100)
  :local d ([:tonum ("1" . [:pick $t 8 10])] - 100)
  :local hh ([:tonum ("1" . [:pick $t 11 13])] - 100)
  :local mi ([:tonum ("1" . [:pick $t 14 16])] - 100)
  :local ss ([:tonum ("1" . [:pick $t 17 19])] - 100)
  :local mo ($m - 3)
  :if ($m <= 2) do={
    :set y ($y - 1)
    :set mo ($m + 9)
  }
  :local era ($y / 400)
  :local yoe ($y - ($era * 400))
  :local doy (((((153 * $mo) + 2) / 5) + $d) - 1)
  :local doe (((($yoe * 365) + ($yoe / 4)) - ($yoe / 100)) + $doy)
  :return ((((($era * 146097) + $doe) - 719468) * 86400) + (($hh * 3600) + (($mi * 60) + $ss)))
}
:local saveRec do={
  :if ([:len $id] > 0) do={ :do { /ip firewall address-list remove $id } on-error={} }
  :local n ""
  :do {
    :set n [/ip firewall address-list add list="qm-lk-state" address=$key timeout=8d comment=$c]
  } on-error={ :log warning ("Quillmeade lockout: could not write the record " . $c) }
  :return $n
}
:local recNow do={
  # the id of the device's record as it is now: the one read unless it was written since
  :local same false
  :do { :set same (("" . [/ip firewall address-list get $id comment]) = $c) } on-error={}
  :if ($same) do={ :return $id }
  :local found ""
  :foreach e in=[/ip firewall address-list find where list="qm-lk-state" and address=$key] do={
    :if ([:pick ("" . [/ip firewall address-list get $e comment]) 0 [:len $p]] = $p) do={ :set found $e }
  }
  :return $found
}
:local putLock do={
  :foreach d in=$dirs do={
    :local fn ($d . "/qm-lock-" . $hex . ".txt")
    :do {
      :if ([:len [/file find where name=$fn]] = 0) do={
        /file print file=($d . "/qm-lock-" . $hex)
        :local w 0
        :while (([:len [/file find where name=$fn]] = 0) && ($w < 12)) do={
          :delay 250ms
          :set w ($w + 1)
        }
      }
      :local f [/file find where name=$fn]
      :if ([:len $f] = 0) do={
        :log warning ("Quillmeade lockout: lock file not created " . $fn)
      } else={
        :if ([/file get $f contents] != $t) do={
          /file set $f contents=$t
          :delay 250ms
          :if ([/file get $f contents] != $t) do={ /file set $f contents=$t }
        }
      }
    } on-error={ :log warning ("Quillmeade lockout: could not write " . $fn) }
  }
}
:local listLock do={
  :local hs [/ip hotspot host find where mac-address=$mac]
  :local e [/ip firewall address-list find where list="qm-locked" and comment=("qm-lk-v5 " . $mac)]
  :if ([:len $hs] = 0) do={
    :foreach x in=$e do={ :do { /ip firewall address-list remove $x } on-error={} }
  } else={
    :local a [/ip hotspot host get [:pick $hs 0] address]
    :do {
      :if ([:len $e] = 0) do={
        /ip firewall address-list add list="qm-locked" address=$a timeout=($left . "s") comment=("qm-lk-v5 " . $mac)
      } else={
        /ip firewall address-list set [:pick $e 0] address=$a timeout=($left . "s")
      }
    } on-error={ :log warning ("Quillmeade lockout: could not list " . $mac) }
  }
}
:local dropLock do={
  :foreach d in=$dirs do={
    :do { /file remove [find where name=($d . "/qm-lock-" . $hex . ".txt")] } on-error={}
  }
  :do { /ip firewall address-list remove [find where list="qm-locked" and comment=("qm-lk-v5 " . $mac)] } on-error={}
}

:local go true
:local lkDate [/system clock get date]
:local lkTime [/system clock get time]
:local lkY ""
:local lkM ""
:local lkD ""
:if ([:typeof [:find $lkDate "/"]] = "num") do={
  :local s1 [:find $lkDate "/"]
  :local s2 [:find $lkDate "/" $s1]
  :local mi [:find "janfebmaraprmayjunjulaugsepoctnovdecJanFebMarAprMayJunJulAugSepOctNovDec" [:pick $lkDate 0 $s1]]
  :if ([:typeof $mi] = "num") do={ :set lkM [:pick ("" . (101 + (($mi / 3) % 12))) 1 3] }
  :set lkD [:pick $lkDate ($s1 + 1) $s2]
  :if ([:len $lkD] = 1) do={ :set lkD ("0" . $lkD) }
  :set lkY [:pick $lkDate ($s2 + 1) [:len $lkDate]]
} else={
  :set lkY [:pick $lkDate 0 4]
  :set lkM [:pick $lkDate 5 7]
  :set lkD [:pick $lkDate 8 10]
}
:local lkNum [:tonum ($lkY . $lkM . $lkD . [:pick $lkTime 0 2] . [:pick $lkTime 3 5] . [:pick $lkTime 6 8])]
:if ([:typeof $lkNum] != "num") do={ :set lkNum 0 }
:if ($lkNum < 20260101000000) do={
  :log warning "Quillmeade lockout: the router clock reads before 2026 - nothing counted this run"
  :set go false
}

:local nowSec 0
:local uptime 0
:local cursor 0
:local upStored 0
:local lastSave 0
:local sched ""
:local recId [:toarray ""]
:local recCm [:toarray ""]
:local taken [:toarray ""]
:local moved 0
:if ($go) do={
  :set nowSec [$textSec t=($lkY . "-" . $lkM . "-" . $lkD . " " . [:pick $lkTime 0 8])]
  :do { :set uptime [:tonum [/system resource get uptime]] } on-error={}
  :if ([:typeof $uptime] != "num") do={ :set uptime 0 }
  :set sched [/system scheduler find where name="QM-lockout"]
  :if ([:len $sched] > 0) do={
    :local sc ("" . [/system scheduler get [:pick $sched 0] comment])
    :set cursor [$fld c=$sc k="c:"]
    :set upStored [$fld c=$sc k="up:"]
    :set lastSave [$fld c=$sc k="s:"]
  }
  :do {
    :foreach e in=[/ip firewall address-list find where list="qm-lk-state"] do={
      :local c ("" . [/ip firewall address-list get $e comment])
      :if ([:pick $c 0 9] = $recPfx) do={
        :local k ("m" . [:pick $c 9 26])
        :set ($recId->$k) $e
        :set ($recCm->$k) $c
      }
    }
  } on-error={
    :log warning "Quillmeade lockout: could not read its records - nothing counted this run"
    :set go false
  }
}

:if ($go) do={
  :do {
    :foreach b in=[/ip hotspot ip-binding find] do={
      :local bc ("" . [/ip hotspot ip-binding get $b comment])
      :local bm ("" . [/ip hotspot ip-binding get $b mac-address])
      :local k ("m" . $bm)
      :if ([:pick $bc 0 19] = $pfx) do={
        :local bs [$fld c=$bc k="s:"]
        :local bn [$fld c=$bc k="n:"]
        :local bu [$fld c=$bc k="u:"]
        :local bt [$fld c=$bc k="t:"]
        :if ([:len $bm] > 0) do={
          :local rc ($recCm->$k)
          :if ([:typeof $rc] = "str") do={
            :if ($bu > [$fld c=$rc k="u:"]) do={
              :local ln [$fld c=$rc k="n:"]
              :if ($bn > $ln) do={ :set ln $bn }
              :local nc ($recPfx . $bm . " s:" . $bs . " n:" . $ln . " u:" . $bu . " t:" . $bt)
              :set ($recId->$k) [$saveRec id=($recId->$k) key=[$macKey m=$bm] c=$nc]
              :set ($recCm->$k) $nc
            }
          } else={
            :if (($bu > 0) || (($bn > 0) && (($nowSec - $bt) < $forget)) || (($bs > 0) && (($nowSec - $bt) < $strikeWindow))) do={
              :local nc ($recPfx . $bm . " s:" . $bs . " n:" . $bn . " u:" . $bu . " t:" . $bt)
              :set ($recId->$k) [$saveRec id="" key=[$macKey m=$bm] c=$nc]
              :set ($recCm->$k) $nc
            }
          }
        }
        :do {
          /ip hotspot ip-binding remove $b
          :set moved ($moved + 1)
        } on-error={ :log warning ("Quillmeade lockout: could not remove the old row of " . $bm) }
      } else={
        :if ([:len $bm] > 0) do={ :set ($taken->$k) true }
      }
    }
  } on-error={
    :log warning "Quillmeade lockout: could not read the ip-bindings - nothing counted this run"
    :set go false
  }
  :if ($moved > 0) do={ :log info ("Quillmeade lockout: " . $moved . " old ip-binding rows removed") }
}

:if ($go) do={
  :local lines [:toarray ""]
  :do { :set lines [/log find where buffer="qmlkv1"] } on-error={
    :log warning "Quillmeade lockout: could not read its log buffer - nothing counted this run"
    :set lines [:toarray ""]
  }
  :local stored $cursor
  :local rebooted ($uptime < $upStored)
  :if ($rebooted) do={ :set cursor 0 }
  :local newCursor $cursor
  :local passed 0
  :local method [:toarray ""]
  :local candIp [:toarray ""]
  :local candUser [:toarray ""]
  :local again true
  :while ($again) do={
    :set again false
    :local maxId 0
    :foreach l in=$lines do={
      :local n [:tonum ("0x" . [:pick ("" . $l) 1 20])]
      :if ([:typeof $n] = "num") do={
        :if ($n > $maxId) do={ :set maxId $n }
        :if ($n > $cursor) do={
          :set passed ($passed + 1)
          :if ($n > $newCursor) do={ :set newCursor $n }
          :do {
            :local msg ("" . [/log get $l message])
            :local p1 [:find $msg " ("]
            :local p2 [:find $msg "): "]
            :if (([:typeof $p1] = "num") && ([:typeof $p2] = "num")) do={
              :local user [:pick $msg 0 $p1]
              :local ip [:pick $msg ($p1 + 2) $p2]
              :local rest [:pick $msg ($p2 + 3) [:len $msg]]
              :if ([:pick $rest 0 20] = "trying to log in by ") do={
                :set ($method->("a" . $ip)) [:pick $rest 20 [:len $rest]]
              }
              :if ($rest = "login failed: invalid username or password") do={
                :local how ($method->("a" . $ip))
                :if (($how = "http-chap") || ($how = "http-pap") || ($how = "https")) do={
                  :set candIp ($candIp, $ip)
                  :set candUser ($candUser, $user)
                }
              }
            }
          } on-error={}
        }
      }
    }
    :if ((!$rebooted) && ([:len $lines] > 0) && ($cursor > $maxId)) do={
      :set rebooted true
      :set cursor 0
      :set newCursor 0
      :set again true
    }
  }

  :local hits [:toarray ""]
  :local counted 0
  :local excused 0
  :local locked 0
  :if ([:len $candIp] > 0) do={
    :local disabled [:toarray ""]
    :do {
      :foreach u in=[/ip hotspot user find where disabled=yes] do={ :set ($disabled->("u" . [/ip hotspot user get $u name])) true }
    } on-error={ :log warning "Quillmeade lockout: could not read the disabled vouchers - every wrong code counted this run" }
    :for i from=0 to=([:len $candIp] - 1) do={
      :local ci [:pick $candIp $i]
      :if ([:typeof ($disabled->("u" . [:pick $candUser $i]))] = "bool") do={
        :set excused ($excused + 1)
      } else={
        :local hh [/ip hotspot host find where address=$ci]
        :if ([:len $hh] > 0) do={
          :local hm ("" . [/ip hotspot host get [:pick $hh 0] mac-address])
          :if ([:len $hm] > 0) do={
            :local h ($hits->("m" . $hm))
            :if ([:typeof $h] != "num") do={ :set h 0 }
            :set ($hits->("m" . $hm)) ($h + 1)
            :set counted ($counted + 1)
          }
        }
      }
    }
  }

  :local dirs [:toarray ""]
  :foreach p in=[/ip hotspot profile find] do={
    :local d ("" . [/ip hotspot profile get $p html-directory])
    :if (([:len $d] > 0) && ([:typeof [:find $dirs $d]] != "num")) do={ :set dirs ($dirs, $d) }
  }

  :local written [:toarray ""]
  :local lockedNow [:toarray ""]
  :local gone [:toarray ""]
  :foreach k,h in=$hits do={
    :if ([:typeof ($taken->$k)] != "bool") do={
      :local mac [:pick $k 1 [:len $k]]
      :local hex [$macHex m=$mac]
      :local rc ($recCm->$k)
      :if ([:typeof $rc] = "str") do={
        :local cid [$recNow id=($recId->$k) c=$rc key=[$macKey m=$mac] p=($recPfx . $mac . " ")]
        :set ($recId->$k) $cid
        :set rc ""
        :if ([:len $cid] > 0) do={ :set rc ("" . [/ip firewall address-list get $cid comment]) }
        :set ($recCm->$k) $rc
      }
      :local s 0
      :local n 0
      :local u 0
      :local t 0
      :if ([:len $rc] > 0) do={
        :set s [$fld c=$rc k="s:"]
        :set n [$fld c=$rc k="n:"]
        :set u [$fld c=$rc k="u:"]
        :set t [$fld c=$rc k="t:"]
      }
      :if (($u > 0) && ($u <= $nowSec)) do={
        :set s 0
        :set t $u
        :set u 0
        $dropLock mac=$mac hex=$hex dirs=$dirs
      }
      :if ($u <= $nowSec) do={
        :if (($nowSec - $t) >= $strikeWindow) do={ :set s 0 }
        :set s ($s + $h)
        :local lockFor 0
        :if ($s >= $strikeLimit) do={
          :set lockFor $firstLock
          :if ($n > 0) do={
            :for i from=1 to=$n do={
              :if ($lockFor < $maxLock) do={ :set lockFor ($lockFor * 2) }
            }
          }
          :if ($lockFor > $maxLock) do={ :set lockFor $maxLock }
          :set u ($nowSec + $lockFor)
          :set n ($n + 1)
          :set s 0
        }
        :local nc ($recPfx . $mac . " s:" . $s . " n:" . $n . " u:" . $u . " t:" . $nowSec)
        :set ($recId->$k) [$saveRec id=($recId->$k) key=[$macKey m=$mac] c=$nc]
        :set ($recCm->$k) $nc
        :set ($written->$k) true
        :if ($lockFor > 0) do={
          :set ($lockedNow->$k) $u
          $putLock hex=$hex t=[$clockOf s=$u] dirs=$dirs
          $listLock mac=$mac left=$lockFor
          :do { /ip hotspot active remove [find where mac-address=$mac] } on-error={}
          :log warning ("Quillmeade lockout: " . $mac . " locked for " . ($lockFor / 60) . " min after " . $strikeLimit . " wrong codes (lockout " . $n . ")")
          :set locked ($locked + 1)
        }
      }
    }
  }

  :foreach k,rc in=$recCm do={
    :if ([:typeof ($written->$k)] != "bool") do={
      :local mac [:pick $k 1 [:len $k]]
      :local hex [$macHex m=$mac]
      :if ([:typeof ($taken->$k)] = "bool") do={
        :do { /ip firewall address-list remove ($recId->$k) } on-error={}
        :set ($gone->$k) true
      } else={
        # read again: a record written since the read above (an unlock) is what counts
        :local cr $rc
        :local cid [$recNow id=($recId->$k) c=$rc key=[$macKey m=$mac] p=($recPfx . $mac . " ")]
        :if ($cid != ($recId->$k)) do={
          :set cr ""
          :if ([:len $cid] > 0) do={ :set cr ("" . [/ip firewall address-list get $cid comment]) }
          :set ($recId->$k) $cid
          :set ($recCm->$k) $cr
        }
        :local n [$fld c=$cr k="n:"]
        :local u [$fld c=$cr k="u:"]
        :local t [$fld c=$cr k="t:"]
        :if ([:len $cr] = 0) do={
          :set u 0
          :set t $nowSec
        }
        :if ($u > $nowSec) do={
          :set ($lockedNow->$k) $u
          $listLock mac=$mac left=($u - $nowSec)
          $putLock hex=$hex t=[$clockOf s=$u] dirs=$dirs
        } else={
          :if ($u > 0) do={
            :local nc ($recPfx . $mac . " s:0 n:" . $n . " u:0 t:" . $u)
            :set ($recId->$k) [$saveRec id=($recId->$k) key=[$macKey m=$mac] c=$nc]
            :set ($recCm->$k) $nc
            $dropLock mac=$mac hex=$hex dirs=$dirs
          } else={
            :if (($nowSec - $t) >= $forget) do={
              :do { /ip firewall address-list remove ($recId->$k) } on-error={}
              :set ($gone->$k) true
            }
          }
        }
      }
    }
  }

  :do {
    :foreach f in=[/file find where name~"/qm-lock-"] do={
      :local fn ("" . [/file get $f name])
      :local p [:find $fn "/qm-lock-"]
      :local mac [$hexMac h=[:pick $fn ($p + 9) ($p + 21)]]
      :local k ("m" . $mac)
      :if ([:typeof ($lockedNow->$k)] != "num") do={
        :local ft [$textSec t=("" . [/file get $f contents])]
        :if ((([:typeof ($recCm->$k)] != "str") || ([:typeof ($gone->$k)] = "bool")) && ([:typeof ($taken->$k)] != "bool") && ($ft > $nowSec)) do={
          :local nc ($recPfx . $mac . " s:0 n:1 u:" . $ft . " t:" . $nowSec)
          :set ($recId->$k) [$saveRec id="" key=[$macKey m=$mac] c=$nc]
          :set ($recCm->$k) $nc
          :set ($lockedNow->$k) $ft
          $listLock mac=$mac left=($ft - $nowSec)
        } else={
          :do { /file remove $f } on-error={}
        }
      }
    }
  } on-error={}

  :do {
    :foreach e in=[/ip firewall address-list find where list="qm-locked"] do={
      :local c ("" . [/ip firewall address-list get $e comment])
      :if ([:pick $c 0 9] = "qm-lk-v5 ") do={
        :local mac [:pick $c 9 26]
        :if ([:typeof ($lockedNow->("m" . $mac))] != "num") do={
          $dropLock mac=$mac hex=[$macHex m=$mac] dirs=$dirs
        }
      }
    }
  } on-error={}

  :local due $rebooted
  :if ($newCursor != $stored) do={
    :if ((($counted + $excused) > 0) || ($passed > $saveLines) || (($nowSec - $lastSave) >= $saveEvery) || ($nowSec < $lastSave)) do={ :set due true }
  }
  :if (($due) && ([:len $sched] > 0)) do={
    :do { /system scheduler set [:pick $sched 0] comment=("qm-lk-v1 c:" . $newCursor . " up:" . $uptime . " s:" . $nowSec) } on-error={}
  }
  :if ($counted > 0) do={ :log info ("Quillmeade lockout: " . $counted . " wrong codes counted, " . $locked . " devices locked") }
  :if ($excused > 0) do={ :log info ("Quillmeade lockout: " . $excused . " codes of disabled vouchers not counted") }
}
)ROS";

} // namespace

const QString& lockoutScriptSource() {
    static const QString kSource = QString::fromUtf8(kLockoutScript);
    return kSource;
}

} // namespace qm
