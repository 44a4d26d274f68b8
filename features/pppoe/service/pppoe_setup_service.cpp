/*
 * Reads a router's PPPoE setup into one PppoeSetupReading and changes it: runs one-off scripts,
 * installs the enforcement script with its scheduler, and moves bridge ports between VLANs 10 and
 * 20. The functions at the end wrap the detail coroutines, which throw, and hand failures back as
 * an Outcome or inside the reading. Writes whose reply may get lost go through writeJudged with a
 * check that looks at the router again. A reading can also write: given NTP servers and a running
 * server, it may install the enforcement and switch NTP on. Ports carry their router's id from
 * readPorts, and movePort checks it before it writes.
 */
#include "features/pppoe/service/pppoe_setup_service.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/lost_reply.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/menus/ppp_menus.h"
#include "core/routeros/menus/pppoe_setup_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/scripts/plans/plan_name.h"
#include "core/scripts/pppoe_scripts.h"
#include "core/scripts/router_artefacts.h"
#include "core/scripts/status_page_rules.h"
#include "core/utils/app_exception.h"
#include "core/utils/failure_text.h"
#include "core/utils/outcome_task.h"
#include "features/pppoe/pppoe_log.h"
#include "features/pppoe/service/pppoe_router_reads.h"

#include <chrono>

namespace qm {

// Pvids outside the three roles show their number. A port whose pvid could not be parsed is stored
// as 1 by readPorts, so it reads "VLAN 1" here.
QString PortStatus::roleLabel() const {
    switch (pvid) {
    case 10: return QStringLiteral("Hotspot");
    case 20: return QStringLiteral("PPPoE");
    case 30: return QStringLiteral("Management");
    default: break;
    }
    return QStringLiteral("VLAN ") + QString::number(pvid);
}

namespace pppoe_setup_service {

namespace pppoe_setup_service_detail {
namespace {

using namespace std::chrono_literals;

const QString kVlanPppoe = QStringLiteral("vlan_pppoe");
const QString kClockManual = QStringLiteral("quillmeade_clock_manual");
constexpr auto kRemoveWait = 10s;
// The messages in runTemporary and runEnforcement spell out 45s and 60s by hand, so a change to
// either wait has to be made there too.
constexpr auto kScriptWait = 45s;
constexpr auto kEnforcementWait = 60s;

// The script and its scheduler are both written with this one word, so the rights of the two
// cannot drift apart.
QString policyWord() { return QStringLiteral("=policy=") + QString::fromLatin1(kRouterScriptPolicy); }

void debugLine(const QString& text) { qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoeSetup] ") + text; }

QString print(const MenuSentences& menu) { return menu.command(QStringLiteral("print")); }

bool anyNamed(const RouterRows& rows, const QString& name) {
    for (const RouterRow& r : rows)
        if (rowText(r, QStringLiteral("name")) == name) return true;
    return false;
}

// The words naming the first row, or none.
std::optional<QString> rowWord(const RouterRows& rows, const QString& name) {
    // No row tells install to add instead of set. A row that came without an id is still
    // addressed, by its name, so it is updated and not added a second time.
    if (rows.isEmpty()) return std::nullopt;
    const QString id = rowText(rows.first(), QStringLiteral(".id"));
    return id.isEmpty() ? QStringLiteral("=numbers=") + name : QStringLiteral("=.id=") + id;
}

// Split at ",", trimmed, empty parts dropped, each name once in first-seen order.
QStringList untaggedNames(const QString& text) {
    // "ether2, ether3,,ether2" gives ether2, ether3. Keeping the order steady matters because
    // untaggedIs compares whole lists, order included.
    QStringList out;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        if (!name.isEmpty() && !out.contains(name)) out << name;
    }
    return out;
}

// Runs `words` with `deadline`; a passed deadline becomes a time-out with `text`.
QCoro::Task<> runWithin(BoundRouter router, QStringList words, std::chrono::milliseconds deadline, QString text) {
    std::exception_ptr failure;
    try {
        co_await router.execute(words, deadline);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // Only a time-out gets the caller's wording; any other failure goes on unchanged, with its own
    // kind and text.
    if (failureKindOf(failure) == FailureKind::timeout) throw TimeoutException(text);
    std::rethrow_exception(failure);
}

// Whether the router holds the enforcement script with this source and the version.
QCoro::Task<bool> scriptHolds(BoundRouter router, QString source) {
    const QStringList words{print(Scripts::sentences()), QLatin1Char('?') + QStringLiteral("name=") + kEnforcementName,
                            QStringLiteral("=.proplist=.id,name,source,comment")};
    const RouterRows rows = co_await router.execute(words, pppoe_reads::kReadDeadline);
    // All three must match. A script of the same name with an older version or different source
    // means the write did not land.
    for (const RouterRow& r : rows)
        if (rowText(r, QStringLiteral("name")) == kEnforcementName &&
            rowText(r, QStringLiteral("comment")) == kEnforcementVersion &&
            rowText(r, QStringLiteral("source")) == source)
            co_return true;
    co_return false;
}

// Whether the router holds the scheduler running the script every minute
// (and switched on, when `enabled`).
QCoro::Task<bool> schedulerHolds(BoundRouter router, QString onEvent, bool enabled) {
    const QStringList words{print(Scheduler::sentences()),
                            QLatin1Char('?') + QStringLiteral("name=") + kEnforcementName,
                            QStringLiteral("=.proplist=.id,name,interval,on-event,disabled")};
    const RouterRows rows = co_await router.execute(words, pppoe_reads::kReadDeadline);
    // The interval is compared as a parsed duration and not as text, since the router may print a
    // minute in another form than the one written.
    const qint64 minute = parseRouterOsDuration(QStringLiteral("00:01:00"));
    for (const RouterRow& r : rows)
        if (rowText(r, QStringLiteral("name")) == kEnforcementName &&
            parseRouterOsDuration(rowText(r, QStringLiteral("interval"))) == minute &&
            rowText(r, QStringLiteral("on-event")) == onEvent &&
            (!enabled || rowText(r, QStringLiteral("disabled")) != QLatin1String("true")))
            co_return true;
    co_return false;
}

// Both rows are looked up before the first write, so a failed read leaves the router untouched.
// The script goes first because the scheduler starts it by name: on a fresh router, a failure in
// between leaves a script that nothing starts, not a scheduler calling a script that is missing.
QCoro::Task<> install(BoundRouter router, bool enable) {
    const QStringList findWords{QLatin1Char('?') + QStringLiteral("name=") + kEnforcementName,
                                QStringLiteral("=.proplist=.id,name")};
    const RouterRows scripts = co_await pppoe_reads::countedRead(router, print(Scripts::sentences()), findWords);
    const RouterRows schedulers = co_await pppoe_reads::countedRead(router, print(Scheduler::sentences()), findWords);
    const std::optional<QString> scriptRow = rowWord(scripts, kEnforcementName);
    const std::optional<QString> schedulerRow = rowWord(schedulers, kEnforcementName);

    QStringList script;
    if (scriptRow)
        script << Scripts::sentences().command(QStringLiteral("set")) << *scriptRow;
    else
        script << Scripts::sentences().command(QStringLiteral("add")) << QStringLiteral("=name=") + kEnforcementName;
    // Source and version comment travel in the same write, so the version that
    // enforcementScriptVersion reads later belongs to the source stored with it.
    script << QStringLiteral("=source=") + pppoeEnforcementScript() << QStringLiteral("=comment=") + kEnforcementVersion
           << policyWord();
    // A reply lost after the write: what the router holds tells whether it landed.
    const std::function<QCoro::Task<bool>()> scriptLanded = [router] {
        // The lambda is no coroutine itself. It passes copies into scriptHolds, whose frame keeps
        // them, so the running check does not depend on the lambda's captures. The other landed
        // checks are built the same way.
        return scriptHolds(router, pppoeEnforcementScript());
    };
    const QString what = QStringLiteral("[PppoeSetup] ") + kEnforcementName;
    co_await pppoe_reads::writeJudged(router, script, scriptLanded, what);

    QStringList scheduler;
    if (schedulerRow)
        scheduler << Scheduler::sentences().command(QStringLiteral("set")) << *schedulerRow;
    else
        scheduler << Scheduler::sentences().command(QStringLiteral("add"))
                  << QStringLiteral("=name=") + kEnforcementName;
    // The same text is written and later compared by schedulerHolds, so both have to come from
    // this one variable.
    const QString onEvent = QStringLiteral("/system script run ") + kEnforcementName;
    scheduler << QStringLiteral("=interval=00:01:00") << QStringLiteral("=on-event=") + onEvent << policyWord();
    // Without `enable`, an existing scheduler keeps its on or off state, so one that was switched
    // off by hand stays off when a refresh reinstalls the script.
    if (schedulerRow && enable) scheduler << QStringLiteral("=disabled=no");
    // A newly added scheduler starts switched on, so the check may demand that. For an existing
    // row with `enable` false the state is unknown, and demanding it would report a landed write
    // as lost.
    const bool switchedOn = !schedulerRow || enable;
    const std::function<QCoro::Task<bool>()> schedulerLanded = [router, onEvent, switchedOn] {
        return schedulerHolds(router, onEvent, switchedOn);
    };
    co_await pppoe_reads::writeJudged(router, scheduler, schedulerLanded, what);
}

// Every failure is swallowed, a time-out included, so callers cannot tell whether the script is
// gone. runTemporary relies on this, both for the first clearing and for the cleanup.
QCoro::Task<> removeNamed(BoundRouter router, QString name) {
    try {
        const QStringList words{Scripts::sentences().command(QStringLiteral("remove")),
                                QStringLiteral("=numbers=") + name};
        co_await router.execute(words, kRemoveWait);
    } catch (...) {
        // Most often there was nothing to remove.
    }
}

QCoro::Task<> runTemporary(BoundRouter router, QString name, QString source) {
    // Clears a script left by an earlier run whose cleanup did not get through; RouterOS refuses a
    // second script of the same name.
    co_await removeNamed(router, name);
    const QStringList add{Scripts::sentences().command(QStringLiteral("add")), QStringLiteral("=name=") + name,
                          QStringLiteral("=source=") + source, policyWord()};
    // Outside the try block: when the add fails, nothing is run and the failure goes straight to
    // the caller.
    co_await router.execute(add);
    std::exception_ptr failure;
    try {
        const QStringList run{Scripts::sentences().command(QStringLiteral("run")), QStringLiteral("=number=") + name};
        const QString late =
            QStringLiteral("script \"") + name + QStringLiteral("\" did not report completion within 45s");
        co_await runWithin(router, run, kScriptWait, late);
    } catch (...) {
        // C++ allows no co_await inside a catch handler, so the failure is kept until the script
        // has been removed and is thrown again after that.
        failure = std::current_exception();
    }
    co_await removeNamed(router, name);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<QList<PortStatus>> readPorts(BoundRouter router) {
    const QStringList words{QStringLiteral("=.proplist=.id,interface,bridge,pvid")};
    const RouterRows rows = co_await pppoe_reads::countedRead(router, print(BridgePorts::sentences()), words);
    QList<PortStatus> ports;
    for (const RouterRow& r : rows) {
        PortStatus p;
        p.id = rowText(r, QStringLiteral(".id"));
        p.interface = rowText(r, QStringLiteral("interface"));
        bool ok = false;
        const int pvid = rowText(r, QStringLiteral("pvid")).toInt(&ok);
        // A missing or unreadable pvid counts as 1, the RouterOS default for a bridge port.
        p.pvid = ok ? pvid : 1;
        // Row ids mean something on one router only; movePort uses this to refuse a port read from
        // another.
        p.routerId = router.id();
        // Rows without an interface name are dropped, since a move has to find the port by that
        // name in the VLANs' untagged lists.
        if (!p.interface.isEmpty()) ports << p;
    }
    co_return ports;
}

QCoro::Task<bool> pvidIs(BoundRouter router, PortStatus port, QString pvid) {
    const QStringList words =
        BridgePorts::sentences().printWords(MenuQuery{}
                                                .where(QStringLiteral("interface"), port.interface)
                                                .only({QStringLiteral(".id"), QStringLiteral("pvid")}));
    // The query goes by interface, but only the row with the port's own id decides. A port that
    // was removed and added again under a new id counts as not changed.
    const RouterRows rows = co_await router.execute(words, pppoe_reads::kReadDeadline);
    for (const RouterRow& r : rows)
        if (rowText(r, QStringLiteral(".id")) == port.id) co_return rowText(r, QStringLiteral("pvid")) == pvid;
    co_return false;
}

// The router's text passes through untaggedNames again before the comparison, so spacing and
// doubled names make no difference, while the order of the names does.
QCoro::Task<bool> untaggedIs(BoundRouter router, int vlanId, QString rowId, QStringList names) {
    const QStringList words{print(BridgeVlans::sentences()), QStringLiteral("?vlan-ids=") + QString::number(vlanId),
                            QStringLiteral("=.proplist=.id,untagged")};
    const RouterRows rows = co_await router.execute(words, pppoe_reads::kReadDeadline);
    for (const RouterRow& r : rows)
        if (rowText(r, QStringLiteral(".id")) == rowId)
            co_return untaggedNames(rowText(r, QStringLiteral("untagged"))) == names;
    co_return false;
}

// The router takes the untagged list as a whole, so the current names are read first and written
// back with the one change. From "ether2,ether3", removing ether3 writes "ether2". Only the first
// row found for the VLAN is changed.
QCoro::Task<> setUntagged(BoundRouter router, int vlanId, QString interface, bool add) {
    const QStringList words{QStringLiteral("?vlan-ids=") + QString::number(vlanId),
                            QStringLiteral("=.proplist=.id,untagged")};
    const RouterRows rows = co_await pppoe_reads::countedRead(router, print(BridgeVlans::sentences()), words);
    if (rows.isEmpty()) {
        // With no row there is nothing to take the port out of, so a removal is already done. An
        // addition has nowhere to go and must fail, or the port would look moved while its new
        // VLAN does not carry it.
        if (!add) co_return;
        throw AppException(QStringLiteral("Exception: No bridge VLAN row for VLAN ") + QString::number(vlanId) +
                               QStringLiteral(". The VLAN layout looks incomplete — re-run the migration."),
                           FailureKind::notFound);
    }
    QStringList names = untaggedNames(rowText(rows.first(), QStringLiteral("untagged")));
    if (add) {
        // Adding a name already there, or removing one that is not, leaves the list as it was, so
        // a repeated move gives the same result.
        if (!names.contains(interface)) names << interface;
    } else {
        names.removeAll(interface);
    }
    const QString rowId = rowText(rows.first(), QStringLiteral(".id"));
    const QStringList set =
        BridgeVlans::sentences().setWords(rowId, {{QStringLiteral("untagged"), names.join(QLatin1Char(','))}});
    const std::function<QCoro::Task<bool>()> landed = [router, vlanId, rowId, names] {
        return untaggedIs(router, vlanId, rowId, names);
    };
    const QString what = QStringLiteral("[PppoeSetup] ") + set.value(0);
    co_await pppoe_reads::writeJudged(router, set, landed, what);
}

// To PPPoE, the port gets pvid 20, leaves the untagged list of VLAN 10 and joins that of VLAN 20;
// the way back swaps the numbers. Nothing is undone when a later step fails: the earlier ones stay
// on the router. Each step sets a final value and not a difference, so the same move can be
// repeated to complete it.
QCoro::Task<QList<PortStatus>> move(BoundRouter router, PortStatus port, bool toPppoe,
                                    std::function<void()> rereading) {
    const QString pvid = toPppoe ? QStringLiteral("20") : QStringLiteral("10");
    const QStringList set = BridgePorts::sentences().setWords(port.id, {{QStringLiteral("pvid"), pvid}});
    const std::function<QCoro::Task<bool>()> landed = [router, port, pvid] { return pvidIs(router, port, pvid); };
    const QString what = QStringLiteral("[PppoeSetup] ") + set.value(0);
    co_await pppoe_reads::writeJudged(router, set, landed, what);
    co_await setUntagged(router, toPppoe ? 10 : 20, port.interface, false);
    co_await setUntagged(router, toPppoe ? 20 : 10, port.interface, true);
    // Called once all writes are through and before the ports are read again, so a caller can show
    // that stage. It may be empty.
    if (rereading) rereading();
    QList<PortStatus> ports = co_await readPorts(router);
    co_return ports;
}

// A script of this name serves as a note on the router; only its presence counts. The answer has
// three values, because checkClock may switch NTP on only when the note is known to be absent, not
// when it could not be read.
QCoro::Task<std::optional<bool>> clockSetByHand(BoundRouter router) {
    try {
        const QStringList words =
            Scripts::sentences().countWords(MenuQuery{}.where(QStringLiteral("name"), kClockManual));
        const RouterRows rows = co_await router.execute(words);
        const auto count = CommandExecutorService::countFrom(rows);
        // A reply without a readable count says nothing either way.
        if (!count) co_return std::nullopt;
        co_return std::optional<bool>(*count > 0);
    } catch (...) {
        // Unknown: NTP is then left as it is.
        debugLine(QStringLiteral("set-by-hand note not readable: ") + failureText(std::current_exception()));
    }
    co_return std::nullopt;
}

QCoro::Task<PppoeClockState> checkClock(BoundRouter router, bool serverRunning, std::optional<QStringList> ntpServers) {
    PppoeClockState state;
    try {
        const QStringList clockWords{print(SystemClockMenu::sentences())};
        const RouterRows clock = co_await router.execute(clockWords);
        const QString date = clock.isEmpty() ? QString() : rowText(clock.first(), QStringLiteral("date"));
        // An empty date leaves routerDate unset, so "no date" and an empty text are not mixed up.
        if (!date.isEmpty()) state.routerDate = date;
        const QStringList ntpWords{print(NtpClient::sentences())};
        RouterRows ntp = co_await router.execute(ntpWords);
        // Stays unset when the reply has no "enabled" field. That is not the same as off: it
        // yields "NTP state unavailable" and never leads to a write.
        std::optional<bool> ntpOn;
        if (!ntp.isEmpty() && ntp.first().contains(QStringLiteral("enabled"))) {
            const QString enabled = rowText(ntp.first(), QStringLiteral("enabled"));
            ntpOn = enabled == QLatin1String("true") || enabled == QLatin1String("yes");
        }
        std::optional<bool> byHand;
        // Asked only when the answer can matter, which saves a round trip on each refresh with NTP
        // on or no server running.
        if (ntpOn == false && serverRunning) byHand = co_await clockSetByHand(router);
        // An unset optional does not equal false, so an unreadable note fails `byHand == false`
        // and NTP stays as it is. A clock set by hand is likewise left alone, and so is a router
        // whose caller passed no servers.
        if (ntpOn == false && serverRunning && byHand == false && ntpServers) {
            debugLine(QStringLiteral("NTP is off - enabling it, billing depends on the clock"));
            const QStringList set = NtpClient::sentences().words(
                QStringLiteral("set"), {{QStringLiteral("enabled"), QStringLiteral("yes")},
                                        {QStringLiteral("servers"), ntpServers->join(QLatin1Char(','))}});
            co_await router.execute(set);
            state.note = QStringLiteral("NTP was off - switched on");
            // Read again so that the status below describes the client after it was switched on,
            // not before.
            ntp = co_await router.execute(ntpWords);
        } else if (ntpOn == false) {
            state.note = byHand == true ? QStringLiteral("NTP is off - the clock was set by hand on Router Clock")
                                        : QStringLiteral("NTP is off");
        } else if (!ntpOn) {
            state.note = QStringLiteral("NTP state unavailable");
        }
        const QString status = ntp.isEmpty() ? QString() : rowText(ntp.first(), QStringLiteral("status"));
        state.synced = status.contains(QLatin1String("synchronized"));
        // A synchronised clock shows the date alone and drops any earlier note. Otherwise the sync
        // state is added: a status of "waiting" without a note gives "not synchronised yet
        // (waiting)", and after switching on it gives "NTP was off - switched on, not synchronised
        // yet".
        if (state.synced)
            state.note = state.routerDate;
        else if (!state.note)
            state.note = QStringLiteral("not synchronised yet (") + status + QLatin1Char(')');
        else
            state.note = *state.note + QStringLiteral(", not synchronised yet");
    } catch (...) {
        // The refresh goes on without the clock.
        state.synced = false;
        // Replaces any note made before the failure; a routerDate that had already been read is
        // kept.
        state.note = QStringLiteral("could not be read");
        debugLine(QStringLiteral("clock check failed: ") + failureText(std::current_exception()));
    }
    co_return state;
}

// The gateway's address, none without one; unset when the read failed.
QCoro::Task<std::optional<std::optional<QString>>> readGateway(BoundRouter router) {
    try {
        const QStringList words{QStringLiteral("?interface=") + kVlanPppoe};
        const RouterRows rows = co_await pppoe_reads::countedRead(router, print(IpAddresses::sentences()), words);
        QList<QVariantMap> addresses;
        for (const RouterRow& r : rows) addresses << r.toMap();
        const auto network = statusPageNetworkFrom(addresses, std::nullopt);
        // The inner optional is built explicitly. A bare nullopt here would become an unset outer
        // value, and "no address on the interface" would be taken for "read failed".
        co_return std::optional<std::optional<QString>>(network ? std::optional<QString>(network->gateway)
                                                                : std::nullopt);
    } catch (...) {
        // The gateway stays as it was.
        debugLine(QStringLiteral("PPPoE address not read: ") + failureText(std::current_exception()));
    }
    co_return std::nullopt;
}

// Fills `out` step by step instead of returning a value, so that whatever was read before a
// failure survives in it. `out` must outlive the coroutine; read() ensures this by awaiting it
// while holding the reading.
QCoro::Task<> readInto(BoundRouter router, std::optional<QStringList> ntpServers, PppoeSetupReading* out) {
    const QStringList vlanWords{QStringLiteral("=.proplist=name,vlan-id")};
    const RouterRows vlans = co_await pppoe_reads::countedRead(router, print(VlanInterfaces::sentences()), vlanWords);
    out->vlanLayout = anyNamed(vlans, kVlanPppoe);
    // Without the PPPoE VLAN the rest is set to a definite "no" or empty instead of staying unset,
    // which would look like a failed read. Nothing more is asked of the router, and the gateway
    // stays unset.
    if (!*out->vlanLayout) {
        out->serverRunning = out->enforcementOk = out->suspensionProfile = false;
        out->clock = PppoeClockState{};
        out->ports = QList<PortStatus>{};
        co_return;
    }
    const QStringList serverWords{QStringLiteral("=.proplist=.id,service-name,interface,disabled")};
    const RouterRows servers = co_await pppoe_reads::countedRead(router, print(PppoeServers::sentences()), serverWords);
    // A server counts only when it is bound to the PPPoE VLAN. A row without a "disabled" field
    // counts as running.
    bool running = false;
    for (const RouterRow& r : servers)
        if (rowText(r, QStringLiteral("interface")) == kVlanPppoe &&
            rowText(r, QStringLiteral("disabled")) != QLatin1String("true"))
            running = true;
    out->serverRunning = running;

    const QStringList profileWords{QStringLiteral("=.proplist=name")};
    const RouterRows profiles =
        co_await pppoe_reads::countedRead(router, print(PppProfiles::sentences()), profileWords);
    out->suspensionProfile = anyNamed(profiles, QStringLiteral("QM-EXPIRED"));

    const QStringList schedulerWords{QStringLiteral("=.proplist=name,interval")};
    const RouterRows schedulers =
        co_await pppoe_reads::countedRead(router, print(Scheduler::sentences()), schedulerWords);
    bool found = false;
    bool everyMinute = false;
    const qint64 minute = parseRouterOsDuration(QStringLiteral("00:01:00"));
    for (const RouterRow& r : schedulers) {
        if (rowText(r, QStringLiteral("name")) != kEnforcementName) continue;
        found = true;
        everyMinute = parseRouterOsDuration(rowText(r, QStringLiteral("interval"))) == minute;
    }
    const QString version = co_await enforcementScriptVersion(router);
    // A missing script gives an empty version and so fails here. When the version cannot be read
    // it comes back as the current one, and the scheduler alone decides.
    bool ok = version == kEnforcementVersion && found && everyMinute;
    // Without ntpServers neither this install nor the one in checkClock that turns NTP on can
    // happen, so such a call only reads. A router with no running server is not changed either.
    if (running && !ok && ntpServers) {
        debugLine(QStringLiteral("enforcement incomplete, installing ") + kEnforcementVersion);
        try {
            // False keeps an existing scheduler's on or off state; installEnforcement is the way
            // to switch it on.
            co_await install(router, false);
            ok = true;
            out->enforcementReplaced = true;
        } catch (...) {
            // The refresh goes on; the page shows the enforcement as not in place.
            debugLine(QStringLiteral("could not install enforcement: ") + failureText(std::current_exception()));
        }
    }
    out->enforcementOk = ok;
    // checkClock and readGateway deal with their own failures, so neither stops the reading. A
    // failure in readPorts does end it: it goes up to read(), and the gateway is then not asked
    // for.
    out->clock = co_await checkClock(router, running, ntpServers);
    out->ports = co_await readPorts(router);
    out->gateway = co_await readGateway(router);
}

} // namespace
} // namespace pppoe_setup_service_detail

namespace sd = pppoe_setup_service_detail;

QCoro::Task<PppoeSetupReading> read(BoundRouter router, std::optional<QStringList> ntpServers) {
    PppoeSetupReading reading;
    try {
        co_await sd::readInto(router, ntpServers, &reading);
    } catch (...) {
        // The failure is stored beside the fields already filled, so the caller gets a partial
        // reading and must look at `failure` to tell it from a full one.
        reading.failure = failureOf(std::current_exception());
    }
    co_return reading;
}

// Any script of this name on the router is removed before and after the run, so the name must be
// one kept for one-off use and not that of an installed script.
QCoro::Task<Outcome<void>> runScript(BoundRouter router, QString name, QString source) {
    Outcome<void> done = co_await outcomeOf(sd::runTemporary(router, name, source));
    co_return done;
}

QString noticeScript() {
    // Can be run repeatedly: the proxy settings are simply set again, and the deny row is added
    // only when there is none, so rows do not pile up.
    return QStringLiteral("/ip proxy set enabled=yes port=8081;\n"
                          "\n"
                          "# Access rows carry the action alone: some builds refuse comment and\n"
                          "# redirect-to on them, and any unknown property, as parse errors that\n"
                          "# on-error cannot catch. Nothing is read that may not exist.\n"
                          "# A deny row is added whenever there is none, even beside the status\n"
                          "# page's allow row: without it the proxy forwards every request.\n"
                          ":if ([:len [/ip proxy access find action=deny]] = 0) do={\n"
                          "    /ip proxy access add action=deny;\n"
                          "}\n"
                          ":log warning \"Quillmeade PPPoE: notice page ready\";\n");
}

QCoro::Task<Outcome<void>> runBootstrap(BoundRouter router) {
    Outcome<void> done = co_await runScript(router, kBootstrapName, buildPppoeBootstrapScript());
    co_return done;
}

QCoro::Task<Outcome<void>> runNoticeScript(BoundRouter router) {
    Outcome<void> done = co_await runScript(router, kNoticeName, noticeScript());
    co_return done;
}

// With `enable`, a scheduler that exists but is switched off is turned on as well; without it,
// only its interval, event and policy are brought up to date.
QCoro::Task<Outcome<void>> installEnforcement(BoundRouter router, bool enable) {
    Outcome<void> done = co_await outcomeOf(sd::install(router, enable));
    co_return done;
}

// Gives the script's comment, an empty text when the router has no such script, and
// kEnforcementVersion when the read failed. Callers therefore cannot take a match as proof that
// the script is there.
QCoro::Task<QString> enforcementScriptVersion(BoundRouter router) {
    std::optional<QString> version;
    try {
        const QStringList words{QLatin1Char('?') + QStringLiteral("name=") + kEnforcementName,
                                QStringLiteral("=.proplist=name,comment")};
        const RouterRows rows = co_await pppoe_reads::countedRead(router, sd::print(Scripts::sentences()), words);
        version = rows.isEmpty() ? QString() : rowText(rows.first(), QStringLiteral("comment"));
    } catch (...) {
        // A router that cannot be read is taken as current: nothing is reinstalled.
        sd::debugLine(QStringLiteral("could not read the enforcement version: ") +
                      failureText(std::current_exception()));
    }
    co_return version.value_or(kEnforcementVersion);
}

// Runs the installed script in place and, unlike runScript, neither adds nor removes it, so it has
// to be on the router beforehand.
QCoro::Task<Outcome<void>> runEnforcement(BoundRouter router) {
    const QStringList run{Scripts::sentences().command(QStringLiteral("run")),
                          QStringLiteral("=number=") + kEnforcementName};
    const QString late = QStringLiteral("the enforcement script did not report completion within 60s");
    Outcome<void> done = co_await outcomeOf(sd::runWithin(router, run, sd::kEnforcementWait, late));
    co_return done;
}

QCoro::Task<Outcome<QList<PortStatus>>> movePort(BoundRouter router, PortStatus port, bool toPppoe,
                                                 std::function<void()> rereading) {
    // Row ids such as "*3" recur from router to router. Without this check, a port listed before a
    // switch could change an unrelated port on the router now in use.
    if (!router.holds(port.routerId)) co_return Failure{FailureKind::routerSwitched, router.switchedText()};
    Outcome<QList<PortStatus>> ports = co_await outcomeOf(sd::move(router, port, toPppoe, std::move(rereading)));
    co_return ports;
}

} // namespace pppoe_setup_service
} // namespace qm
