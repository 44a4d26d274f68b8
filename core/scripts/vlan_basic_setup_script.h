#pragma once

#include <QString>

#include <optional>

namespace qm {

inline constexpr const char* kBasicSetupScriptName = "quillmeade_basic_setup";
inline constexpr const char* kBasicSetupVersionLine = "# Quillmeade v1.4 basic setup - single bridge, VLAN segmented";
inline constexpr const char* kHotspotLoginMethods = "cookie,https,http-pap,http-chap,mac-cookie";

// What the basic set-up script is built from.
struct VlanSetupSettings {
    // The router admin password the script sets; required (no built-in default).
    QString adminPassword;
    // The password of the hotspot user "admin"; without it no such user is made.
    std::optional<QString> hotspotAdminPassword;
    // The DNS name of the hotspot login portal.
    QString hotspotPortalDnsName = QStringLiteral("login.quillmeade.lan");
    // Two public resolvers, comma-separated.
    QString upstreamDnsServers = QStringLiteral("1.1.1.1,9.9.9.9");
};

// The hotspot user the set-up makes for this computer's own login to the
// hotspot: this name on this profile. It is no voucher, and no account
// made by hand.
inline constexpr const char* kSetupHotspotUser = "admin";
inline constexpr const char* kSetupHotspotUserProfile = "default";
bool isSetupHotspotUser(const QString& name, const QString& profile);

// The hotspot and management pool ranges with the gateway cut out.
const QString& setupCodePoolRanges();
const QString& setupMgmtPoolRanges();

// The whole script. Throws std::invalid_argument when the admin password is empty.
QString buildVlanBasicSetupScript(const VlanSetupSettings& settings);

} // namespace qm
