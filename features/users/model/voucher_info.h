#pragma once

// What the voucher look-up holds about one code: its hotspot user row, its
// live sessions and the phone its MAC belongs to.

#include "core/routeros/command_executor.h"
#include "core/vouchers/voucher_times.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

enum class VoucherPhoneState { found, notConnected, unread };

struct VoucherPhone {
    VoucherPhoneState state = VoucherPhoneState::notConnected;
    QString mac; // trimmed, upper case
    QString hostName;
    std::optional<int> androidVersion;

    bool privateMac() const { return isPrivateMac(mac); }

    // No lease: not connected; a lease: found, with its host name and Android version.
    static VoucherPhone fromLease(const QString& mac, const std::optional<RouterRow>& lease);
    // The number of "android-dhcp-<n>" (1 to 3 digits), else none.
    static std::optional<int> androidVersionOf(const QString& classId);
    // Twelve hexadecimal digits whose first octet has the locally administered bit.
    static bool isPrivateMac(const QString& mac);
    bool operator==(const VoucherPhone&) const = default;
};

// "/ip/dhcp-server/lease/print ?mac-address=<MAC> =.proplist=mac-address,host-name,class-id".
QStringList phoneLeaseWords(const QString& mac);

enum class VoucherViewOnly { notYours, unchecked };

struct VoucherInfo {
    QString id;
    QString name;
    QString profile = QStringLiteral("default");
    QString comment;
    QString boundMac;
    QString uptime;
    QString limitUptime;
    QString bytesIn;
    QString bytesOut;
    QString limitBytesTotal;
    bool online = false;
    QString sessionAddress;
    QString sessionMac;
    QString sessionUptime;
    qint64 sessionBytesIn = 0;
    qint64 sessionBytesOut = 0;
    std::optional<qint64> sessionUptimeSeconds;
    bool disabled = false;
    QString email;
    VoucherPhone phone;

    // The user row's fields (absent texts are "", the profile "default").
    static VoucherInfo fromUserRow(const RouterRow& row);
    // Online from the first session; bytes and uptimes summed over all of them.
    void takeSessions(const RouterRows& sessions);

    QString shownComment() const;
    qint64 totalBytesIn() const;
    qint64 totalBytesOut() const;
    qint64 totalUptimeSeconds() const;
    // `now` is shop time (the current one when none).
    VoucherTimes times(std::optional<QDateTime> now = std::nullopt) const;
    // Online, but the plan's login script stamped nothing.
    bool notStartedByRouter() const;
    bool hasSomethingToReset() const;
    // "Disabled", "Online", "Expired", "Used (offline)" or "Unused".
    QString status() const;
};

// A MAC as six upper-case pairs joined by ":" ("AA:BB:CC:DD:EE:FF"), from any
// text whose hexadecimal digits number exactly twelve; else none.
std::optional<QString> normaliseMac(const QString& text);
// A row's MAC trimmed and upper-cased; "" for none, empty or all zeros.
QString boundMacOf(const std::optional<QString>& value);

} // namespace qm
