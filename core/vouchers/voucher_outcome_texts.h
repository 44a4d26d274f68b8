#pragma once

// The outcome texts both create-voucher screens show, English or Myanmar by
// the localisation.

#include "core/vouchers/voucher_codes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

class AppLocalizations;

// One batch made by a creation run.
struct CreatedVoucherBatch {
    QString email;     // the batch marker every user of the batch carries
    QStringList codes; // in drawing order
    QString plan;      // the plan's display name
    QString routerId;  // the router it was made on (empty when not known)
};

// Why the plan lines of a several-plan run cannot start.
enum class PlanRowsIssue { none, plan, duplicate, count, keyspace };

struct PlanRowsProblem {
    PlanRowsIssue issue = PlanRowsIssue::none;
    int index = 0;
    std::optional<VoucherKeyspaceException> keyspace; // for PlanRowsIssue::keyspace
};

// A plan line that failed while a several-plan run was creating.
struct PlanRowFailure {
    int index = 0;
    QString plan;
    QString message;
};

// "You can't create or print vouchers for <plan> on this router. Ask a shop admin.",
// or none without a blocked plan.
std::optional<QString> planAccessErrorText(const AppLocalizations& l10n, const std::optional<QString>& blockedPlan);
// "<total> vouchers created: <plan> <n>, <plan> <n>".
QString createdPlansText(const AppLocalizations& l10n, const QList<CreatedVoucherBatch>& batches);
QString planRowFailureText(const AppLocalizations& l10n, const PlanRowFailure& failure, bool pdfOutput);
QString planRowsProblemText(const AppLocalizations& l10n, const PlanRowsProblem& problem);

} // namespace qm
