#include "core/scripts/pppoe_scripts.h"

#include "core/scripts/router_artefacts.h"
#include "core/utils/routeros_quote.h"

#include <QStringList>

namespace qm {

namespace {

constexpr const char* kPppoeBootstrap =
    R"ROS(# Quillmeade PPPoE bootstrap: the server and what a suspended subscriber needs.
# Each artefact is created only when missing; a step that fails stops the script.
:log warning "Quillmeade PPPoE: bootstrap start"
:if ([:len [/interface bridge find where name="QM_Loopback"]] = 0) do={
  /interface bridge add name=QM_Loopback comment="Quillmeade PPP gateway anchor"
}
:if ([:len [/ip pool find where name="qm_pppoe_pool"]] = 0) do={
  /ip pool add name=qm_pppoe_pool ranges=10.20.21.1-10.20.23.254
}
:if ([:len [/ip pool find where name="qm_isolir_pool"]] = 0) do={
  /ip pool add name=qm_isolir_pool ranges=10.66.66.10-10.66.66.254
}
:if ([:len [/ip address find where interface="vlan_pppoe"]] = 0) do={
  /ip address add address=10.20.20.254/22 network=10.20.20.0 interface=vlan_pppoe
}
:if ([:len [/ip address find where comment="qm-isolir-gw"]] = 0) do={
  /ip address add address=10.66.66.1/32 network=10.66.66.1 interface=QM_Loopback comment="qm-isolir-gw"
}
:if ([:len [/ppp profile find where name="QM-EXPIRED"]] = 0) do={
  /ppp profile add name=QM-EXPIRED local-address=10.66.66.1 remote-address=qm_isolir_pool rate-limit=512k/512k only-one=yes dns-server=10.66.66.1 comment="qm|k:isolir"
}
:if ([:len [/interface pppoe-server server find where interface="vlan_pppoe"]] = 0) do={
  /interface pppoe-server server add interface=vlan_pppoe service-name=quillmeade default-profile=default-encryption one-session-per-host=yes max-mtu=1480 max-mru=1480 authentication=pap,chap,mschap1,mschap2 disabled=no
}
:if ([:len [/ip firewall mangle find where comment="QM PPPoE MSS clamp"]] = 0) do={
  /ip firewall mangle add chain=forward protocol=tcp tcp-flags=syn action=change-mss new-mss=clamp-to-pmtu passthrough=yes comment="QM PPPoE MSS clamp"
}
:if ([:len [/ip firewall nat find where comment="qm-isolir-redirect"]] = 0) do={
  /ip firewall nat add chain=dstnat protocol=tcp dst-port=80 src-address=10.66.66.0/24 action=dst-nat to-addresses=10.66.66.1 to-ports=8081 comment="qm-isolir-redirect"
}
:if ([:len [/ip firewall filter find where comment="qm-isolir-proxy"]] = 0) do={
  /ip firewall filter add chain=input protocol=tcp dst-port=8081 src-address=10.66.66.0/24 action=accept comment="qm-isolir-proxy"
}
:if ([:len [/ip firewall filter find where comment="qm-isolir-drop"]] = 0) do={
  /ip firewall filter add chain=forward src-address=10.66.66.0/24 dst-address="!10.66.66.1" action=drop comment="qm-isolir-drop"
}
:log warning "Quillmeade PPPoE: bootstrap done"
)ROS";

constexpr const char* kPppoeHeader = R"ROS(# Quillmeade PPPoE enforcement qm-enf-12
# Suspends subscribers past their due date and meters data-limited subscribers.
# Global arrays are keyed "u" + the user name, so an all-digit name is never an index.
)ROS";

// The label of the program's write scripts in their failures.
constexpr const char* kWriteLabel = "Quillmeade PPPoE write";
// The words a write script stops with when the router's enforcement script is
// older than the step-aside, and when the secret changed since it was read.
constexpr const char* kOldPassWords = "the enforcement script is older - install the current one first";
constexpr const char* kChangedWords = "changed since it was read - nothing written";

// The enforcement script from before the step-aside never steps aside itself:
// while the router holds it, nothing is written (the program installs the current one first).
constexpr const char* kPppoeOldPassCheck =
    R"ROS(# the enforcement script must be one that steps aside for this one
:foreach qmPass in=[/system script find where name="%SCRIPT%"] do={
  :local qmVer [:tostr [/system script get $qmPass comment]]
  :local qmNum -1
  :if ([:pick $qmVer 0 7] = "qm-enf-") do={ :set qmNum [:tonum [:pick $qmVer 7 [:len $qmVer]]] }
  :if ([:typeof $qmNum] != "num") do={ :set qmNum -1 }
  :if ($qmNum < %FIRST%) do={ :error "%LABEL%: %WORDS%" }
}
)ROS";

// Where a secret's comment `$c` holds its marker, into `$mk` (-1 for none).
constexpr const char* kPppoeMarkerFind =
    R"ROS(# the marker: the first "qm|" at the start or after a space, tab or line break
:local mk -1
:local at [:find $c "qm|"]
:while (([:typeof $at] = "num") && ($mk < 0)) do={
  :local before " "
  :if ($at > 0) do={ :set before [:pick $c ($at - 1) $at] }
  :if (($before = " ") || ($before = "\t") || ($before = "\r") || ($before = "\n")) do={ :set mk $at } else={
    :set at [:find $c "qm|" $at]
  }
}
)ROS";

// The new comment `$nc` set to "st:expired", with the profile `$prof` kept as
// "op:" unless one is there (`$b`: the pairs from the marker `$mk` on).
constexpr const char* kPppoeMarkExpired = R"ROS(:local ap [:find $b "|st:active|"]
:if ([:typeof $ap] = "num") do={
  :local cp ($mk + 3 + $ap)
  :set nc ([:pick $nc 0 $cp] . "st:expired" . [:pick $nc ($cp + 9) [:len $nc]])
} else={ :set nc ($nc . "|st:expired") }
:if ([:typeof [:find $b "|op:"]] != "num") do={ :set nc ($nc . "|op:" . $prof) }
)ROS";

constexpr const char* kPppoeExpiryPass = R"ROS(# expiry pass: a subscriber is suspended on the day after the due date
:local months {"jan"="01";"feb"="02";"mar"="03";"apr"="04";"may"="05";"jun"="06";"jul"="07";"aug"="08";"sep"="09";"oct"="10";"nov"="11";"dec"="12";"Jan"="01";"Feb"="02";"Mar"="03";"Apr"="04";"May"="05";"Jun"="06";"Jul"="07";"Aug"="08";"Sep"="09";"Oct"="10";"Nov"="11";"Dec"="12"}
:local dt [:tostr [/system clock get date]]
:local dsp [:find $dt " "]
:if ([:typeof $dsp] = "num") do={ :set dt [:pick $dt 0 $dsp] }
:local yr ""
:local mo ""
:local dy ""
:local da [:find $dt "-"]
:if ([:typeof $da] = "num") do={
  :local db [:find $dt "-" $da]
  :if ([:typeof $db] = "num") do={
    :set yr [:pick $dt 0 $da]
    :set mo [:pick $dt ($da + 1) $db]
    :set dy [:pick $dt ($db + 1) [:len $dt]]
  }
} else={
  :local sa [:find $dt "/"]
  :if ([:typeof $sa] = "num") do={
    :local sb [:find $dt "/" $sa]
    :if ([:typeof $sb] = "num") do={
      :set mo [:tostr ($months->[:pick $dt 0 $sa])]
      :set dy [:pick $dt ($sa + 1) $sb]
      :set yr [:pick $dt ($sb + 1) [:len $dt]]
    }
  }
}
:if ([:len $mo] = 1) do={ :set mo ("0" . $mo) }
:if ([:len $dy] = 1) do={ :set dy ("0" . $dy) }
:local today 0
:if (([:len $yr] = 4) && ([:len $mo] = 2) && ([:len $dy] = 2)) do={ :set today [:tonum ($yr . $mo . $dy)] }
:if ([:typeof $today] != "num") do={ :set today 0 }
:if ($today < 20000101) do={
  :log error ("Quillmeade PPPoE: clock reads " . $dt . " - skipping this pass")
} else={
  :local checked 0
  :local suspended 0
  :local changed 0
  :foreach sid in=[/ppp secret find] do={
    :do {
      :local c [:tostr [/ppp secret get $sid comment]]
      :local prof [:tostr [/ppp secret get $sid profile]]
)ROS";
constexpr const char* kPppoeExpiryPassRest = R"ROS(      :if ($mk >= 0) do={
        # the pairs from the marker on, each between two "|" (a value never holds one)
        :local b ([:pick $c ($mk + 2) [:len $c]] . "|")
        :if (([:typeof [:find $b "|st:paused|"]] != "num") && ($prof != "QM-EXPIRED")) do={
          :set checked ($checked + 1)
          :local ep [:find $b "|exp:"]
          :if ([:typeof $ep] = "num") do={
            :local due [:pick $b ($ep + 5) ($ep + 15)]
            :if (([:len $due] = 10) && ([:pick $b ($ep + 15) ($ep + 16)] = "|")) do={
              :local dueNum [:tonum ([:pick $due 0 4] . [:pick $due 5 7] . [:pick $due 8 10])]
              :if ([:typeof $dueNum] = "num") do={
                :if (($dueNum > 20000101) && ($today > $dueNum)) do={
                  :local nc $c
)ROS";
constexpr const char* kPppoeExpiryPassEnd = R"ROS(                  :local uname [:tostr [/ppp secret get $sid name]]
                  # read again: a payment or change made since the read above is left alone
                  :local nowC [:tostr [/ppp secret get $sid comment]]
                  :local nowP [:tostr [/ppp secret get $sid profile]]
                  :if (($nowC = $c) && ($nowP = $prof)) do={
                    /ppp secret set $sid comment=$nc profile=QM-EXPIRED
                    :foreach act in=[/ppp active find where name=$uname] do={ :do { /ppp active remove $act } on-error={} }
                    :set suspended ($suspended + 1)
                    :log warning ("Quillmeade PPPoE: suspended " . $uname . " (due " . $due . ")")
                  } else={ :set changed ($changed + 1) }
                }
              }
            }
          }
        }
      }
    } on-error={}
  }
  :if ($changed > 0) do={
    :log warning ("Quillmeade PPPoE: " . $changed . " changed during the expiry pass - left for the next run")
  }
  :if ($suspended > 0) do={ :log warning ("Quillmeade PPPoE: checked " . $checked . ", suspended " . $suspended) }
}
)ROS";

constexpr const char* kPppoeMeteringPass =
    R"ROS(# metering pass: any failure ends it and leaves the accumulators for the next run
:do {
  :global qmPppLast
  :global qmPppAcc
  :global qmPppTs
  :global qmPppLo
  :global qmPppLim
  :global qmPppCom
  :global qmPppOut
  :if ([:typeof $qmPppLast] != "array") do={ :set qmPppLast [:toarray ""] }
  :if ([:typeof $qmPppAcc] != "array") do={ :set qmPppAcc [:toarray ""] }
  :if ([:typeof $qmPppTs] != "array") do={ :set qmPppTs [:toarray ""] }
  :if ([:typeof $qmPppLo] != "array") do={ :set qmPppLo [:toarray ""] }
  :if ([:typeof $qmPppLim] != "array") do={ :set qmPppLim [:toarray ""] }
  :if ([:typeof $qmPppCom] != "array") do={ :set qmPppCom [:toarray ""] }
  :if ([:len $qmPppOut] > 0) do={ :set qmPppOut [:toarray ""] }
  # the accumulators as this pass found them: one that changed since is not put back
  :local accSeen $qmPppAcc
  :local now 0
  :do { :set now [:tonum [/system resource get uptime]] } on-error={ :set now 0 }
  :if ([:typeof $now] != "num") do={ :set now 0 }
  :local rows [:toarray ""]
  :do { :set rows [/ppp secret print detail as-value] } on-error={ :set rows [/ppp secret print as-value] }
  # the users to meter, by key "u" + name
  :local mMb [:toarray ""]
  :local mId [:toarray ""]
  :local mMk [:toarray ""]
  :local mName [:toarray ""]
  :local mProf [:toarray ""]
  :local mCom [:toarray ""]
  :local mRow [:toarray ""]
  :foreach r in=$rows do={
    :local c [:tostr ($r->"comment")]
    :local uname [:tostr ($r->"name")]
    :local prof [:tostr ($r->"profile")]
    :local rid ($r->".id")
    :local take false
)ROS";
constexpr const char* kPppoeMeteringPassRest = R"ROS(    :if ($mk >= 0) do={
      :if ([:len $uname] = 0) do={ :set uname [:tostr [/ppp secret get $rid name]] }
      :if ([:len $prof] = 0) do={ :set prof [:tostr [/ppp secret get $rid profile]] }
      :local b ([:pick $c ($mk + 2) [:len $c]] . "|")
      :if (([:typeof [:find $b "|st:paused|"]] != "num") && ($prof != "QM-EXPIRED")) do={
        :local dp [:find $c "|dl:" $mk]
        :if ([:typeof $dp] = "num") do={
          :local de [:find $c "|" ($dp + 1)]
          :if ([:typeof $de] != "num") do={ :set de [:len $c] }
          :local mb [:tonum [:pick $c ($dp + 4) $de]]
          :if ([:typeof $mb] = "num") do={
            :if ($mb > 0) do={
              :local k ("u" . $uname)
              :set take true
              :set ($mMb->$k) $mb
              :set ($mId->$k) $rid
              :set ($mMk->$k) $mk
              :set ($mName->$k) $uname
              :set ($mProf->$k) $prof
              :set ($mCom->$k) $c
              :set ($mRow->$k) $r
            }
          }
        }
      }
    }
    :if ((!$take) && ([:len $uname] > 0)) do={ :set ($qmPppLo->("u" . $uname)) "" }
  }
  :if ([:len $mMb] > 0) do={
    :local ifs ""
    :do { :set ifs [/interface print as-value] } on-error={ :set ifs "" }
    :if (([:typeof $ifs] != "array") || ([:len $ifs] = 0)) do={
      :log warning "Quillmeade PPPoE: the interface table read came back empty - usage was not updated this run"
    } else={
      # session counts of the metered users' PPPoE interfaces
      :local cur [:toarray ""]
      :foreach i in=$ifs do={
        :local n [:tostr ($i->"name")]
        :local nl [:len $n]
        :if (($nl > 8) && ([:pick $n 0 7] = "<pppoe-") && ([:pick $n ($nl - 1) $nl] = ">")) do={
          :local k ("u" . [:pick $n 7 ($nl - 1)])
          :if ([:typeof ($mMb->$k)] = "num") do={
            :local rx [:tonum ($i->"rx-byte")]
            :local tx [:tonum ($i->"tx-byte")]
            :if ([:typeof $rx] != "num") do={ :set rx [:tonum [/interface get ($i->".id") rx-byte]] }
            :if ([:typeof $tx] != "num") do={ :set tx [:tonum [/interface get ($i->".id") tx-byte]] }
            :if (([:typeof $rx] != "num") || ([:typeof $tx] != "num")) do={ :error "a session counter could not be read" }
            :set ($cur->$k) ($rx + $tx)
          }
        }
      }
      :local metered 0
      :local capped 0
      :local charged 0
      :local changed 0
      :local profTimeout [:toarray ""]
      :foreach k,mb in=$mMb do={
        :local rid ($mId->$k)
        :local uname ($mName->$k)
        :local prof ($mProf->$k)
        :local c ($mCom->$k)
        :local r ($mRow->$k)
        :local mk ($mMk->$k)
        :set metered ($metered + 1)
        :local used 0
        :local up [:find $c "|used:" $mk]
        :if ([:typeof $up] = "num") do={
          :local ue [:find $c "|" ($up + 1)]
          :if ([:typeof $ue] != "num") do={ :set ue [:len $c] }
          :set used [:tonum [:pick $c ($up + 6) $ue]]
          :if ([:typeof $used] != "num") do={ :set used 0 }
        }
        :local hasSession ([:typeof ($cur->$k)] = "num")
        :local current 0
        :if ($hasSession) do={ :set current ($cur->$k) }
        :local last [:tonum ($qmPppLast->$k)]
        :if ([:typeof $last] != "num") do={ :set last 0 }
        :local lo [:tostr ($r->"last-logged-out")]
        :local rlo [:tostr ($qmPppLo->$k)]
        :local ended false
        :if (([:len $lo] > 0) && ([:len $rlo] > 0) && ($lo != $rlo)) do={ :set ended true }
        :local fresh false
        :if ((($current > 0) && ($last = 0)) || $ended || ($current < $last)) do={ :set fresh true }
        :local remLim [:tonum ($qmPppLim->$k)]
        :local lim ""
        :if ($fresh || $ended || ([:typeof $remLim] != "num")) do={
          :do {
            :local li [:tonum ($r->"limit-bytes-in")]
            :local lb [:tonum ($r->"limit-bytes-out")]
            :if ([:typeof $li] != "num") do={ :set li [:tonum [/ppp secret get $rid limit-bytes-in]] }
            :if ([:typeof $lb] != "num") do={ :set lb [:tonum [/ppp secret get $rid limit-bytes-out]] }
            :if (([:typeof $li] = "num") && ([:typeof $lb] = "num")) do={
              :local m 0
              :if ($li > 0) do={ :set m $li }
              :if ($lb > 0) do={ :if (($m = 0) || ($lb < $m)) do={ :set m $lb } }
              :set lim $m
            }
          } on-error={}
        }
        # a session RouterOS ended on its byte limit between two passes
        :local charge 0
        :if ($ended && ([:typeof $lim] = "num") && ([:typeof $remLim] = "num")) do={
          :if (($lim > 0) && ([:typeof [:tonum ($accSeen->$k)]] = "num") && ([:tostr ($qmPppCom->$k)] = $c)) do={
            :local reason [:tostr ($r->"last-disconnect-reason")]
            :if ([:len $reason] = 0) do={
              :do { :set reason [:tostr [/ppp secret get $rid last-disconnect-reason]] } on-error={ :set reason "" }
            }
            :if ($reason = "session-timeout") do={
              :local pk ("p" . $prof)
              :if ([:typeof ($profTimeout->$pk)] != "str") do={
                :local pt ""
                :do { :set pt [:tostr [/ppp profile get [find where name=$prof] session-timeout]] } on-error={ :set pt "" }
                :set ($profTimeout->$pk) $pt
              }
              :local pt ($profTimeout->$pk)
              :if (($pt = "") || ($pt = "none") || ($pt = "0s") || ($pt = "00:00:00")) do={
                :local climit -1
                :if ($last > 0) do={ :set climit $remLim } else={
                  :if ($lim <= $remLim) do={ :set climit $lim }
                }
                :if (($climit - $last) > 0) do={ :if ($climit >= 0) do={ :set charge ($climit - $last) } }
              }
            }
          }
        }
        :local newTraffic ($current - $last)
        :if (($current < $last) || $ended) do={ :set newTraffic $current }
        :local acc0 [:tonum ($accSeen->$k)]
        :local accNew ([:typeof $acc0] != "num")
        :if ($accNew) do={ :set acc0 0 }
        :local acc (($acc0 + $newTraffic) + $charge)
        :if ($acc != $acc0) do={ :set accNew true }
        :local allow ($mb * 1048576)
        :local total (($used * 1048576) + $acc)
        :local cap ($total >= $allow)
        :local ts [:tonum ($qmPppTs->$k)]
        :if ([:typeof $ts] != "num") do={ :set ts 0 }
        :local due false
        :if (($acc >= ($allow / 10)) || (($now - $ts) >= 1800) || $cap) do={ :set due true }
        :if (($acc < 1048576) && (!$cap)) do={ :set due false }
        # read again before this user's counts or secret are written: after a change made
        # since this pass read them (a payment, an edit, pending bytes dropped) nothing of
        # this pass is kept for the user, and the next run counts from where this one began
        :local same true
        :if ($accNew || $due) do={
          :local nowP [:tostr [/ppp secret get $rid profile]]
          :local nowC [:tostr [/ppp secret get $rid comment]]
          :if (($nowC != $c) || ($nowP = "QM-EXPIRED") || ([:tostr ($qmPppAcc->$k)] != [:tostr ($accSeen->$k)])) do={
            :set same false
            :set changed ($changed + 1)
          }
        }
        :if ($same) do={
          :set ($qmPppLast->$k) $current
          :if ($accNew) do={ :set ($qmPppAcc->$k) $acc }
          :if ([:len $lo] > 0) do={ :set ($qmPppLo->$k) $lo }
          :set ($qmPppCom->$k) $c
          :if ([:typeof $lim] = "num") do={ :set ($qmPppLim->$k) $lim } else={
            :if ($fresh) do={ :set ($qmPppLim->$k) "" }
          }
          :if ($charge > 0) do={ :set charged ($charged + 1) }
          :if ($due) do={
            :local newUsed ($total / 1048576)
            :local keep ($total - ($newUsed * 1048576))
            :if ($cap) do={
              :set newUsed $mb
              :set keep 0
            }
            :local nc $c
            :local q [:find $nc "|used:" $mk]
            :if ([:typeof $q] = "num") do={
              :local qe [:find $nc "|" ($q + 1)]
              :if ([:typeof $qe] != "num") do={ :set qe [:len $nc] }
              :set nc ([:pick $nc 0 ($q + 6)] . $newUsed . [:pick $nc $qe [:len $nc]])
            } else={ :set nc ($nc . "|used:" . $newUsed) }
            :if ($cap) do={
              :local b ([:pick $nc ($mk + 2) [:len $nc]] . "|")
)ROS";
constexpr const char* kPppoeMeteringPassEnd =
    R"ROS(              /ppp secret set $rid comment=$nc profile=QM-EXPIRED limit-bytes-in=0 limit-bytes-out=0
              :set ($qmPppCom->$k) $nc
              :foreach act in=[/ppp active find where name=$uname] do={ :do { /ppp active remove $act } on-error={} }
              :set capped ($capped + 1)
              :log warning ("Quillmeade PPPoE: data limit reached " . $uname)
            } else={
              :local left ($allow - $total)
              :if ($left < 0) do={ :set left 0 }
              /ppp secret set $rid comment=$nc limit-bytes-in=$left limit-bytes-out=$left
              :set ($qmPppCom->$k) $nc
              :if (!$hasSession) do={ :set ($qmPppLim->$k) $left }
            }
            :set ($qmPppAcc->$k) $keep
            :set ($qmPppTs->$k) $now
          }
        }
      }
      :if ($capped > 0) do={ :log warning ("Quillmeade PPPoE: metered " . $metered . ", data-capped " . $capped) }
      :if ($charged > 0) do={
        :log warning ("Quillmeade PPPoE: " . $charged . " sessions ended on their byte limit between runs - counted")
      }
      :if ($changed > 0) do={
        :log warning ("Quillmeade PPPoE: " . $changed . " changed during this pass - usage is written by the next run")
      }
    }
  }
} on-error={ :log warning "Quillmeade PPPoE: data metering pass failed - usage was not updated this run" }
)ROS";

constexpr const char* kPppoeWriteRead =
    R"ROS(# one write of a PPP secret: what the router's passes wrote since the program's read stays
:local id [:toid %1]
:local c [:tostr [/ppp secret get $id comment]]
:if ([:tostr [/ppp secret get $id name]] != %2) do={ :error "another secret holds this id" }
)ROS";

// `$b`: the router's pairs from its marker on, each between two "|".
constexpr const char* kPppoeWriteHeld = R"ROS(:local b ""
:if ($mk >= 0) do={ :set b ([:pick $c ($mk + 2) [:len $c]] . "|") }
)ROS";

// The router's value of the pair `kk` must still be `want` (empty: no such pair).
constexpr const char* kPppoeWriteExpect = R"ROS(:do {
  :local kk %1
  :local want %2
  :local v ""
  :local p [:find $b $kk]
  :if ([:typeof $p] = "num") do={ :set v [:pick $b ($p + [:len $kk]) [:find $b "|" $p]] }
  :if ($v != $want) do={ :error %3 }
}
)ROS";

// `$nb`: the program's pairs, each between two "|"; `$pre` the note in front of them.
constexpr const char* kPppoeWritePairs = R"ROS(:local pre %1
%2:local nb %3
)ROS";

// The pair `kk` as the router holds it now, into `$nb` before the anchor `an`.
constexpr const char* kPppoeWriteTake = R"ROS(:do {
  :local kk %1
  :local an %2
  :local has false
  :local v ""
  :local p [:find $b $kk]
  :if ([:typeof $p] = "num") do={
    :set has true
    :set v [:pick $b ($p + [:len $kk]) [:find $b "|" $p]]
  }
  :local q [:find $nb $kk]
  :if ([:typeof $q] = "num") do={
    :local e [:find $nb "|" $q]
    :if ($has) do={ :set nb ([:pick $nb 0 ($q + [:len $kk])] . $v . [:pick $nb $e [:len $nb]]) } else={
      :set nb ([:pick $nb 0 $q] . [:pick $nb $e [:len $nb]])
    }
  } else={
    :if ($has) do={
      :local at ([:len $nb] - 1)
      :if ([:len $an] > 0) do={
        :local ap [:find $nb $an]
        :if ([:typeof $ap] = "num") do={ :set at $ap }
      }
      :set nb ([:pick $nb 0 $at] . $kk . $v . [:pick $nb $at [:len $nb]])
    }
  }
}
)ROS";

// `text` with each of its lines indented by `spaces`.
QString indented(const char* text, int spaces) {
    const QString pad(spaces, QLatin1Char(' '));
    QString out;
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out += pad + line + QLatin1Char('\n');
    return out;
}

} // namespace

QString buildPppoeBootstrapScript() { return QString::fromUtf8(kPppoeBootstrap); }

const QString& pppoeRunGuard() {
    static const QString kGuard =
        scriptRunGuard(QStringLiteral("Quillmeade PPPoE"), QLatin1String(kPppoeScriptName), QStringLiteral("Ppp"));
    return kGuard;
}

const QString& pppoeEnforcementStepAside() {
    static const QString kGuard = scriptStepAsideGuard(QStringLiteral("Quillmeade PPPoE"),
                                                       {QLatin1String(kPppoeWriteScriptPrefix) + QLatin1Char('*')});
    return kGuard;
}

const QString& pppoeEnforcementScript() {
    static const QString kScript = pppoeEnforcementStepAside() + pppoeRunGuard() + QString::fromUtf8(kPppoeHeader) +
                                   QString::fromUtf8(kPppoeExpiryPass) + indented(kPppoeMarkerFind, 6) +
                                   QString::fromUtf8(kPppoeExpiryPassRest) + indented(kPppoeMarkExpired, 18) +
                                   QString::fromUtf8(kPppoeExpiryPassEnd) + QString::fromUtf8(kPppoeMeteringPass) +
                                   indented(kPppoeMarkerFind, 4) + QString::fromUtf8(kPppoeMeteringPassRest) +
                                   indented(kPppoeMarkExpired, 14) + QString::fromUtf8(kPppoeMeteringPassEnd);
    return kScript;
}

QString pppoeGlobalKey(const QString& userName) { return QLatin1Char('u') + userName; }

const QString& pppoeWriteGuard() {
    static const QString kGuard = [] {
        QString oldPass = QString::fromUtf8(kPppoeOldPassCheck);
        oldPass.replace(QStringLiteral("%SCRIPT%"), rosEscape(QLatin1String(kPppoeScriptName)));
        oldPass.replace(QStringLiteral("%FIRST%"), QString::number(kPppoeFirstSteppingAsideVersion));
        oldPass.replace(QStringLiteral("%LABEL%"), QLatin1String(kWriteLabel));
        oldPass.replace(QStringLiteral("%WORDS%"), QLatin1String(kOldPassWords));
        // The old pass first: it goes out at once, while a run of it still going is waited out.
        return oldPass + scriptStepAsideGuard(QLatin1String(kWriteLabel), {QLatin1String(kPppoeScriptName)});
    }();
    return kGuard;
}

PppoeWriteStop pppoeWriteStopOf(const QString& failureText) {
    if (isStepAsideFailure(failureText)) return PppoeWriteStop::passRunning;
    if (failureText.contains(QLatin1String(kOldPassWords))) return PppoeWriteStop::oldPass;
    if (failureText.contains(QLatin1String(kChangedWords))) return PppoeWriteStop::changed;
    return PppoeWriteStop::none;
}

QString pppoeDropPendingScript(const QString& userName) {
    return pppoeWriteGuard() + QStringLiteral(":global qmPppAcc\n"
                                              ":if ([:typeof $qmPppAcc] = \"array\") do={ :set ($qmPppAcc->%1) 0 }\n")
                                   .arg(rosQuote(pppoeGlobalKey(userName)));
}

QString pppoeSecretWriteScript(const PppoeSecretWrite& write) {
    QString out = pppoeWriteGuard();
    out += QString::fromUtf8(kPppoeWriteRead).arg(rosQuote(write.id), rosQuote(write.name));
    out += QString::fromUtf8(kPppoeMarkerFind);
    out += QString::fromUtf8(kPppoeWriteHeld);
    const QString changed = rosQuote(QLatin1String(kWriteLabel) + QStringLiteral(": ") + write.name +
                                     QStringLiteral(" ") + QLatin1String(kChangedWords));
    for (const auto& [key, value] : write.expected)
        out += QString::fromUtf8(kPppoeWriteExpect)
                   .arg(rosQuote(QLatin1Char('|') + key + QLatin1Char(':')), rosQuote(value), changed);
    if (write.expectedPassword)
        // Written as a setting, so the text is hidden wherever the script's text is told.
        out +=
            QStringLiteral(":local qmHad {password=%1}\n"
                           ":if ([:tostr [/ppp secret get $id password]] != ($qmHad->\"password\")) do={ :error %2 }\n")
                .arg(rosQuote(*write.expectedPassword), changed);
    if (write.writesComment) {
        // The router's note (what stands before its marker, or all of a comment without one) when kept.
        const QString keepNote = QStringLiteral(":if ($mk >= 0) do={ :set pre [:pick $c 0 $mk] } else={ :if ([:len $c] "
                                                "> 0) do={ :set pre ($c . \" \") } }\n");
        const QString pairs = write.metadata.mid(2) + QLatin1Char('|');
        out += QString::fromUtf8(kPppoeWritePairs)
                   .arg(rosQuote(write.notePart.value_or(QString())), write.notePart ? QString() : keepNote,
                        rosQuote(pairs));
        for (const PppoeSecretWrite::RouterPair& pair : write.leftToRouter)
            out += QString::fromUtf8(kPppoeWriteTake)
                       .arg(rosQuote(QLatin1Char('|') + pair.key + QLatin1Char(':')), rosQuote(pair.anchor));
        out += QStringLiteral(":local nc ($pre . \"qm\" . [:pick $nb 0 ([:len $nb] - 1)])\n");
        out += QStringLiteral("/ppp secret set $id comment=$nc");
    } else {
        out += QStringLiteral("/ppp secret set $id");
    }
    for (const auto& [name, value] : write.properties)
        out += QLatin1Char(' ') + name + QLatin1Char('=') + rosQuote(value);
    out += QLatin1Char('\n');
    if (write.dropPending || write.dropAllPending) out += QStringLiteral(":global qmPppAcc\n");
    // The pending bytes are the old figures': the pass that runs next counts from the write.
    if (write.dropAllPending)
        out += QStringLiteral(":set qmPppAcc [:toarray \"\"]\n"
                              ":do { /system script environment remove [find where name=\"qmPppAcc\"] } on-error={}\n");
    else if (write.dropPending)
        out += QStringLiteral(":if ([:typeof $qmPppAcc] = \"array\") do={ :set ($qmPppAcc->%1) 0 }\n")
                   .arg(rosQuote(pppoeGlobalKey(write.name)));
    // A session that goes on past the write would carry the old figures' bytes into the new ones.
    if (write.endSessions)
        out +=
            QStringLiteral(":foreach qmAct in=[/ppp active find where name=%1] do={ :do { /ppp active remove $qmAct } "
                           "on-error={} }\n")
                .arg(rosQuote(write.name));
    return out;
}

bool pppoeEnforcementIsCurrent(const QString& scriptComment) {
    return scriptComment.trimmed() == QLatin1String(kPppoeScriptVersion);
}

} // namespace qm
