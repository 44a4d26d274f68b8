#pragma once

#include "core/routeros/router_credentials.h"
#include "core/utils/auto_delete_interval.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace qm {

// An upgrade that must wait.
struct UpgradeHold {
    QString since;
    QString by;
    QString appVersion;

    // Any map; each value as text ("" when absent). None when not a map.
    static std::optional<UpgradeHold> fromMap(const QVariant& value);
    QVariantMap toMap() const;
    static UpgradeHold now(const QString& appVersion, const QString& by, const QDateTime& localNow);
    bool operator==(const UpgradeHold&) const = default;
};

// The last dashboard entry check.
struct EntryChecked {
    QString app;
    std::optional<QDateTime> at;
    QString by;

    // None when not a map or when `app` is blank; `at` from a timestamp, a date-time or ISO-8601 text.
    static std::optional<EntryChecked> fromMap(const QVariant& value);
    QVariantMap toLocalMap() const;
    bool operator==(const EntryChecked&) const = default;
};

// A settings edit of a router record: address, login and names as typed. A
// blank name keeps the old one; a blank shop name removes it.
struct RouterSettingsEdit {
    QString routerIp;
    QString username;
    QString password;
    QString name;
    QString shopName;
};

// The record of one router of a shop, in its cloud form (`routers/{id}`) and
// its device copy (the preferences key "router"). Immutable: changes go through copyWith.
class RouterModel {
public:
    QString id;
    QString shopId;
    QString name;
    QString routerIp;
    std::optional<QString> remoteIp;
    QString allowedIp;
    QString username;
    QString password;
    QString serialNumber;
    std::optional<QString> hardwareSerial;
    QString hardwareModel = QStringLiteral("unknown");
    std::optional<QString> routerOsVersion;
    bool isActive = true;
    bool blockRouterSharing = false;
    bool lockoutEnabled = true;
    std::optional<UpgradeHold> upgradeHold;
    std::optional<EntryChecked> entryChecked;
    AutoDeleteInterval autoDeleteInterval = AutoDeleteInterval::kDefault;
    bool statusPage = false;
    std::optional<QString> statusPageContact;
    std::optional<QString> shopName;
    QDateTime createdAt;
    std::optional<QString> publicKey;
    std::optional<QString> privateKey;
    // The SHA-256 fingerprint of the router's SSH host key, kept at the first
    // SSH session ("SHA256:..."); none before.
    std::optional<QString> sshHostKey;
    // Chosen on the device each time the router is opened; none counts as local.
    std::optional<ChannelMode> mode;

    // Throws AppException ("FormatException: ...") when a field holds a value of another kind.
    static RouterModel fromMap(const QString& documentId, const QVariantMap& map, const QDateTime& readAt);
    static RouterModel fromLocalMap(const QVariantMap& map, const QDateTime& readAt);
    QVariantMap toMap() const;
    QVariantMap toLocalMap() const;

    // Local unless the device copy says remote.
    bool isRemote() const { return mode == ChannelMode::remote; }
    ChannelMode channelMode() const { return mode.value_or(ChannelMode::local); }
    // The serial a screen shows: the hardware serial when the record has one, else the saved serial.
    QString shownSerial() const { return hardwareSerial ? *hardwareSerial : serialNumber; }
    // The name the shop sees: the trimmed name, or the router's address when it has none
    // (the tunnel address when it has no local one either), without a prefix length.
    QString shownName() const;

    // The value's text, trimmed; none when absent or blank.
    static std::optional<QString> cleanShopName(const QVariant& value);

    struct Changes {
        std::optional<QString> name, routerIp, username, password, hardwareModel, routerOsVersion;
        std::optional<bool> isActive, blockRouterSharing, lockoutEnabled, statusPage;
        std::optional<UpgradeHold> upgradeHold;
        std::optional<EntryChecked> entryChecked;
        std::optional<AutoDeleteInterval> autoDeleteInterval;
        std::optional<QString> statusPageContact, shopName;
        std::optional<ChannelMode> mode;
        bool clearUpgradeHold = false;
        bool clearEntryChecked = false;
        bool clearShopName = false;
        std::optional<QString> sshHostKey;
    };
    RouterModel copyWith(const Changes& c) const;

    // ISO-8601: milliseconds, no zone for local times, "Z" for UTC.
    static QString isoText(const QDateTime& t);
};

} // namespace qm
