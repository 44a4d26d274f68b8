#pragma once

// The texts print history shows for jobs, codes and action results.

#include "features/printer/api/print_job.h"
#include "features/printer/viewmodel/print_history_view_model.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace qm {

class AppLocalizations;

std::optional<QString> historyCodeTag(const AppLocalizations& l10n, const HistoryCode& code);
QString printJobStatusLabel(const AppLocalizations& l10n, PrintJobStatus status);
// None for a job without an error text or a done one; "Did not finish" for an interrupted one.
std::optional<QString> printJobErrorLabel(const AppLocalizations& l10n, const PrintJob& job);
QString printJobKindLabel(PrintJobKind kind);
// "2025-03-07 " and the 12-hour clock of the locale, in local time.
QString printJobWhen(const QDateTime& time, const QString& localeName);
// "Gold × 3 · Silver × 2": the plan lines with a count above 0.
QString printJobPlansLine(const PrintJob& job);
QString historyResultText(const AppLocalizations& l10n, const HistoryActionResult& result);

} // namespace qm
