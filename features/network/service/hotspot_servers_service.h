#pragma once

// The router work of the extra hotspots, on the one router a use case bound
// when it started: the count-first list read, the ten sentences of a creation
// with the removal of what a failed one made, and the removals of a deletion.
// Once another router is selected the handle refuses: a creation stops at the
// next sentence and takes back what it made on its router; a deletion stops
// and says what stays there.

#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace qm {

// A list read, as far as it got.
struct HotspotServerRead {
    std::optional<bool> hasVlanLayout;
    std::optional<QList<QVariantMap>> servers;
    // "Could not read VLANs: " + the failure, when it failed.
    std::optional<Failure> failure;
};

struct HotspotCreation {
    enum class Result { made, dnsNameTaken, noFreeNetwork, failed };
    Result result = Result::failed;
    // "name", "vlan-id", "address", "dns-name" of the hotspot made.
    std::optional<QVariantMap> created;
    // The path of the sentence that failed; none before the first.
    std::optional<QString> failedStep;
    QString error;
    bool rollbackIncomplete = false;
    // Another router was selected during the creation: it stopped there, and
    // what it had made was taken back on its own router all the same.
    bool stopped = false;
    // What the clean-up read back as still there, and what it could not read back.
    QStringList leftBehind;
    QStringList notReadBack;
};

struct HotspotRemoval {
    // The menus whose removal did not take.
    QStringList failed;
    // A read or the address removal failed.
    std::optional<Failure> failure;
};

// The hotspot VLANs on QM_Bridge as server records.
QCoro::Task<HotspotServerRead> readHotspotServers(BoundRouter router);
// Makes the hotspot named `name` (sanitised) answering on `dnsName`; removes
// what it made when a sentence fails or another router is selected.
QCoro::Task<HotspotCreation> createHotspotServerOn(BoundRouter router, QString name, QString dnsName);
// The "vlan-id" of the VLAN interface `name`; none without one.
QCoro::Task<Outcome<std::optional<QString>>> hotspotVlanIdOf(BoundRouter router, QString name);
// Removes every part of the hotspot on `name`; `vlanId` names its bridge VLAN row.
// It ends on its router once begun, another router selected meanwhile or not.
QCoro::Task<HotspotRemoval> removeHotspotParts(BoundRouter router, QString name, std::optional<QString> vlanId);

} // namespace qm
