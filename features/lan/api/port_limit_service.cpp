#include "features/lan/api/port_limit_service.h"

#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor_service.h"
#include "core/routeros/lost_reply.h"
#include "core/routeros/menus/firewall_menus.h"
#include "core/routeros/menus/queue_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/scripts/plans/plan_name.h"
#include "core/scripts/router_artefacts.h"
#include "core/scripts/router_row_read.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/vouchers/router_date.h"
#include "features/lan/api/router_clock_read.h"
#include "features/lan/api/sentence_landed.h"
#include "features/lan/lan_log.h"
#include "l10n/app_localizations.h"

#include <QRandomGenerator>

namespace qm {

namespace port_limit_service_detail {
namespace {

const QString kReadFailed = QStringLiteral("Could not read the port limits: ");
const QString kPolicy = QString::fromLatin1(kRouterScriptPolicy);
const QString kOnEvent = QStringLiteral("/system script run quillmeade_port_limit");

QString plRowId(const RouterRow& row) { return rowField(row, QStringLiteral(".id")); }

bool policyOk(const QString& policy) {
    if (policy.trimmed().isEmpty()) return true;
    QStringList items;
    for (const QString& p : policy.split(QLatin1Char(','))) {
        const QString t = p.trimmed();
        if (!t.isEmpty()) items << t;
    }
    for (const QString& needed : kPolicy.split(QLatin1Char(',')))
        if (!items.contains(needed)) return false;
    return true;
}

bool dropOk(const RouterRow& row, const QString& iface, bool out) {
    const QString side = rowField(row, out ? QStringLiteral("out-interface") : QStringLiteral("in-interface"));
    const QString other = rowField(row, out ? QStringLiteral("in-interface") : QStringLiteral("out-interface"));
    return rowField(row, QStringLiteral("chain")) == QLatin1String("forward") &&
           rowField(row, QStringLiteral("action")) == QLatin1String("drop") && side == iface && other.isEmpty();
}

bool counterOk(const RouterRow& row, const QString& iface, PortLimitDirection d) {
    const bool down = d == PortLimitDirection::down;
    const QString side = rowField(row, down ? QStringLiteral("out-interface") : QStringLiteral("in-interface"));
    const QString other = rowField(row, down ? QStringLiteral("in-interface") : QStringLiteral("out-interface"));
    return rowField(row, QStringLiteral("chain")) == QLatin1String("forward") &&
           rowField(row, QStringLiteral("action")) == QLatin1String("passthrough") &&
           !rowFlag(row, QStringLiteral("disabled")) && side == iface && other.isEmpty();
}

bool plDataOrEnd(const PortLimitStamp& s) { return s.limBytes > 0 || s.untilNum > 0; }

bool anyIn(const QStringList& ids, const QStringList& among) {
    for (const QString& id : ids)
        if (among.contains(id)) return true;
    return false;
}

// "=disabled=no" when on, "=disabled=yes" when off.
QPair<QString, QString> onWord(bool on) {
    return {QStringLiteral("disabled"), on ? QStringLiteral("no") : QStringLiteral("yes")};
}

QStringList stateCommentSet(const PortLimit& limit, const PortLimitStamp& stamp) {
    return FirewallFilter::sentences().setWords(
        limit.ruleId, {{QStringLiteral("comment"), portLimitStateComment(limit.interfaceName, stamp)}});
}

std::optional<QString> firstStatic(const RouterRows& rows) {
    for (const RouterRow& row : rows)
        if (!rowFlag(row, QStringLiteral("dynamic")) && !port_limit_service_detail::plRowId(row).isEmpty())
            return port_limit_service_detail::plRowId(row);
    return std::nullopt;
}

QString cut(const Failure& f) { return shortFailureText(f.text); }

// A sentence's fields: its ".id" and the rest, in order; none when a word is not a field.
struct SentenceFields {
    QString id;
    QList<QPair<QString, QString>> fields;
};

std::optional<SentenceFields> fieldsOf(const QStringList& sentence) {
    SentenceFields out;
    for (const QString& w : sentence.mid(1)) {
        if (!w.startsWith(QLatin1Char('='))) return std::nullopt;
        const qsizetype eq = w.indexOf(QLatin1Char('='), 1);
        if (eq < 0) return std::nullopt;
        const QString key = w.mid(1, eq - 1);
        if (key == QLatin1String(".id"))
            out.id = w.mid(eq + 1);
        else
            out.fields.append({key, w.mid(eq + 1)});
    }
    return out;
}

QString fieldOf(const SentenceFields& f, const QString& key) {
    for (const auto& [k, v] : f.fields)
        if (k == key) return v;
    return {};
}

bool isFilterSet(const QStringList& s) {
    return s.value(0) == FirewallFilter::sentences().command(QStringLiteral("set"));
}
bool isCounterReset(const QStringList& s) {
    return s.value(0) == FirewallMangle::sentences().command(QStringLiteral("reset-counters"));
}
bool isPassScriptWrite(const QStringList& s) {
    return s.value(0) == Scripts::sentences().command(QStringLiteral("set")) ||
           s.value(0) == Scripts::sentences().command(QStringLiteral("add"));
}

// A state rule's set: a filter set with an id and a state comment.
bool isStateSet(const QStringList& s) {
    if (!isFilterSet(s)) return false;
    const std::optional<SentenceFields> f = fieldsOf(s);
    return f && !f->id.isEmpty() && parsePortLimitComment(fieldOf(*f, QStringLiteral("comment")));
}

// The write script of a run of sentences that holds one state rule's set; none otherwise.
std::optional<PortLimitMergeWrite> mergeWriteOf(const Sentences& group) {
    PortLimitMergeWrite w;
    int states = 0;
    for (const QStringList& s : group) {
        const std::optional<SentenceFields> f = fieldsOf(s);
        if (!f) return std::nullopt;
        if (isCounterReset(s)) {
            const QString id = fieldOf(*f, QStringLiteral("numbers"));
            if (id.isEmpty() || f->fields.size() != 1) return std::nullopt;
            w.counterResets << id;
        } else if (isStateSet(s)) {
            ++states;
            w.ruleId = f->id;
            for (const auto& [key, value] : f->fields) {
                if (key == QLatin1String("comment"))
                    w.comment = value;
                else
                    w.fields.append({key, value});
            }
            w.interface = parsePortLimitComment(w.comment)->interface;
        } else if (isFilterSet(s) && !f->id.isEmpty()) {
            w.filterSets.append({f->id, f->fields});
        } else {
            return std::nullopt;
        }
    }
    if (states != 1) return std::nullopt;
    return w;
}

// One step of a send: a sentence, or a run of sentences written as one script.
struct SendStep {
    Sentences sentences;
    bool script = false;
};

// The runs of filter sets and counter resets that hold one state rule's set
// become scripts; the pass script's sentences go before the first of them.
QList<SendStep> stepsOf(const Sentences& sentences) {
    QList<SendStep> steps;
    for (qsizetype i = 0; i < sentences.size();) {
        const auto inRun = [&](qsizetype at) {
            return isFilterSet(sentences.at(at)) || isCounterReset(sentences.at(at));
        };
        if (!inRun(i)) {
            steps << SendStep{{sentences.at(i)}, false};
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < sentences.size() && inRun(end)) ++end;
        const Sentences run = sentences.mid(i, end - i);
        if (mergeWriteOf(run)) {
            steps << SendStep{run, true};
        } else {
            for (const QStringList& s : run) steps << SendStep{{s}, false};
        }
        i = end;
    }
    qsizetype firstScript = -1;
    for (qsizetype i = 0; i < steps.size(); ++i)
        if (steps.at(i).script) {
            firstScript = i;
            break;
        }
    if (firstScript < 0) return steps;
    QList<SendStep> hoisted;
    QList<SendStep> rest;
    for (qsizetype i = firstScript; i < steps.size(); ++i)
        (!steps.at(i).script && isPassScriptWrite(steps.at(i).sentences.first()) ? hoisted : rest) << steps.at(i);
    return steps.mid(0, firstScript) + hoisted + rest;
}

// A mark of one write, so that two writes never share a script's name.
QString writeMark() {
    return QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, QLatin1Char('0'));
}

} // namespace
} // namespace port_limit_service_detail

std::optional<PortLimit> PortLimitAudit::limitOn(const QString& interface) const {
    for (const PortLimit& l : limits)
        if (l.interfaceName == interface) return l;
    return std::nullopt;
}

bool PortLimitAudit::needsCheck() const {
    for (const PortLimit& l : limits)
        if (port_limit_service_detail::plDataOrEnd(l.stamp)) return true;
    return false;
}

bool PortLimitAudit::scriptStale() const {
    return scriptState == PortLimitPartState::wrong || (scriptState == PortLimitPartState::missing && needsCheck());
}

bool PortLimitAudit::schedulerStale() const {
    return schedulerState == PortLimitPartState::wrong ||
           (schedulerState == PortLimitPartState::missing && needsCheck());
}

bool PortLimitAudit::needsInstall() const {
    if (error || limits.isEmpty()) return false;
    if (scriptStale() || schedulerStale()) return true;
    for (const PortLimit& l : limits)
        if (l.partial()) return true;
    return false;
}

QStringList PortLimitAudit::toFix() const {
    QStringList out;
    if (scriptStale()) out << QStringLiteral("script");
    if (schedulerStale()) out << QStringLiteral("scheduler");
    for (const PortLimit& l : limits)
        if (l.partial()) out << QStringLiteral("rules ") + l.interfaceName;
    return out;
}

QString PortLimitAudit::toString() const {
    if (error) return QStringLiteral("PortLimitAudit(error: ") + *error + QLatin1Char(')');
    if (limits.isEmpty()) return QStringLiteral("PortLimitAudit(no limited network)");
    QStringList names;
    for (const PortLimit& l : limits) names << l.interfaceName + (l.partial() ? QStringLiteral("*") : QString());
    return QStringLiteral("PortLimitAudit(script %1, scheduler %2, limits %3)")
        .arg(portLimitPartStateName(scriptState), portLimitPartStateName(schedulerState), names.join(QLatin1Char(',')));
}

PortLimitService::PortLimitService(CommandExecutorService& channel, Clock* clock)
    : channel_(channel), clock_(clock ? *clock : Clock::system()) {}

bool isPortLimitChangedFailure(const QString& failureText) {
    return failureText.contains(QLatin1String(kPortLimitMergeLabel) + QStringLiteral(": ") +
                                QLatin1String(kPortLimitChangedWords));
}

QCoro::Task<RouterRows> PortLimitService::counted(QStringList words) {
    const QStringList count{words.value(0), QStringLiteral("=count-only=")};
    const RouterRows counts = co_await channel_.execute(count, kDeadline);
    if (CommandExecutorService::countFrom(counts) == 0) co_return RouterRows{};
    co_return co_await channel_.execute(words, kDeadline);
}

QCoro::Task<PortLimitReading> PortLimitService::readTables(CheckReads* reads) {
    PortLimitReading r;
    const QStringList filter = FirewallFilter::sentences().printWords(
        MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("chain"), QStringLiteral("action"),
                          QStringLiteral("in-interface"), QStringLiteral("out-interface"), QStringLiteral("comment"),
                          QStringLiteral("disabled"), QStringLiteral("dynamic")}));
    const QStringList mangle = FirewallMangle::sentences().printWords(
        MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("chain"), QStringLiteral("action"),
                          QStringLiteral("in-interface"), QStringLiteral("out-interface"), QStringLiteral("comment"),
                          QStringLiteral("disabled"), QStringLiteral("dynamic"), QStringLiteral("bytes")}));
    const QStringList queues = Queues::sentences().printWords(
        MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("target"),
                          QStringLiteral("max-limit"), QStringLiteral("comment")}));
    const QStringList scripts = Scripts::sentences().printWords(
        MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("comment")}));
    const QStringList schedulers = Scheduler::sentences().printWords(
        MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("interval"),
                          QStringLiteral("on-event"), QStringLiteral("policy"), QStringLiteral("disabled")}));
    if (reads) {
        const QStringList filterBare{filter.value(0)};
        const QStringList scriptsBare{scripts.value(0)};
        const QStringList schedulersBare{schedulers.value(0)};
        r.filterRules = co_await reads->shared(filterBare);
        r.mangleRules = co_await reads->run(mangle);
        r.queues = co_await reads->run(queues);
        r.scripts = co_await reads->shared(scriptsBare);
        r.schedulers = co_await reads->shared(schedulersBare);
    } else {
        r.filterRules = co_await counted(filter);
        r.mangleRules = co_await counted(mangle);
        r.queues = co_await counted(queues);
        r.scripts = co_await channel_.execute(scripts, kDeadline);
        r.schedulers = co_await channel_.execute(schedulers, kDeadline);
    }
    const RouterClockText clock = co_await readRouterClockText(channel_, kDeadline, reads);
    r.clockDate = clock.date;
    r.clockTime = clock.time;
    co_return r;
}

PortLimitAudit PortLimitService::evaluate(const PortLimitReading& r) {
    using namespace port_limit_service_detail;
    PortLimitAudit a;
    const QString name = QString::fromLatin1(kPortLimitScriptName);
    for (const RouterRow& row : r.scripts)
        if (rowField(row, QStringLiteral("name")) == name) {
            a.scriptId = port_limit_service_detail::plRowId(row);
            a.scriptState = rowField(row, QStringLiteral("comment")) == QLatin1String(kPortLimitScriptVersion)
                                ? PortLimitPartState::current
                                : PortLimitPartState::wrong;
            break;
        }
    for (const RouterRow& row : r.schedulers)
        if (rowField(row, QStringLiteral("name")) == name) {
            a.schedulerId = port_limit_service_detail::plRowId(row);
            const bool good = !rowFlag(row, QStringLiteral("disabled")) &&
                              parseRouterOsDuration(rowField(row, QStringLiteral("interval"))) == 300 &&
                              rowField(row, QStringLiteral("on-event")) == kOnEvent &&
                              policyOk(rowField(row, QStringLiteral("policy")));
            a.schedulerState = good ? PortLimitPartState::current : PortLimitPartState::wrong;
            break;
        }
    for (const RouterRow& rule : r.filterRules) {
        const auto parsed = parsePortLimitComment(rowField(rule, QStringLiteral("comment")));
        if (!parsed || a.limitOn(parsed->interface)) continue;
        const QString iface = parsed->interface;
        PortLimit l;
        l.interfaceName = iface;
        l.stamp = parsed->stamp;
        l.ruleId = port_limit_service_detail::plRowId(rule);
        if (!dropOk(rule, iface, false)) l.wrongIds << l.ruleId;
        const QString twin = portLimitTwinComment(iface);
        for (const RouterRow& row : r.filterRules)
            if (rowField(row, QStringLiteral("comment")) == twin) {
                l.twinIds << port_limit_service_detail::plRowId(row);
                if (!dropOk(row, iface, true)) l.wrongIds << port_limit_service_detail::plRowId(row);
            }
        const QString down = portLimitCounterComment(iface, PortLimitDirection::down);
        const QString up = portLimitCounterComment(iface, PortLimitDirection::up);
        for (const RouterRow& row : r.mangleRules) {
            const QString c = rowField(row, QStringLiteral("comment"));
            if (c != down && c != up) continue;
            const PortLimitDirection d = c == down ? PortLimitDirection::down : PortLimitDirection::up;
            (d == PortLimitDirection::down ? l.downIds : l.upIds) << port_limit_service_detail::plRowId(row);
            if (!counterOk(row, iface, d)) l.wrongIds << port_limit_service_detail::plRowId(row);
            bool ok = false;
            const qint64 bytes = rowField(row, QStringLiteral("bytes")).toLongLong(&ok);
            if (ok) l.countedBytes += bytes;
        }
        const QString queueComment = portLimitQueueComment(iface);
        for (const RouterRow& row : r.queues)
            if (rowField(row, QStringLiteral("comment")) == queueComment) {
                l.queueIds << port_limit_service_detail::plRowId(row);
                if (l.maxLimit.isEmpty()) l.maxLimit = rowField(row, QStringLiteral("max-limit"));
            }
        l.dropOn = !rowFlag(rule, QStringLiteral("disabled"));
        a.stateComments.insert(l.ruleId, rowField(rule, QStringLiteral("comment")));
        a.limits << l;
    }
    if (const auto t = parseRouterDateTime(r.clockDate, r.clockTime)) a.clockNum = portLimitNumberOf(*t);
    a.firstFilterId = firstStatic(r.filterRules);
    a.firstMangleId = firstStatic(r.mangleRules);
    return a;
}

QCoro::Task<PortLimitAudit> PortLimitService::audit(CheckReads* reads) {
    try {
        const PortLimitReading reading = co_await readTables(reads);
        co_return evaluate(reading);
    } catch (...) {
        PortLimitAudit failed;
        failed.error = port_limit_service_detail::kReadFailed +
                       port_limit_service_detail::cut(failureOf(std::current_exception()));
        co_return failed;
    }
}

QCoro::Task<PortLimitInstallResult> PortLimitService::install() {
    PortLimitInstallResult result;
    std::optional<PortLimitAudit> audit;
    try {
        const PortLimitReading reading = co_await readTables(nullptr);
        audit = evaluate(reading);
    } catch (...) {
        result.error = port_limit_service_detail::kReadFailed +
                       port_limit_service_detail::cut(failureOf(std::current_exception()));
    }
    if (audit) {
        Sentences sentences;
        for (const PortLimit& l : audit->limits)
            if (l.partial()) sentences << repairWords(*audit, l);
        sentences << checkWords(*audit);
        for (const QStringList& s : sentences) {
            // A reply lost or late: the sentence counts when the router holds it.
            const std::optional<Failure> failed = co_await sentenceTaken(channel_, s, kDeadline);
            if (!failed)
                ++result.written;
            else
                result.failures << s.value(0) + QStringLiteral(": ") + port_limit_service_detail::cut(*failed);
        }
    }
    qCDebug(lcLan).noquote() << QStringLiteral("[PortLimit] ") + result.toString();
    co_return result;
}

QCoro::Task<QStringList> PortLimitService::withFreshUsed(QStringList sentence) {
    QString id;
    qsizetype commentAt = -1;
    for (qsizetype i = 1; i < sentence.size(); ++i) {
        if (sentence.at(i).startsWith(QLatin1String("=.id="))) id = sentence.at(i).mid(5);
        if (sentence.at(i).startsWith(QLatin1String("=comment="))) commentAt = i;
    }
    if (id.isEmpty() || commentAt < 0) co_return sentence;
    const auto written = parsePortLimitComment(sentence.at(commentAt).mid(9));
    if (!written) co_return sentence;
    const QStringList read = FirewallFilter::sentences().printWords(
        MenuQuery{}.where(QStringLiteral(".id"), id).only({QStringLiteral(".id"), QStringLiteral("comment")}));
    const RouterRows rows = co_await channel_.execute(read, kDeadline);
    if (rows.isEmpty()) co_return sentence;
    const auto now = parsePortLimitComment(rowField(rows.first(), QStringLiteral("comment")));
    if (!now || now->interface != written->interface) co_return sentence;
    PortLimitStamp stamp = written->stamp;
    stamp.usedBytes = now->stamp.usedBytes;
    sentence[commentAt] = QStringLiteral("=comment=") + portLimitStateComment(written->interface, stamp);
    co_return sentence;
}

QCoro::Task<std::optional<bool>> PortLimitService::landed(QStringList sentence) {
    co_return co_await sentenceLanded(channel_, std::move(sentence), kDeadline);
}

QCoro::Task<Outcome<void>> PortLimitService::send(Sentences sentences, UsedBytes used) {
    co_return co_await send(std::move(sentences), SendOptions{.used = used});
}

QCoro::Task<Outcome<void>> PortLimitService::send(Sentences sentences, SendOptions options) {
    const QList<port_limit_service_detail::SendStep> steps = port_limit_service_detail::stepsOf(sentences);
    for (const port_limit_service_detail::SendStep& step : steps) {
        if (step.script) {
            const Outcome<void> written = co_await sendWrite(step.sentences, options);
            if (!written.ok()) co_return written.failure();
            continue;
        }
        // A reply lost after the sentence left: the router says whether it
        // landed, and the rest go on from there; nothing is sent twice.
        const QStringList sentence = step.sentences.first();
        const std::optional<Failure> failed = co_await sentenceTaken(channel_, sentence, kDeadline);
        if (failed) co_return *failed;
    }
    co_return Outcome<void>{};
}

QCoro::Task<Outcome<void>> PortLimitService::sendWrite(Sentences group, SendOptions options) {
    using namespace port_limit_service_detail;
    PortLimitMergeWrite write = *mergeWriteOf(group);
    write.keepUsed = options.used == UsedBytes::keep;
    write.readComment = options.readComment;
    const QString source = portLimitMergeScript(write);
    if (source.isEmpty())
        co_return Failure{FailureKind::invalidInput, QStringLiteral("A port limit field is not ours.")};
    QStringList state;
    for (const QStringList& s : group)
        if (isStateSet(s)) state = s;
    for (int round = 1;; ++round) {
        const QString name = QString::fromLatin1(kPortLimitMergeScriptName) + QLatin1Char('-') + writeMark();
        std::exception_ptr failed;
        try {
            co_await runTemporaryScript(channel_, name, source);
        } catch (...) {
            failed = std::current_exception();
        }
        if (!failed) co_return Outcome<void>{};
        // A reply lost after the script left: the state rule, written last, says whether it ran.
        if (writeMayHaveLanded(failed)) {
            std::optional<bool> there;
            try {
                QStringList words = state;
                if (write.keepUsed) words = co_await withFreshUsed(state);
                there = co_await landed(words);
            } catch (...) {}
            if (there == std::optional<bool>(true)) co_return Outcome<void>{};
            co_return failureOf(failed);
        }
        // The pass or another write runs: nothing was changed; a little later, again.
        if (!isStepAsideFailure(failureText(failed))) co_return failureOf(failed);
        if (round >= kStepAsideTries) {
            const QString shown = options.name.isEmpty() ? write.interface : options.name;
            qCDebug(lcLan).noquote() << QStringLiteral("[PortLimit] ") + shown +
                                            QStringLiteral(": the write stepped aside %1 times").arg(round);
            co_return Failure{FailureKind::unavailable,
                              AppLocalizations::current().format("plWriteStepAsideKept", {shown})};
        }
        co_await delay(clock_, kStepAsideGap);
    }
}

Sentences PortLimitService::checkWords(const PortLimitAudit& a, std::optional<bool> need) {
    const bool needed = need.value_or(a.needsCheck());
    const QString name = QString::fromLatin1(kPortLimitScriptName);
    const QString version = QString::fromLatin1(kPortLimitScriptVersion);
    Sentences out;
    const MenuAttributes script{{QStringLiteral("source"), portLimitScriptSource()},
                                {QStringLiteral("comment"), version},
                                {QStringLiteral("policy"), port_limit_service_detail::kPolicy}};
    if (a.scriptState == PortLimitPartState::missing && needed) {
        MenuAttributes add{{QStringLiteral("name"), name}};
        add << script;
        out << Scripts::sentences().addWords(add);
    } else if (a.scriptState == PortLimitPartState::wrong) {
        out << Scripts::sentences().setWords(a.scriptId, script);
    }
    if (a.schedulerState == PortLimitPartState::missing && needed) {
        out << Scheduler::sentences().addWords({{QStringLiteral("name"), name},
                                                {QStringLiteral("interval"), QStringLiteral("00:05:00")},
                                                {QStringLiteral("start-time"), QStringLiteral("startup")},
                                                {QStringLiteral("on-event"), port_limit_service_detail::kOnEvent},
                                                {QStringLiteral("policy"), port_limit_service_detail::kPolicy},
                                                {QStringLiteral("comment"), version},
                                                {QStringLiteral("disabled"), QStringLiteral("no")}});
    } else if (a.schedulerState == PortLimitPartState::wrong) {
        out << Scheduler::sentences().setWords(a.schedulerId,
                                               {{QStringLiteral("interval"), QStringLiteral("00:05:00")},
                                                {QStringLiteral("on-event"), port_limit_service_detail::kOnEvent},
                                                {QStringLiteral("policy"), port_limit_service_detail::kPolicy},
                                                {QStringLiteral("comment"), version},
                                                {QStringLiteral("disabled"), QStringLiteral("no")}});
    }
    return out;
}

MenuAttributes PortLimitService::dropBody(const QString& iface, bool out) {
    return {{QStringLiteral("chain"), QStringLiteral("forward")},
            {out ? QStringLiteral("out-interface") : QStringLiteral("in-interface"), iface},
            {QStringLiteral("action"), QStringLiteral("drop")}};
}

MenuAttributes PortLimitService::counterBody(const QString& iface, PortLimitDirection d) {
    return {{QStringLiteral("chain"), QStringLiteral("forward")},
            {d == PortLimitDirection::down ? QStringLiteral("out-interface") : QStringLiteral("in-interface"), iface},
            {QStringLiteral("action"), QStringLiteral("passthrough")},
            {QStringLiteral("comment"), portLimitCounterComment(iface, d)}};
}

QStringList PortLimitService::counterWords(const PortLimitAudit& a, const QString& iface, PortLimitDirection d,
                                           const QStringList& ids) {
    MenuAttributes body = counterBody(iface, d);
    if (!ids.isEmpty()) {
        body.append({QStringLiteral("disabled"), QStringLiteral("no")});
        return FirewallMangle::sentences().setWords(ids.first(), body);
    }
    if (a.firstMangleId) body.append({QStringLiteral("place-before"), *a.firstMangleId});
    return FirewallMangle::sentences().addWords(body);
}

QStringList PortLimitService::twinWords(const PortLimitAudit& a, const QString& iface, const QStringList& twinIds,
                                        bool on) {
    MenuAttributes body = dropBody(iface, true);
    body.append({QStringLiteral("comment"), portLimitTwinComment(iface)});
    if (!twinIds.isEmpty()) return FirewallFilter::sentences().setWords(twinIds.first(), body);
    body.append(port_limit_service_detail::onWord(on));
    if (a.firstFilterId) body.append({QStringLiteral("place-before"), *a.firstFilterId});
    return FirewallFilter::sentences().addWords(body);
}

Sentences PortLimitService::queueWords(const QStringList& queueIds, const QString& iface, const QString& rate) {
    Sentences out;
    if (rate.isEmpty()) {
        for (const QString& id : queueIds) out << Queues::sentences().removeWords(id);
        return out;
    }
    if (queueIds.isEmpty()) {
        out << Queues::sentences().addWords({{QStringLiteral("name"), portLimitQueueName(iface)},
                                             {QStringLiteral("target"), iface},
                                             {QStringLiteral("max-limit"), rate},
                                             {QStringLiteral("comment"), portLimitQueueComment(iface)}});
        return out;
    }
    out << Queues::sentences().setWords(queueIds.first(), {{QStringLiteral("target"), iface},
                                                           {QStringLiteral("max-limit"), rate},
                                                           {QStringLiteral("comment"), portLimitQueueComment(iface)}});
    for (qsizetype i = 1; i < queueIds.size(); ++i) out << Queues::sentences().removeWords(queueIds.at(i));
    return out;
}

bool PortLimitService::needOthers(const PortLimitAudit& a, const QString& iface) {
    for (const PortLimit& l : a.limits)
        if (l.interfaceName != iface && port_limit_service_detail::plDataOrEnd(l.stamp)) return true;
    return false;
}

Sentences PortLimitService::limitWords(const PortLimitAudit& a, const QString& iface, const PortLimitStamp& stamp,
                                       const RateLimit& rate, PortLimitWriteOptions o) {
    const std::optional<PortLimit> present = a.limitOn(iface);
    const Sentences check = checkWords(a, needOthers(a, iface) || port_limit_service_detail::plDataOrEnd(stamp));
    const bool on = o.block == true;
    Sentences out;
    if (o.checkFirst) out << check;
    out << counterWords(a, iface, PortLimitDirection::down, present ? present->downIds : QStringList());
    out << counterWords(a, iface, PortLimitDirection::up, present ? present->upIds : QStringList());
    if (o.resetCounters && present) out << resetCounterWords(*present);
    if (o.block && present && !present->twinIds.isEmpty()) {
        for (const QString& id : present->twinIds) {
            MenuAttributes body = dropBody(iface, true);
            body.append({QStringLiteral("comment"), portLimitTwinComment(iface)});
            body.append(port_limit_service_detail::onWord(on));
            out << FirewallFilter::sentences().setWords(id, body);
        }
    } else {
        out << twinWords(a, iface, present ? present->twinIds : QStringList(), on);
    }
    MenuAttributes state = dropBody(iface, false);
    state.append({QStringLiteral("comment"), portLimitStateComment(iface, stamp)});
    if (!present) {
        state.append(port_limit_service_detail::onWord(on));
        if (a.firstFilterId) state.append({QStringLiteral("place-before"), *a.firstFilterId});
        out << FirewallFilter::sentences().addWords(state);
    } else {
        if (o.block) state.append(port_limit_service_detail::onWord(on));
        out << FirewallFilter::sentences().setWords(present->ruleId, state);
    }
    out << queueWords(present ? present->queueIds : QStringList(), iface, rate.encode());
    if (!o.checkFirst) out << check;
    return out;
}

Sentences PortLimitService::repairWords(const PortLimitAudit& a, const PortLimit& l) {
    Sentences out;
    if (l.downIds.isEmpty() || port_limit_service_detail::anyIn(l.downIds, l.wrongIds))
        out << counterWords(a, l.interfaceName, PortLimitDirection::down, l.downIds);
    if (l.upIds.isEmpty() || port_limit_service_detail::anyIn(l.upIds, l.wrongIds))
        out << counterWords(a, l.interfaceName, PortLimitDirection::up, l.upIds);
    if (l.twinIds.isEmpty() || port_limit_service_detail::anyIn(l.twinIds, l.wrongIds))
        out << twinWords(a, l.interfaceName, l.twinIds, l.dropOn || l.stamp.held);
    if (l.wrongIds.contains(l.ruleId))
        out << FirewallFilter::sentences().setWords(l.ruleId, dropBody(l.interfaceName, false));
    return out;
}

Sentences PortLimitService::resetCounterWords(const PortLimit& l) {
    Sentences out;
    for (const QString& id : l.downIds + l.upIds)
        out << FirewallMangle::sentences().words(QStringLiteral("reset-counters"), {{QStringLiteral("numbers"), id}});
    return out;
}

Sentences PortLimitService::removeWords(const PortLimit& l) {
    Sentences out;
    for (const QString& id : l.twinIds) out << FirewallFilter::sentences().removeWords(id);
    for (const QString& id : l.downIds + l.upIds) out << FirewallMangle::sentences().removeWords(id);
    for (const QString& id : l.queueIds) out << Queues::sentences().removeWords(id);
    // The state rule last: a limit is found by it, so a removal cut short is
    // found again, and ended, by the next one.
    out << FirewallFilter::sentences().removeWords(l.ruleId);
    return out;
}

std::optional<bool> PortLimitService::blocksNow(const PortLimitStamp& stamp, bool dropOn,
                                                std::optional<std::int64_t> now, std::int64_t counted) {
    switch (portLimitDecide(dropOn, counted, now, stamp)) {
    case PortLimitDecision::on: return true;
    case PortLimitDecision::off: return false;
    case PortLimitDecision::undecided: return std::nullopt;
    }
    return std::nullopt;
}

Sentences PortLimitService::switchWords(const PortLimit& l, bool on, const QString& comment) {
    Sentences out;
    out << FirewallFilter::sentences().setWords(
        l.ruleId, {{QStringLiteral("comment"), comment}, port_limit_service_detail::onWord(on)});
    for (const QString& id : l.twinIds)
        out << FirewallFilter::sentences().setWords(id, {port_limit_service_detail::onWord(on)});
    return out;
}

Sentences PortLimitService::blockWords(const PortLimitAudit& a, const QString& iface) {
    const std::optional<PortLimit> l = a.limitOn(iface);
    if (!l) {
        PortLimitStamp held;
        held.held = true;
        return limitWords(a, iface, held, RateLimit{}, {.block = true, .checkFirst = true});
    }
    Sentences out = checkWords(a);
    if (l->twinIds.isEmpty()) out << twinWords(a, iface, {}, true);
    PortLimitStamp held = l->stamp;
    held.held = true;
    out << switchWords(*l, true, portLimitStateComment(iface, held));
    return out;
}

Sentences PortLimitService::unblockWords(const PortLimitAudit& a, const PortLimit& l) {
    PortLimitStamp next = l.stamp;
    next.held = false;
    const bool on = blocksNow(next, true, a.clockNum, 0).value_or(false);
    // An older pass on the router is brought up to date before the write it must step aside for.
    Sentences out = checkWords(a);
    if (l.dropOn && !on) out << resetCounterWords(l);
    out << switchWords(l, on, portLimitStateComment(l.interfaceName, next));
    return out;
}

Sentences PortLimitService::renewWords(const PortLimitAudit& a, const PortLimit& l, std::int64_t now,
                                       std::int64_t until) {
    PortLimitStamp next = l.stamp;
    next.usedBytes = 0;
    next.untilNum = until;
    next.fromNum = until > 0 ? now : 0;
    const bool on = blocksNow(next, false, a.clockNum).value_or(false);
    Sentences out = checkWords(a, needOthers(a, l.interfaceName) || port_limit_service_detail::plDataOrEnd(next));
    out << resetCounterWords(l);
    out << switchWords(l, on, portLimitStateComment(l.interfaceName, next));
    return out;
}

Sentences PortLimitService::editWords(const PortLimitAudit& a, const QString& iface, const PortLimitStamp& stamp,
                                      const RateLimit& rate) {
    const std::optional<PortLimit> present = a.limitOn(iface);
    const bool dropOn = present && present->dropOn;
    const std::int64_t counted = present ? present->countedBytes : 0;
    std::optional<bool> block = blocksNow(stamp, dropOn, a.clockNum, counted);
    if (!block && !present) block = false;
    const bool resetCounters = present && present->dropOn && block == false;
    return limitWords(a, iface, stamp, rate, {.block = block, .checkFirst = true, .resetCounters = resetCounters});
}

Sentences PortLimitService::resetWords(const PortLimitAudit& a, const PortLimit& l) {
    Sentences out = checkWords(a, needOthers(a, l.interfaceName) || port_limit_service_detail::plDataOrEnd(l.stamp));
    out << resetCounterWords(l);
    PortLimitStamp next = l.stamp;
    next.usedBytes = 0;
    out << port_limit_service_detail::stateCommentSet(l, next);
    return out;
}

Sentences PortLimitService::extendWords(const PortLimitAudit& a, const PortLimit& l, const PortLimitStamp& stamp) {
    Sentences out = checkWords(a, needOthers(a, l.interfaceName) || port_limit_service_detail::plDataOrEnd(stamp));
    out << port_limit_service_detail::stateCommentSet(l, stamp);
    return out;
}

} // namespace qm
