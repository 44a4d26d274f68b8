/*
 * Judges whether a script and the scheduler that runs it are on the router in the expected form.
 * fill() copies the facts out of the router's rows, and the verdicts are then worked out from
 * those fields, the expected interval and the options, so fill() has to come first. It does not
 * set `applies` or `keepExpected`, which the verdicts also read.
 */
#include "features/settings/model/script_pair_health.h"

#include "core/scripts/plans/plan_name.h"

#include <QRegularExpression>

namespace qm {

namespace script_pair_health_detail {
namespace {

// The value may be a real boolean or a word; of the words only the exact "true" counts.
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

// The order here is also the order in which missing policies are listed.
const QStringList& ScriptPairHealth::fullPolicies() {
    static const QStringList all{QStringLiteral("ftp"),      QStringLiteral("reboot"), QStringLiteral("read"),
                                 QStringLiteral("write"),    QStringLiteral("policy"), QStringLiteral("test"),
                                 QStringLiteral("password"), QStringLiteral("sniff"),  QStringLiteral("sensitive"),
                                 QStringLiteral("romon")};
    return all;
}

// Accepts "/system script run backup" or a bare "backup", both giving "backup". Anything longer,
// such as two commands in a row, gives none, as no single target can be read from it.
std::optional<QString> ScriptPairHealth::targetOf(const QString& onEvent) {
    static const QRegularExpression run(QStringLiteral("^/system script run\\s+(\\S+)$"));
    static const QRegularExpression bare(QStringLiteral("^[\\w.-]+$"));
    const QString text = onEvent.trimmed();
    if (const auto m = run.match(text); m.hasMatch()) return m.captured(1);
    if (bare.match(text).hasMatch()) return text;
    return std::nullopt;
}

// Spaces and empty parts are ignored, so "read, write," lacks the other eight policies and an
// empty text lacks all ten. Policies outside the full list are not reported.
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
    // Each field is reset before its row is looked at, so filling again leaves nothing behind from
    // earlier rows.
    scriptPresent = script.has_value();
    scriptId.reset();
    comment.clear();
    scriptHasSource = false;
    keepOnRouter.reset();
    if (script) {
        scriptId = rowText(*script, QStringLiteral(".id"));
        comment = rowText(*script, QStringLiteral("comment"));
        // Remembers whether the row carried a source at all, so that keepMismatch() does not take
        // a row read without one for a script without a keep line.
        scriptHasSource = script->contains(QStringLiteral("source"));
        // The whole line must match: ":local keep 7" gives 7, an indented line gives nothing. The
        // optional \r allows for CRLF text, which is split at \n only. The first match wins.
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
    targetMissing = false;
    if (scheduler) {
        schedulerId = rowText(*scheduler, QStringLiteral(".id"));
        schedulerEnabled = !sph::isTrue(*scheduler, QStringLiteral("disabled"));
        schedulerInterval = rowText(*scheduler, QStringLiteral("interval"));
        onEvent = rowText(*scheduler, QStringLiteral("on-event"));
        const auto target = targetOf(onEvent);
        // An on-event from which no target can be read is not counted as missing its target.
        targetMissing = target && !scripts.contains(*target);
    }
    // An absent row adds no missing policies; its absence shows in the present flags instead.
    const QStringList fromScript =
        script ? missingPoliciesOf(rowText(*script, QStringLiteral("policy"))) : QStringList();
    const QStringList fromScheduler =
        scheduler ? missingPoliciesOf(rowText(*scheduler, QStringLiteral("policy"))) : QStringList();
    scriptMissesPolicies = !fromScript.isEmpty();
    schedulerMissesPolicies = !fromScheduler.isEmpty();
    missingPolicies.clear();
    // Walking the full list merges both sides without duplicates: a script lacking romon and a
    // scheduler lacking ftp and romon give ftp, romon.
    for (const QString& p : fullPolicies())
        if (fromScript.contains(p) || fromScheduler.contains(p)) missingPolicies << p;
}

bool ScriptPairHealth::intervalCorrect() const {
    // An absent scheduler is a fault of its own and is not reported as a wrong interval too.
    if (!schedulerPresent) return true;
    return parseRouterOsDuration(schedulerInterval) == parseRouterOsDuration(expectedInterval_);
}

bool ScriptPairHealth::intervalAcceptable() const {
    if (intervalCorrect()) return true;
    if (!options_.intervalCeiling) return false;
    // With an expected 300 and a ceiling of 3600, 600 is accepted, while 299 and 3601 are not; the
    // ceiling must be in the unit the parser returns.
    const qint64 s = parseRouterOsDuration(schedulerInterval);
    return s >= parseRouterOsDuration(expectedInterval_) && s <= *options_.intervalCeiling;
}

bool ScriptPairHealth::schedulerFault() const {
    return !schedulerPresent || (!schedulerEnabled && !options_.disabledIsChoice) || intervalWrong() || targetMissing;
}

bool ScriptPairHealth::keepMismatch() const {
    // A source without a keep line leaves keepOnRouter empty, which differs from any expected
    // count and so is a mismatch.
    return keepExpected && scriptPresent && scriptHasSource && keepOnRouter != keepExpected;
}

bool ScriptPairHealth::healthy() const {
    // A pair that does not apply is healthy whatever its rows hold.
    if (!applies) return true;
    return scriptPresent && schedulerPresent && (schedulerEnabled || options_.disabledIsChoice) &&
           missingPolicies.isEmpty() && versionCurrent() && intervalAcceptable() && !keepMismatch() && !targetMissing;
}

bool ScriptPairHealth::onlyOutdated() const {
    if (!applies || !scriptPresent || !schedulerPresent) return false;
    if (!(schedulerEnabled || options_.disabledIsChoice) || !missingPolicies.isEmpty() || targetMissing) return false;
    // Without upgradeRewritesScheduler a wrong interval rules the pair out even when its version
    // is old as well; with it, the interval alone is enough to count as outdated.
    if (intervalWrong() && !options_.upgradeRewritesScheduler) return false;
    if (!versionCurrent()) return true;
    if (intervalWrong()) return true;
    return keepMismatch();
}

} // namespace qm
