#pragma once

// What features see of the router the shop works on: the selected router,
// its mode, a handle bound to it, and a notice when the selection moves.

#include "core/services/router/bound_router.h"
#include "core/services/router/router_model.h"

#include <QObject>

#include <optional>

namespace qm {

class SelectedRouter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual const std::optional<RouterModel>& selectedRouter() const = 0;
    // A handle on the selected router now; none without one, or while its
    // channel is not installed yet (it is still opening).
    virtual std::optional<BoundRouter> bind() const = 0;

    std::optional<QString> selectedId() const {
        const auto& r = selectedRouter();
        return r ? std::optional<QString>(r->id) : std::nullopt;
    }
    std::optional<ChannelMode> selectedMode() const {
        const auto& r = selectedRouter();
        return r ? std::optional<ChannelMode>(r->channelMode()) : std::nullopt;
    }
    // Whether `routerId` is the selected router.
    bool isSelected(const QString& routerId) const {
        const auto& r = selectedRouter();
        return r && r->id == routerId;
    }

signals:
    // Something of the selection changed: its record, its channel, the list
    // or the loading flag (told on every change, often).
    void changed();
    // The selection moved to another router, or to none: screens drop what
    // they read of the router left behind.
    void switched();
    // The selected router is open: bind() gives a handle on it from now on,
    // and screens read it.
    void opened();
    // An action on a router left behind was stopped there: its channel refused what it sent
    // after the switch. `text` is the refusal's ("Stopped: another router was selected.
    // Nothing more was sent to <name>."), `routerName` the router's shown name.
    void actionStopped(const QString& routerName, const QString& text);
    // An action on a router left behind was stopped there and took back what it had begun;
    // `text` says so in the action's own words.
    void actionTakenBack(const QString& routerName, const QString& text);
    // An action stopped on a router left behind says what it left there; `text` is in its own
    // words, already in the shop's language.
    void actionStoppedSaying(const QString& routerName, const QString& text);
};

} // namespace qm
