/*
 * Audits and installs the login lockout on a router, or takes it off when it is not wanted. A
 * reading of the router's tables goes through evaluate, which judges each piece and sorts out rows
 * of earlier generations, and then through plan, which turns that judgement into command sentences
 * in the order they have to run. installPass sends the sentences in queued runs and sorts the
 * outcomes; install repeats the pass when a lost reply leaves the result in doubt. Apart from the
 * commands and the wanted flag, nothing is kept between calls, so each pass starts from a fresh
 * reading.
 */
#include "core/services/enrolment/lockout_service.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/lost_reply.h"
#include "core/routeros/queued_sentences.h"
#include "core/routeros/trap_reason.h"
#include "core/scripts/router_artefacts.h"
#include "core/scripts/router_row_read.h"
#include "core/services/enrolment/enrolment_log.h"
#include "core/services/enrolment/router_readiness.h"
#include "core/utils/failure_text.h"

#include <QMap>
#include <QSet>

#include <algorithm>

namespace qm::lockout_service_detail {
namespace {

const QString kScript = QString::fromLatin1(kLockoutScriptName);
const QString kBuffer = QString::fromLatin1(kLockoutLogBuffer);
// The buffer name of an earlier generation. It is looked for only to remove what still uses it and
// is not written.
const QString kOldBuffer = QStringLiteral("qm-lk-v1");
const QString kOnEvent = QStringLiteral("/system script run ") + kScript;

QString field(const RouterRow& r, const char* k) { return rowField(r, QString::fromLatin1(k)); }

// Gives the first match or null. The pointer leads into rows, so it must not outlive the table it
// came from.
const RouterRow* firstWhere(const RouterRows& rows, const char* key, const QString& value) {
    for (const RouterRow& r : rows)
        if (field(r, key) == value) return &r;
    return nullptr;
}

// Makes comma lists comparable whatever their order and spacing: "info, hotspot" and
// "hotspot,info" give the same set, and empty entries disappear.
QSet<QString> wordsOf(const QString& list) {
    QSet<QString> out;
    for (const QString& w : list.split(QLatin1Char(','))) {
        const QString t = w.trimmed();
        if (!t.isEmpty()) out.insert(t);
    }
    return out;
}

// Compares only the fields named in body, so anything else set on the row goes unnoticed. A
// disabled row is wrong even if every field fits, since it has no effect.
LockoutPartState rawState(const RouterRow* row, const RowBody& body) {
    if (!row) return LockoutPartState::missing;
    if (rowFlag(*row, QStringLiteral("disabled"))) return LockoutPartState::wrong;
    for (const auto& [k, v] : body)
        if (rowField(*row, k) != v) return LockoutPartState::wrong;
    return LockoutPartState::current;
}

// Turns each pair of a body into an API word, so that a chain of prerouting becomes
// "=chain=prerouting".
QStringList bodyWords(const RowBody& body) {
    QStringList out;
    for (const auto& [k, v] : body) out << QStringLiteral("=") + k + QStringLiteral("=") + v;
    return out;
}

QStringList removeById(const char* menu, const RouterRow& r) {
    return {QString::fromLatin1(menu) + QStringLiteral("/remove"), QStringLiteral("=.id=") + field(r, ".id")};
}

const QString kPolicyWord = QString::fromLatin1(kRouterScriptPolicy);

} // namespace
} // namespace qm::lockout_service_detail

namespace qm {

using namespace lockout_service_detail;

QString lockoutPartStateName(LockoutPartState s) {
    switch (s) {
    case LockoutPartState::current: return QStringLiteral("current");
    case LockoutPartState::wrong: return QStringLiteral("wrong");
    case LockoutPartState::missing: return QStringLiteral("missing");
    }
    return {};
}

// With the lockout switched off, healthy means that nothing of it is left to remove; the states of
// the single parts are then not looked at. A failed reading is not healthy in either mode.
bool LockoutAudit::healthy() const {
    if (error) return false;
    if (off) return removals.isEmpty();
    const auto c = LockoutPartState::current;
    return script == c && scheduler == c && buffer == c && rule == c && raw == c && httpsRaw == c && !hasLeftovers();
}

// Empty when the lockout is off, even if removals are waiting, so it cannot stand in for healthy.
QStringList LockoutAudit::toFix() const {
    if (off) return {};
    QStringList out;
    const auto c = LockoutPartState::current;
    if (script != c) out << QStringLiteral("script");
    if (scheduler != c) out << QStringLiteral("scheduler");
    if (buffer != c) out << QStringLiteral("log buffer");
    if (rule != c) out << QStringLiteral("log rule");
    if (raw != c) out << QStringLiteral("firewall rule");
    if (httpsRaw != c) out << QStringLiteral("https firewall rule");
    if (!leftoverRuleIds.isEmpty() || !leftoverActionIds.isEmpty()) out << QStringLiteral("leftovers");
    if (!leftoverRows.isEmpty()) out << QStringLiteral("%1 old ip-binding rows").arg(leftoverRows.size());
    return out;
}

QString LockoutAudit::toString() const {
    if (error) return QStringLiteral("LockoutAudit(error: ") + *error + QLatin1Char(')');
    // The first arg call fills %1 to %6 together, and each later call fills the lowest marker
    // left. The calls must therefore keep the order of the text.
    return QStringLiteral("LockoutAudit(script %1, scheduler %2, buffer %3, rule %4, raw %5, https %6, leftovers %7, "
                          "old rows %8, locked %9)")
        .arg(lockoutPartStateName(script), lockoutPartStateName(scheduler), lockoutPartStateName(buffer),
             lockoutPartStateName(rule), lockoutPartStateName(raw), lockoutPartStateName(httpsRaw))
        .arg(leftoverRuleIds.size() + leftoverActionIds.size())
        .arg(leftoverRows.size())
        .arg(locked);
}

// An error that stopped the install comes before the failures of single sentences, which are
// joined into one text.
std::optional<QString> LockoutInstallResult::problem() const {
    if (error) return error;
    if (!failures.isEmpty()) return failures.join(QStringLiteral("; "));
    return std::nullopt;
}

QString LockoutInstallResult::toString() const {
    if (const auto p = problem()) return QStringLiteral("LockoutInstallResult(") + *p + QLatin1Char(')');
    return QStringLiteral("LockoutInstallResult(%1 written)").arg(written);
}

LockoutService::LockoutService(RouterCommandFn commands, bool wanted)
    : commands_(std::move(commands)), wanted_(wanted) {}

// Judges a reading without sending anything. In the wanted mode it sets a state and an id for each
// piece and gathers leftovers; in the other mode it only lists removals.
LockoutAudit LockoutService::evaluate(const LockoutReading& r, bool wanted) {
    LockoutAudit a;
    const QString loginComment = QString::fromLatin1(kLockoutLoginRuleComment);
    const QString httpsComment = QString::fromLatin1(kLockoutHttpsRuleComment);
    // Switching off collects every trace, older generations included. The drop rules go first, the
    // scheduler goes before the script it starts, and the logging rules go before the buffer they
    // name.
    if (!wanted) {
        a.off = true;
        for (const RouterRow& x : r.raw) {
            const QString c = field(x, "comment");
            if (c == loginComment || c == httpsComment) a.removals << removeById("/ip/firewall/raw", x);
        }
        for (const RouterRow& x : r.schedulers)
            if (field(x, "name") == kScript) a.removals << removeById("/system/scheduler", x);
        for (const RouterRow& x : r.scripts)
            if (field(x, "name") == kScript) a.removals << removeById("/system/script", x);
        for (const RouterRow& x : r.logRules) {
            const QString action = field(x, "action");
            if (action == kBuffer || action == kOldBuffer) a.removals << removeById("/system/logging", x);
        }
        for (const RouterRow& x : r.actions) {
            const QString name = field(x, "name");
            if (name == kBuffer || name == kOldBuffer) a.removals << removeById("/system/logging/action", x);
        }
        // These two tables were read with a query for their list name, so each row in them belongs
        // to the lockout and needs no further test.
        for (const RouterRow& x : r.lockList) a.removals << removeById("/ip/firewall/address-list", x);
        for (const RouterRow& x : r.records) a.removals << removeById("/ip/firewall/address-list", x);
        // The text stops just before the version number, so rows of every generation match.
        for (const RouterRow& x : r.bindings)
            if (field(x, "comment").startsWith(QLatin1String("QM lockout [qm-lk-v")))
                a.removals << removeById("/ip/hotspot/ip-binding", x);
        for (const RouterRow& x : r.files) {
            const QString name = field(x, "name");
            // Matches the name inside a folder as well as at the top level, as in
            // "hotspot/qm-lock-a" and "qm-lock-a".
            if (name.contains(QLatin1String("/qm-lock-")) || name.startsWith(QLatin1String("qm-lock-")))
                a.removals << removeById("/file", x);
        }
        return a;
    }

    // Kept beyond this block because the script's comment also tells, further down, which
    // generation the router is running.
    QString scriptComment;
    if (const RouterRow* s = firstWhere(r.scripts, "name", kScript)) {
        a.scriptId = field(*s, ".id");
        scriptComment = field(*s, "comment");
        // The script is judged by its comment alone; its source is not compared. A change to the
        // script's source therefore needs a new kLockoutScriptComment as well, or routers that
        // already have the script count as current and keep the old source.
        a.script =
            scriptComment == QLatin1String(kLockoutScriptComment) ? LockoutPartState::current : LockoutPartState::wrong;
    }
    if (const RouterRow* s = firstWhere(r.schedulers, "name", kScript)) {
        a.schedulerId = field(*s, ".id");
        const auto interval = readiness::routerUptime(field(*s, "interval"));
        const QSet<QString> policy = wordsOf(field(*s, "policy"));
        // More rights than needed are accepted, fewer are not. If read and write were wanted, a
        // row with read, write and test leaves nothing after the subtraction and passes, while a
        // row with read alone leaves write and is wrong. A row that shows no policy at all passes
        // too.
        const bool policyOk = policy.isEmpty() || wordsOf(kPolicyWord).subtract(policy).isEmpty();
        // The interval is compared as 60 seconds and not as text, so it does not have to be
        // spelled as plan writes it.
        const bool ok =
            !rowFlag(*s, QStringLiteral("disabled")) && interval == 60 && field(*s, "on-event") == kOnEvent && policyOk;
        a.scheduler = ok ? LockoutPartState::current : LockoutPartState::wrong;
    }
    bool bufferSeen = false;
    for (const RouterRow& x : r.actions) {
        const QString name = field(x, "name");
        if (name == kOldBuffer) a.leftoverActionIds << field(x, ".id");
        // Only the first buffer of this name is judged and gets its id stored; a further one is
        // neither changed nor counted as a leftover.
        if (name == kBuffer && !bufferSeen) {
            bufferSeen = true;
            a.bufferId = field(x, ".id");
            a.buffer =
                field(x, "target") == QLatin1String("memory") && field(x, "memory-lines") == QLatin1String("1000")
                    ? LockoutPartState::current
                    : LockoutPartState::wrong;
        }
    }
    bool ruleSeen = false;
    for (const RouterRow& x : r.logRules) {
        const QString action = field(x, "action");
        if (action == kOldBuffer) {
            a.leftoverRuleIds << field(x, ".id");
        } else if (action == kBuffer) {
            // The first rule that writes to the buffer is the one to keep. Each further one would
            // log the same lines again and is removed as a leftover.
            if (ruleSeen) {
                a.leftoverRuleIds << field(x, ".id");
                continue;
            }
            ruleSeen = true;
            a.ruleId = field(x, ".id");
            // Compared as whole sets: the order of the topics is free, but an additional topic
            // makes the rule wrong.
            const bool topicsOk =
                wordsOf(field(x, "topics")) == QSet<QString>{QStringLiteral("hotspot"), QStringLiteral("info")};
            a.rule = !rowFlag(x, QStringLiteral("disabled")) && topicsOk ? LockoutPartState::current
                                                                         : LockoutPartState::wrong;
        }
    }
    // The drop rules are recognised by their comment, and a rule whose comment was changed by hand
    // counts as missing and is added anew. The id matters only for a row that was found.
    const RouterRow* raw = firstWhere(r.raw, "comment", loginComment);
    a.raw = rawState(raw, lockoutLoginDropRule());
    if (raw) a.rawId = field(*raw, ".id");
    const RouterRow* https = firstWhere(r.raw, "comment", httpsComment);
    a.httpsRaw = rawState(https, lockoutHttpsDropRule());
    if (https) a.httpsRawId = field(*https, ".id");

    struct Record {
        QString id;
        LockoutState state;
    };
    // Records by device, to be matched with the old ip-binding rows below. When two records carry
    // the same device, the later row replaces the earlier one.
    QMap<QString, Record> records;
    // A set, because one device can appear both in a record and in an old row and must count once.
    QSet<QString> lockedDevices;
    int lockedNoMac = 0;
    for (const RouterRow& x : r.records) {
        const QString c = field(x, "comment");
        const auto state = LockoutState::parse(c);
        if (!state || !c.startsWith(QLatin1String("qm-lk-v6 "))) continue;
        // The prefix "qm-lk-v6 " takes 9 characters and a MAC address 17, so a comment needs at
        // least 9 + 17 = 26 to hold both. From "qm-lk-v6 aa:bb:cc:dd:ee:ff" this takes
        // AA:BB:CC:DD:EE:FF, in capitals to match the binding rows.
        const QString device = c.size() >= 26 ? c.mid(9, 17).toUpper() : QString();
        records.insert(device, {field(x, ".id"), *state});
        if (state->until > 0) lockedDevices.insert(device);
    }
    const QString sc = scriptComment.trimmed();
    // True when the router still carries a script of one of the first four generations, which
    // decides how the unblocked rows below are read.
    const bool oldGeneration = sc == QLatin1String("qm-lk-v1") || sc == QLatin1String("qm-lk-v2") ||
                               sc == QLatin1String("qm-lk-v3") || sc == QLatin1String("qm-lk-v4");
    for (const RouterRow& x : r.bindings) {
        const QString c = field(x, "comment");
        const QString id = field(x, ".id");
        // A row without an id is skipped because it could not be removed later.
        if (!c.startsWith(QLatin1String("QM lockout [qm-lk-v")) || id.isEmpty()) continue;
        LockoutLeftoverRow row;
        row.bindingId = id;
        row.mac = field(x, "mac-address").toUpper();
        // A comment with the right start that cannot be parsed gives an empty state. The row is
        // still removed, only without a history to carry on.
        LockoutState state = LockoutState::parse(c).value_or(LockoutState{});
        const bool blocked = field(x, "type") == QLatin1String("blocked");
        // Under an old script, a row that holds a time but is not blocked is no running lock. plan
        // retires it before it writes the new script, so that this script no longer finds the row.
        row.retireFirst = oldGeneration && !blocked && state.until >= 1;
        // The time moves from until to last, so the device is carried on as not locked. A row with
        // lockouts 2 and until 500 becomes lockouts 2, until 0 and last 500, with its strikes back
        // at 0.
        if (row.retireFirst)
            state = LockoutState{.strikes = 0, .lockouts = state.lockouts, .until = 0, .last = state.until};
        const auto rec = records.constFind(row.mac);
        const bool hasRecord = rec != records.constEnd();
        // Counts devices locked only by an old row. Rows without a MAC address cannot be told
        // apart by device, so each of them counts by itself.
        if (!hasRecord && !row.retireFirst && (state.until > 0 || blocked)) {
            if (row.mac.isEmpty())
                ++lockedNoMac;
            else
                lockedDevices.insert(row.mac);
        }
        // The old row holds the longer lock, so its state is the one to carry, with the higher
        // count of lockouts from either side. A row with until 500 and lockouts 1 against a record
        // with until 200 and lockouts 3 carries until 500 and lockouts 3.
        if (hasRecord && rec->state.until < state.until) {
            row.carry = state;
            row.carry->lockouts = std::max(state.lockouts, rec->state.lockouts);
            row.recordIdToReplace = rec->id;
            // A record whose own until is above zero put the device into the set already; this
            // adds the one whose record showed no lock.
            if (rec->state.until < 1) lockedDevices.insert(row.mac);
        } else if (!row.mac.isEmpty() && !hasRecord && (state.until >= 1 || state.lockouts >= 1)) {
            row.carry = state;
        }
        a.leftoverRows << row;
    }
    a.locked = static_cast<int>(lockedDevices.size()) + lockedNoMac;
    return a;
}

// Gives the sentences in the order they must run; a part that is current gives none, so a healthy
// router gets an empty plan. Leftover logging rules go before the leftover buffers they use, and
// the buffer comes before the rule that names it. Old rows marked retireFirst go ahead of the
// script, the others to the very end.
QList<QStringList> LockoutService::plan(const LockoutAudit& a) {
    if (a.off) return a.removals;
    QList<QStringList> out;
    for (const QString& id : a.leftoverRuleIds)
        out << QStringList{QStringLiteral("/system/logging/remove"), QStringLiteral("=.id=") + id};
    for (const QString& id : a.leftoverActionIds)
        out << QStringList{QStringLiteral("/system/logging/action/remove"), QStringLiteral("=.id=") + id};
    if (a.buffer == LockoutPartState::missing)
        out << QStringList{QStringLiteral("/system/logging/action/add"), QStringLiteral("=name=") + kBuffer,
                           QStringLiteral("=target=memory"), QStringLiteral("=memory-lines=1000")};
    else if (a.buffer == LockoutPartState::wrong)
        out << QStringList{QStringLiteral("/system/logging/action/set"), QStringLiteral("=.id=") + a.bufferId,
                           QStringLiteral("=target=memory"), QStringLiteral("=memory-lines=1000")};
    // A wrong rule is repaired without setting its action, because evaluate found it by that very
    // action.
    if (a.rule == LockoutPartState::missing)
        out << QStringList{QStringLiteral("/system/logging/add"), QStringLiteral("=topics=hotspot,info"),
                           QStringLiteral("=action=") + kBuffer};
    else if (a.rule == LockoutPartState::wrong)
        out << QStringList{QStringLiteral("/system/logging/set"), QStringLiteral("=.id=") + a.ruleId,
                           QStringLiteral("=topics=hotspot,info"), QStringLiteral("=disabled=no")};
    // Gives the sentences for one old row. The removal of the binding row has to stay the last of
    // them, since installPass takes it as the end of a row's group when it splits the plan into
    // runs.
    const auto retire = [&out](const LockoutLeftoverRow& row) {
        if (!row.recordIdToReplace.isEmpty())
            out << QStringList{QStringLiteral("/ip/firewall/address-list/remove"),
                               QStringLiteral("=.id=") + row.recordIdToReplace};
        if (row.carry)
            out << QStringList{QStringLiteral("/ip/firewall/address-list/add"),
                               QStringLiteral("=list=") + QLatin1String(kLockoutRecordList),
                               QStringLiteral("=address=") + lockoutRecordAddress(row.mac),
                               QStringLiteral("=timeout=8d"),
                               QStringLiteral("=comment=") + row.carry->toRecord(row.mac)};
        out << QStringList{QStringLiteral("/ip/hotspot/ip-binding/remove"), QStringLiteral("=.id=") + row.bindingId};
    };
    for (const LockoutLeftoverRow& row : a.leftoverRows)
        if (row.retireFirst) retire(row);
    // Shared by the add and set forms below, so that a new script and a repaired one end up with
    // the same source, comment and rights.
    const QString policy = QStringLiteral("=policy=") + kPolicyWord;
    const QString source = QStringLiteral("=source=") + lockoutScriptSource();
    const QString comment = QStringLiteral("=comment=") + QLatin1String(kLockoutScriptComment);
    if (a.script == LockoutPartState::missing)
        out << QStringList{QStringLiteral("/system/script/add"), QStringLiteral("=name=") + kScript, source, comment,
                           policy};
    else if (a.script == LockoutPartState::wrong)
        out << QStringList{QStringLiteral("/system/script/set"), QStringLiteral("=.id=") + a.scriptId, source, comment,
                           policy};
    // A repair sets only what evaluate checks: interval, command, policy and the disabled flag.
    // The start time and the comment are written once, when the scheduler is created, and a
    // difference in them is not noticed.
    if (a.scheduler == LockoutPartState::missing)
        out << QStringList{QStringLiteral("/system/scheduler/add"), QStringLiteral("=name=") + kScript,
                           QStringLiteral("=interval=00:01:00"),    QStringLiteral("=start-time=startup"),
                           QStringLiteral("=on-event=") + kOnEvent, policy,
                           QStringLiteral("=comment=qm-lk-v1"),     QStringLiteral("=disabled=no")};
    else if (a.scheduler == LockoutPartState::wrong)
        out << QStringList{QStringLiteral("/system/scheduler/set"),
                           QStringLiteral("=.id=") + a.schedulerId,
                           QStringLiteral("=interval=00:01:00"),
                           QStringLiteral("=on-event=") + kOnEvent,
                           policy,
                           QStringLiteral("=disabled=no")};
    // Adds or repairs one drop rule. The comment is written on adding, since evaluate finds the
    // rule by it later. A repair also clears the disabled flag, because a rule that is merely
    // switched off counts as wrong.
    const auto rawWrite = [&out](LockoutPartState state, const QString& id, const RowBody& body,
                                 const char* ruleComment) {
        if (state == LockoutPartState::missing)
            out << (QStringList{QStringLiteral("/ip/firewall/raw/add")} + bodyWords(body) +
                    QStringList{QStringLiteral("=comment=") + QLatin1String(ruleComment)});
        else if (state == LockoutPartState::wrong)
            out << (QStringList{QStringLiteral("/ip/firewall/raw/set"), QStringLiteral("=.id=") + id} +
                    bodyWords(body) + QStringList{QStringLiteral("=disabled=no")});
    };
    rawWrite(a.raw, a.rawId, lockoutLoginDropRule(), kLockoutLoginRuleComment);
    rawWrite(a.httpsRaw, a.httpsRawId, lockoutHttpsDropRule(), kLockoutHttpsRuleComment);
    for (const LockoutLeftoverRow& row : a.leftoverRows)
        if (!row.retireFirst) retire(row);
    return out;
}

// With a CheckReads the words are simply run through it and countFirst has no effect. Otherwise a
// table that may be empty is counted first, and a count of 0 saves the full print. If no number
// can be taken from the answer, the full print is sent as usual.
QCoro::Task<RouterRows> LockoutService::readTable(QStringList words, bool countFirst, CheckReads* reads) {
    if (reads) {
        RouterRows rows = co_await reads->run(words);
        co_return rows;
    }
    if (countFirst) {
        const QStringList countWords = CheckReads::countForm(words);
        const RouterRows countRows = co_await commands_(countWords, kDeadline);
        const auto n = CommandExecutorService::countFrom(countRows);
        if (n && *n == 0) co_return RouterRows{};
    }
    RouterRows rows = co_await commands_(words, kDeadline);
    co_return rows;
}

// Reads the tables one after another, and the first failure ends the whole reading as an
// exception. evaluate therefore never sees a table that is empty only because it could not be
// read.
QCoro::Task<LockoutReading> LockoutService::read(CheckReads* reads) {
    LockoutReading r;
    if (reads) {
        // The shared readings are asked for by the bare command and without a proplist, so that
        // other users of the same check can use them too. The direct readings below name just the
        // fields that evaluate looks at.
        const QStringList scripts{QStringLiteral("/system/script/print")};
        const QStringList schedulers{QStringLiteral("/system/scheduler/print")};
        r.scripts = co_await reads->shared(scripts);
        r.schedulers = co_await reads->shared(schedulers);
    } else {
        const QStringList scripts{QStringLiteral("/system/script/print"),
                                  QStringLiteral("=.proplist=.id,name,comment")};
        const QStringList schedulers{QStringLiteral("/system/scheduler/print"),
                                     QStringLiteral("=.proplist=.id,name,interval,on-event,policy,disabled")};
        r.scripts = co_await commands_(scripts, kDeadline);
        r.schedulers = co_await commands_(schedulers, kDeadline);
    }
    const QStringList actions{QStringLiteral("/system/logging/action/print"),
                              QStringLiteral("=.proplist=.id,name,target,memory-lines")};
    r.actions = co_await readTable(actions, false, reads);
    const QStringList logRules{QStringLiteral("/system/logging/print"),
                               QStringLiteral("=.proplist=.id,topics,action,disabled")};
    r.logRules = co_await readTable(logRules, false, reads);
    // This list has to cover every field of the two drop rule bodies. rawState compares each of
    // them, so a field added to a body but not asked for here would be compared without its real
    // value.
    const QStringList raw{QStringLiteral("/ip/firewall/raw/print"),
                          QStringLiteral("=.proplist=.id,comment,chain,protocol,dst-port,dst-address-type,content,src-"
                                         "address-list,action,disabled")};
    r.raw = co_await readTable(raw, true, reads);
    const QStringList records{QStringLiteral("/ip/firewall/address-list/print"),
                              QStringLiteral("?list=") + QLatin1String(kLockoutRecordList),
                              QStringLiteral("=.proplist=.id,comment")};
    r.records = co_await readTable(records, true, reads);
    const QStringList bindings{QStringLiteral("/ip/hotspot/ip-binding/print"),
                               QStringLiteral("=.proplist=.id,mac-address,type,comment")};
    r.bindings = co_await readTable(bindings, true, reads);
    // The lock list and the files matter only for a removal. While the lockout is wanted they are
    // not read, and evaluate does not use them.
    if (!wanted_) {
        const QStringList lockList{QStringLiteral("/ip/firewall/address-list/print"),
                                   QStringLiteral("?list=") + QLatin1String(kLockoutLockList),
                                   QStringLiteral("=.proplist=.id,comment")};
        r.lockList = co_await readTable(lockList, true, reads);
        const QStringList files{QStringLiteral("/file/print"), QStringLiteral("=.proplist=.id,name")};
        r.files = co_await readTable(files, true, reads);
    }
    co_return r;
}

QCoro::Task<LockoutAudit> LockoutService::audit(CheckReads* reads) {
    try {
        const LockoutReading reading = co_await read(reads);
        co_return evaluate(reading, wanted_);
    } catch (...) {
        LockoutAudit a;
        // The mode is set even when the reading failed, so the audit still tells whether the
        // lockout was wanted.
        a.off = !wanted_;
        a.error =
            QStringLiteral("Could not read the lockout: ") + shortFailureText(exceptionText(std::current_exception()));
        co_return a;
    }
}

QCoro::Task<LockoutInstallResult> LockoutService::install() {
    // Works in up to two passes. If the first writes 5 sentences and the second 2, written is 7,
    // while the failures are those of the second pass alone, because it judged the router anew. If
    // the second reading fails, the result of the first pass stands. A first pass that ended in an
    // error is not repeated.
    LockoutInstallResult result = co_await installPass();
    // A reply lost or late may hide a write that never landed: the router is
    // read again and what is still missing is written, so the lockout is not
    // left half made there.
    if (!result.error && !result.failures.isEmpty() && writeMayHaveLanded(result.firstFailure)) {
        const LockoutInstallResult again = co_await installPass();
        if (!again.error) {
            result.written += again.written;
            result.failures = again.failures;
            result.firstFailure = again.firstFailure;
        }
    }
    qCDebug(lcEnrolment).noquote() << "[Lockout]" << result.toString();
    co_return result;
}

// One round of reading, planning and sending. A failed reading ends it with an error before
// anything is written; later problems are gathered sentence by sentence while the rest goes on.
QCoro::Task<LockoutInstallResult> LockoutService::installPass() {
    LockoutInstallResult result;
    LockoutReading reading;
    try {
        reading = co_await read(nullptr);
    } catch (...) {
        result.firstFailure = std::current_exception();
        result.error =
            QStringLiteral("Could not read the lockout: ") + shortFailureText(exceptionText(std::current_exception()));
        co_return result;
    }
    const QList<QStringList> planned = plan(evaluate(reading, wanted_));
    const auto carriesRecord = [](const QStringList& w) {
        return w.first() == QLatin1String("/ip/firewall/address-list/add") &&
               sentenceWord(w, QStringLiteral("list")) == QLatin1String(kLockoutRecordList);
    };
    // Tells the sentences that move or remove old rows from those that build the lockout's own
    // pieces. Changing the commands that plan uses for retiring a row means changing them here as
    // well.
    const auto retires = [&carriesRecord](const QStringList& w) {
        return carriesRecord(w) || w.first() == QLatin1String("/ip/firewall/address-list/remove") ||
               w.first() == QLatin1String("/ip/hotspot/ip-binding/remove");
    };
    // Each run goes queued at once, so that a started run reaches this router
    // whole: the pieces (with the old rows retired before them), then each old
    // row retired after them, whose record is read again just before.
    QList<QList<QStringList>> runs{{}};
    // The index just after the last sentence that builds a piece. For a plan of rule removal,
    // binding removal, script set, record add and binding removal, that last one is at index 2, so
    // piecesEnd is 3: the first three form one run and the other two the next. When the lockout is
    // being taken off, the whole plan is a single run.
    qsizetype piecesEnd = planned.size();
    if (wanted_) {
        piecesEnd = 0;
        for (qsizetype i = 0; i < planned.size(); ++i)
            if (!retires(planned[i])) piecesEnd = i + 1;
    }
    for (qsizetype i = 0; i < planned.size(); ++i) {
        // Past the pieces, a binding removal closes a run and the next sentence opens a new one.
        // The size is tested first because last must not be called on an empty list.
        if (i >= piecesEnd && runs.last().size() > 0 &&
            runs.last().last().first() == QLatin1String("/ip/hotspot/ip-binding/remove"))
            runs << QList<QStringList>{};
        // Starts the retiring part in a run of its own. A run that is still empty is used as it
        // is, so no empty run comes in between.
        if (i == piecesEnd && !runs.last().isEmpty()) runs << QList<QStringList>{};
        runs.last() << planned[i];
    }
    // Declared outside the loop so that it holds for the later runs too.
    bool bufferFailed = false;
    for (const QList<QStringList>& run : runs) {
        QList<QStringList> steps;
        for (const QStringList& w : run) {
            if (carriesRecord(w)) {
                // The router's own script moves old rows into records too: a record it
                // wrote for the device since the reading stays, and none is added beside it.
                try {
                    const QStringList current{QStringLiteral("/ip/firewall/address-list/print"),
                                              QStringLiteral("?list=") + QLatin1String(kLockoutRecordList),
                                              QStringLiteral("?address=") + sentenceWord(w, QStringLiteral("address")),
                                              QStringLiteral("=.proplist=.id,comment")};
                    const RouterRows rows = co_await commands_(current, kDeadline);
                    const bool written = std::any_of(rows.begin(), rows.end(), [](const RouterRow& r) {
                        return field(r, "comment").startsWith(QLatin1String("qm-lk-v6 "));
                    });
                    if (written) {
                        qCDebug(lcEnrolment).noquote()
                            << "[Lockout] the router wrote the record of" << sentenceWord(w, QStringLiteral("address"))
                            << "meanwhile; it stays";
                        continue;
                    }
                } catch (...) {
                    // A failed look at the records is only logged. The sentence is still sent, so
                    // the device's history is not given up for the sake of this check.
                    qCDebug(lcEnrolment).noquote() << "[Lockout] the records were not read again:"
                                                   << shortFailureText(exceptionText(std::current_exception()));
                }
            }
            steps << w;
        }
        // The outcomes are read by the index of steps and not of run, since steps may be shorter
        // after a record was left out. An empty plan leaves one empty run, and written then stays
        // 0.
        const std::vector<CommandOutcome> outcomes = co_await sendQueued(commands_, steps, kDeadline);
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QString& command = steps[i].first();
            const std::exception_ptr& error = outcomes[static_cast<std::size_t>(i)].error;
            // A rule for a buffer that was not made fails with it; the buffer's failure says it.
            if (bufferFailed && command == QLatin1String("/system/logging/add")) continue;
            if (!error) {
                ++result.written;
                continue;
            }
            const QString cut = shortFailureText(exceptionText(error));
            if (command == QLatin1String("/system/logging/action/add") ||
                command == QLatin1String("/system/logging/action/set"))
                bufferFailed = true;
            // A record that could not be added costs a device its history but leaves the lockout
            // working, so it is logged and does not make the install fail.
            if (command == QLatin1String("/ip/firewall/address-list/add")) {
                qCDebug(lcEnrolment).noquote() << "[Lockout] a record was not carried:" << cut;
                continue;
            }
            // A row that is already gone is what the removal wanted. It counts neither as written
            // nor as a failure.
            if ((command == QLatin1String("/ip/hotspot/ip-binding/remove") ||
                 command == QLatin1String("/ip/firewall/address-list/remove")) &&
                trapReasonOf(error) == TrapReason::noSuchItem)
                continue;
            // Another router selected is what stopped the install; it is told first.
            if (!result.firstFailure || failureKindOf(error) == FailureKind::routerSwitched)
                result.firstFailure = error;
            // Names the command with its reason, as problem joins these texts without saying which
            // sentence they came from.
            result.failures << command + QStringLiteral(": ") + cut;
        }
    }
    co_return result;
}

} // namespace qm
