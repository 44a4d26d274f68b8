#pragma once

// The shop's hand-made hotspot accounts (users with a password) and the
// profiles they may take, read and written on the router of the handle given.

#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"
#include "features/users/model/advanced_user.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace qm::hotspot_accounts_service {

QCoro::Task<Outcome<QList<AdvancedUser>>> readAccounts(BoundRouter router);
QCoro::Task<Outcome<QStringList>> readProfiles(BoundRouter router);

// The typed password never shows in a failure's text.
QCoro::Task<Outcome<void>> addAccount(BoundRouter router, QString name, QString password, QString profile);
QCoro::Task<Outcome<void>> editAccount(BoundRouter router, QString id, QString name, QString password, QString profile);
QCoro::Task<Outcome<void>> removeAccount(BoundRouter router, QString id);

} // namespace qm::hotspot_accounts_service
