#include "features/pppoe/service/pppoe_subscriber_service.h"

#include "core/routeros/lost_reply.h"
#include "core/routeros/menus/ppp_menus.h"
#include "core/routeros/menus/script_environment_menu.h"
#include "core/routeros/menus/system_menus.h"
#include "core/scripts/pppoe_scripts.h"
#include "core/utils/app_exception.h"
#include "core/utils/failure_text.h"
#include "core/utils/text_guards.h"
#include "features/pppoe/pppoe_log.h"
#include "features/pppoe/service/pppoe_router_reads.h"

#include <QUuid>

#include <algorithm>
#include <functional>

namespace qm::pppoe_subscriber_service {

namespace pppoe_subscriber_service_detail {
namespace {

constexpr qint64 kBytesPerMb = 1'048'576;

MenuAttributes byteLimits(qint64 mb) {
    const QString n = QString::number(mb > 0 ? mb * kBytesPerMb : 0);
    return {{QStringLiteral("limit-bytes-in"), n}, {QStringLiteral("limit-bytes-out"), n}};
}

// The secrets with their comments: a read without any comment is read again
// comment-first, and the comments found are merged in by id.
QCoro::Task<RouterRows> readSecrets(BoundRouter router) {
    const QString path = PppSecrets::sentences().command(QStringLiteral("print"));
    const QStringList everything;
    RouterRows rows = co_await pppoe_reads::countedRead(router, path, everything);
    if (rows.isEmpty() || pppoe_reads::anyComment(rows)) co_return rows;
    qCDebug(lcPppoe).noquote() << QStringLiteral(
                                      "[PppoeSubs] /ppp/secret/print: no comments in the full read (fields: %1) - "
                                      "retrying comment-first")
                                      .arg(rows.first().keys().join(QStringLiteral(", ")));
    const QStringList commentFirst{QStringLiteral("=.proplist=comment,.id,name")};
    const RouterRows narrow = co_await pppoe_reads::countedRead(router, path, commentFirst);
    if (!pppoe_reads::anyComment(narrow)) {
        qCDebug(lcPppoe).noquote() << QStringLiteral(
            "[PppoeSubs] /ppp/secret/print: comments unavailable - every subscriber will read as hand-made");
        co_return rows;
    }
    RouterRows merged = pppoe_reads::mergeComments(std::move(rows), narrow);
    co_return merged;
}

// The script's per-user byte counts, read only when someone is metered; a
// failure gives none and never fails the reload.
QCoro::Task<std::optional<PppoeLiveUsage>> readLiveUsage(BoundRouter router, bool metered) {
    if (!metered) co_return std::nullopt;
    try {
        const QStringList words = ScriptEnvironment::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("value")}));
        const RouterRows rows = co_await router.execute(words, pppoe_reads::kReadDeadline);
        std::optional<PppoeLiveUsage> usage = PppoeLiveUsage::parseEnvironment(rows);
        co_return usage;
    } catch (...) {
        qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoeSubs] live usage unavailable: ") +
                                          failureText(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<PppoeSubscriberSheet> read(BoundRouter router) {
    PppoeSubscriberSheet sheet;
    const RouterRows secrets = co_await readSecrets(router);
    const QStringList sessionWords{QStringLiteral("=.proplist=.id,name,address,uptime,caller-id,service")};
    const RouterRows active = co_await pppoe_reads::countedRead(
        router, PppActive::sentences().command(QStringLiteral("print")), sessionWords);
    for (const RouterRow& r : secrets) {
        PppoeSubscriber s = PppoeSubscriber::fromRouter(r);
        s.routerId = router.id();
        sheet.subscribers << s;
    }
    for (const RouterRow& r : active) {
        PppoeSession s = PppoeSession::fromRouter(r);
        s.routerId = router.id();
        sheet.sessions << s;
    }
    const bool metered = std::any_of(sheet.subscribers.begin(), sheet.subscribers.end(),
                                     [](const PppoeSubscriber& s) { return s.hasDataLimit(); });
    sheet.liveUsage = co_await readLiveUsage(router, metered);
    co_return sheet;
}

// Ends every session of the user; a failure is only logged.
QCoro::Task<> kickByName(BoundRouter router, QString username) {
    try {
        const QStringList words{QStringLiteral("?name=") + username, QStringLiteral("=.proplist=.id")};
        const QString path = PppActive::sentences().command(QStringLiteral("print"));
        const RouterRows rows = co_await pppoe_reads::countedRead(router, path, words);
        for (const RouterRow& r : rows) {
            const QString id = rowText(r, QStringLiteral(".id"));
            if (id.isEmpty()) continue;
            const QStringList sentence = PppActive::sentences().removeWords(id);
            co_await router.execute(sentence);
        }
    } catch (...) {
        qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoeSubscriber] kick %1 failed: %2")
                                          .arg(username, failureText(std::current_exception()));
    }
}

// Drops the script's whole "qmPppAcc" global (it starts a new one at its next
// run); a failure is only logged.
QCoro::Task<> clearMeteringAccumulator(BoundRouter router) {
    try {
        const QStringList words = ScriptEnvironment::sentences().printWords(
            MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("name")}));
        const RouterRows rows = co_await router.execute(words, pppoe_reads::kReadDeadline);
        for (const RouterRow& r : rows) {
            const QString id = rowText(r, QStringLiteral(".id"));
            if (rowText(r, QStringLiteral("name")) != QLatin1String("qmPppAcc") || id.isEmpty()) continue;
            const QStringList sentence = ScriptEnvironment::sentences().removeWords(id);
            co_await router.execute(sentence);
        }
    } catch (...) {
        qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoeSubs] could not clear the metering accumulator: ") +
                                          failureText(std::current_exception());
    }
}

// Drops the user's bytes the script counted and has not written into "used"
// yet (the other users' stay); a failure is only logged.
QCoro::Task<> dropPending(BoundRouter router, QString username) {
    try {
        const QString name = QStringLiteral("qm_pppoe_pending_") + username;
        const QString source = pppoeDropPendingScript(username);
        co_await runTemporaryScript(router.channel(), name, source);
    } catch (...) {
        qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoeSubs] could not drop the pending bytes of %1: %2")
                                          .arg(username, failureText(std::current_exception()));
    }
}

// The secret as the router holds it now, so what its script wrote since the
// reload ("used", "st", "op") is built on; the listed copy when it is gone or
// its comment is not given.
QCoro::Task<PppoeSubscriber> reread(BoundRouter router, PppoeSubscriber listed) {
    const QStringList words =
        PppSecrets::sentences().printWords(MenuQuery{}
                                               .where(QStringLiteral("name"), listed.username)
                                               .only({QStringLiteral(".id"), QStringLiteral("name"),
                                                      QStringLiteral("profile"), QStringLiteral("comment")}));
    const RouterRows rows = co_await router.execute(words, pppoe_reads::kReadDeadline);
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

// Whether the router has no longer the session of that id.
QCoro::Task<bool> sessionGone(BoundRouter router, PppoeSession session) {
    const QStringList words = PppActive::sentences().printWords(
        MenuQuery{}.where(QStringLiteral(".id"), session.id).only({QStringLiteral(".id"), QStringLiteral("name")}));
    const RouterRows rows = co_await router.execute(words, pppoe_reads::kReadDeadline);
    for (const RouterRow& r : rows)
        if (rowText(r, QStringLiteral(".id")) == session.id) co_return false;
    co_return true;
}

// What a write leaves of the secret named `username` (of `id` when known): its
// profile, comment and password where given, or no such secret at all.
struct SecretAfter {
    QString username;
    QString id;
    std::optional<QString> profile;
    std::optional<QString> comment;
    std::optional<QString> password;
    bool gone = false;
    // The pairs the write leaves to the router's passes, which may have written them since.
    QStringList leftToRouter;
};

// The comment the write left, or that comment with the router's own pairs in it.
bool leftBy(const QString& held, const SecretAfter& want) {
    if (held == *want.comment) return true;
    if (want.leftToRouter.isEmpty()) return false;
    SubscriberMeta now = SubscriberMeta::parse(held);
    SubscriberMeta sent = SubscriberMeta::parse(*want.comment);
    for (const QString& key : want.leftToRouter) {
        now = now.without(key);
        sent = sent.without(key);
    }
    return !sent.fields().isEmpty() && now.note() == sent.note() && now.fields() == sent.fields();
}

std::optional<QString> attribute(const MenuAttributes& attributes, const QString& key) {
    for (const auto& [k, v] : attributes)
        if (k == key) return v;
    return std::nullopt;
}

// Whether the router holds the secret as the write leaves it.
QCoro::Task<bool> holds(BoundRouter router, SecretAfter want) {
    const QStringList words = PppSecrets::sentences().printWords(
        MenuQuery{}
            .where(QStringLiteral("name"), want.username)
            .only({QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("profile"), QStringLiteral("comment"),
                   QStringLiteral("password")}));
    const RouterRows rows = co_await router.execute(words, pppoe_reads::kReadDeadline);
    for (const RouterRow& r : rows) {
        if (rowText(r, QStringLiteral("name")) != want.username) continue;
        if (!want.id.isEmpty() && rowText(r, QStringLiteral(".id")) != want.id) continue;
        if (want.gone) co_return false;
        if (want.profile && rowText(r, QStringLiteral("profile")) != *want.profile) continue;
        if (want.comment && !leftBy(rowText(r, QStringLiteral("comment")), want)) continue;
        if (want.password && rowText(r, QStringLiteral("password")) != *want.password) continue;
        co_return true;
    }
    co_return want.gone;
}

// Sends a write of the secret; when its reply is lost or late, a secret as the
// write leaves it is a write that landed.
QCoro::Task<> writeSecret(BoundRouter router, QStringList sentence, SecretAfter want) {
    const QString what = QStringLiteral("[PppoeSubscriber] ") + want.username;
    const std::function<QCoro::Task<bool>()> landed = [router, want] { return holds(router, want); };
    co_await pppoe_reads::writeJudged(router, std::move(sentence), landed, what);
}

QCoro::Task<> setSecret(BoundRouter router, PppoeSubscriber subscriber, MenuAttributes attributes) {
    const QStringList sentence = PppSecrets::sentences().setWords(subscriber.id, attributes);
    const SecretAfter want{subscriber.username, subscriber.id, attribute(attributes, QStringLiteral("profile")),
                           attribute(attributes, QStringLiteral("comment")),
                           attribute(attributes, QStringLiteral("password"))};
    co_await writeSecret(router, sentence, want);
}

// The pairs of a comment that the router's enforcement and metering passes write.
const QStringList& routerPairs() {
    static const QStringList pairs{QStringLiteral("st"), QStringLiteral("op"), QStringLiteral("used")};
    return pairs;
}

// The write of `meta` with the properties, built on the router: each of the
// router's own pairs in `left` is what the router holds at the write, so
// what its passes wrote since the read stays. A comment the script could not
// carry unchanged (no marker, or text beyond ASCII after it) is set as it stands.
QCoro::Task<> mergeSecret(BoundRouter router, PppoeSubscriber subscriber, SubscriberMeta meta, QStringList left,
                          MenuAttributes properties, bool usedMayMove = true) {
    const QString comment = meta.toComment();
    const qsizetype marker = SubscriberMeta::markerAt(comment);
    if (marker < 0 || containsNonAscii(comment.mid(marker))) {
        properties.append({QStringLiteral("comment"), comment});
        co_await setSecret(router, subscriber, properties);
        co_return;
    }
    PppoeSecretWrite write;
    write.id = subscriber.id;
    write.name = subscriber.username;
    write.metadata = comment.mid(marker);
    // A note beyond ASCII is the router's own, kept as it stands there.
    if (!containsNonAscii(comment.left(marker))) write.notePart = comment.left(marker);
    QStringList keys;
    for (const QString& pair : write.metadata.mid(3).split(QLatin1Char('|')))
        keys << pair.section(QLatin1Char(':'), 0, 0);
    const QStringList& order = SubscriberMeta::keyOrder();
    for (const QString& key : routerPairs()) {
        if (!left.contains(key)) continue;
        // In front of the first pair that a comment writes after it.
        const qsizetype rank = order.indexOf(key);
        QString anchor;
        for (const QString& k : keys) {
            const qsizetype r = order.indexOf(k);
            if (k != key && (r < 0 || r > rank)) {
                anchor = QLatin1Char('|') + k + QLatin1Char(':');
                break;
            }
        }
        write.leftToRouter.append({key, anchor});
    }
    for (const auto& [k, v] : properties) write.properties.append({k, v});
    SecretAfter want{subscriber.username, subscriber.id, attribute(properties, QStringLiteral("profile")), comment};
    want.leftToRouter = left;
    // The metering pass may write its "used" after the write lands; false where "used" is all it changes.
    if (usedMayMove && !left.contains(QStringLiteral("used"))) want.leftToRouter << QStringLiteral("used");
    const QString what = QStringLiteral("[PppoeSubscriber] ") + subscriber.username;
    const QString source = pppoeSecretWriteScript(write);
    const QString name = QStringLiteral("qm_pppoe_write_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const std::function<QCoro::Task<>()> send = [router, name, source]() -> QCoro::Task<> {
        co_await runTemporaryScript(router.channel(), name, source);
    };
    const std::function<QCoro::Task<bool>()> landed = [router, want] { return holds(router, want); };
    const std::optional<QString> lost = co_await qm::writeJudged(send, landed);
    if (lost) qCDebug(lcPppoe).noquote() << QStringLiteral("%1: reply lost, the router holds the write").arg(what);
}

// Runs the steps; a failure's text has the secrets hidden. A row read from
// another router than the handle's is refused before anything is sent.
QCoro::Task<Outcome<void>> run(BoundRouter router, QString rowRouter, std::function<QCoro::Task<>()> steps,
                               QStringList secrets = {}) {
    if (!router.holds(rowRouter)) co_return Failure{FailureKind::routerSwitched, router.switchedText()};
    try {
        co_await steps();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        co_return Failure{failureKindOf(error), failureText(error, secrets)};
    }
    co_return Outcome<void>();
}

} // namespace
} // namespace pppoe_subscriber_service_detail

namespace d = pppoe_subscriber_service_detail;

QCoro::Task<Outcome<PppoeSubscriberSheet>> load(BoundRouter router) {
    try {
        PppoeSubscriberSheet sheet = co_await d::read(router);
        co_return sheet;
    } catch (...) {
        co_return failureOf(std::current_exception());
    }
}

std::optional<QString> commentField(const QString& text) {
    const QString ascii = MyanmarLatin::forceAscii(MyanmarLatin::romanise(text)).trimmed();
    return ascii.isEmpty() ? std::nullopt : std::optional<QString>(ascii);
}

BillingCycle cycleOf(const PppoePlan& plan) { return plan.meta.cycle().value_or(BillingCycle(30, CycleUnit::days)); }

QCoro::Task<Outcome<void>> create(BoundRouter router, QString username, QString password, PppoePlan plan,
                                  SubscriberMeta meta) {
    MenuAttributes attributes{{QStringLiteral("name"), username},
                              {QStringLiteral("password"), password},
                              {QStringLiteral("profile"), plan.name},
                              {QStringLiteral("service"), QStringLiteral("pppoe")},
                              {QStringLiteral("comment"), meta.toComment()}};
    attributes << d::byteLimits(plan.dataLimitMb());
    const QStringList sentence = PppSecrets::sentences().addWords(attributes);
    const QStringList secrets{password};
    // Named first: g++ 12 destroys a temporary made inside a co_await expression twice.
    const d::SecretAfter want{username, QString(), plan.name, meta.toComment(), password};
    const bool metered = plan.hasDataLimit();
    const std::function<QCoro::Task<>()> steps = [router, sentence, want, metered]() -> QCoro::Task<> {
        // Bytes still counted for a deleted secret of the same name are not the new one's: dropped
        // before the add, so a metering pass right after it has none of them to write.
        if (metered) co_await d::dropPending(router, want.username);
        co_await d::writeSecret(router, sentence, want);
    };
    Outcome<void> done = co_await d::run(router, plan.routerId, steps, secrets);
    co_return done;
}

QCoro::Task<Outcome<void>> updateDetails(BoundRouter router, PppoeSubscriber subscriber, QString name, QString phone,
                                         QString address, std::optional<QString> newPassword) {
    const auto steps = [=]() -> QCoro::Task<> {
        const PppoeSubscriber now = co_await d::reread(router, subscriber);
        const SubscriberMeta meta = now.meta.withRaw(QStringLiteral("nm"), commentField(name))
                                        .withRaw(QStringLiteral("ph"), commentField(phone))
                                        .withRaw(QStringLiteral("adr"), commentField(address));
        // The customer's pairs only: a cut, a status or a figure the router's passes write
        // before this lands stays, with the profile they put it on.
        co_await d::mergeSecret(router, subscriber, meta, d::routerPairs(), {});
        // The password alone: the router's passes never write it.
        if (newPassword && !newPassword->isEmpty()) {
            MenuAttributes password;
            password.append({QStringLiteral("password"), *newPassword});
            co_await d::setSecret(router, subscriber, password);
        }
    };
    const QStringList secrets{newPassword.value_or(QString())};
    Outcome<void> done = co_await d::run(router, subscriber.routerId, steps, secrets);
    co_return done;
}

QCoro::Task<Outcome<PppoeRenewal>> renew(BoundRouter router, PppoeSubscriber subscriber, PppoePlan plan, QDate today) {
    // The terms are the plan's on the subscriber's own router.
    if (plan.routerId != subscriber.routerId || !router.holds(subscriber.routerId))
        co_return Failure{FailureKind::routerSwitched, router.switchedText()};
    try {
        // Built on the secret as it is now: a payment taken meanwhile is counted on.
        const PppoeSubscriber now = co_await d::reread(router, subscriber);
        const SubscriberMeta base = now.isPaused() ? now.meta.resumed(today) : now.meta;
        const SubscriberMeta meta = base.renewed(cycleOf(plan), plan.dataLimitMb(), today);
        MenuAttributes attributes{{QStringLiteral("profile"), plan.name},
                                  {QStringLiteral("disabled"), QStringLiteral("no")}};
        attributes << d::byteLimits(plan.dataLimitMb());
        // What the old cycle left counted (only a metered secret has any) is not the new cycle's:
        // dropped before the write, so a metering pass right after it has none of it to write.
        if (now.hasDataLimit()) co_await d::dropPending(router, subscriber.username);
        // The new cycle's status and figures are the payment's, over a cut the router's pass makes meanwhile.
        co_await d::mergeSecret(router, subscriber, meta, {}, attributes);
        co_await d::kickByName(router, subscriber.username);
        PppoeRenewal done{now, meta};
        co_return done;
    } catch (...) {
        co_return failureOf(std::current_exception());
    }
}

QCoro::Task<Outcome<void>> suspend(BoundRouter router, PppoeSubscriber subscriber) {
    const auto steps = [=]() -> QCoro::Task<> {
        const PppoeSubscriber now = co_await d::reread(router, subscriber);
        if (!now.isSuspended()) {
            const SubscriberMeta meta = now.meta.withStatus(MetaStatus::expired)
                                            .withOriginalProfile(now.meta.originalProfile().value_or(now.profile));
            const MenuAttributes attributes{{QStringLiteral("profile"), kSuspensionProfile}};
            const QStringList kept{QStringLiteral("used")};
            co_await d::mergeSecret(router, subscriber, meta, kept, attributes);
        }
        co_await d::kickByName(router, subscriber.username);
    };
    Outcome<void> done = co_await d::run(router, subscriber.routerId, steps);
    co_return done;
}

QCoro::Task<Outcome<void>> pause(BoundRouter router, PppoeSubscriber subscriber, QDate today) {
    const auto steps = [=]() -> QCoro::Task<> {
        const PppoeSubscriber now = co_await d::reread(router, subscriber);
        // Paused already: its pause date is what the resume credits from.
        if (now.isPaused()) co_return;
        const SubscriberMeta meta = now.meta.paused(now.meta.originalProfile().value_or(now.profile), today);
        const MenuAttributes attributes{{QStringLiteral("disabled"), QStringLiteral("yes")}};
        const QStringList kept{QStringLiteral("used")};
        co_await d::mergeSecret(router, subscriber, meta, kept, attributes);
        co_await d::kickByName(router, subscriber.username);
    };
    Outcome<void> done = co_await d::run(router, subscriber.routerId, steps);
    co_return done;
}

QString noPlanToResumeText(const QString& username) {
    return QStringLiteral("Cannot resume %1: the plan they were on before pausing is missing from their record. Move "
                          "them to a plan first.")
        .arg(username);
}

QCoro::Task<Outcome<void>> resume(BoundRouter router, PppoeSubscriber subscriber, QDate today) {
    const auto steps = [=]() -> QCoro::Task<> {
        const PppoeSubscriber now = co_await d::reread(router, subscriber);
        if (!now.isPaused()) co_return;
        const QString plan = now.meta.originalProfile().value_or(now.profile).trimmed();
        if (plan.isEmpty()) throw AppException(noPlanToResumeText(now.username));
        const SubscriberMeta meta = now.meta.resumed(today).without(QStringLiteral("op"));
        const MenuAttributes attributes{{QStringLiteral("disabled"), QStringLiteral("no")},
                                        {QStringLiteral("profile"), plan}};
        const QStringList kept{QStringLiteral("used")};
        co_await d::mergeSecret(router, subscriber, meta, kept, attributes);
    };
    Outcome<void> done = co_await d::run(router, subscriber.routerId, steps);
    co_return done;
}

QCoro::Task<Outcome<void>> remove(BoundRouter router, PppoeSubscriber subscriber) {
    const auto steps = [=]() -> QCoro::Task<> {
        d::SecretAfter gone{subscriber.username, subscriber.id};
        gone.gone = true;
        // Gone already (a second press, another computer): nothing is left to remove.
        if (co_await d::holds(router, gone)) co_return;
        co_await d::kickByName(router, subscriber.username);
        const QStringList sentence = PppSecrets::sentences().removeWords(subscriber.id);
        co_await d::writeSecret(router, sentence, gone);
    };
    Outcome<void> done = co_await d::run(router, subscriber.routerId, steps);
    co_return done;
}

QCoro::Task<Outcome<void>> kick(BoundRouter router, PppoeSession session) {
    const QStringList sentence = PppActive::sentences().removeWords(session.id);
    const auto steps = [=]() -> QCoro::Task<> {
        // Ended already (a second press, the subscriber hung up): nothing is left to end.
        if (co_await d::sessionGone(router, session)) co_return;
        // A reply lost after the remove: the session gone is a session ended.
        const std::function<QCoro::Task<bool>()> landed = [router, session] { return d::sessionGone(router, session); };
        const QString what = QStringLiteral("[PppoeSubscriber] ") + session.name;
        co_await pppoe_reads::writeJudged(router, sentence, landed, what);
    };
    Outcome<void> done = co_await d::run(router, session.routerId, steps);
    co_return done;
}

QCoro::Task<Outcome<void>> resetUsage(BoundRouter router, PppoeSubscriber subscriber, QDate today) {
    const auto steps = [=]() -> QCoro::Task<> {
        const PppoeSubscriber now = co_await d::reread(router, subscriber);
        const bool capped = now.isDataCapped(today) && !now.isPaused();
        const QString plan = capped ? now.effectivePlan().trimmed() : QString();
        SubscriberMeta meta = now.meta.withUsedMb(0);
        if (!plan.isEmpty()) meta = meta.withStatus(MetaStatus::active).without(QStringLiteral("op"));
        MenuAttributes attributes;
        if (!plan.isEmpty()) attributes.append({QStringLiteral("profile"), plan});
        // One on its plan stays there: a cap the router's pass reaches before this write lands is lifted with it.
        if (!capped && !now.isPaused() && !now.isCutOff() && !now.profile.trimmed().isEmpty())
            attributes.append({QStringLiteral("profile"), now.profile});
        attributes << d::byteLimits(now.dataLimitMb());
        // Every pair is the reset's: a "used" other than the 0 sent is a reset the router may not hold.
        const bool usedMayMove = false;
        co_await d::mergeSecret(router, subscriber, meta, {}, attributes, usedMayMove);
        co_await d::clearMeteringAccumulator(router);
        if (!plan.isEmpty()) co_await d::kickByName(router, subscriber.username);
    };
    Outcome<void> done = co_await d::run(router, subscriber.routerId, steps);
    co_return done;
}

} // namespace qm::pppoe_subscriber_service
