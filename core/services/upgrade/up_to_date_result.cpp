#include "core/services/upgrade/up_to_date_result.h"

namespace qm {

namespace up_to_date_result_detail {
namespace {

QString allGoodPhrase(const std::optional<bool>& allGood) {
    if (!allGood) return QStringLiteral("nothing due for the dashboard");
    return *allGood ? QStringLiteral("all green") : QStringLiteral("nothing due, not all green");
}

void addOnce(QList<UpToDateStep>& to, UpToDateStep step) {
    if (!to.contains(step)) to << step;
}

} // namespace
} // namespace up_to_date_result_detail

namespace utr = up_to_date_result_detail;

QString UpToDateProgress::text() const {
    const QString name = upToDateStepValueName(step);
    if (!done) return name;
    return name + QLatin1Char(' ') + QString::number(*done) + QLatin1Char('/') +
           (total ? QString::number(*total) : QStringLiteral("?"));
}

QString upToDateStepList(const QList<UpToDateStep>& steps) {
    if (steps.isEmpty()) return QStringLiteral("nothing");
    QStringList names;
    for (UpToDateStep s : steps) names << upToDateStepValueName(s);
    return names.join(QStringLiteral(", "));
}

QString UpToDateResult::summary() const {
    switch (outcome) {
    case UpToDateOutcome::current: return utr::allGoodPhrase(allGood) + QStringLiteral(", nothing written");
    case UpToDateOutcome::updated:
        return QStringLiteral("stale: ") + upToDateStepList(stale) + QStringLiteral("; written: ") +
               upToDateStepList(written) + QStringLiteral("; check after: ") + utr::allGoodPhrase(allGood);
    case UpToDateOutcome::checkFailed: {
        QString s = QStringLiteral("check could not read the router; nothing written");
        if (detail) s += QStringLiteral(" (") + *detail + QLatin1Char(')');
        return s;
    }
    case UpToDateOutcome::held:
        return QStringLiteral("stale: ") + upToDateStepList(stale) +
               QStringLiteral("; held after an undo, nothing written");
    case UpToDateOutcome::failed: break;
    }
    QString s = QStringLiteral("stale: ") + upToDateStepList(stale) + QStringLiteral("; written: ") +
                upToDateStepList(written) + QStringLiteral("; ");
    if (!refused.isEmpty()) s += QStringLiteral("refused: ") + upToDateStepList(refused) + QStringLiteral("; ");
    if (stoppedAt)
        s += QStringLiteral("stopped at ") + upToDateStepValueName(*stoppedAt);
    else if (recheckUnfinished)
        s += QStringLiteral("check after: did not finish");
    else
        s += QStringLiteral("still due: ") + upToDateStepList(stillDue);
    if (!notes.isEmpty()) s += QStringLiteral(" (") + notes.join(QStringLiteral("; ")) + QLatin1Char(')');
    if (detail) s += QStringLiteral(" (") + *detail + QLatin1Char(')');
    return s;
}

QList<UpToDateStep> UpToDateResult::unfinished() const {
    QList<UpToDateStep> out;
    for (UpToDateStep s : refused) utr::addOnce(out, s);
    for (UpToDateStep s : stillDue)
        if (written.contains(s)) utr::addOnce(out, s);
    if (stoppedAt) utr::addOnce(out, *stoppedAt);
    return out;
}

QList<UpToDateStep> UpToDateResult::owed() const {
    QList<UpToDateStep> out = unfinished();
    for (UpToDateStep s : stillDue) utr::addOnce(out, s);
    if (stoppedAt)
        for (UpToDateStep s : stale)
            if (!written.contains(s)) utr::addOnce(out, s);
    return out;
}

} // namespace qm
