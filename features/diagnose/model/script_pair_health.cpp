/*
 * Judges a RouterOS script and the scheduler that runs it, and words what is wrong with the pair.
 * fill copies both rows into the fields; judgeRun must come after it, since it reads the start
 * times, interval and enabled flag. healthy and findings then combine these with the expected
 * values. judgeRun also remembers a start and a next run between calls, which fill leaves alone,
 * so the same object has to be kept from one check to the next.
 */
#include "features/diagnose/model/script_pair_health.h"

#include "core/scripts/plans/plan_name.h"

#include "core/utils/shop_time.h"
#include "core/vouchers/router_date.h"

#include <QRegularExpression>

namespace qm {

namespace script_pair_health_detail {
namespace {

// The flag may arrive as a real bool or as the word "true", so both forms are accepted.
bool isTrue(const RouterRow& row, const QString& key) {
    const QVariant v = row.value(key);
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    return rowText(row, key) == QLatin1String("true");
}

} // namespace
} // namespace script_pair_health_detail

namespace sph = script_pair_health_detail;

ScriptPairHealth::ScriptPairHealth(QString version, QString expectedInterval, QString name, Options options)
    : version_(std::move(version)), expectedInterval_(std::move(expectedInterval)), name_(std::move(name)),
      options_(options) {}

// The order here is also the order in which missing permissions are shown.
const QStringList& ScriptPairHealth::fullPolicies() {
    static const QStringList all{QStringLiteral("ftp"),      QStringLiteral("reboot"), QStringLiteral("read"),
                                 QStringLiteral("write"),    QStringLiteral("policy"), QStringLiteral("test"),
                                 QStringLiteral("password"), QStringLiteral("sniff"),  QStringLiteral("sensitive"),
                                 QStringLiteral("romon")};
    return all;
}

// Understands "/system script run NAME" and a bare NAME made of letters, digits, underscores, dots
// and hyphens. Any other event, such as inline commands, gives nullopt and is not accused of a
// missing target.
std::optional<QString> ScriptPairHealth::targetOf(const QString& onEvent) {
    static const QRegularExpression run(QStringLiteral("^/system script run\\s+(\\S+)$"));
    static const QRegularExpression bare(QStringLiteral("^[\\w.-]+$"));
    const QString text = onEvent.trimmed();
    if (const auto m = run.match(text); m.hasMatch()) return m.captured(1);
    if (bare.match(text).hasMatch()) return text;
    return std::nullopt;
}

// Blanks around the commas and empty parts are ignored. "read, write" leaves eight of the ten
// missing, and an empty text leaves all ten.
QStringList ScriptPairHealth::missingPoliciesOf(const QString& policy) {
    QStringList have;
    for (const QString& part : policy.split(QLatin1Char(',')))
        if (const QString p = part.trimmed(); !p.isEmpty()) have << p;
    QStringList missing;
    for (const QString& p : fullPolicies())
        if (!have.contains(p)) missing << p;
    return missing;
}

void ScriptPairHealth::fill(const std::optional<RouterRow>& script, const std::optional<RouterRow>& scheduler,
                            const QHash<QString, RouterRow>& scripts) {
    // Every field taken from a row is reset first, so a script or scheduler that has gone leaves
    // no values from an earlier fill.
    scriptPresent = script.has_value();
    scriptId.reset();
    comment.clear();
    runCount.clear();
    lastStarted.clear();
    scriptHasSource = false;
    keepOnRouter.reset();
    if (script) {
        scriptId = rowText(*script, QStringLiteral(".id"));
        comment = rowText(*script, QStringLiteral("comment"));
        runCount = rowText(*script, QStringLiteral("run-count"));
        lastStarted = rowText(*script, QStringLiteral("last-started"));
        scriptHasSource = script->contains(QStringLiteral("source"));
        // The line must start with ":local keep" and hold only digits after it; trailing blanks
        // and a carriage return are allowed. The first match wins, so ":local keep 86400" sets
        // keepOnRouter to 86400.
        static const QRegularExpression keep(QStringLiteral("^:local keep (\\d+)[ \\t]*\\r?$"));
        for (const QString& line : rowText(*script, QStringLiteral("source")).split(QLatin1Char('\n'))) {
            if (const auto m = keep.match(line); m.hasMatch()) {
                keepOnRouter = m.captured(1).toLongLong();
                break;
            }
        }
    }
    schedulerPresent = scheduler.has_value();
    schedulerId.reset();
    schedulerEnabled = false;
    schedulerInterval.clear();
    onEvent.clear();
    nextRun.clear();
    targetMissing = false;
    if (scheduler) {
        schedulerId = rowText(*scheduler, QStringLiteral(".id"));
        schedulerEnabled = !sph::isTrue(*scheduler, QStringLiteral("disabled"));
        schedulerInterval = rowText(*scheduler, QStringLiteral("interval"));
        onEvent = rowText(*scheduler, QStringLiteral("on-event"));
        nextRun = rowText(*scheduler, QStringLiteral("next-run"));
        const auto target = targetOf(onEvent);
        targetMissing = target && !scripts.contains(*target);
    }
    // An absent row yields no missing permissions, because the pair is already reported as missing
    // that part.
    const QStringList fromScript =
        script ? missingPoliciesOf(rowText(*script, QStringLiteral("policy"))) : QStringList();
    const QStringList fromScheduler =
        scheduler ? missingPoliciesOf(rowText(*scheduler, QStringLiteral("policy"))) : QStringList();
    scriptMissesPolicies = !fromScript.isEmpty();
    schedulerMissesPolicies = !fromScheduler.isEmpty();
    missingPolicies.clear();
    // Walking the full list gives the union in a fixed order and names a permission once even if
    // both rows lack it.
    for (const QString& p : fullPolicies())
        if (fromScript.contains(p) || fromScheduler.contains(p)) missingPolicies << p;
}

bool ScriptPairHealth::intervalCorrect() const {
    // An absent scheduler has no interval to blame and is reported on its own.
    if (!schedulerPresent) return true;
    return parseRouterOsDuration(schedulerInterval) == parseRouterOsDuration(expectedInterval_);
}

bool ScriptPairHealth::intervalAcceptable() const {
    if (intervalCorrect()) return true;
    if (!options_.intervalCeiling) return false;
    const qint64 s = parseRouterOsDuration(schedulerInterval);
    // With 60 s expected and a ceiling of 300, an interval of 120 passes, while 30 and 600 do not.
    return s >= parseRouterOsDuration(expectedInterval_) && s <= *options_.intervalCeiling;
}

bool ScriptPairHealth::schedulerFault() const {
    return !schedulerPresent || (!schedulerEnabled && !options_.disabledIsChoice) || intervalWrong() || targetMissing;
}

bool ScriptPairHealth::keepMismatch() const {
    // Needs the source to have been read, or an unset keepOnRouter would prove nothing. With the
    // source at hand, a script without a keep line does count as a mismatch.
    return keepExpected && scriptPresent && scriptHasSource && keepOnRouter != keepExpected;
}

bool ScriptPairHealth::healthy() const {
    if (!applies) return true;
    // An unset running does not spoil health; only a run judged as stopped does.
    return scriptPresent && schedulerPresent && (schedulerEnabled || options_.disabledIsChoice) &&
           missingPolicies.isEmpty() && versionCurrent() && intervalAcceptable() && !keepMismatch() && !targetMissing &&
           running != std::optional<bool>(false);
}

bool ScriptPairHealth::onlyOutdated() const {
    // True only if every fault is one an upgrade cures: an old version, a different keep value or,
    // where the upgrade rewrites the scheduler, a wrong interval. A missing part, a missing
    // permission or a missing target rules it out.
    if (!applies || !scriptPresent || !schedulerPresent) return false;
    if (!(schedulerEnabled || options_.disabledIsChoice) || !missingPolicies.isEmpty() || targetMissing) return false;
    if (intervalWrong() && !options_.upgradeRewritesScheduler) return false;
    if (!versionCurrent()) return true;
    if (intervalWrong()) return true;
    return keepMismatch();
}

bool ScriptPairHealth::switchedOffByOperator() const {
    return options_.disabledLeftToOperator && applies && scriptPresent && schedulerPresent && !schedulerEnabled;
}

bool ScriptPairHealth::onlyStopped() const {
    // A second finding, such as missing permissions, makes this false even if the run has stopped.
    if (findings().size() != 1) return false;
    return running == std::optional<bool>(false) || switchedOffByOperator();
}

std::optional<QDateTime> ScriptPairHealth::routerStamp(const QString& text) {
    const QString t = text.trimmed();
    // Splits at the first blank into date and time. If that pair does not parse, the whole text is
    // tried as ISO.
    const qsizetype blank = t.indexOf(QLatin1Char(' '), 1);
    if (blank > 0) {
        if (auto at = parseRouterDateTime(t.left(blank), t.mid(blank + 1).trimmed())) return at;
    }
    const QDateTime iso = QDateTime::fromString(t, Qt::ISODate);
    if (!iso.isValid()) return std::nullopt;
    // Rebuilt from date and time alone, so an offset in the text is dropped, not converted.
    return naiveDateTime(iso.date(), iso.time());
}

void ScriptPairHealth::judgeRun(const std::optional<QDateTime>& now, bool clockJustFixed) {
    running.reset();
    nextRunNote.reset();
    // Forgetting the remembered start gives a scheduler that is enabled again a fresh wait.
    if (!scriptPresent || !schedulerPresent || !schedulerEnabled || !now) {
        seenLastStarted.reset();
        seenNextRun.reset();
        return;
    }
    // A script that has never run cannot be called stopped, so running stays unset.
    if (lastStarted.isEmpty() || runCount == QLatin1String("0")) return;
    // After a clock fix the router's older stamps prove nothing, so the verdict is withheld
    // instead of false.
    const auto stopped = [this, clockJustFixed] {
        if (!clockJustFixed) running = false;
    };
    const auto note = [](const QDateTime& at) { return at.toString(QStringLiteral("HH:mm")); };
    const std::optional<QDateTime> next = routerStamp(nextRun);
    // A next run more than a minute in the past was missed: due at 12:00:00 and now 12:02:00 is
    // 120 s late.
    if (next && next->secsTo(*now) > 60) return stopped();
    const std::optional<QDateTime> last = routerStamp(lastStarted);
    const qint64 interval = parseRouterOsDuration(schedulerInterval);
    if (!last || interval < 1) return;
    // Allows two intervals and a minute, so at 300 s a last start up to 660 s ago still counts as
    // running.
    if (last->secsTo(*now) <= 2 * interval + 60) {
        running = true;
        seenLastStarted.reset();
        seenNextRun.reset();
        return;
    }
    if (!next) return stopped();
    // An old start with a next run still ahead is not condemned at first sight. The start and the
    // promised time are kept, and the note tells when to look again.
    if (seenLastStarted != lastStarted) {
        seenLastStarted = lastStarted;
        seenNextRun = next;
        nextRunNote = note(*next);
        return;
    }
    // Measured against the time promised at first sight, not the current one. If 12:00 was
    // promised and the start is unchanged at 12:02, the script has stopped even if the router now
    // says 12:05.
    if (seenNextRun && seenNextRun->secsTo(*now) > 60) return stopped();
    nextRunNote = note(*next);
}

QString ScriptPairHealth::keepText(std::optional<std::int64_t> seconds) {
    if (!seconds) return QStringLiteral("none");
    const std::int64_t s = *seconds;
    // Uses the largest unit that divides evenly: 172800 gives 2d, 7200 gives 2h, 5400 gives 90m
    // and 90 gives 90s. Zero and negative values stay in seconds.
    if (s > 0 && s % 86400 == 0) return QString::number(s / 86400) + QLatin1Char('d');
    if (s > 0 && s % 3600 == 0) return QString::number(s / 3600) + QLatin1Char('h');
    if (s < 1 || s % 60 != 0) return QString::number(s) + QLatin1Char('s');
    return QString::number(s / 60) + QLatin1Char('m');
}

std::optional<QString> ScriptPairHealth::keepFinding() const {
    // An outdated script gets only the outdated line, without its old keep value beside it.
    if (!keepMismatch() || !versionCurrent()) return std::nullopt;
    return QStringLiteral("deletes after ") + keepText(keepOnRouter) + QStringLiteral(" on the router, setting is ") +
           keepText(keepExpected);
}

QStringList ScriptPairHealth::findings() const {
    QStringList out;
    // A healthy pair returns early, so an interval accepted under the ceiling is not listed when
    // nothing else is wrong.
    if (!applies || healthy()) return out;
    if (!scriptPresent) out << QStringLiteral("script missing");
    if (!schedulerPresent)
        out << QStringLiteral("scheduler missing");
    else if (!schedulerEnabled && !options_.disabledIsChoice)
        out << QStringLiteral("scheduler disabled");
    if (targetMissing) out << QStringLiteral("scheduler runs \"") + onEvent + QStringLiteral("\" — no such script");
    if (schedulerPresent && intervalWrong())
        out << QStringLiteral("interval ") + schedulerInterval + QStringLiteral(", expected ") + expectedInterval_;
    if (!missingPolicies.isEmpty())
        out << QStringLiteral("permissions missing: ") + missingPolicies.join(QStringLiteral(", "));
    if (scriptPresent && !versionCurrent()) out << QStringLiteral("outdated — app carries ") + version_;
    if (const auto keep = keepFinding()) out << *keep;
    if (running == std::optional<bool>(false)) out << QStringLiteral("not running (last start too old)");
    return out;
}

} // namespace qm
