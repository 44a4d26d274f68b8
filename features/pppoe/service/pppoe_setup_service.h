#pragma once

// The PPPoE set-up on one router: what a refresh reads (the VLAN layout, the
// server, the suspension profile, the enforcement pair, the clock, the bridge
// ports and the gateway), the enforcement install and run, the temporary
// scripts of Enable PPPoE and the port moves. Every sentence goes through the
// handle given.

#include "core/scripts/router_artefacts.h"
#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qm {

// One bridge port as last read.
struct PortStatus {
    QString id;
    QString interface;
    int pvid = 1;
    // The router it was read from: a move goes there only.
    QString routerId;
    // "Hotspot", "PPPoE", "Management" or "VLAN <pvid>".
    QString roleLabel() const;
    bool operator==(const PortStatus&) const = default;
};

struct PppoeClockState {
    bool synced = false;
    std::optional<QString> note;
    std::optional<QString> routerDate;
};

// What a refresh read, each field set once it was read; a failure stops the
// reads after it and the fields read so far stand.
struct PppoeSetupReading {
    std::optional<bool> vlanLayout;
    std::optional<bool> serverRunning;
    std::optional<bool> suspensionProfile;
    std::optional<bool> enforcementOk;
    // The enforcement pair was reinstalled by this refresh.
    bool enforcementReplaced = false;
    std::optional<PppoeClockState> clock;
    std::optional<QList<PortStatus>> ports;
    // Set when the gateway was read: its address, or none.
    std::optional<std::optional<QString>> gateway;
    std::optional<Failure> failure;
};

namespace pppoe_setup_service {

inline const QString kEnforcementName = QStringLiteral("quillmeade_pppoe");
inline const QString kEnforcementVersion = QString::fromLatin1(kPppoeScriptVersion);
inline const QString kBootstrapName = QStringLiteral("qm_pppoe_bootstrap");
inline const QString kNoticeName = QStringLiteral("qm_pppoe_notice");

// The notice script Enable PPPoE runs.
QString noticeScript();

// `ntpServers` are written when NTP is off on a router whose server runs.
// None: the read writes nothing (no enforcement put right, NTP left as it is).
QCoro::Task<PppoeSetupReading> read(BoundRouter router, std::optional<QStringList> ntpServers);

// Adds and runs a script, removing it before and after (45 s for the run).
QCoro::Task<Outcome<void>> runScript(BoundRouter router, QString name, QString source);
// The bootstrap and the notice script of Enable PPPoE, each run so.
QCoro::Task<Outcome<void>> runBootstrap(BoundRouter router);
QCoro::Task<Outcome<void>> runNoticeScript(BoundRouter router);
// The enforcement script and its one-minute scheduler, added or replaced.
QCoro::Task<Outcome<void>> installEnforcement(BoundRouter router, bool enable);
// The version marker of the enforcement script; current when it cannot be read.
QCoro::Task<QString> enforcementScriptVersion(BoundRouter router);
// Runs the enforcement script once (60 s).
QCoro::Task<Outcome<void>> runEnforcement(BoundRouter router);
// The port's pvid, then the untagged lists of the VLAN it leaves and the one
// it joins; then the ports read again, `rereading` told first. A port of
// another router is refused.
QCoro::Task<Outcome<QList<PortStatus>>> movePort(BoundRouter router, PortStatus port, bool toPppoe,
                                                 std::function<void()> rereading = {});

} // namespace pppoe_setup_service
} // namespace qm
