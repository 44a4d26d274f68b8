#pragma once

// The router work of the router's own Wi-Fi, on the one router a use case
// bound when it started: the read of either wireless stack, and the writes
// that rename radios, change or remove their password and switch them. Once
// another router is selected the handle refuses the rest of a write.

#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"
#include "features/network/model/wifi_radio.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QStringList>

#include <optional>

namespace qm {

struct WifiRead {
    WifiStack stack = WifiStack::none;
    // Each carries the router it was read from.
    QList<WifiRadio> radios;
    // Key holder to password; only non-empty ones.
    QHash<QString, QString> keys;
    bool readable = false;
    // Whether each radio's security was read: on the older stack, its profiles.
    bool securityRead = false;
    std::optional<QString> note;
};

struct WifiWrite {
    // The radios (or security profiles) whose sentence took, in order.
    QStringList done;
    std::optional<Failure> failure;
};

// `known` are secrets to hide in every logged text. A failed interface read fails it.
QCoro::Task<Outcome<WifiRead>> readWifi(BoundRouter router, QStringList known);
// Names the radios `ssid` and gives them `password` (none keeps it), or removes
// it with `clear`; `stack` is the one they were read on.
QCoro::Task<WifiWrite> saveWifiNames(BoundRouter router, WifiStack stack, QList<WifiRadio> radios, bool clear,
                                     QString ssid, std::optional<QString> password, QStringList known);
// Switches each radio on or off.
QCoro::Task<WifiWrite> switchWifiRadios(BoundRouter router, WifiStack stack, QList<WifiRadio> radios, bool on,
                                        QStringList known);

} // namespace qm
