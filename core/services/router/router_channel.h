#pragma once

#include "core/services/router/bound_router.h"

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <optional>

namespace qm {

class SelectedRouter;

// A handle on the selected router as an operation takes it at its start
// (none while no router is selected). The operation sends everything through
// that one handle, so nothing of it reaches a router selected later.
using RouterBinder = std::function<std::optional<BoundRouter>()>;

RouterBinder routerBinderOf(SelectedRouter& selection);

// The refusal of a write built from a row listed on the router `listedOn`
// when the screen's list is now `current`'s: none when they match, or when
// `listedOn` is empty (the list as it is now). `left` is the handle the
// screen had before the last switch.
std::optional<QString> staleRowRefusal(const QString& listedOn, const std::optional<BoundRouter>& current,
                                       const std::optional<BoundRouter>& left);

// Runs `onSwitch` in `context` whenever the selection moves to another router
// or to none; nothing without a selection.
QMetaObject::Connection onRouterSwitched(SelectedRouter* selection, QObject* context, std::function<void()> onSwitch);
// Runs `onOpen` in `context` whenever the selected router is open (a handle on it can be taken).
QMetaObject::Connection onRouterOpened(SelectedRouter* selection, QObject* context, std::function<void()> onOpen);

} // namespace qm
