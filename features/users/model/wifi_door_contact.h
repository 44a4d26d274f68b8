#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace qm {

// A phone saved under a customer's name for the WiFi Door.
struct WifiDoorContact {
    QString name;
    QString mac;
    std::optional<QDateTime> lastOpened;

    static WifiDoorContact fromMap(const QVariantMap& data) {
        WifiDoorContact c;
        c.name = data.value(QStringLiteral("name")).toString();
        c.mac = data.value(QStringLiteral("mac")).toString();
        const QVariant at = data.value(QStringLiteral("last_opened"));
        if (at.typeId() == QMetaType::QDateTime) c.lastOpened = at.toDateTime().toLocalTime();
        return c;
    }
    // The document id: the MAC's hex digits, case kept.
    static QString idOf(const QString& mac) {
        QString out;
        for (QChar c : mac)
            if (c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f')) out += c;
        return out;
    }
    bool operator==(const WifiDoorContact&) const = default;
};

// Whether a MAC is a private (random) address: the locally administered bit of its first octet.
bool isRandomMac(const QString& mac);

} // namespace qm
