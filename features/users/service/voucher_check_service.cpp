#include "features/users/service/voucher_check_service.h"

#include "core/routeros/channel_outcome.h"
#include "core/routeros/lost_reply.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/trap_reason.h"
#include "core/scripts/plans/plan_name.h"
#include "core/scripts/plans/plan_session.h"
#include "core/scripts/voucher_rewrite_script.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/utils/outcome_task.h"
#include "core/utils/text_guards.h"
#include "core/vouchers/router_date.h"
#include "features/vouchers/api/voucher_lists_log.h"

#include <QSet>

#include <functional>

namespace qm::voucher_check_service {

namespace voucher_check_service_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcVoucherCheck).noquote() << QStringLiteral("[VoucherCheck] ") + text; }

// The first "ret" as a whole number; 0 when there is none.
qint64 countOf(const RouterRows& rows) {
    if (rows.isEmpty()) return 0;
    bool ok = false;
    const qint64 n = rowText(rows.first(), QStringLiteral("ret")).trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

QString normalisedMacOf(const RouterRow& row) {
    return boundMacOf(row.contains(QStringLiteral("mac-address"))
                          ? std::optional<QString>(rowText(row, QStringLiteral("mac-address")))
                          : std::nullopt);
}

QStringList macsOf(const RouterRows& rows) {
    QStringList out;
    for (const RouterRow& row : rows) {
        const QString mac = normalisedMacOf(row);
        if (!mac.isEmpty() && !out.contains(mac)) out << mac;
    }
    return out;
}

void addMacs(QStringList& to, const QStringList& macs) {
    for (const QString& m : macs)
        if (!to.contains(m)) to << m;
}

const QString kUsers = QString::fromLatin1(HotspotUsers::kPath);
const QString kActive = QString::fromLatin1(HotspotActive::kPath);
const QString kCookies = QString::fromLatin1(HotspotCookies::kPath);
const QString kHosts = QString::fromLatin1(HotspotHosts::kPath);

QStringList byUser(const QString& code) { return {QStringLiteral("?user=") + code}; }
QStringList byName(const QString& code) { return {QStringLiteral("?name=") + code}; }

// The rows of `table` matching `query`, counted first.
QCoro::Task<RouterRows> tableRows(BoundRouter router, QString table, QStringList query, QString properties) {
    QStringList countWords{table + QStringLiteral("/print")};
    countWords << query << QStringLiteral("=count-only=");
    const RouterRows reply = co_await router.execute(countWords);
    const auto count = CommandExecutorService::countFrom(reply);
    if (count && *count == 0) co_return RouterRows{};
    QStringList words{table + QStringLiteral("/print")};
    words << query << QStringLiteral("=.proplist=") + properties;
    co_return co_await router.execute(words);
}

// Removes each row; the first failure's text (a row already gone is none).
QCoro::Task<std::optional<QString>> removeRows(BoundRouter router, QString table, RouterRows rows) {
    std::optional<QString> first;
    for (const RouterRow& row : rows) {
        const QString id = rowText(row, QStringLiteral(".id"));
        if (id.isEmpty()) continue;
        try {
            const QStringList words{table + QStringLiteral("/remove"), QStringLiteral("=.id=") + id};
            co_await router.execute(words);
        } catch (...) {
            // A row already gone is no failure; any other is kept for the caller's text.
            if (trapReasonOf(std::current_exception()) == TrapReason::noSuchItem) continue;
            const QString text = failureText(std::current_exception());
            logLine(QStringLiteral("%1/remove %2 failed: %3").arg(table, id, text));
            if (!first) first = text;
        }
    }
    co_return first;
}

QCoro::Task<> ending(BoundRouter router, QString code) {
    const QStringList words{HotspotActive::sentences().command(QStringLiteral("print")),
                            QStringLiteral("?user=") + code, QStringLiteral("=.proplist=.id")};
    const RouterRows rows = co_await router.execute(words);
    for (const RouterRow& row : rows) {
        const QString id = rowText(row, QStringLiteral(".id"));
        if (id.isEmpty()) continue;
        const QStringList remove{HotspotActive::sentences().command(QStringLiteral("remove")),
                                 QStringLiteral("=.id=") + id};
        try {
            co_await router.execute(remove);
        } catch (...) {
            // A session the router ended itself since the read (logged off, cut) is ended as asked.
            if (trapReasonOf(std::current_exception()) != TrapReason::noSuchItem) throw;
        }
    }
}

// Ends the sessions; after a removal whose answer did not come, the code's sessions are counted first.
QCoro::Task<> endingChecked(BoundRouter router, QString code) {
    std::exception_ptr failed;
    try {
        co_await ending(router, code);
    } catch (...) {
        // Passed on below unless the router shows no session of the code left.
        failed = std::current_exception();
    }
    if (!failed) co_return;
    if (!writeMayHaveLanded(failed)) std::rethrow_exception(failed);
    const Outcome<RouterRows> left =
        co_await outcomeOf(tableRows(router, kActive, byUser(code), QStringLiteral(".id")));
    if (!left)
        throw AppException(QStringLiteral("the router did not answer while the sessions of \"%1\" were ended (%2), "
                                          "and the voucher could not be read back: %3. Look it up before trying again")
                               .arg(code, failureText(failed), left.failure().text),
                           left.failure().kind);
    if (!left.value().isEmpty()) std::rethrow_exception(failed);
    logLine(QStringLiteral("sessions of %1: unanswered, none left on the router").arg(code));
}

QCoro::Task<FoundVoucher> finding(BoundRouter router, QString code) {
    FoundVoucher out;
    const QStringList countWords{HotspotUsers::sentences().command(QStringLiteral("print")),
                                 QStringLiteral("?name=") + code, QStringLiteral("=count-only=")};
    const RouterRows countReply = co_await router.execute(countWords);
    if (countOf(countReply) == 0) co_return out;
    out.exists = true;
    const QStringList rowWords{HotspotUsers::sentences().command(QStringLiteral("print")),
                               QStringLiteral("?name=") + code,
                               QStringLiteral("=.proplist=.id,name,profile,comment,mac-address,uptime,limit-uptime,"
                                              "bytes-in,bytes-out,limit-bytes-total,disabled,email")};
    const RouterRows rows = co_await router.execute(rowWords);
    if (!rows.isEmpty()) out.row = rows.first();
    co_return out;
}

QCoro::Task<RouterRows> sessionsOf(BoundRouter router, QString code) {
    const QStringList countWords{HotspotActive::sentences().command(QStringLiteral("print")),
                                 QStringLiteral("?user=") + code, QStringLiteral("=count-only=")};
    const RouterRows c = co_await router.execute(countWords);
    if (countOf(c) == 0) co_return RouterRows{};
    const QStringList words{HotspotActive::sentences().command(QStringLiteral("print")),
                            QStringLiteral("?user=") + code,
                            QStringLiteral("=.proplist=address,mac-address,uptime,bytes-in,bytes-out")};
    co_return co_await router.execute(words);
}

QCoro::Task<std::optional<QString>> writeOrReadBack(BoundRouter router, QStringList words,
                                                    std::function<QCoro::Task<bool>()> landed, QString what,
                                                    bool goneIsDone = false);

// Whether no user of that name is left, read after a removal whose answer did not come.
QCoro::Task<bool> userGone(BoundRouter router, QString code) {
    const RouterRows users = co_await tableRows(router, kUsers, byName(code), QStringLiteral(".id"));
    co_return users.isEmpty();
}

QCoro::Task<> removing(BoundRouter router, VoucherInfo voucher) {
    try {
        co_await ending(router, voucher.name);
    } catch (...) {
        // Sessions left behind end with the user's removal below.
    }
    const QStringList words{HotspotUsers::sentences().command(QStringLiteral("remove")),
                            QStringLiteral("=.id=") + voucher.id};
    const QString code = voucher.name;
    const std::function<QCoro::Task<bool>()> gone = [router, code] { return userGone(router, code); };
    const QString what = QStringLiteral("\"%1\" was deleted").arg(code);
    // A voucher the router's own scripts removed first (expiry, auto-delete) is deleted as asked.
    const std::optional<QString> refused = co_await writeOrReadBack(router, words, gone, what, true);
    if (refused) throw AppException(*refused);
}

// Whether the user's binding reads `mac` (none: no binding), read after a write whose answer did not come.
QCoro::Task<bool> bindingIs(BoundRouter router, QString userId, std::optional<QString> mac) {
    const QStringList byId{QStringLiteral("?.id=") + userId};
    const RouterRows users = co_await tableRows(router, kUsers, byId, QStringLiteral("mac-address"));
    if (users.isEmpty()) co_return false;
    co_return normalisedMacOf(users.first()) == mac.value_or(QString());
}

QCoro::Task<> settingMac(BoundRouter router, QString userId, std::optional<QString> mac) {
    const QStringList words{HotspotUsers::sentences().command(QStringLiteral("set")), QStringLiteral("=.id=") + userId,
                            QStringLiteral("=mac-address=") + mac.value_or(QStringLiteral("00:00:00:00:00:00"))};
    const std::function<QCoro::Task<bool>()> bound = [router, userId, mac] { return bindingIs(router, userId, mac); };
    const QString what = QStringLiteral("the MAC binding was written");
    const std::optional<QString> refused = co_await writeOrReadBack(router, words, bound, what);
    if (refused) throw AppException(*refused);
}

struct Cleared {
    std::optional<QString> error;
    QStringList oldMacs;
};

struct Leftover {
    bool gone = false;
    QString binding;
    int sessions = 0;
    QStringList sessionMacs;
    int cookies = 0;
};

QCoro::Task<Cleared> clearOnce(BoundRouter router, QString code, QString userId, QString userMac, QStringList oldMacs) {
    Cleared out;
    const QString props = QStringLiteral(".id,mac-address");
    try {
        const RouterRows cookies = co_await tableRows(router, kCookies, byUser(code), props);
        addMacs(oldMacs, macsOf(cookies));
        out.error = co_await removeRows(router, kCookies, cookies);
    } catch (...) {
        // Each table is cleared on its own; the first failure is the result's text.
        out.error = QStringLiteral("cookies: ") + failureText(std::current_exception());
    }
    try {
        const RouterRows sessions = co_await tableRows(router, kActive, byUser(code), props);
        addMacs(oldMacs, macsOf(sessions));
        const auto error = co_await removeRows(router, kActive, sessions);
        if (!out.error) out.error = error;
    } catch (...) {
        // Each table is cleared on its own; the first failure is the result's text.
        if (!out.error) out.error = QStringLiteral("sessions: ") + failureText(std::current_exception());
    }
    for (const QString& mac : oldMacs) {
        try {
            const QStringList countWords{HotspotActive::sentences().command(QStringLiteral("print")),
                                         QStringLiteral("?mac-address=") + mac, QStringLiteral("=count-only=")};
            const RouterRows reply = co_await router.execute(countWords);
            const auto count = CommandExecutorService::countFrom(reply);
            if (!count || *count != 0) continue;
            const QStringList byMac{QStringLiteral("?mac-address=") + mac};
            const RouterRows hosts =
                co_await tableRows(router, kHosts, byMac, QStringLiteral(".id,authorized,bypassed"));
            RouterRows stale;
            for (const RouterRow& h : hosts) {
                const QString authorized = rowText(h, QStringLiteral("authorized")).trimmed().toLower();
                const QString bypassed = rowText(h, QStringLiteral("bypassed")).trimmed().toLower();
                const auto on = [](const QString& v) {
                    return v == QLatin1String("true") || v == QLatin1String("yes");
                };
                if (!on(authorized) && !on(bypassed)) stale << h;
            }
            co_await removeRows(router, kHosts, stale);
        } catch (...) {
            // A host left behind is harmless; the next MAC is tried.
            logLine(QStringLiteral("host reset for %1 skipped: %2").arg(mac, failureText(std::current_exception())));
        }
    }
    if (!userMac.isEmpty()) {
        const QStringList words{HotspotUsers::sentences().command(QStringLiteral("set")),
                                QStringLiteral("=.id=") + userId, QStringLiteral("=mac-address=00:00:00:00:00:00")};
        if (const auto set = co_await tryExecute(router.channel(), words); !set && !out.error)
            out.error = set.failure().text;
    }
    out.oldMacs = oldMacs;
    co_return out;
}

QCoro::Task<Leftover> leftover(BoundRouter router, QString code, QStringList oldMacs) {
    Leftover out;
    const RouterRows users = co_await tableRows(router, kUsers, byName(code), QStringLiteral(".id,mac-address"));
    if (users.isEmpty()) {
        out.gone = true;
        co_return out;
    }
    const QString props = QStringLiteral(".id,mac-address");
    const auto oldDevice = [&oldMacs](const RouterRow& row) {
        const QString mac = normalisedMacOf(row);
        return mac.isEmpty() || oldMacs.contains(mac);
    };
    const RouterRows active = co_await tableRows(router, kActive, byUser(code), props);
    RouterRows sessions;
    for (const RouterRow& row : active)
        if (oldDevice(row)) sessions << row;
    const RouterRows cookies = co_await tableRows(router, kCookies, byUser(code), props);
    for (const RouterRow& row : cookies)
        if (oldDevice(row)) ++out.cookies;
    out.sessions = int(sessions.size());
    out.sessionMacs = macsOf(sessions);
    const QString binding = normalisedMacOf(users.first());
    out.binding = oldMacs.contains(binding) ? binding : QString();
    co_return out;
}

QCoro::Task<std::optional<QString>> freeing(BoundRouter router, Clock& clock, std::chrono::milliseconds pause,
                                            QString code, QString boundMac) {
    const QString gone = QStringLiteral("Voucher \"%1\" is no longer on the router.").arg(code);
    QStringList oldMacs;
    if (!boundMac.isEmpty()) oldMacs << boundMac;
    QStringList checked;
    std::optional<QString> heldError;
    Leftover last;
    for (int pass = 1; pass <= 2; ++pass) {
        const RouterRows users = co_await tableRows(router, kUsers, byName(code), QStringLiteral(".id,mac-address"));
        if (users.isEmpty()) co_return gone;
        const QString userMac = normalisedMacOf(users.first());
        if (!userMac.isEmpty()) addMacs(oldMacs, {userMac});
        const Cleared cleared =
            co_await clearOnce(router, code, rowText(users.first(), QStringLiteral(".id")), userMac, oldMacs);
        oldMacs = cleared.oldMacs;
        if (pass == 1) checked = oldMacs;
        co_await delay(clock, pause);
        last = co_await leftover(router, code, checked);
        if (last.gone) co_return gone;
        if (last.sessions == 0 && last.cookies == 0 && last.binding.isEmpty()) co_return std::nullopt;
        logLine(QStringLiteral("pass %1 left: %2 session(s) [%3], %4 cookie(s), binding \"%5\"")
                    .arg(pass)
                    .arg(last.sessions)
                    .arg(last.sessionMacs.join(QStringLiteral(", ")))
                    .arg(last.cookies)
                    .arg(last.binding));
        if (cleared.error) heldError = cleared.error;
    }
    if (!last.sessionMacs.isEmpty())
        co_return QStringLiteral(
            "Voucher \"%1\" logged in again straight away from %2. That device still has the code.")
            .arg(code, last.sessionMacs.join(QStringLiteral(", ")));
    co_return QStringLiteral("Could not clear the MAC on \"%1\"").arg(code) +
        (heldError ? QStringLiteral(": ") + *heldError : QStringLiteral("."));
}

QString rowMac(const RouterRow& row) {
    return boundMacOf(row.contains(QStringLiteral("mac-address"))
                          ? std::optional<QString>(rowText(row, QStringLiteral("mac-address")))
                          : std::nullopt);
}

// The sessions of devices the voucher's cookies name: they log straight in again.
QCoro::Task<RouterRows> reconnectingSessions(BoundRouter router, QString code) {
    const QString props = QStringLiteral(".id,mac-address");
    const RouterRows cookies = co_await tableRows(router, kCookies, byUser(code), props);
    QSet<QString> macs;
    for (const RouterRow& c : cookies)
        if (const QString m = rowMac(c); !m.isEmpty()) macs.insert(m);
    if (macs.isEmpty()) co_return RouterRows{};
    const RouterRows sessions = co_await tableRows(router, kActive, byUser(code), props);
    RouterRows out;
    for (const RouterRow& s : sessions)
        if (macs.contains(rowMac(s))) out << s;
    co_return out;
}

// A log line on the router; its failure is only logged.
QCoro::Task<> routerLogLine(BoundRouter router, QString message) {
    const QStringList words{RouterLog::sentences().command(QStringLiteral("info")),
                            QStringLiteral("=message=") + message};
    if (const auto logged = co_await tryExecute(router.channel(), words); !logged)
        logLine(QStringLiteral("router log line failed: ") + logged.failure().text);
}

// The voucher's comment, e-mail and switch as the router holds them now; none when it is gone.
QCoro::Task<std::optional<RouterRow>> stampsNow(BoundRouter router, QString code) {
    const RouterRows users = co_await tableRows(router, kUsers, byName(code), QStringLiteral("comment,email,disabled"));
    if (users.isEmpty()) co_return std::nullopt;
    co_return users.first();
}

bool holdsRewrite(const RouterRow& row, const VoucherRewrite& rewrite) {
    const QString disabled = rowText(row, QStringLiteral("disabled")).trimmed().toLower();
    if (rowText(row, QStringLiteral("email")) != rewrite.email || disabled == QLatin1String("true") ||
        disabled == QLatin1String("yes"))
        return false;
    const QString comment = rowText(row, QStringLiteral("comment"));
    if (comment == rewrite.comment) return true;
    // A later login's on-login script writes only over the rewrite it read, and only puts a missing activation
    // stamp ("-at:" and 19 characters of date and time) in front of it.
    constexpr qsizetype kStampSize = 23;
    return !rewrite.comment.isEmpty() && !rewrite.comment.contains(QLatin1String("-at:")) &&
           comment.size() == kStampSize + 1 + rewrite.comment.size() && comment.startsWith(QLatin1String("-at:")) &&
           comment.endsWith(QLatin1Char(' ') + rewrite.comment);
}

VoucherRewriteWrite rewriteWrite(const QString& code, const QString& comment, const QString& email,
                                 const VoucherRewrite& rewrite) {
    VoucherRewriteWrite write{code, comment, email, rewrite.comment, std::nullopt, rewrite.limitBytes, std::nullopt};
    if (rewrite.emailChanged) write.email = rewrite.email;
    if (rewrite.uptimeSeconds) write.limitUptime = routerOsTime(std::max<qint64>(*rewrite.uptimeSeconds, 0));
    return write;
}

// Whether the voucher's row holds the rewrite, read after a plain write whose answer did not come.
QCoro::Task<bool> rewriteHeld(BoundRouter router, QString code, VoucherRewrite rewrite) {
    const std::optional<RouterRow> row = co_await stampsNow(router, code);
    co_return row&& holdsRewrite(*row, rewrite);
}

// Writes the rewrite in one run on the router, in one command that matches only the comment and e-mail it was
// computed from. A run the router answered with an error wrote nothing: when the on-login script or another pass
// changed the voucher since, it is read again and its rewrite computed anew from what the router holds, so what
// the pass wrote stays and the change is applied once. After an unanswered run the voucher is read before anything
// is told, and an unanswered run is never sent again. None when written, else the failure's text.
QCoro::Task<std::optional<QString>> writeRewrite(BoundRouter router, VoucherInfo voucher, RewriteOf rewriteOf,
                                                 QString what) {
    constexpr int kRounds = 3;
    const QString code = voucher.name;
    QString comment = voucher.comment;
    QString email = voucher.email;
    // One name per voucher, of plain characters whatever the code holds (a "," would make it a list).
    const QString name =
        QString::fromLatin1(kVoucherRewriteScriptName) + QLatin1Char('_') + QString::fromLatin1(code.toUtf8().toHex());
    for (int round = 1; round <= kRounds; ++round) {
        const VoucherRewrite rewrite = rewriteOf(comment, email);
        if (containsNonAscii(code + comment + email + rewrite.comment + rewrite.email)) {
            // The script guard writes text above ASCII as stand-ins: such a voucher gets the plain write.
            const std::function<QCoro::Task<bool>()> held = [router, code, rewrite] {
                return rewriteHeld(router, code, rewrite);
            };
            co_return co_await writeOrReadBack(router, rewrite.setWords(voucher.id), held, what);
        }
        const QString source = voucherRewriteScript(rewriteWrite(code, comment, email, rewrite));
        std::exception_ptr failed;
        try {
            co_await runTemporaryScript(router.channel(), name, source);
        } catch (...) {
            // A refusal or an unanswered run is judged by a read of the voucher below.
            failed = std::current_exception();
        }
        if (!failed) co_return std::nullopt;
        const bool lost = writeMayHaveLanded(failed);
        if (!lost && failureKindOf(failed) != FailureKind::routerTrap) co_return failureText(failed);
        const Outcome<std::optional<RouterRow>> now = co_await outcomeOf(stampsNow(router, code));
        if (!now)
            throw AppException(QStringLiteral("the router did not answer while %1 (%2), and the voucher could not be "
                                              "read back: %3. Look it up before trying again")
                                   .arg(what, failureText(failed), now.failure().text),
                               now.failure().kind);
        if (!now.value()) co_return QStringLiteral("the voucher is no longer on the router");
        const RouterRow& row = *now.value();
        if (lost && holdsRewrite(row, rewrite)) {
            logLine(QStringLiteral("%1: unanswered, found on the router").arg(what));
            co_return std::nullopt;
        }
        const QString heldComment = rowText(row, QStringLiteral("comment"));
        const QString heldEmail = rowText(row, QStringLiteral("email"));
        if (heldComment == comment && heldEmail == email) co_return failureText(failed);
        if (lost)
            co_return QStringLiteral("the router did not answer while %1 (%2), and the voucher changed since; look "
                                     "it up before trying again")
                .arg(what, failureText(failed));
        comment = heldComment;
        email = heldEmail;
        logLine(QStringLiteral("%1: the router changed the voucher since it was read (round %2); computed again")
                    .arg(what)
                    .arg(round));
    }
    co_return QStringLiteral("the router's own scripts kept changing \"%1\" while it was written; look it up "
                             "again")
        .arg(code);
}

// Whether the voucher's counters read zero, read after a reset whose answer did not come.
QCoro::Task<bool> countersCleared(BoundRouter router, QString code) {
    const RouterRows users =
        co_await tableRows(router, kUsers, byName(code), QStringLiteral("bytes-in,bytes-out,uptime"));
    if (users.isEmpty()) co_return false;
    const RouterRow& row = users.first();
    const auto zero = [&row](const char* key) {
        const QString v = rowText(row, QString::fromLatin1(key)).trimmed();
        return v.isEmpty() || v == QLatin1String("0") || v == QLatin1String("0s");
    };
    co_return zero("bytes-in") && zero("bytes-out") && zero("uptime");
}

// Sends a write: none when the router applied it, else its failure's text. When the answer did not come,
// `landed` reads the router first; when that read fails too, nothing is known and `what` says what was done.
// With `goneIsDone`, a removal answered "no such item" is done.
QCoro::Task<std::optional<QString>> writeOrReadBack(BoundRouter router, QStringList words,
                                                    std::function<QCoro::Task<bool>()> landed, QString what,
                                                    bool goneIsDone) {
    std::exception_ptr failed;
    try {
        co_await router.execute(words);
    } catch (...) {
        // A refusal is told as it stands; an answer that did not come is read back below.
        failed = std::current_exception();
    }
    if (!failed) co_return std::nullopt;
    if (goneIsDone && trapReasonOf(failed) == TrapReason::noSuchItem) {
        logLine(QStringLiteral("%1: already gone from the router").arg(what));
        co_return std::nullopt;
    }
    if (!writeMayHaveLanded(failed)) co_return failureText(failed);
    const Outcome<bool> read = co_await outcomeOf(landed());
    if (!read)
        throw AppException(QStringLiteral("the router did not answer while %1 (%2), and the voucher could not be "
                                          "read back: %3. Look it up before trying again")
                               .arg(what, failureText(failed), read.failure().text),
                           read.failure().kind);
    if (!read.value()) co_return failureText(failed);
    logLine(QStringLiteral("%1: unanswered, found on the router").arg(what));
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> extending(BoundRouter router, VoucherInfo voucher, RewriteOf rewriteOf,
                                              QString viewer, bool logOutReconnecting) {
    const QString code = voucher.name;
    const QString what = QStringLiteral("\"%1\" was extended").arg(code);
    const std::optional<QString> refused = co_await writeRewrite(router, voucher, std::move(rewriteOf), what);
    if (refused) {
        logLine(QStringLiteral("extend set on %1 refused: %2").arg(code, *refused));
        co_return refused;
    }
    co_await routerLogLine(router, QStringLiteral("Quillmeade: %1 extended by %2").arg(code, viewer));
    if (!logOutReconnecting) co_return std::nullopt;
    try {
        const RouterRows sessions = co_await reconnectingSessions(router, code);
        const auto error = co_await removeRows(router, kActive, sessions);
        if (error) logLine(QStringLiteral("extend: a session of %1 stayed: %2").arg(code, *error));
    } catch (...) {
        // The extension is on the router already; logging its users out again is a courtesy.
        logLine(QStringLiteral("extend: left the sessions of %1 alone: %2")
                    .arg(code, failureText(std::current_exception())));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> resetting(BoundRouter router, VoucherInfo voucher, RewriteOf rewriteOf,
                                              QString viewer) {
    const QString code = voucher.name;
    const RouterRows cookies = co_await tableRows(router, kCookies, byUser(code), QStringLiteral(".id"));
    const auto cookieError = co_await removeRows(router, kCookies, cookies);
    const RouterRows sessions = co_await tableRows(router, kActive, byUser(code), QStringLiteral(".id"));
    const auto sessionError = co_await removeRows(router, kActive, sessions);
    if (sessionError || cookieError)
        co_return QStringLiteral("Could not log \"%1\" out, so its usage was not reset: %2")
            .arg(code, sessionError ? *sessionError : *cookieError);
    const QStringList resetWords{HotspotUsers::sentences().command(QStringLiteral("reset-counters")),
                                 QStringLiteral("=.id=") + voucher.id};
    const std::function<QCoro::Task<bool>()> cleared = [router, code] { return countersCleared(router, code); };
    const QString resetWhat = QStringLiteral("the usage of \"%1\" was reset").arg(code);
    std::optional<QString> refused = co_await writeOrReadBack(router, resetWords, cleared, resetWhat);
    if (refused) {
        logLine(QStringLiteral("reset-counters on %1 refused: %2").arg(code, *refused));
        co_return QStringLiteral("The router refused to reset the usage of \"%1\": %2").arg(code, *refused);
    }
    const QString limitsWhat = QStringLiteral("the new limits of \"%1\" were written").arg(code);
    refused = co_await writeRewrite(router, voucher, std::move(rewriteOf), limitsWhat);
    if (refused) {
        logLine(QStringLiteral("reset set on %1 refused: %2").arg(code, *refused));
        co_return QStringLiteral("The usage of \"%1\" was reset, but the router refused the new limits: %2")
            .arg(code, *refused);
    }
    co_await routerLogLine(router, QStringLiteral("Quillmeade: usage reset for %1 by %2").arg(code, viewer));
    co_return std::nullopt;
}

QCoro::Task<QStringList> plans(BoundRouter router) {
    const QStringList words{HotspotProfiles::sentences().command(QStringLiteral("print")),
                            QStringLiteral("=.proplist=name")};
    const RouterRows rows = co_await router.execute(words);
    QStringList out;
    for (const RouterRow& row : rows) {
        const QString name = rowText(row, QStringLiteral("name"));
        if (PlanTerms::of(name).decoded) out << name;
    }
    co_return out;
}

QCoro::Task<std::optional<QDateTime>> clockOf(BoundRouter router, std::chrono::milliseconds deadline) {
    const QStringList words{SystemClockMenu::sentences().command(QStringLiteral("print")),
                            QStringLiteral("=.proplist=time,date")};
    const RouterRows rows = co_await router.execute(words, deadline);
    if (rows.isEmpty()) co_return std::nullopt;
    co_return parseRouterDateTime(rowText(rows.first(), QStringLiteral("date")),
                                  rowText(rows.first(), QStringLiteral("time")));
}

} // namespace
} // namespace voucher_check_service_detail

namespace detail = voucher_check_service_detail;

QCoro::Task<Outcome<FoundVoucher>> findVoucher(BoundRouter router, QString code) {
    return outcomeOf(detail::finding(std::move(router), std::move(code)));
}

QCoro::Task<Outcome<RouterRows>> readSessions(BoundRouter router, QString code) {
    return outcomeOf(detail::sessionsOf(std::move(router), std::move(code)));
}

QCoro::Task<VoucherPhone> readPhone(BoundRouter router, QString mac) {
    try {
        const QStringList words = phoneLeaseWords(mac);
        const RouterRows rows = co_await router.execute(words);
        co_return VoucherPhone::fromLease(mac, rows.isEmpty() ? std::nullopt : std::optional<RouterRow>(rows.first()));
    } catch (...) {
        // No channel or no lease: the phone stays unread.
        detail::logLine(QStringLiteral("lease read for %1 failed: %2").arg(mac, failureText(std::current_exception())));
    }
    VoucherPhone phone;
    phone.mac = mac;
    phone.state = VoucherPhoneState::unread;
    try {
        const QStringList words{DhcpLeases::sentences().command(QStringLiteral("print")),
                                QStringLiteral("?mac-address=") + mac, QStringLiteral("=count-only=")};
        const RouterRows reply = co_await router.execute(words);
        const auto count = CommandExecutorService::countFrom(reply);
        if (count && *count == 0) phone.state = VoucherPhoneState::notConnected;
    } catch (...) {
        // No channel or no count: the phone stays unread.
        detail::logLine(
            QStringLiteral("lease count for %1 failed: %2").arg(mac, failureText(std::current_exception())));
    }
    co_return phone;
}

QCoro::Task<Outcome<void>> endSessions(BoundRouter router, QString code) {
    return outcomeOf(detail::endingChecked(std::move(router), std::move(code)));
}

QCoro::Task<Outcome<void>> removeVoucher(BoundRouter router, VoucherInfo voucher) {
    return outcomeOf(detail::removing(std::move(router), std::move(voucher)));
}

QCoro::Task<Outcome<void>> setMac(BoundRouter router, QString userId, std::optional<QString> mac) {
    return outcomeOf(detail::settingMac(std::move(router), std::move(userId), std::move(mac)));
}

QCoro::Task<Outcome<std::optional<QString>>>
freeForNewDevice(BoundRouter router, Clock& clock, std::chrono::milliseconds pause, QString code, QString boundMac) {
    return outcomeOf(detail::freeing(std::move(router), clock, pause, std::move(code), std::move(boundMac)));
}

QCoro::Task<Outcome<std::optional<QString>>>
applyExtension(BoundRouter router, VoucherInfo voucher, RewriteOf rewriteOf, QString viewer, bool logOutReconnecting) {
    return outcomeOf(detail::extending(std::move(router), std::move(voucher), std::move(rewriteOf), std::move(viewer),
                                       logOutReconnecting));
}

QCoro::Task<Outcome<std::optional<QString>>> resetUsage(BoundRouter router, VoucherInfo voucher, RewriteOf rewriteOf,
                                                        QString viewer) {
    return outcomeOf(detail::resetting(std::move(router), std::move(voucher), std::move(rewriteOf), std::move(viewer)));
}

QCoro::Task<Outcome<QStringList>> readPlans(BoundRouter router) { return outcomeOf(detail::plans(std::move(router))); }

QCoro::Task<Outcome<std::optional<QDateTime>>> readClock(BoundRouter router, std::chrono::milliseconds deadline) {
    return outcomeOf(detail::clockOf(std::move(router), deadline));
}

} // namespace qm::voucher_check_service
