// The subscriber view model's writes: each tests "pppoe.manage" and the
// router its rows came from first, has the subscriber service write through
// the handle the rows were read with, and ends with a forced reload.
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"

#include "core/routeros/lost_reply.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/outcome_task.h"
#include "features/pppoe/repository/pppoe_sale_store.h"
#include "features/pppoe/service/pppoe_router_reads.h"
#include "features/pppoe/service/pppoe_subscriber_service.h"
#include "features/pppoe/service/subscriber_directory_service.h"

#include <QCoroSignal>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace qm {

namespace pppoe_subscriber_actions_detail {
namespace {

std::optional<QString> typed(const QString& text) {
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

// A subscriber's turn to be written: given back when the last copy goes.
struct Held {
    std::function<void()> release;
    ~Held() {
        if (release) release();
    }
};

} // namespace
} // namespace pppoe_subscriber_actions_detail

std::optional<QString> PppoeSubscriberViewModel::usernameError(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return QStringLiteral("Enter a username.");
    if (t.size() < 3) return QStringLiteral("Username must be at least 3 characters.");
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._@-]+$"));
    if (!allowed.match(t).hasMatch()) return QStringLiteral("Username can only use letters, numbers and . _ - @");
    return std::nullopt;
}

std::optional<QString> PppoeSubscriberViewModel::passwordError(const QString& text) {
    if (text.isEmpty()) return QStringLiteral("Enter a password.");
    if (text.size() < 4) return QStringLiteral("Password must be at least 4 characters.");
    for (QChar c : text)
        if (c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('\\') ||
            c == QLatin1Char('|'))
            return QStringLiteral("Password cannot contain spaces, quotes, backslashes or \"|\".");
    return std::nullopt;
}

std::optional<QString> PppoeSubscriberViewModel::validateCredentials(const QString& username, const QString& password) {
    if (auto e = usernameError(username)) return e;
    return passwordError(password);
}

bool PppoeSubscriberViewModel::usernameTaken(const QString& text) const {
    const QString wanted = text.trimmed().toLower();
    return std::any_of(subscribers_.begin(), subscribers_.end(),
                       [&wanted](const PppoeSubscriber& s) { return s.username.toLower() == wanted; });
}

std::optional<QDate> PppoeSubscriberViewModel::creditedExpiry(const PppoeSubscriber& s) const {
    if (s.isPaused()) return s.meta.resumed(today_).expiry();
    return s.expiry();
}

std::optional<QDate> PppoeSubscriberViewModel::previewExpiry(const PppoeSubscriber& s, const PppoePlan& plan) const {
    return SubscriberMeta::nextExpiry(creditedExpiry(s), pppoe_subscriber_service::cycleOf(plan), today_);
}

SaleAction PppoeSubscriberViewModel::previewAction(const PppoeSubscriber& s) const {
    const auto credited = creditedExpiry(s);
    if (!credited) return SaleAction::renewed;
    return SubscriberMeta::daysBetween(*credited, today_) < 1 ? SaleAction::extended : SaleAction::renewed;
}

qint64 PppoeSubscriberViewModel::bankedDays(const PppoeSubscriber& s) const {
    if (!s.isPaused()) return 0;
    const auto pd = s.meta.pauseDate();
    if (!pd) return 0;
    const qint64 days = SubscriberMeta::daysBetween(*pd, today_);
    return days > 0 ? days : 0;
}

bool PppoeSubscriberViewModel::refuse(const QString& text) {
    error_ = text;
    emit changed();
    return false;
}

std::variant<BoundRouter, QString> PppoeSubscriberViewModel::writerFor(const QString& routerId) {
    if (!deps_.can || !deps_.can(ShopPermission::pppoeManage)) return shopPermissionDenied(ShopPermission::pppoeManage);
    const std::optional<BoundRouter> selected = deps_.bind ? deps_.bind() : std::nullopt;
    if (!selected && !loaded_) return QStringLiteral("Exception: ") + pppoe_reads::kNoRouter;
    if (loaded_ && loaded_->holds(routerId) && selected && selected->id() == routerId) return *loaded_;
    // Rows of another router: nothing is sent; the selected one's are read instead.
    if (selected && selected->id() != loadedRouter_) detach(refresh(true), QStringLiteral("PppoeSubscriberViewModel"));
    if (routerId.isEmpty()) return QStringLiteral("This list is of another router; it is being reloaded. Try again.");
    return routerSwitchedText(routerNames_.value(routerId, routerId));
}

void PppoeSubscriberViewModel::beginFrame() {
    busy_ = true;
    error_.reset();
    notice_.reset();
    emit changed();
}

void PppoeSubscriberViewModel::failFrame(const QString& text) {
    error_ = text;
    busy_ = false;
    emit changed();
}

QCoro::Task<bool> PppoeSubscriberViewModel::endFrame(QString notice) {
    QPointer<PppoeSubscriberViewModel> self(this);
    co_await refresh(true);
    if (!self) co_return true;
    notice_ = notice;
    emit changed();
    co_return true;
}

QCoro::Task<std::shared_ptr<void>> PppoeSubscriberViewModel::turnFor(BoundRouter router, QString username) {
    QPointer<PppoeSubscriberViewModel> self(this);
    const QString key = router.id() + QLatin1Char('/') + username.toLower();
    bool waited = false;
    while (writing_.contains(key)) {
        waited = true;
        co_await qCoro(this, &PppoeSubscriberViewModel::subscriberWriteEnded);
        if (!self) co_return std::shared_ptr<void>();
    }
    if (waited) {
        const std::optional<BoundRouter> selected = deps_.bind ? deps_.bind() : std::nullopt;
        if (!selected || selected->id() != router.id()) co_return std::shared_ptr<void>();
    }
    writing_.insert(key);
    auto held = std::make_shared<pppoe_subscriber_actions_detail::Held>();
    held->release = [self, key] {
        if (!self) return;
        self->writing_.remove(key);
        emit self->subscriberWriteEnded();
    };
    co_return held;
}

QCoro::Task<bool> PppoeSubscriberViewModel::framed(std::function<QCoro::Task<Outcome<void>>()> write, QString notice,
                                                   std::function<QCoro::Task<>()> after,
                                                   std::optional<std::pair<BoundRouter, QString>> subscriber) {
    QPointer<PppoeSubscriberViewModel> self(this);
    std::shared_ptr<void> turn;
    if (subscriber) {
        turn = co_await turnFor(subscriber->first, subscriber->second);
        if (!self) co_return false;
        if (!turn) co_return refuse(subscriber->first.switchedText());
    }
    beginFrame();
    const Outcome<void> done = co_await write();
    if (!self) co_return false;
    // Nothing after the failing step runs; a write already made stays.
    if (!done) {
        failFrame(done.failure().text);
        co_return false;
    }
    if (after) {
        Outcome<void> kept = co_await outcomeOf(after());
        if (!self) co_return false;
        if (!kept) {
            failFrame(kept.failure().text);
            co_return false;
        }
    }
    const bool ended = co_await endFrame(notice);
    co_return ended;
}

QCoro::Task<bool> PppoeSubscriberViewModel::create(QString username, QString password, PppoePlan plan, QString name,
                                                   QString phone, QString address) {
    using pppoe_subscriber_service::commentField;
    QPointer<PppoeSubscriberViewModel> self(this);
    // The names checked below are of the router the list was read from.
    const auto writer = writerFor(lastRouter_);
    if (const auto* refusal = std::get_if<QString>(&writer)) co_return refuse(*refusal);
    const BoundRouter router = std::get<BoundRouter>(writer);
    if (const auto problem = validateCredentials(username, password)) co_return refuse(*problem);
    const QString user = username.trimmed();
    if (usernameTaken(user)) co_return refuse(QStringLiteral("A subscriber named \"%1\" already exists.").arg(user));
    const SubscriberMeta meta = SubscriberMeta()
                                    .withKind(MetaKind::subscription)
                                    .withStatus(MetaStatus::active)
                                    .withExpiry(pppoe_subscriber_service::cycleOf(plan).addTo(today_))
                                    .withDataAllowance(plan.dataLimitMb())
                                    .withRaw(QStringLiteral("nm"), commentField(name))
                                    .withRaw(QStringLiteral("ph"), commentField(phone))
                                    .withRaw(QStringLiteral("adr"), commentField(address));
    const QString routerId = router.id();
    Clock* const clock = &clock_;
    const auto write = [=] { return pppoe_subscriber_service::create(router, *clock, user, password, plan, meta); };
    const auto after = [=, this]() -> QCoro::Task<> {
        co_await saveDetails(routerId, user, name, phone, address);
        if (!self) co_return;
        co_await recordPayment(routerId, user, plan, SaleAction::created);
    };
    // Named before the co_await: g++ 12 mishandles a braced list made inside one.
    const QString notice = QStringLiteral("Added %1").arg(user);
    const bool done = co_await framed(write, notice, after);
    co_return done;
}

QCoro::Task<> PppoeSubscriberViewModel::saveDetails(QString routerId, QString username, QString name, QString phone,
                                                    QString address, std::optional<SubscriberDetails> opened) {
    using pppoe_subscriber_actions_detail::typed;
    QPointer<PppoeSubscriberViewModel> self(this);
    SubscriberDetails d{username, typed(name), typed(phone), typed(address), clock_.now()};
    if (deps_.directory) {
        co_await deps_.directory->save(routerId, d, opened);
        if (!self) co_return;
    }
    if (routerId != loadedRouter_) co_return;
    details_.insert(username, d);
    for (PppoeSubscriber& s : subscribers_)
        if (s.username == username) s = s.withLocal(d.address, d.fullName, d.phone);
}

QCoro::Task<> PppoeSubscriberViewModel::recordPayment(QString routerId, QString username, PppoePlan plan,
                                                      SaleAction action) {
    if (!deps_.sales) co_return;
    PppoeSale sale;
    sale.routerId = routerId;
    sale.subscriber = username;
    sale.planName = plan.name;
    sale.unitPrice = plan.meta.price().value_or(0);
    sale.cycles = 1;
    sale.amount = sale.unitPrice * sale.cycles;
    sale.action = action;
    sale.createdAt = clock_.now();
    sale.operatorEmail = deps_.operatorEmail ? deps_.operatorEmail() : std::nullopt;
    co_await deps_.sales->record(sale);
}

QCoro::Task<bool> PppoeSubscriberViewModel::updateDetails(PppoeSubscriber subscriber, QString address, QString name,
                                                          std::optional<QString> newPassword, QString phone) {
    QPointer<PppoeSubscriberViewModel> self(this);
    const auto writer = writerFor(subscriber.routerId);
    if (const auto* refusal = std::get_if<QString>(&writer)) co_return refuse(*refusal);
    const BoundRouter router = std::get<BoundRouter>(writer);
    // The password as the form showed it is none typed.
    const bool withPassword = newPassword && !newPassword->isEmpty() && *newPassword != subscriber.password;
    if (withPassword)
        if (const auto problem = validateCredentials(subscriber.username, *newPassword)) co_return refuse(*problem);
    Clock* const clock = &clock_;
    const auto write = [=] {
        return pppoe_subscriber_service::updateDetails(router, *clock, subscriber, name, phone, address, newPassword);
    };
    const QString routerId = router.id();
    // The details as the edit dialog showed them: only what the edit changed goes over the cloud's.
    using pppoe_subscriber_actions_detail::typed;
    const SubscriberDetails opened{
        subscriber.username, typed(subscriber.localFullName.value_or(subscriber.meta.name().value_or(QString()))),
        typed(subscriber.phone().value_or(QString())), typed(subscriber.address().value_or(QString())), std::nullopt};
    const auto after = [=, this]() -> QCoro::Task<> {
        co_await saveDetails(routerId, subscriber.username, name, phone, address, opened);
    };
    const QString notice = QStringLiteral("Updated %1").arg(subscriber.username);
    const bool done = co_await framed(write, notice, after, std::pair(router, subscriber.username));
    co_return done;
}

QCoro::Task<bool> PppoeSubscriberViewModel::renew(PppoeSubscriber subscriber, PppoePlan plan) {
    QPointer<PppoeSubscriberViewModel> self(this);
    const auto writer = writerFor(subscriber.routerId);
    if (const auto* refusal = std::get_if<QString>(&writer)) co_return refuse(*refusal);
    const BoundRouter router = std::get<BoundRouter>(writer);
    if (plan.name.trimmed().isEmpty())
        co_return refuse(QStringLiteral("No plan to renew against \u2014 the plan list has not loaded. Open Plans, let "
                                        "it load, then try again."));
    // The terms charged are the plan's on the subscriber's own router.
    if (plan.routerId != subscriber.routerId) co_return refuse(router.switchedText());
    const QDate today = today_;
    const std::shared_ptr<void> turn = co_await turnFor(router, subscriber.username);
    if (!self) co_return false;
    if (!turn) co_return refuse(router.switchedText());
    beginFrame();
    // The payment's own id: a write of it sent again is never a second cycle. A payment of the same
    // plan whose write may have landed unseen (its reply lost) is taken again under its id.
    const QString unsureKey = router.id() + QLatin1Char('/') + subscriber.username.toLower();
    const auto unsure = unsureRenewals_.constFind(unsureKey);
    const QString renewalId = unsure != unsureRenewals_.constEnd() && unsure->first == plan.name ? unsure->second
                              : deps_.renewalId                                                  ? deps_.renewalId()
                                                : QUuid::createUuid().toString(QUuid::Id128).left(10);
    const Outcome<PppoeRenewal> renewal =
        co_await pppoe_subscriber_service::renew(router, clock_, subscriber, plan, today, renewalId);
    if (!self) co_return false;
    if (!renewal) {
        if (writeMayHaveLanded(renewal.failure()))
            unsureRenewals_.insert(unsureKey, {plan.name, renewalId});
        else
            unsureRenewals_.remove(unsureKey);
        failFrame(renewal.failure().text);
        co_return false;
    }
    unsureRenewals_.remove(unsureKey);
    // Told and charged as the router held the secret just before the write.
    const SaleAction action = previewAction(renewal.value().before);
    const auto due = renewal.value().written.expiry();
    const QString notice = QStringLiteral("%1 paid — due %2").arg(subscriber.username, due ? fmt(*due) : QString());
    QCoro::Task<> recorded = recordPayment(router.id(), subscriber.username, plan, action);
    Outcome<void> kept = co_await outcomeOf(std::move(recorded));
    if (!self) co_return false;
    if (!kept) {
        failFrame(kept.failure().text);
        co_return false;
    }
    const bool done = co_await endFrame(notice);
    co_return done;
}

QCoro::Task<bool> PppoeSubscriberViewModel::suspend(PppoeSubscriber subscriber) {
    const auto writer = writerFor(subscriber.routerId);
    if (const auto* refusal = std::get_if<QString>(&writer)) co_return refuse(*refusal);
    const BoundRouter router = std::get<BoundRouter>(writer);
    if (subscriber.isSuspended()) co_return true;
    Clock* const clock = &clock_;
    const auto write = [=] { return pppoe_subscriber_service::suspend(router, *clock, subscriber); };
    const QString notice = QStringLiteral("%1 suspended").arg(subscriber.username);
    const bool done = co_await framed(write, notice, nullptr, std::pair(router, subscriber.username));
    co_return done;
}

QCoro::Task<bool> PppoeSubscriberViewModel::pause(PppoeSubscriber subscriber) {
    const auto writer = writerFor(subscriber.routerId);
    if (const auto* refusal = std::get_if<QString>(&writer)) co_return refuse(*refusal);
    const BoundRouter router = std::get<BoundRouter>(writer);
    if (subscriber.isPaused()) co_return true;
    const QDate today = today_;
    Clock* const clock = &clock_;
    const auto write = [=] { return pppoe_subscriber_service::pause(router, *clock, subscriber, today); };
    const QString notice = QStringLiteral("%1 paused").arg(subscriber.username);
    const bool done = co_await framed(write, notice, nullptr, std::pair(router, subscriber.username));
    co_return done;
}

QCoro::Task<bool> PppoeSubscriberViewModel::resume(PppoeSubscriber subscriber) {
    const auto writer = writerFor(subscriber.routerId);
    if (const auto* refusal = std::get_if<QString>(&writer)) co_return refuse(*refusal);
    const BoundRouter router = std::get<BoundRouter>(writer);
    if (!subscriber.isPaused()) co_return true;
    const QString plan = subscriber.meta.originalProfile().value_or(subscriber.profile).trimmed();
    if (plan.isEmpty()) co_return refuse(pppoe_subscriber_service::noPlanToResumeText(subscriber.username));
    const QDate today = today_;
    Clock* const clock = &clock_;
    const auto write = [=] { return pppoe_subscriber_service::resume(router, *clock, subscriber, today); };
    const QString notice = QStringLiteral("%1 resumed").arg(subscriber.username);
    const bool done = co_await framed(write, notice, nullptr, std::pair(router, subscriber.username));
    co_return done;
}

QCoro::Task<bool> PppoeSubscriberViewModel::remove(PppoeSubscriber subscriber) {
    const auto writer = writerFor(subscriber.routerId);
    if (const auto* refusal = std::get_if<QString>(&writer)) co_return refuse(*refusal);
    const BoundRouter router = std::get<BoundRouter>(writer);
    const auto write = [=] { return pppoe_subscriber_service::remove(router, subscriber); };
    const QString notice = QStringLiteral("Deleted %1").arg(subscriber.username);
    const bool done = co_await framed(write, notice, nullptr, std::pair(router, subscriber.username));
    co_return done;
}

QCoro::Task<bool> PppoeSubscriberViewModel::kick(PppoeSession session) {
    const auto writer = writerFor(session.routerId);
    if (const auto* refusal = std::get_if<QString>(&writer)) co_return refuse(*refusal);
    const BoundRouter router = std::get<BoundRouter>(writer);
    const auto write = [=] { return pppoe_subscriber_service::kick(router, session); };
    const QString notice = QStringLiteral("Disconnected %1").arg(session.name);
    // After any write on the same subscriber, so a second press finds the session ended.
    const bool done = co_await framed(write, notice, nullptr, std::pair(router, session.name));
    co_return done;
}

QCoro::Task<bool> PppoeSubscriberViewModel::resetUsage(PppoeSubscriber subscriber) {
    const auto writer = writerFor(subscriber.routerId);
    if (const auto* refusal = std::get_if<QString>(&writer)) co_return refuse(*refusal);
    const BoundRouter router = std::get<BoundRouter>(writer);
    if (!subscriber.hasDataLimit())
        co_return refuse(subscriber.username +
                         QStringLiteral(" has no data limit to reset \u2014 their plan is unlimited."));
    const QDate today = today_;
    Clock* const clock = &clock_;
    const auto write = [=] { return pppoe_subscriber_service::resetUsage(router, *clock, subscriber, today); };
    const QString notice = QStringLiteral("%1 — data usage reset").arg(subscriber.username);
    const bool done = co_await framed(write, notice, nullptr, std::pair(router, subscriber.username));
    co_return done;
}

} // namespace qm
