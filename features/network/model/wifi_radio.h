#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace qm {

// Which wireless stack the last read found.
enum class WifiStack { none, legacy, wave2 };

// "WifiStack." and the value's name.
QString wifiStackText(WifiStack stack);

// One wireless interface as read from the router.
struct WifiRadio {
    QString id;
    QString name;
    QString ssid;
    bool disabled = false;
    // "2..." for 2.4 GHz, "5..." for 5 GHz; empty on the newer stack.
    QString band;
    // Where the password is known and written: the security profile (legacy) or
    // the interface itself (newer stack).
    QString keyHolder;
    bool secured = false;
    // The other interfaces on the same security profile, in row order.
    QStringList sharedWith;
    // The router it was read from: a write built from it goes there only.
    QString routerId;

    bool operator==(const WifiRadio&) const = default;
};

// What a Wi-Fi card's fields were filled from: its radios as read then, and
// the passwords known then by key holder. A save writes only what differs from it.
struct WifiOpened {
    QList<WifiRadio> radios;
    QHash<QString, QString> keys;

    // The password the card showed: the first one known for the radios' key holders.
    QString shownKey() const;
};

} // namespace qm
