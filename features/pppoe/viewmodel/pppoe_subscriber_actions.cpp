// The subscriber view model's writes: each tests "pppoe.manage" and the
// router its rows came from first, builds on the secret as the router holds
// it now, and ends with a forced reload.
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/ppp_menus.h"
#include "core/routeros/menus/script_environment_menu.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/utils/text_guards.h"
#include "features/pppoe/pppoe_log.h"
#include "features/pppoe/repository/pppoe_sale_store.h"
#include "features/pppoe/service/subscriber_directory_service.h"
#include "features/pppoe/viewmodel/pppoe_router_reads.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace qm {

namespace pppoe_subscriber_actions_detail {
namespace {

using Channel = std::shared_ptr<CommandExecutorService>;

constexpr qint64 kBytesPerMb = 1'048'576;

Channel need(const Channel& channel) {
    if (!channel) throw AppException(QStringLiteral("Exception: ") + pppoe_reads::kNoRouter, FailureKind::unavailable);
    return channel;
}

MenuAttributes byteLimits(qint64 mb) {
    const QString n = QString::number(mb > 0 ? mb * kBytesPerMb : 0);
    return {{QStringLiteral("limit-bytes-in"), n}, {QStringLiteral("limit-bytes-out"), n}};
}

std::optional<QString> latin(const QString& text) {
    const QString ascii = MyanmarLatin::forceAscii(MyanmarLatin::romanise(text)).trimmed();
    return ascii.isEmpty() ? std::nullopt : std::optional<QString>(ascii);
}

std::optional<QString> typed(const QString& text) {
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

BillingCycle cycleOf(const PppoePlan& plan) { return plan.meta.cycle().value_or(BillingCycle(30, CycleUnit::days)); }

// Ends every session of the user; a failure is only logged.
QCoro::Task<> kickByName(Channel channel, QString username) {
    try {
        const QStringList words{QStringLiteral("?name=") + username, QStringLiteral("=.proplist=.id")};
        const QString path = PppActive::sentences().command(QStringLiteral("print"));
        const RouterRows rows = co_await pppoe_reads::countedRead(channel, path, words);
        for (const RouterRow& r : rows) {
            const QString id = rowText(r, QStringLiteral(".id"));
            if (id.isEmpty()) continue;
            const QStringList sentence = PppActive::sentences().removeWords(id);
            co_await need(channel)->execute(sentence);
        }
    } catch (...) {
        qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoeSubscriber] kick %1 failed: %2")
                                          .arg(username, failureText(std::current_exception()));
    }
}

// Drops the script's whole "qmPppAcc" global (it starts a new one at its next
// run); a failure is only logged.
QCoro::Task<> clearMeteringAccumulator(Channel channel) {
    try {
        const QStringList words = ScriptEnvironment::sentences().printWords(
            MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("name")}));
        const RouterRows rows = co_await need(channel)->execute(words, pppoe_reads::kReadDeadline);
        for (const RouterRow& r : rows) {
            const QString id = rowText(r, QStringLiteral(".id"));
            if (rowText(r, QStringLiteral("name")) != QLatin1String("qmPppAcc") || id.isEmpty()) continue;
            const QStringList sentence = ScriptEnvironment::sentences().removeWords(id);
            co_await channel->execute(sentence);
        }
    } catch (...) {
        qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoeSubs] could not clear the metering accumulator: ") +
                                          failureText(std::current_exception());
    }
}

// The secret as the router holds it now, so what its script wrote since the
// reload ("used", "st", "op") is built on; the listed copy when it is gone or
// its comment is not given.
QCoro::Task<PppoeSubscriber> reread(Channel channel, PppoeSubscriber listed) {
    const QStringList words =
        PppSecrets::sentences().printWords(MenuQuery{}
                                               .where(QStringLiteral("name"), listed.username)
                                               .only({QStringLiteral(".id"), QStringLiteral("name"),
                                                      QStringLiteral("profile"), QStringLiteral("comment")}));
    const RouterRows rows = co_await need(channel)->execute(words, pppoe_reads::kReadDeadline);
    for (const RouterRow& r : rows) {
        if (rowText(r, QStringLiteral(".id")) != listed.id) continue;
        PppoeSubscriber now = listed;
        now.profile = rowText(r, QStringLiteral("profile"));
        const QString comment = rowText(r, QStringLiteral("comment"));
        if (!comment.isEmpty() || listed.meta.fields().isEmpty()) now.meta = SubscriberMeta::parse(comment);
        co_return now;
    }
    co_return listed;
}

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
    return SubscriberMeta::nextExpiry(creditedExpiry(s), pppoe_subscriber_actions_detail::cycleOf(plan), today_);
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

std::optional<QString> PppoeSubscriberViewModel::writeRefusal() {
    if (!deps_.can || !deps_.can(ShopPermission::pppoeManage)) return shopPermissionDenied(ShopPermission::pppoeManage);
    const QString routerId = deps_.routerId ? deps_.routerId() : QString();
    if (routerId != loadedRouter_) {
        // Rows of another router: read the selected one's instead.
        detach(refresh(true), QStringLiteral("PppoeSubscriberViewModel"));
        return QStringLiteral("This list is of another router; it is being reloaded. Try again.");
    }
    return std::nullopt;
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

QCoro::Task<bool> PppoeSubscriberViewModel::framed(FrameBody body, QString notice, QStringList secrets) {
    QPointer<PppoeSubscriberViewModel> self(this);
    beginFrame();
    std::exception_ptr failure;
    try {
        const pppoe_subscriber_actions_detail::Channel channel =
            pppoe_subscriber_actions_detail::need(deps_.channel ? deps_.channel() : nullptr);
        co_await body(channel);
    } catch (...) {
        // The frame's end: nothing after the failing step runs, a write already made stays.
        failure = std::current_exception();
    }
    if (!self) co_return false;
    if (failure) {
        failFrame(failureText(failure, secrets));
        co_return false;
    }
    const bool done = co_await endFrame(notice);
    co_return done;
}

QCoro::Task<bool> PppoeSubscriberViewModel::create(QString username, QString password, PppoePlan plan, QString name,
                                                   QString phone, QString address) {
    using namespace pppoe_subscriber_actions_detail;
    QPointer<PppoeSubscriberViewModel> self(this);
    if (const auto refusal = writeRefusal()) co_return refuse(*refusal);
    if (const auto problem = validateCredentials(username, password)) co_return refuse(*problem);
    const QString user = username.trimmed();
    if (usernameTaken(user)) co_return refuse(QStringLiteral("A subscriber named \"%1\" already exists.").arg(user));
    const SubscriberMeta meta = SubscriberMeta()
                                    .withKind(MetaKind::subscription)
                                    .withStatus(MetaStatus::active)
                                    .withExpiry(cycleOf(plan).addTo(today_))
                                    .withDataAllowance(plan.dataLimitMb())
                                    .withRaw(QStringLiteral("nm"), latin(name))
                                    .withRaw(QStringLiteral("ph"), latin(phone))
                                    .withRaw(QStringLiteral("adr"), latin(address));
    MenuAttributes attributes{{QStringLiteral("name"), user},
                              {QStringLiteral("password"), password},
                              {QStringLiteral("profile"), plan.name},
                              {QStringLiteral("service"), QStringLiteral("pppoe")},
                              {QStringLiteral("comment"), meta.toComment()}};
    attributes << byteLimits(plan.dataLimitMb());
    const QString notice = QStringLiteral("Added ") + user;
    const FrameBody body = [=, this](Channel channel) -> QCoro::Task<> {
        const QStringList sentence = PppSecrets::sentences().addWords(attributes);
        co_await channel->execute(sentence);
        if (!self) co_return;
        co_await saveDetails(user, name, phone, address);
        if (!self) co_return;
        co_await recordPayment(user, plan, SaleAction::created);
        if (!self) co_return;
    };
    const QStringList secrets{password};
    const bool done = co_await framed(body, notice, secrets);
    co_return done;
}

QCoro::Task<> PppoeSubscriberViewModel::saveDetails(QString username, QString name, QString phone, QString address) {
    using pppoe_subscriber_actions_detail::typed;
    QPointer<PppoeSubscriberViewModel> self(this);
    SubscriberDetails d{username, typed(name), typed(phone), typed(address), clock_.now()};
    if (deps_.directory) {
        const QString routerId = deps_.routerId ? deps_.routerId() : QString();
        co_await deps_.directory->save(routerId, d);
        if (!self) co_return;
    }
    details_.insert(username, d);
    for (PppoeSubscriber& s : subscribers_)
        if (s.username == username) s = s.withLocal(d.address, d.fullName, d.phone);
}

QCoro::Task<> PppoeSubscriberViewModel::recordPayment(QString username, PppoePlan plan, SaleAction action) {
    if (!deps_.sales) co_return;
    PppoeSale sale;
    sale.routerId = deps_.routerId ? deps_.routerId() : QString();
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
    using namespace pppoe_subscriber_actions_detail;
    QPointer<PppoeSubscriberViewModel> self(this);
    if (const auto refusal = writeRefusal()) co_return refuse(*refusal);
    const bool withPassword = newPassword && !newPassword->isEmpty();
    if (withPassword)
        if (const auto problem = validateCredentials(subscriber.username, *newPassword)) co_return refuse(*problem);
    const QString notice = QStringLiteral("Updated ") + subscriber.username;
    const FrameBody body = [=, this](Channel channel) -> QCoro::Task<> {
        const PppoeSubscriber now = co_await reread(channel, subscriber);
        if (!self) co_return;
        const SubscriberMeta meta = now.meta.withRaw(QStringLiteral("nm"), latin(name))
                                        .withRaw(QStringLiteral("ph"), latin(phone))
                                        .withRaw(QStringLiteral("adr"), latin(address));
        MenuAttributes attributes{{QStringLiteral("comment"), meta.toComment()}};
        if (withPassword) attributes.append({QStringLiteral("password"), *newPassword});
        const QStringList sentence = PppSecrets::sentences().setWords(subscriber.id, attributes);
        co_await channel->execute(sentence);
        if (!self) co_return;
        co_await saveDetails(subscriber.username, name, phone, address);
        if (!self) co_return;
    };
    const QStringList secrets{newPassword.value_or(QString())};
    const bool done = co_await framed(body, notice, secrets);
    co_return done;
}

QCoro::Task<bool> PppoeSubscriberViewModel::renew(PppoeSubscriber subscriber, PppoePlan plan) {
    using namespace pppoe_subscriber_actions_detail;
    QPointer<PppoeSubscriberViewModel> self(this);
    if (const auto refusal = writeRefusal()) co_return refuse(*refusal);
    if (plan.name.trimmed().isEmpty())
        co_return refuse(QStringLiteral("No plan to renew against \u2014 the plan list has not loaded. Open Plans, let "
                                        "it load, then try again."));
    const SaleAction action = previewAction(subscriber);
    const auto due = previewExpiry(subscriber, plan);
    const SubscriberMeta base = subscriber.isPaused() ? subscriber.meta.resumed(today_) : subscriber.meta;
    const SubscriberMeta meta = base.renewed(cycleOf(plan), plan.dataLimitMb(), today_);
    MenuAttributes attributes{{QStringLiteral("profile"), plan.name},
                              {QStringLiteral("disabled"), QStringLiteral("no")},
                              {QStringLiteral("comment"), meta.toComment()}};
    attributes << byteLimits(plan.dataLimitMb());
    const QString notice = subscriber.username + QStringLiteral(" paid \u2014 due ") + (due ? fmt(*due) : QString());
    const FrameBody body = [=, this](Channel channel) -> QCoro::Task<> {
        const QStringList sentence = PppSecrets::sentences().setWords(subscriber.id, attributes);
        co_await channel->execute(sentence);
        if (!self) co_return;
        co_await kickByName(channel, subscriber.username);
        if (!self) co_return;
        co_await recordPayment(subscriber.username, plan, action);
        if (!self) co_return;
    };
    const bool done = co_await framed(body, notice);
    co_return done;
}

QCoro::Task<bool> PppoeSubscriberViewModel::suspend(PppoeSubscriber subscriber) {
    using namespace pppoe_subscriber_actions_detail;
    QPointer<PppoeSubscriberViewModel> self(this);
    if (const auto refusal = writeRefusal()) co_return refuse(*refusal);
    if (subscriber.isSuspended()) co_return true;
    const QString notice = subscriber.username + QStringLiteral(" suspended");
    const FrameBody body = [=](Channel channel) -> QCoro::Task<> {
        const PppoeSubscriber now = co_await reread(channel, subscriber);
        if (!self) co_return;
        if (!now.isSuspended()) {
            const SubscriberMeta meta = now.meta.withStatus(MetaStatus::expired)
                                            .withOriginalProfile(now.meta.originalProfile().value_or(now.profile));
            const MenuAttributes attributes{{QStringLiteral("profile"), kSuspensionProfile},
                                            {QStringLiteral("comment"), meta.toComment()}};
            const QStringList sentence = PppSecrets::sentences().setWords(subscriber.id, attributes);
            co_await channel->execute(sentence);
            if (!self) co_return;
        }
        co_await kickByName(channel, subscriber.username);
        if (!self) co_return;
    };
    const bool done = co_await framed(body, notice);
    co_return done;
}

QCoro::Task<bool> PppoeSubscriberViewModel::pause(PppoeSubscriber subscriber) {
    using namespace pppoe_subscriber_actions_detail;
    QPointer<PppoeSubscriberViewModel> self(this);
    if (const auto refusal = writeRefusal()) co_return refuse(*refusal);
    if (subscriber.isPaused()) co_return true;
    const QString notice = subscriber.username + QStringLiteral(" paused");
    const FrameBody body = [=, this](Channel channel) -> QCoro::Task<> {
        const PppoeSubscriber now = co_await reread(channel, subscriber);
        if (!self) co_return;
        const SubscriberMeta meta = now.meta.paused(now.meta.originalProfile().value_or(now.profile), today_);
        const MenuAttributes attributes{{QStringLiteral("disabled"), QStringLiteral("yes")},
                                        {QStringLiteral("comment"), meta.toComment()}};
        const QStringList sentence = PppSecrets::sentences().setWords(subscriber.id, attributes);
        co_await channel->execute(sentence);
        if (!self) co_return;
        co_await kickByName(channel, subscriber.username);
        if (!self) co_return;
    };
    const bool done = co_await framed(body, notice);
    co_return done;
}

QCoro::Task<bool> PppoeSubscriberViewModel::resume(PppoeSubscriber subscriber) {
    using namespace pppoe_subscriber_actions_detail;
    QPointer<PppoeSubscriberViewModel> self(this);
    if (const auto refusal = writeRefusal()) co_return refuse(*refusal);
    if (!subscriber.isPaused()) co_return true;
    const QString plan = subscriber.meta.originalProfile().value_or(subscriber.profile).trimmed();
    if (plan.isEmpty())
        co_return refuse(QStringLiteral("Cannot resume %1: the plan they were on before pausing is missing from their "
                                        "record. Move them to a plan first.")
                             .arg(subscriber.username));
    const SubscriberMeta meta = subscriber.meta.resumed(today_).without(QStringLiteral("op"));
    const MenuAttributes attributes{{QStringLiteral("disabled"), QStringLiteral("no")},
                                    {QStringLiteral("profile"), plan},
                                    {QStringLiteral("comment"), meta.toComment()}};
    const QString notice = subscriber.username + QStringLiteral(" resumed");
    const FrameBody body = [=](Channel channel) -> QCoro::Task<> {
        const QStringList sentence = PppSecrets::sentences().setWords(subscriber.id, attributes);
        co_await channel->execute(sentence);
        if (!self) co_return;
    };
    const bool done = co_await framed(body, notice);
    co_return done;
}

QCoro::Task<bool> PppoeSubscriberViewModel::remove(PppoeSubscriber subscriber) {
    using namespace pppoe_subscriber_actions_detail;
    QPointer<PppoeSubscriberViewModel> self(this);
    if (const auto refusal = writeRefusal()) co_return refuse(*refusal);
    const QString notice = QStringLiteral("Deleted ") + subscriber.username;
    const FrameBody body = [=](Channel channel) -> QCoro::Task<> {
        co_await kickByName(channel, subscriber.username);
        if (!self) co_return;
        const QStringList sentence = PppSecrets::sentences().removeWords(subscriber.id);
        co_await channel->execute(sentence);
        if (!self) co_return;
    };
    const bool done = co_await framed(body, notice);
    co_return done;
}

QCoro::Task<bool> PppoeSubscriberViewModel::kick(PppoeSession session) {
    using namespace pppoe_subscriber_actions_detail;
    QPointer<PppoeSubscriberViewModel> self(this);
    if (const auto refusal = writeRefusal()) co_return refuse(*refusal);
    const QString notice = QStringLiteral("Disconnected ") + session.name;
    const FrameBody body = [=](Channel channel) -> QCoro::Task<> {
        const QStringList sentence = PppActive::sentences().removeWords(session.id);
        co_await channel->execute(sentence);
        if (!self) co_return;
    };
    const bool done = co_await framed(body, notice);
    co_return done;
}

QCoro::Task<bool> PppoeSubscriberViewModel::resetUsage(PppoeSubscriber subscriber) {
    using namespace pppoe_subscriber_actions_detail;
    QPointer<PppoeSubscriberViewModel> self(this);
    if (const auto refusal = writeRefusal()) co_return refuse(*refusal);
    if (!subscriber.hasDataLimit())
        co_return refuse(subscriber.username +
                         QStringLiteral(" has no data limit to reset \u2014 their plan is unlimited."));
    const QString notice = subscriber.username + QStringLiteral(" \u2014 data usage reset");
    const FrameBody body = [=, this](Channel channel) -> QCoro::Task<> {
        const PppoeSubscriber now = co_await reread(channel, subscriber);
        if (!self) co_return;
        const QString plan = now.isDataCapped(today_) && !now.isPaused() ? now.effectivePlan().trimmed() : QString();
        SubscriberMeta meta = now.meta.withUsedMb(0);
        if (!plan.isEmpty()) meta = meta.withStatus(MetaStatus::active).without(QStringLiteral("op"));
        MenuAttributes attributes;
        if (!plan.isEmpty()) attributes.append({QStringLiteral("profile"), plan});
        attributes.append({QStringLiteral("comment"), meta.toComment()});
        attributes << byteLimits(now.dataLimitMb());
        const QStringList sentence = PppSecrets::sentences().setWords(subscriber.id, attributes);
        co_await channel->execute(sentence);
        if (!self) co_return;
        co_await clearMeteringAccumulator(channel);
        if (!self) co_return;
        if (!plan.isEmpty()) {
            co_await kickByName(channel, subscriber.username);
            if (!self) co_return;
        }
    };
    const bool done = co_await framed(body, notice);
    co_return done;
}

} // namespace qm
