#include "features/pppoe/service/pppoe_subscriber_service.h"

#include "core/routeros/lost_reply.h"
#include "core/routeros/menus/ppp_menus.h"
#include "core/routeros/menus/script_environment_menu.h"
#include "core/routeros/menus/system_menus.h"
#include "core/scripts/pppoe_scripts.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/text_guards.h"
#include "features/pppoe/pppoe_log.h"
#include "features/pppoe/service/pppoe_router_reads.h"
#include "features/pppoe/service/pppoe_setup_service.h"
#include "l10n/app_localizations.h"

#include <QUuid>

#include <algorithm>
#include <functional>

namespace qm::pppoe_subscriber_service {

namespace pppoe_subscriber_service_detail {
namespace {

constexpr qint64 kBytesPerMb = 1'048'576;
// The pair that records the renewal a secret's comment holds.
const QString kRenewalKey = QStringLiteral("rn");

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

// The text a write stopped by a change made elsewhere ends with.
QString changedElsewhereText() { return AppLocalizations::current().text("pppoeSubChangedElsewhere"); }

// The secret changed on the router between the read a write was built on and
// the write: nothing was written.
class SecretChanged : public AppException {
public:
    SecretChanged() : AppException(changedElsewhereText(), FailureKind::superseded) {}
};

// Runs one of the program's write scripts (its guard first). While the router's
// enforcement pass runs, the script stops before any change: it is tried again
// after a wait, kPassTries times at most. A pass from before the step-aside is
// replaced by the current one first. When a reply is lost, `landed` reads
// whether the router holds the write.
QCoro::Task<> runWrite(BoundRouter router, Clock* clock, QString source, std::function<QCoro::Task<bool>()> landed,
                       QString what) {
    bool upgraded = false;
    for (int tried = 1;; ++tried) {
        const QString name =
            QLatin1String(kPppoeWriteScriptPrefix) + QUuid::createUuid().toString(QUuid::Id128).left(12);
        const std::function<QCoro::Task<>()> send = [router, name, source]() -> QCoro::Task<> {
            co_await runTemporaryScript(router.channel(), name, source);
        };
        std::exception_ptr failure;
        try {
            const std::optional<QString> lost = co_await qm::writeJudged(send, landed);
            if (lost)
                qCDebug(lcPppoe).noquote() << QStringLiteral("%1: reply lost, the router holds the write").arg(what);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // Only the router's refusal of the script says why it stopped.
        const PppoeWriteStop stop = failureKindOf(failure) == FailureKind::routerTrap
                                        ? pppoeWriteStopOf(failureText(failure))
                                        : PppoeWriteStop::none;
        if (stop == PppoeWriteStop::none) std::rethrow_exception(failure);
        if (stop == PppoeWriteStop::changed) throw SecretChanged();
        if (stop == PppoeWriteStop::passRunning) {
            if (tried >= kPassTries)
                throw AppException(AppLocalizations::current().text("pppoeSubPassRunning"), FailureKind::unavailable);
            qCDebug(lcPppoe).noquote() << QStringLiteral("%1: the enforcement pass runs - trying again").arg(what);
            co_await delay(*clock, kPassWait);
            continue;
        }
        // The router's pass never steps aside: the current one goes in, then the write is tried again.
        if (upgraded) throw AppException(AppLocalizations::current().text("pppoeSubPassOld"), FailureKind::unavailable);
        upgraded = true;
        qCDebug(lcPppoe).noquote() << QStringLiteral("%1: the router's enforcement script is older - installing %2")
                                          .arg(what, QLatin1String(kPppoeScriptVersion));
        const Outcome<void> installed = co_await pppoe_setup_service::installEnforcement(router, false);
        if (!installed)
            throw AppException(AppLocalizations::current().format("pppoeSubPassNotUpdated", {installed.failure().text}),
                               installed.failure().kind);
    }
}

// Drops the user's bytes the script counted and has not written into "used"
// yet (the other users' stay). A pass that keeps running stops it; any other
// failure is only logged.
QCoro::Task<> dropPending(BoundRouter router, Clock* clock, QString username) {
    try {
        const QString source = pppoeDropPendingScript(username);
        const std::function<QCoro::Task<bool>()> unknown = []() -> QCoro::Task<bool> { co_return false; };
        // Named first: g++ 12 destroys a temporary made inside a co_await expression twice.
        const QString what = QStringLiteral("[PppoeSubs] pending of ") + username;
        co_await runWrite(router, clock, source, unknown, what);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (failureKindOf(error) == FailureKind::unavailable) std::rethrow_exception(error);
        qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoeSubs] could not drop the pending bytes of %1: %2")
                                          .arg(username, failureText(error));
    }
}

// The rows of the secrets named `username`, with what a write compares.
QCoro::Task<RouterRows> secretRowsNamed(BoundRouter router, QString username) {
    const QStringList words = PppSecrets::sentences().printWords(
        MenuQuery{}
            .where(QStringLiteral("name"), username)
            .only({QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("profile"), QStringLiteral("comment"),
                   QStringLiteral("password")}));
    co_return co_await router.execute(words, pppoe_reads::kReadDeadline);
}

// The secret as the router holds it now, with its comment as it stands.
struct Reread {
    PppoeSubscriber now;
    QString comment;
};

// The secret as the router holds it now, so what its script wrote since the
// reload ("used", "st", "op") is built on; the listed copy when it is gone or
// its comment is not given.
QCoro::Task<Reread> rereadWithComment(BoundRouter router, PppoeSubscriber listed) {
    const RouterRows rows = co_await secretRowsNamed(router, listed.username);
    for (const RouterRow& r : rows) {
        if (rowText(r, QStringLiteral(".id")) != listed.id) continue;
        PppoeSubscriber now = listed;
        now.profile = rowText(r, QStringLiteral("profile"));
        // A router that does not give the password leaves the listed one.
        if (const QString password = rowText(r, QStringLiteral("password")); !password.isEmpty())
            now.password = password;
        const QString comment = rowText(r, QStringLiteral("comment"));
        if (!comment.isEmpty() || listed.meta.fields().isEmpty()) {
            now.meta = SubscriberMeta::parse(comment);
            co_return Reread{now, comment};
        }
        co_return Reread{now, listed.meta.toComment()};
    }
    co_return Reread{listed, listed.meta.toComment()};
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
    // The renewal the write applies: a comment that holds its id is the write landed.
    std::optional<QString> renewalId;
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
    const RouterRows rows = co_await secretRowsNamed(router, want.username);
    for (const RouterRow& r : rows) {
        if (rowText(r, QStringLiteral("name")) != want.username) continue;
        if (!want.id.isEmpty() && rowText(r, QStringLiteral(".id")) != want.id) continue;
        if (want.gone) co_return false;
        const QString comment = rowText(r, QStringLiteral("comment"));
        if (want.renewalId && SubscriberMeta::parse(comment).raw(QStringLiteral("rn")) == *want.renewalId)
            co_return true;
        if (want.profile && rowText(r, QStringLiteral("profile")) != *want.profile) continue;
        if (want.comment && !leftBy(comment, want)) continue;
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

// The value of the pair `key` as the write script reads it in `comment`: from
// the first "|<key>:" after the marker to the next "|"; empty when there is none.
QString scriptValue(const QString& comment, const QString& key) {
    const qsizetype marker = SubscriberMeta::markerAt(comment);
    if (marker < 0) return QString();
    const QString pairs = comment.mid(marker + 2) + QLatin1Char('|');
    const QString mark = QLatin1Char('|') + key + QLatin1Char(':');
    const qsizetype at = pairs.indexOf(mark);
    if (at < 0) return QString();
    const qsizetype from = at + mark.size();
    return pairs.mid(from, pairs.indexOf(QLatin1Char('|'), at + 1) - from);
}

// The pairs a write built on `comment` must find unchanged at the write: the
// ones only the program writes (every key it knows, the renewal's id, and every
// other key the comment has), each as the script reads it there; the router's
// own pairs, and values or keys beyond ASCII, which a script cannot carry, left out.
QList<QPair<QString, QString>> expectedPairs(const QString& comment) {
    QStringList keys = SubscriberMeta::keyOrder();
    keys << kRenewalKey;
    const SubscriberMeta held = SubscriberMeta::parse(comment);
    for (const auto& [key, value] : held.fields())
        if (!keys.contains(key)) keys << key;
    QList<QPair<QString, QString>> out;
    for (const QString& key : keys) {
        if (routerPairs().contains(key) || key.isEmpty() || containsNonAscii(key) || key.contains(QLatin1Char('|')))
            continue;
        const QString value = scriptValue(comment, key);
        if (!containsNonAscii(value)) out.append({key, value});
    }
    return out;
}

// One write of a secret: its comment and properties, built on the secret as
// last read, and what goes with it in the same run on the router.
struct SecretMerge {
    PppoeSubscriber subscriber;
    SubscriberMeta meta;
    // The router's own pairs taken as the router holds them at the write.
    QStringList left;
    MenuAttributes properties;
    // False where "used" is all the write changes: the metering pass may write it after the write lands.
    bool usedMayMove = true;
    // What the secret must still hold (see expectedPairs), and the password it must still have.
    QList<QPair<QString, QString>> expected;
    std::optional<QString> expectedPassword;
    // The renewal the write applies.
    std::optional<QString> renewalId;
    bool dropPending = false;
    bool dropAllPending = false;
    bool endSessions = false;
};

// The write of the merge, built on the router: each of the router's own pairs
// in `left` is what the router holds at the write, so what its passes wrote
// since the read stays; a pair beyond ASCII the write does not change is the
// router's too. The script checks the secret still holds what the write was
// built on, and stops as changed when not. A comment the script could not carry
// (a pair beyond ASCII that the write changes) is set as it stands.
QCoro::Task<> mergeSecret(BoundRouter router, Clock* clock, SecretMerge merge) {
    const PppoeSubscriber& subscriber = merge.subscriber;
    const QString comment = merge.meta.toComment();
    SubscriberMeta sent = merge.meta;
    QStringList left = merge.left;
    for (const auto& [key, value] : merge.meta.fields()) {
        if (!containsNonAscii(value) || left.contains(key)) continue;
        sent = sent.without(key);
        left << key;
    }
    const QString sentComment = sent.toComment();
    const qsizetype marker = SubscriberMeta::markerAt(sentComment);
    const bool writesComment = !merge.meta.fields().isEmpty();
    if (writesComment && (marker < 0 || containsNonAscii(sentComment.mid(marker)))) {
        qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoeSubscriber] %1: a comment beyond ASCII - set as it stands")
                                          .arg(subscriber.username);
        if (merge.dropPending) co_await dropPending(router, clock, subscriber.username);
        MenuAttributes properties = merge.properties;
        properties.append({QStringLiteral("comment"), comment});
        co_await setSecret(router, subscriber, properties);
        if (merge.endSessions) co_await kickByName(router, subscriber.username);
        if (merge.dropAllPending) co_await clearMeteringAccumulator(router);
        co_return;
    }
    PppoeSecretWrite write;
    write.id = subscriber.id;
    write.name = subscriber.username;
    write.writesComment = writesComment;
    write.expected = merge.expected;
    write.expectedPassword = merge.expectedPassword;
    write.dropPending = merge.dropPending;
    write.dropAllPending = merge.dropAllPending;
    write.endSessions = merge.endSessions;
    if (writesComment) {
        write.metadata = sentComment.mid(marker);
        // A note beyond ASCII is the router's own, kept as it stands there.
        if (!containsNonAscii(sentComment.left(marker))) write.notePart = sentComment.left(marker);
    }
    QStringList keys;
    for (const QString& pair : write.metadata.mid(3).split(QLatin1Char('|')))
        keys << pair.section(QLatin1Char(':'), 0, 0);
    const QStringList& order = SubscriberMeta::keyOrder();
    QStringList taken = routerPairs();
    for (const QString& key : left)
        if (!taken.contains(key)) taken << key;
    for (const QString& key : taken) {
        if (!left.contains(key)) continue;
        // In front of the first pair that a comment writes after it.
        const qsizetype rank = order.indexOf(key);
        QString anchor;
        if (rank >= 0)
            for (const QString& k : keys) {
                const qsizetype r = order.indexOf(k);
                if (k != key && (r < 0 || r > rank)) {
                    anchor = QLatin1Char('|') + k + QLatin1Char(':');
                    break;
                }
            }
        write.leftToRouter.append({key, anchor});
    }
    for (const auto& [k, v] : merge.properties) write.properties.append({k, v});
    SecretAfter want{subscriber.username, subscriber.id, attribute(merge.properties, QStringLiteral("profile"))};
    if (writesComment) want.comment = comment;
    want.password = attribute(merge.properties, QStringLiteral("password"));
    want.leftToRouter = left;
    want.renewalId = merge.renewalId;
    if (merge.usedMayMove && !left.contains(QStringLiteral("used"))) want.leftToRouter << QStringLiteral("used");
    const QString source = pppoeSecretWriteScript(write);
    const std::function<QCoro::Task<bool>()> landed = [router, want] { return holds(router, want); };
    const QString what = QStringLiteral("[PppoeSubscriber] ") + subscriber.username;
    co_await runWrite(router, clock, source, landed, what);
}

// Reads the secret, builds its write on it and runs it. `build` gives none when
// there is nothing to write. When the secret changed on the router between the
// read and the write, nothing was written: it is read and built again, kRebuilds
// times at most. Gives the secret as it was read for the write.
QCoro::Task<PppoeSubscriber> rebuilt(BoundRouter router, Clock* clock, PppoeSubscriber listed,
                                     std::function<std::optional<SecretMerge>(const PppoeSubscriber& now)> build) {
    for (int round = 1;; ++round) {
        const Reread read = co_await rereadWithComment(router, listed);
        std::optional<SecretMerge> merge = build(read.now);
        if (!merge) co_return read.now;
        merge->expected = expectedPairs(read.comment);
        bool changed = false;
        try {
            co_await mergeSecret(router, clock, *merge);
        } catch (const SecretChanged&) {
            if (round >= kRebuilds) throw;
            changed = true;
        }
        if (!changed) co_return read.now;
        qCDebug(lcPppoe).noquote()
            << QStringLiteral("[PppoeSubscriber] %1 changed on the router - read again").arg(listed.username);
    }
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

QCoro::Task<Outcome<void>> create(BoundRouter router, Clock& clock, QString username, QString password, PppoePlan plan,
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
    Clock* const c = &clock;
    const std::function<QCoro::Task<>()> steps = [router, c, sentence, want, metered]() -> QCoro::Task<> {
        // Bytes still counted for a deleted secret of the same name are not the new one's: dropped
        // before the add, so a metering pass right after it has none of them to write.
        if (metered) co_await d::dropPending(router, c, want.username);
        co_await d::writeSecret(router, sentence, want);
    };
    Outcome<void> done = co_await d::run(router, plan.routerId, steps, secrets);
    co_return done;
}

QCoro::Task<Outcome<void>> updateDetails(BoundRouter router, Clock& clock, PppoeSubscriber subscriber, QString name,
                                         QString phone, QString address, std::optional<QString> newPassword) {
    // The password as the form showed it is no change.
    const std::optional<QString> password =
        newPassword && !newPassword->isEmpty() && *newPassword != subscriber.password ? newPassword : std::nullopt;
    Clock* const c = &clock;
    const auto steps = [=]() -> QCoro::Task<> {
        const std::function<std::optional<d::SecretMerge>(const PppoeSubscriber&)> build =
            [=](const PppoeSubscriber& now) -> std::optional<d::SecretMerge> {
            // The form shows these as they were when it opened: one changed on the router since
            // (on another device) is never written over.
            for (const char* key : {"nm", "ph", "adr"})
                if (now.meta.raw(QLatin1String(key)) != subscriber.meta.raw(QLatin1String(key)))
                    throw AppException(d::changedElsewhereText(), FailureKind::superseded);
            if (!subscriber.password.isEmpty() && now.password != subscriber.password)
                throw AppException(d::changedElsewhereText(), FailureKind::superseded);
            d::SecretMerge merge;
            merge.subscriber = subscriber;
            merge.meta = now.meta.withRaw(QStringLiteral("nm"), commentField(name))
                             .withRaw(QStringLiteral("ph"), commentField(phone))
                             .withRaw(QStringLiteral("adr"), commentField(address));
            // The customer's pairs only: a cut, a status or a figure the router's passes wrote
            // stays, with the profile they put it on.
            merge.left = d::routerPairs();
            if (password) merge.properties.append({QStringLiteral("password"), *password});
            if (!subscriber.password.isEmpty()) merge.expectedPassword = subscriber.password;
            if (merge.meta.fields().isEmpty() && merge.properties.isEmpty()) return std::nullopt;
            return merge;
        };
        co_await d::rebuilt(router, c, subscriber, build);
    };
    const QStringList secrets{newPassword.value_or(QString()), subscriber.password};
    Outcome<void> done = co_await d::run(router, subscriber.routerId, steps, secrets);
    co_return done;
}

QCoro::Task<Outcome<PppoeRenewal>> renew(BoundRouter router, Clock& clock, PppoeSubscriber subscriber, PppoePlan plan,
                                         QDate today, QString renewalId) {
    // The terms are the plan's on the subscriber's own router.
    if (plan.routerId != subscriber.routerId || !router.holds(subscriber.routerId))
        co_return Failure{FailureKind::routerSwitched, router.switchedText()};
    try {
        const auto written = std::make_shared<SubscriberMeta>();
        const std::function<std::optional<d::SecretMerge>(const PppoeSubscriber&)> build =
            [=](const PppoeSubscriber& now) -> std::optional<d::SecretMerge> {
            // This renewal is on the router already (its write landed with the reply lost, or it is
            // sent a second time): nothing more is written.
            if (now.meta.raw(d::kRenewalKey) == renewalId) {
                *written = now.meta;
                return std::nullopt;
            }
            // Built on the secret as it is now: a payment taken meanwhile is counted on.
            const SubscriberMeta base = now.isPaused() ? now.meta.resumed(today) : now.meta;
            d::SecretMerge merge;
            merge.subscriber = subscriber;
            merge.meta = base.renewed(cycleOf(plan), plan.dataLimitMb(), today).withRaw(d::kRenewalKey, renewalId);
            merge.properties = {{QStringLiteral("profile"), plan.name},
                                {QStringLiteral("disabled"), QStringLiteral("no")}};
            merge.properties << d::byteLimits(plan.dataLimitMb());
            merge.renewalId = renewalId;
            // What the old cycle left counted (only a metered secret has any) is not the new
            // cycle's, nor is what its session goes on counting: both go in the same run as the write.
            merge.dropPending = now.hasDataLimit();
            merge.endSessions = true;
            *written = merge.meta;
            // The new cycle's status and figures are the payment's, over a cut the router's pass made.
            return merge;
        };
        const PppoeSubscriber before = co_await d::rebuilt(router, &clock, subscriber, build);
        PppoeRenewal done{before, *written};
        co_return done;
    } catch (...) {
        co_return failureOf(std::current_exception());
    }
}

QCoro::Task<Outcome<void>> suspend(BoundRouter router, Clock& clock, PppoeSubscriber subscriber) {
    Clock* const c = &clock;
    const auto steps = [=]() -> QCoro::Task<> {
        const auto wrote = std::make_shared<bool>(false);
        const std::function<std::optional<d::SecretMerge>(const PppoeSubscriber&)> build =
            [=](const PppoeSubscriber& now) -> std::optional<d::SecretMerge> {
            *wrote = !now.isSuspended();
            if (!*wrote) return std::nullopt;
            d::SecretMerge merge;
            merge.subscriber = subscriber;
            merge.meta = now.meta.withStatus(MetaStatus::expired)
                             .withOriginalProfile(now.meta.originalProfile().value_or(now.profile));
            merge.properties = {{QStringLiteral("profile"), kSuspensionProfile}};
            merge.left = {QStringLiteral("used")};
            merge.endSessions = true;
            return merge;
        };
        co_await d::rebuilt(router, c, subscriber, build);
        // Suspended already: its sessions are ended all the same.
        if (!*wrote) co_await d::kickByName(router, subscriber.username);
    };
    Outcome<void> done = co_await d::run(router, subscriber.routerId, steps);
    co_return done;
}

QCoro::Task<Outcome<void>> pause(BoundRouter router, Clock& clock, PppoeSubscriber subscriber, QDate today) {
    Clock* const c = &clock;
    const auto steps = [=]() -> QCoro::Task<> {
        const std::function<std::optional<d::SecretMerge>(const PppoeSubscriber&)> build =
            [=](const PppoeSubscriber& now) -> std::optional<d::SecretMerge> {
            // Paused already: its pause date is what the resume credits from.
            if (now.isPaused()) return std::nullopt;
            d::SecretMerge merge;
            merge.subscriber = subscriber;
            merge.meta = now.meta.paused(now.meta.originalProfile().value_or(now.profile), today);
            merge.properties = {{QStringLiteral("disabled"), QStringLiteral("yes")}};
            merge.left = {QStringLiteral("used")};
            merge.endSessions = true;
            return merge;
        };
        co_await d::rebuilt(router, c, subscriber, build);
    };
    Outcome<void> done = co_await d::run(router, subscriber.routerId, steps);
    co_return done;
}

QString noPlanToResumeText(const QString& username) {
    return QStringLiteral("Cannot resume %1: the plan they were on before pausing is missing from their record. Move "
                          "them to a plan first.")
        .arg(username);
}

QCoro::Task<Outcome<void>> resume(BoundRouter router, Clock& clock, PppoeSubscriber subscriber, QDate today) {
    Clock* const c = &clock;
    const auto steps = [=]() -> QCoro::Task<> {
        const std::function<std::optional<d::SecretMerge>(const PppoeSubscriber&)> build =
            [=](const PppoeSubscriber& now) -> std::optional<d::SecretMerge> {
            if (!now.isPaused()) return std::nullopt;
            const QString plan = now.meta.originalProfile().value_or(now.profile).trimmed();
            if (plan.isEmpty()) throw AppException(noPlanToResumeText(now.username));
            d::SecretMerge merge;
            merge.subscriber = subscriber;
            merge.meta = now.meta.resumed(today).without(QStringLiteral("op"));
            merge.properties = {{QStringLiteral("disabled"), QStringLiteral("no")}, {QStringLiteral("profile"), plan}};
            merge.left = {QStringLiteral("used")};
            return merge;
        };
        co_await d::rebuilt(router, c, subscriber, build);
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

QCoro::Task<Outcome<void>> resetUsage(BoundRouter router, Clock& clock, PppoeSubscriber subscriber, QDate today) {
    Clock* const c = &clock;
    const auto steps = [=]() -> QCoro::Task<> {
        const std::function<std::optional<d::SecretMerge>(const PppoeSubscriber&)> build =
            [=](const PppoeSubscriber& now) -> std::optional<d::SecretMerge> {
            const bool capped = now.isDataCapped(today) && !now.isPaused();
            const QString plan = capped ? now.effectivePlan().trimmed() : QString();
            d::SecretMerge merge;
            merge.subscriber = subscriber;
            merge.meta = now.meta.withUsedMb(0);
            if (!plan.isEmpty()) merge.meta = merge.meta.withStatus(MetaStatus::active).without(QStringLiteral("op"));
            if (!plan.isEmpty()) merge.properties.append({QStringLiteral("profile"), plan});
            // One on its plan stays there: a cap the router's pass reached before this write is lifted with it.
            if (!capped && !now.isPaused() && !now.isCutOff() && !now.profile.trimmed().isEmpty())
                merge.properties.append({QStringLiteral("profile"), now.profile});
            merge.properties << d::byteLimits(now.dataLimitMb());
            // Every pair is the reset's: a "used" other than the 0 sent is a reset the router may not hold.
            merge.usedMayMove = false;
            // The router's counted bytes go in the same run, and a cut-off subscriber's sessions end.
            merge.dropAllPending = true;
            merge.endSessions = !plan.isEmpty();
            return merge;
        };
        co_await d::rebuilt(router, c, subscriber, build);
    };
    Outcome<void> done = co_await d::run(router, subscriber.routerId, steps);
    co_return done;
}

} // namespace qm::pppoe_subscriber_service
