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

#include <optional>

namespace qm::hotspot_accounts_service {

QCoro::Task<Outcome<QList<AdvancedUser>>> readAccounts(BoundRouter router);
QCoro::Task<Outcome<QStringList>> readProfiles(BoundRouter router);

enum class AccountField { name, password, profile };

// What an edit found on the router: when neither is set, it wrote the fields
// the form changed (none when it changed nothing); otherwise it wrote nothing,
// as the account is gone or a field the form changed was changed meanwhile (on
// another device) too.
struct AccountEdit {
    bool gone = false;
    std::optional<AccountField> changedElsewhere;
};

// The typed password never shows in a failure's text.
QCoro::Task<Outcome<void>> addAccount(BoundRouter router, QString name, QString password, QString profile);
// Writes only the fields that differ from `shown` (the account as the form was
// opened on it; as the router holds it when none), read again just before: a
// field another device changed meanwhile and this form did not keeps that
// device's value.
QCoro::Task<Outcome<AccountEdit>> editAccount(BoundRouter router, QString id, std::optional<AdvancedUser> shown,
                                              QString name, QString password, QString profile);
QCoro::Task<Outcome<void>> removeAccount(BoundRouter router, QString id);

} // namespace qm::hotspot_accounts_service
