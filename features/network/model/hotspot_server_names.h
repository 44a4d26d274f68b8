#pragma once

// The pure rules of an extra hotspot: its router names, its portal DNS name,
// its VLAN id and its /22 network.

#include "core/routeros/router_row.h"

#include <QString>

#include <optional>

namespace qm {

// Trimmed, every character outside A-Z, a-z, 0-9 and "_" replaced by "_".
QString sanitiseHotspotName(const QString& text);
// The DNS label (lower-case, "-" for the rest, runs collapsed, at most 40) + ".wifi"; empty without a label.
QString hotspotDnsNameFor(const QString& name);
// The "html-directory" of the first profile whose directory ends with "quillmeade-theme".
std::optional<QString> hotspotThemeDirectoryFrom(const RouterRows& profiles);

// The network of an extra hotspot from its second octet.
struct HotspotNetwork {
    int octet = 0;
    QString gateway; // 10.o.o.254
    QString network; // 10.o.b.0 (b = o with its two lowest bits cleared)
    QString poolRanges;

    static HotspotNetwork forOctet(int octet);
};

// The first VLAN id from 100 up that no VLAN interface's "vlan-id" and no
// bridge VLAN row's "vlan-ids" (a list of ids and ranges) uses; 10, 20 and 30
// always count as used.
int nextHotspotVlanId(const RouterRows& vlans, const RouterRows& bridgeVlans = {});
// The first of 30, 40, ..., 250 that no "10.x.*.*" address takes (10 and 20 always taken); none when all are.
std::optional<int> nextHotspotSecondOctet(const RouterRows& addresses);

// The base layout's VLAN interfaces.
bool isBaseLayoutVlan(const QString& name);

} // namespace qm
