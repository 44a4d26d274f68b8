#include "core/vouchers/voucher_outcome_texts.h"

#include "core/vouchers/voucher_code_texts.h"
#include "l10n/app_localizations.h"

namespace qm {

std::optional<QString> planAccessErrorText(const AppLocalizations& l10n, const std::optional<QString>& blockedPlan) {
    if (!blockedPlan) return std::nullopt;
    return l10n.format("voucherPlanAccessError", {*blockedPlan});
}

QString createdPlansText(const AppLocalizations& l10n, const QList<CreatedVoucherBatch>& batches) {
    qint64 total = 0;
    QStringList items;
    for (const CreatedVoucherBatch& b : batches) {
        total += b.codes.size();
        items << b.plan + QLatin1Char(' ') + QString::number(b.codes.size());
    }
    return l10n.format("voucherCreatedPlans", {QString::number(total), items.join(QStringLiteral(", "))});
}

QString planRowFailureText(const AppLocalizations& l10n, const PlanRowFailure& failure, bool pdfOutput) {
    return l10n.format(pdfOutput ? "voucherPlanRowFailedPdf" : "voucherPlanRowFailed",
                       {QString::number(failure.index + 1), failure.plan, failure.message});
}

QString planRowsProblemText(const AppLocalizations& l10n, const PlanRowsProblem& problem) {
    const QString n = QString::number(problem.index + 1);
    switch (problem.issue) {
    case PlanRowsIssue::none: return l10n.text("voucherPlanRowsFillAll");
    case PlanRowsIssue::plan: return l10n.format("voucherPlanRowChoosePlan", {n});
    case PlanRowsIssue::duplicate: return l10n.format("voucherPlanRowDuplicate", {n});
    case PlanRowsIssue::count: return l10n.format("voucherPlanRowCount", {n});
    case PlanRowsIssue::keyspace:
        return l10n.format("voucherPlanRowKeyspace",
                           {n, problem.keyspace ? voucherKeyspaceMessage(l10n, *problem.keyspace) : QString()});
    }
    return {};
}

} // namespace qm
