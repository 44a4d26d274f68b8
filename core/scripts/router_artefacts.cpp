#include "core/scripts/router_artefacts.h"

#include "core/utils/routeros_quote.h"

#include <stdexcept>

namespace qm {

namespace {

constexpr const char* kRunGuardTemplate = R"ROS(# Run guard: one run of this script at a time.
# A run still going %STALE% of router uptime after a later start first found it
# is removed, and this run goes on instead. Never the current run: only a job id
# that an earlier start recorded is ever removed.
:global %SEEN%
:global %SINCE%
:if ([:typeof $%SEEN%] != "array") do={ :set %SEEN% [:toarray ""] }
:local qmGuardJobs [/system script job find where script="%SCRIPT%"]
:if ([:len $qmGuardJobs] > 1) do={
  :local qmGuardNow [:toarray ""]
  :local qmGuardOld [:toarray ""]
  :foreach qmGuardJob in=$qmGuardJobs do={
    :local qmGuardId [:tostr $qmGuardJob]
    :set qmGuardNow ($qmGuardNow, $qmGuardId)
    :if ([:typeof [:find $%SEEN% $qmGuardId]] = "num") do={ :set qmGuardOld ($qmGuardOld, $qmGuardJob) }
  }
  :set %SEEN% $qmGuardNow
  :local qmGuardUp [/system resource get uptime]
  :if (([:len $qmGuardOld] = 0) || ([:typeof $%SINCE%] != "time")) do={ :set %SINCE% $qmGuardUp }
  :if (([:len $qmGuardOld] = 0) || (($qmGuardUp - $%SINCE%) < %STALE%)) do={
    :error "%LABEL%: previous run still going - this one skipped"
  }
  :foreach qmGuardJob in=$qmGuardOld do={ :do { /system script job remove $qmGuardJob } on-error={} }
  :log warning "%LABEL%: a run going for over 30 minutes was stopped - this one runs instead"
}
:set %SEEN% [:toarray ""]
)ROS";

bool guardSuffixOk(const QString& suffix) {
    if (suffix.isEmpty()) return false;
    for (const QChar c : suffix)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80)) return false;
    return true;
}

bool stepAsideNameOk(const QString& name) {
    if (name.isEmpty()) return false;
    for (const QChar c : name)
        if (!(c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))))
            return false;
    return true;
}

} // namespace

QString hotspotRuleComment(const QString& name) {
    return name + QStringLiteral(" [") + QLatin1String(kHotspotFirewallTag) + QLatin1Char(']');
}

QString scriptRunGuard(const QString& label, const QString& script, const QString& suffix) {
    if (!guardSuffixOk(suffix)) throw std::invalid_argument("a run guard suffix must be letters and digits");
    QString text = QString::fromUtf8(kRunGuardTemplate);
    text.replace(QStringLiteral("%STALE%"), QLatin1String(kRunGuardStaleLimit));
    text.replace(QStringLiteral("%SEEN%"), QStringLiteral("qmRunSeen") + suffix);
    text.replace(QStringLiteral("%SINCE%"), QStringLiteral("qmRunSince") + suffix);
    text.replace(QStringLiteral("%SCRIPT%"), rosEscape(script));
    text.replace(QStringLiteral("%LABEL%"), rosEscape(label));
    return text;
}

QString scriptStepAsideGuard(const QString& label, const QStringList& others) {
    QString text = QStringLiteral("# Step aside: never beside the scripts below.\n");
    for (const QString& other : others) {
        const bool prefix = other.endsWith(QLatin1Char('*'));
        const QString name = prefix ? other.chopped(1) : other;
        if (!stepAsideNameOk(name)) throw std::invalid_argument("a step-aside name must be letters, digits, - and _");
        const QString where = prefix ? QStringLiteral("script~\"^%1\"").arg(name)
                                     : QStringLiteral("script=\"%1\"").arg(name);
        text += QStringLiteral(":if ([:len [/system script job find where %1]] > 0) do={ :error \"%2: %3 is running - %4\" }\n")
                    .arg(where, rosEscape(label), name, QLatin1String(kStepAsideWords));
    }
    return text;
}

bool isStepAsideFailure(const QString& failureText) {
    return failureText.contains(QLatin1String(" is running - ") + QLatin1String(kStepAsideWords));
}

} // namespace qm
