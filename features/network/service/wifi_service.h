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

// Why a save wrote nothing: a value it changes was changed meanwhile (on
// another device) too, or one of its radios is no longer on the router.
enum class WifiRefusal { nameChanged, passwordChanged, radioGone };

struct WifiWrite {
    // The radios (or security profiles) whose sentence took, in order.
    QStringList done;
    std::optional<Failure> failure;
    std::optional<WifiRefusal> refused;
    // What the save set out to write: the ids of the radios it renames, and whether it writes the password.
    QStringList renamed;
    bool keyWritten = false;
};

// `known` are secrets to hide in every logged text. A failed interface read fails it.
QCoro::Task<Outcome<WifiRead>> readWifi(BoundRouter router, QStringList known);
// Names the radios `ssid` and gives them `password` (none keeps it), or removes
// it with `clear`; `stack` is the one they were read on. Only what differs from
// what the card was filled from (`opened`) is written, over the radios read
// again just before: a name or password another device changed meanwhile and
// this save leaves as it was stays; one this save changes too is refused.
QCoro::Task<WifiWrite> saveWifiNames(BoundRouter router, WifiStack stack, WifiOpened opened, bool clear, QString ssid,
                                     std::optional<QString> password, QStringList known);
// Switches each radio on or off.
QCoro::Task<WifiWrite> switchWifiRadios(BoundRouter router, WifiStack stack, QList<WifiRadio> radios, bool on,
                                        QStringList known);

} // namespace qm
