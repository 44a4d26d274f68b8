#pragma once

// The print-history table of the local voucher database.

#include <QSqlDatabase>

namespace qm {

// Creates "print_jobs" and its index "idx_print_jobs_router_created" when they
// are absent. Throws AppException when the database refuses.
void createPrintJobsTable(QSqlDatabase& database);

} // namespace qm
