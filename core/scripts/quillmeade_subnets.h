#pragma once

#include <QString>

#include <array>
#include <optional>

namespace qm {

// The networks of the program's own router layout, judged from an address alone:
// management 192.168.100.0/23 (gateway 192.168.100.254) and the hotspot and
// PPPoE blocks 10.n.b.0/22 for n = 10, 20, ..., 240 with b = n with its two low
// bits cleared (gateway 10.n.n.254; 10.20.20.254 is the PPPoE network).

inline constexpr const char* kManagementGateway = "192.168.100.254";
inline constexpr const char* kPppoeGateway = "10.20.20.254";
inline constexpr const char* kMainHotspotGateway = "10.10.10.254";

// The four numbers of a dotted IPv4 address (trimmed; exactly four parts, each 0..255).
std::optional<std::array<int, 4>> ipv4Numbers(const QString& text);
// The gateway of the program's network that holds the address, or none.
std::optional<QString> quillmeadeGatewayFor(const QString& address);
// Whether the address lies on one of the hotspot networks (not management, not PPPoE).
bool isOnHotspotLan(const QString& address);

} // namespace qm
