#pragma once

// VVIP devices: the hotspot IP bindings by MAC of the router of the handle
// given, without the login lockout's rows, and their writes there.

#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"
#include "features/users/model/vvip_user.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace qm::vvip_service {

QCoro::Task<Outcome<QList<VvipUser>>> readBindings(BoundRouter router);

// Each gives none when done, else the message to show (a MAC already bound).
// A lockout row on the MAC is taken over (add) or removed (update) unless
// `lockoutRefusal` is set: then that is the message and nothing is written.
QCoro::Task<Outcome<std::optional<QString>>> addBinding(BoundRouter router, QString mac, QString name, QString note,
                                                        BindingType type, std::optional<QString> lockoutRefusal);
// With `opened` (the binding as the form was opened on it), a binding changed
// or removed since (from another device) is refused with nothing written.
QCoro::Task<Outcome<std::optional<QString>>> updateBinding(BoundRouter router, QString bindingId, QString mac,
                                                           QString name, QString note, BindingType type,
                                                           std::optional<QString> lockoutRefusal,
                                                           std::optional<VvipUser> opened = std::nullopt);
QCoro::Task<Outcome<void>> removeBinding(BoundRouter router, QString bindingId);

} // namespace qm::vvip_service
