#include "core/scripts/main_enforcement_script.h"

#include "core/scripts/router_artefacts.h"
#include "core/scripts/voucher_marker.h"
#include "core/utils/routeros_quote.h"

namespace qm {

namespace {

constexpr const char* kMainHeader = R"ROS(# Quillmeade enforcement v1.3.7
# Cuts (disables) every voucher whose stamps say it ran out: end time (-et:),
# e-mail expiry, data (-dl:, MB) or connected time (-ut:, seconds); ends its
# sessions and forgets its cookies; ends the sessions of other disabled users
# still online; removes the status files of clients no longer on the hotspot.
# One run at a time (run guard below).
# Each table is read once a run, as whole rows; lookups go through local arrays.
# The connection table is never searched.
# Byte counters and uptime of data and uptime vouchers are read by id only when
# the rows lack them.
# DEBUG lines only while a script named "qm-debug" exists.
# No cut by time while the clock is not synchronised.
# A log line only when something was cut or removed.
# A cut voucher's cookies are removed.
# The disabled users are not read while everyone online is a voucher being checked.
)ROS";

constexpr const char* kMainBody = R"ROS(:local startTime [/system clock get time]
:local debug ([:len [/system script find where name="qm-debug"]] > 0)
:if ($debug) do={ :log warning "--- [Quillmeade] Monitor Start ---" }
# the router clock as a router time number
:local months {"jan"="01";"feb"="02";"mar"="03";"apr"="04";"may"="05";"jun"="06";"jul"="07";"aug"="08";"sep"="09";"oct"="10";"nov"="11";"dec"="12";"Jan"="01";"Feb"="02";"Mar"="03";"Apr"="04";"May"="05";"Jun"="06";"Jul"="07";"Aug"="08";"Sep"="09";"Oct"="10";"Nov"="11";"Dec"="12"}
:local currentDateTime [/system clock get date]
:local tm [/system clock get time]
:local ros6 false
:local ntpEnabled "false"
:local ntpStatus ""
:local yr ""
:local mo ""
:local dy ""
:local p1 [:find $currentDateTime "/"]
:if ([:typeof $p1] = "num") do={
  :local p2 [:find $currentDateTime "/" $p1]
  :set mo [:tostr ($months->[:pick $currentDateTime 0 $p1])]
  :set dy [:pick $currentDateTime ($p1 + 1) $p2]
  :set yr [:pick $currentDateTime ($p2 + 1) [:len $currentDateTime]]
  :if ([:len $dy] = 1) do={ :set dy ("0" . $dy) }
  :set ros6 true
} else={
  :set yr [:pick $currentDateTime 0 4]
  :set mo [:pick $currentDateTime 5 7]
  :set dy [:pick $currentDateTime 8 10]
  :do { :set ntpEnabled [:tostr [/system ntp client get enabled]] } on-error={ :set ntpEnabled "false" }
  :do { :set ntpStatus [:tostr [/system ntp client get status]] } on-error={ :set ntpStatus "" }
}
:if ([:len $mo] = 0) do={ :set mo "01" }
:local nowNum [:tonum ($yr . $mo . $dy . [:pick $tm 0 2] . [:pick $tm 3 5] . [:pick $tm 6 8])]
:if ($debug) do={ :log info "DEBUG: System Date=$currentDateTime | Parsed=$nowNum" }
# is the clock ok
:local yearNum [:tonum $yr]
:if ([:typeof $yearNum] != "num") do={ :set yearNum 0 }
:local clockOk true
:if ((!$ros6) && ($ntpEnabled = "true")) do={
  :if ($ntpStatus != "synchronized") do={
    :local up 00:00:00
    :do { :set up [/system resource get uptime] } on-error={ :set up 00:00:00 }
    :if (($up < 00:30:00) || ($yearNum < 2026)) do={ :set clockOk false }
  }
} else={
  :if ($yearNum < 2026) do={ :set clockOk false }
}
:if ([:typeof $nowNum] != "num") do={ :set clockOk false }
:if (!$clockOk) do={ :log warning "Quillmeade: the router clock is not synchronised - no voucher cut by time this run" }
# status files (RouterOS 7), listed before the online list is read
:local files [:toarray ""]
:if (!$ros6) do={
  :do { :set files [/file print as-value where name~"/qm-[0-9.]+\\.(txt|json)\$"] } on-error={
    :set files [:toarray ""]
    :log warning "Quillmeade: could not list the status files - none removed this run"
  }
}
# the online list, once; arrays keyed "v" + user name and "a" + address
:local liveBytes [:toarray ""]
:local liveTime [:toarray ""]
:local online [:toarray ""]
:local onlineOk true
:local active [:toarray ""]
:do { :set active [/ip hotspot active print as-value] } on-error={
  :set onlineOk false
  :set active [:toarray ""]
  :log warning "Quillmeade: could not read the online list - live usage not counted, no status file removed this run"
}
:if ([:typeof $active] != "array") do={ :set active [:toarray ""] }
:foreach a in=$active do={
  :set ($online->("a" . [:tostr ($a->"address")])) true
  :do {
    :local k ("v" . [:tostr ($a->"user")])
    :local bi [:tonum ($a->"bytes-in")]
    :local bo [:tonum ($a->"bytes-out")]
    :if ([:typeof $bi] != "num") do={ :set bi 0 }
    :if ([:typeof $bo] != "num") do={ :set bo 0 }
    :local prev [:tonum ($liveBytes->$k)]
    :if ([:typeof $prev] != "num") do={ :set prev 0 }
    :set ($liveBytes->$k) (($prev + $bi) + $bo)
    :local pt ($liveTime->$k)
    :if ([:typeof $pt] != "time") do={ :set pt 00:00:00 }
    :local ut ($a->"uptime")
    :if ([:typeof $ut] = "time") do={ :set ($liveTime->$k) ($pt + $ut) } else={ :set ($liveTime->$k) $pt }
  } on-error={}
}
# the host table (RouterOS 7), only when there are status files to judge
:if ((!$ros6) && $onlineOk && ([:len $files] > 0)) do={
  :do {
    :foreach h in=[/ip hotspot host print as-value] do={
      :set ($online->("a" . [:tostr ($h->"address")])) true
      :set ($online->("a" . [:tostr ($h->"to-address")])) true
    }
  } on-error={
    :set onlineOk false
    :log warning "Quillmeade: could not read the host table - no status file removed this run"
  }
}
:local filesRemoved 0
:if ((!$ros6) && $onlineOk) do={
  :foreach f in=$files do={
    :local fn [:tostr ($f->"name")]
    :local p -1
    :local q [:find $fn "/qm-" -1]
    :while ([:typeof $q] = "num") do={
      :set p $q
      :set q [:find $fn "/qm-" $q]
    }
    :if ($p >= 0) do={
      :local rest [:pick $fn ($p + 4) [:len $fn]]
      :local rl [:len $rest]
      :if (($rl > 4) && ([:pick $rest ($rl - 4) $rl] = ".txt")) do={ :set rest [:pick $rest 0 ($rl - 4)] } else={
        :if (($rl > 5) && ([:pick $rest ($rl - 5) $rl] = ".json")) do={ :set rest [:pick $rest 0 ($rl - 5)] }
      }
      :local okName ([:len $rest] > 0)
      :if ($okName) do={
        :for i from=0 to=([:len $rest] - 1) do={
          :if ([:typeof [:find "0123456789." [:pick $rest $i] -1]] != "num") do={ :set okName false }
        }
      }
      :if ($okName) do={
        :if ([:typeof ($online->("a" . $rest))] != "bool") do={
          :do { /file remove ($f->".id"); :set filesRemoved ($filesRemoved + 1) } on-error={}
        }
      }
    }
  }
}
# the targets, once: enabled users carrying a stamp
:local targets [:toarray ""]
:do { :set targets [/ip hotspot user print as-value where disabled=no && (comment~"-et:" || comment~"-dl:" || comment~"-ut:" || email~"[0-9]{14}@%LABEL%")] } on-error={
  :set targets [:toarray ""]
  :log warning "Quillmeade: could not read the vouchers to check - none checked this run"
}
:local userCount [:len $targets]
:if ($debug) do={ :log info "DEBUG: Found $userCount active users to check." }
# usage reads by id where the rows lack the figures
:local isTarget [:toarray ""]
:local needBytes [:toarray ""]
:local needTime [:toarray ""]
:local usageReads 0
:local anyNeed false
:if ([:len $active] > 0) do={
  :foreach u in=$targets do={ :set ($isTarget->("v" . [:tostr ($u->"name")])) true }
}
:foreach u in=$targets do={
  :local c [:tostr ($u->"comment")]
  :local k ("v" . [:tostr ($u->"name")])
  :if ([:typeof [:find $c "-dl:" -1]] = "num") do={ :set ($needBytes->$k) true; :set anyNeed true }
  :if ([:typeof [:find $c "-ut:" -1]] = "num") do={ :set ($needTime->$k) true; :set anyNeed true }
}
:if ($anyNeed) do={
  :foreach a in=$active do={
    :do {
      :local k ("v" . [:tostr ($a->"user")])
      :local sid ($a->".id")
      :if ([:typeof ($needBytes->$k)] = "bool") do={
        :local bi [:tonum ($a->"bytes-in")]
        :local bo [:tonum ($a->"bytes-out")]
        :if (([:typeof $bi] != "num") || ([:typeof $bo] != "num")) do={
          :local ri
          :local ro
          :do {
            :set ri [:tonum [/ip hotspot active get $sid bytes-in]]
            :set ro [:tonum [/ip hotspot active get $sid bytes-out]]
          } on-error={}
          :if (([:typeof $ri] = "num") && ([:typeof $ro] = "num")) do={
            :local have 0
            :if ([:typeof $bi] = "num") do={ :set have ($have + $bi) }
            :if ([:typeof $bo] = "num") do={ :set have ($have + $bo) }
            :set ($liveBytes->$k) ((([:tonum ($liveBytes->$k)] - $have) + $ri) + $ro)
            :set usageReads ($usageReads + 1)
          }
        }
      }
      :if ([:typeof ($needTime->$k)] = "bool") do={
        :if ([:typeof ($a->"uptime")] != "time") do={
          :local ru
          :do { :set ru [/ip hotspot active get $sid uptime] } on-error={}
          :if ([:typeof $ru] = "time") do={
            :set ($liveTime->$k) (($liveTime->$k) + $ru)
            :set usageReads ($usageReads + 1)
          }
        }
      }
    } on-error={}
  }
}
# judge each target
:local cutCount 0
:local kick [:toarray ""]
:local domainAt "@%DOMAIN%"
:foreach u in=$targets do={
  :local uid [:tostr ($u->".id")]
  :local username [:tostr ($u->"name")]
  :local c [:tostr ($u->"comment")]
  :local em [:tostr ($u->"email")]
  :if (([:len $uid] > 0) && ([:len $username] > 0)) do={
    :local k ("v" . $username)
    :local doCut false
    :local disableReason ""
    # judged again on a fresh reading when the voucher changed since the list above
    :local rounds 0
    :local again true
    :while ($again) do={
      :set again false
      :set rounds ($rounds + 1)
      :set doCut false
      :if ($clockOk) do={
        :local dp [:find $em $domainAt -1]
        :if ([:typeof $dp] = "num") do={
          :if ($dp >= 14) do={
            :local expNum [:tonum [:pick $em ($dp - 14) $dp]]
            :if ($debug) do={ :log info "DEBUG EMAIL EXP $username: Now=$nowNum | Exp=$expNum" }
            :if ([:typeof $expNum] = "num") do={
              :if (($expNum > 20000000000000) && ($nowNum > $expNum)) do={ :set doCut true; :set disableReason "expired" }
            }
          }
        }
      }
      :if ($clockOk) do={
        :local ep [:find $c "-et:" -1]
        :if ([:typeof $ep] = "num") do={
          :local et [:pick $c ($ep + 4) ($ep + 23)]
          :local expNum [:tonum ([:pick $et 0 4] . [:pick $et 5 7] . [:pick $et 8 10] . [:pick $et 11 13] . [:pick $et 14 16] . [:pick $et 17 19])]
          :if ($debug) do={ :log info "DEBUG TIME $username: Now=$nowNum | Exp=$expNum" }
          :if ([:typeof $expNum] = "num") do={
            :if (($expNum > 20000000000000) && ($nowNum > $expNum)) do={ :set doCut true; :set disableReason "expired" }
          }
        }
      }
      :if (!$doCut) do={
        :local dlp [:find $c "-dl:" -1]
        :if ([:typeof $dlp] = "num") do={
          :local ve [:find $c " -" ($dlp + 3)]
          :if ([:typeof $ve] != "num") do={ :set ve [:len $c] }
          :local dataLimit [:tonum [:pick $c ($dlp + 4) $ve]]
          :if ([:typeof $dataLimit] != "num") do={ :set dataLimit 0 }
          :local limitBytes ($dataLimit * 1048576)
          :local rbi [:tonum ($u->"bytes-in")]
          :local rbo [:tonum ($u->"bytes-out")]
          :local recOk (([:typeof $rbi] = "num") && ([:typeof $rbo] = "num"))
          :if (!$recOk) do={
            :do {
              :set rbi [:tonum [/ip hotspot user get $uid bytes-in]]
              :set rbo [:tonum [/ip hotspot user get $uid bytes-out]]
            } on-error={}
            :if (([:typeof $rbi] = "num") && ([:typeof $rbo] = "num")) do={ :set recOk true; :set usageReads ($usageReads + 1) }
          }
          :local live [:tonum ($liveBytes->$k)]
          :if ([:typeof $live] != "num") do={ :set live 0 }
          :local totalUsed $live
          :if ($recOk) do={ :set totalUsed (($rbi + $rbo) + $live) }
          :if ($debug) do={ :log info "DEBUG DATA $username: Plan=$dataLimit MB | Used=$totalUsed bytes | Limit=$limitBytes bytes" }
          :if ($recOk && ($limitBytes > 0)) do={
            :if ($totalUsed >= $limitBytes) do={ :set doCut true; :set disableReason "expired" }
          }
        }
      }
      :if (!$doCut) do={
        :local utp [:find $c "-ut:" -1]
        :if ([:typeof $utp] = "num") do={
          :local ve [:find $c " -" ($utp + 3)]
          :if ([:typeof $ve] != "num") do={ :set ve [:len $c] }
          :local limitSecs [:tonum [:pick $c ($utp + 4) $ve]]
          :if ([:typeof $limitSecs] != "num") do={ :set limitSecs 0 }
          :local limitDur [:totime ($limitSecs . "s")]
          :local uptimeHistory ($u->"uptime")
          :local recOk ([:typeof $uptimeHistory] = "time")
          :if (!$recOk) do={
            :do { :set uptimeHistory [/ip hotspot user get $uid uptime] } on-error={}
            :if ([:typeof $uptimeHistory] = "time") do={ :set recOk true; :set usageReads ($usageReads + 1) }
          }
          :local uptimeActive ($liveTime->$k)
          :if ([:typeof $uptimeActive] != "time") do={ :set uptimeActive 00:00:00 }
          :local totalUptime $uptimeActive
          :if ($recOk) do={ :set totalUptime ($uptimeHistory + $uptimeActive) }
          :if ($debug) do={ :log info "DEBUG UPTIME $username: Limit=$limitDur | Used=$totalUptime (Hist:$uptimeHistory + Live:$uptimeActive)" }
          :if ($recOk && ($limitSecs > 0)) do={
            :if ($totalUptime >= $limitDur) do={ :set doCut true; :set disableReason "expired" }
          }
        }
      }
      # read again just before the cut: a change written since the list is judged on what it holds now
      :if ($doCut) do={
        :local nowC ""
        :local nowE ""
        :local nowOn false
        :local readOk false
        :do {
          :set nowC [:tostr [/ip hotspot user get $uid comment]]
          :set nowE [:tostr [/ip hotspot user get $uid email]]
          :set nowOn ([/ip hotspot user get $uid disabled] = false)
          :set readOk true
        } on-error={}
        :if ((!$readOk) || (!$nowOn)) do={ :set doCut false } else={
          :if (($nowC != $c) || ($nowE != $em)) do={
            :set c $nowC
            :set em $nowE
            :set doCut false
            :if ($rounds < 3) do={ :set again true }
          }
        }
      }
    }
    :if ($doCut) do={
      :local disabled false
      :do { /ip hotspot user set $uid disabled=yes; :set disabled true } on-error={}
      :if ($disabled) do={
        :set cutCount ($cutCount + 1)
        :set ($kick->$k) true
        :log error ">>> DISABLED $username: $disableReason"
      }
    }
  }
}
# sessions of other disabled users, read only when some session is not a target's
:local sweepDue false
:foreach a in=$active do={
  :if ([:typeof ($isTarget->("v" . [:tostr ($a->"user")]))] != "bool") do={ :set sweepDue true }
}
:if (([:len $active] > 0) && $sweepDue) do={
  :do {
    :foreach du in=[/ip hotspot user print as-value where disabled=yes] do={
      :local k ("v" . [:tostr ($du->"name")])
      :if ([:typeof ($liveBytes->$k)] = "num") do={ :set ($kick->$k) true }
    }
  } on-error={ :log warning "Quillmeade: could not read the disabled users - none of their sessions ended this run" }
}
# cookies of the kicked users, then their sessions
:local cookiesRemoved 0
:if ([:len $kick] > 0) do={
  :local cookies [:toarray ""]
  :local cookiesOk true
  :do { :set cookies [/ip hotspot cookie print as-value] } on-error={
    :set cookiesOk false
    :log warning "Quillmeade: could not read the hotspot cookies - none removed this run"
  }
  :if ($cookiesOk) do={
    :foreach ck in=$cookies do={
      :if ([:typeof ($kick->("v" . [:tostr ($ck->"user")]))] = "bool") do={
        :do { /ip hotspot cookie remove ($ck->".id"); :set cookiesRemoved ($cookiesRemoved + 1) } on-error={}
      }
    }
  }
  :foreach a in=$active do={
    :if ([:typeof ($kick->("v" . [:tostr ($a->"user")]))] = "bool") do={
      :do { /ip hotspot active remove ($a->".id") } on-error={}
    }
  }
}
:if ($debug || ($cutCount > 0) || ($filesRemoved > 0) || ($cookiesRemoved > 0)) do={
  :log info ("Quillmeade: " . $userCount . " vouchers checked, " . $cutCount . " cut, " . $filesRemoved . " status files removed, " . $cookiesRemoved . " cookies removed, " . $usageReads . " usage reads, " . $startTime . " to " . [/system clock get time])
}
:if ($debug) do={ :log warning "--- [Quillmeade] Check Complete ---" }
)ROS";

QString buildMainScript() {
    QString body = QString::fromUtf8(kMainBody);
    const QString domain = QLatin1String(kVoucherMarkerDomain);
    // The targets' filter is a regular expression: the domain's first label.
    body.replace(QStringLiteral("%LABEL%"), rosEscape(domain.section(QLatin1Char('.'), 0, 0)));
    body.replace(QStringLiteral("%DOMAIN%"), rosEscape(domain));
    return QString::fromUtf8(kMainHeader) +
           scriptRunGuard(QLatin1String(kMainScriptName), QLatin1String(kMainScriptName), QStringLiteral("Qm")) + body;
}

} // namespace

const QString& QuillmeadeScripts::mainScript() {
    static const QString kScript = buildMainScript();
    return kScript;
}

bool mainScriptIsCurrent(const QString& scriptComment) {
    return scriptComment.trimmed() == QLatin1String(kMainScriptVersion);
}

} // namespace qm
