#pragma once

#include <QSqlDatabase>

namespace qm {

// Creates the print history table `print_jobs` and its index
// idx_print_jobs_router_created when missing (both statements are safe to run
// again). The voucher database runs it when it creates voucher.db and when it
// upgrades one of a version below 2. Throws AppException when a statement fails.
void createPrintJobsTable(QSqlDatabase& db);

} // namespace qm
