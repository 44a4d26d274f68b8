#pragma once

// The PPPoE subscribers of one router: its PPP secrets with the terms in their
// comments, the live sessions and the script's pending data counts; and the
// subscriber writes. Every sentence goes through the handle given; a row read
// from another router is refused before anything is sent.

#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"
#include "features/pppoe/model/pppoe_records.h"

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace qm {

class Clock;

// What one read of a router's subscribers gave, each row carrying the router's id.
struct PppoeSubscriberSheet {
    QList<PppoeSubscriber> subscribers;
    QList<PppoeSession> sessions;
    std::optional<PppoeLiveUsage> liveUsage;
};

// What a renewal found and wrote.
struct PppoeRenewal {
    // The secret as the router held it just before the write.
    PppoeSubscriber before;
    SubscriberMeta written;
};

namespace pppoe_subscriber_service {

// A write that the router's enforcement pass stood in the way of (it never
// runs beside one) is tried again after kPassWait, kPassTries times in all;
// then nothing was written and the shop is told.
inline constexpr int kPassTries = 10;
inline constexpr std::chrono::milliseconds kPassWait{3'000};
// A write whose secret changed on the router between its read and its write is
// built again on what the router holds, kRebuilds times in all.
inline constexpr int kRebuilds = 3;

// The secrets (comments merged from a comment-first read when the full read
// has none), the sessions, and the live usage when someone is metered.
QCoro::Task<Outcome<PppoeSubscriberSheet>> load(BoundRouter router);

// A customer field as the router's comment keeps it: romanised, ASCII, trimmed; none when empty.
std::optional<QString> commentField(const QString& text);
// 30 days when the plan has no readable cycle.
BillingCycle cycleOf(const PppoePlan& plan);

// Every write of a secret's comment below is one script on the router: it
// steps aside while the router's enforcement pass runs (see kPassTries), and it
// writes only while the secret holds what the write was built on. `clock` times
// the waits; it must outlive the call.

// Adds the secret on the plan's profile with its byte limits.
QCoro::Task<Outcome<void>> create(BoundRouter router, Clock& clock, QString username, QString password, PppoePlan plan,
                                  SubscriberMeta meta);
// Writes the customer fields into the comment as the router holds it now, and
// the new password when given (one equal to the form's is none). The form was
// opened on `subscriber`: when the router no longer holds its name, phone,
// address or password, nothing is written and the failure says it was changed
// on another device.
QCoro::Task<Outcome<void>> updateDetails(BoundRouter router, Clock& clock, PppoeSubscriber subscriber, QString name,
                                         QString phone, QString address, std::optional<QString> newPassword);
// Renews the secret as the router holds it now (a paused one resumed first) for
// one cycle of the plan, puts it on the plan, enabled, and ends its sessions.
// The comment records `renewalId` ("rn:"): a secret that holds it already is
// renewed by it, and nothing more is written.
QCoro::Task<Outcome<PppoeRenewal>> renew(BoundRouter router, Clock& clock, PppoeSubscriber subscriber, PppoePlan plan,
                                         QDate today, QString renewalId);
QCoro::Task<Outcome<void>> suspend(BoundRouter router, Clock& clock, PppoeSubscriber subscriber);
// Pauses the secret as the router holds it now; one paused already keeps its pause date.
QCoro::Task<Outcome<void>> pause(BoundRouter router, Clock& clock, PppoeSubscriber subscriber, QDate today);
// Resumes the secret as the router holds it now onto the plan it was on; one
// no longer paused is left as it is.
QCoro::Task<Outcome<void>> resume(BoundRouter router, Clock& clock, PppoeSubscriber subscriber, QDate today);
// Why a paused subscriber cannot be resumed: the plan before the pause is unknown.
QString noPlanToResumeText(const QString& username);
QCoro::Task<Outcome<void>> remove(BoundRouter router, PppoeSubscriber subscriber);
QCoro::Task<Outcome<void>> kick(BoundRouter router, PppoeSession session);
QCoro::Task<Outcome<void>> resetUsage(BoundRouter router, Clock& clock, PppoeSubscriber subscriber, QDate today);

} // namespace pppoe_subscriber_service
} // namespace qm
