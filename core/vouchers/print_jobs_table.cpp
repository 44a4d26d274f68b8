#include "core/vouchers/print_jobs_table.h"

#include "core/utils/app_exception.h"

#include <QSqlError>
#include <QSqlQuery>

namespace qm {

void createPrintJobsTable(QSqlDatabase& db) {
    static const char* const statements[] = {
        "CREATE TABLE IF NOT EXISTS print_jobs (\n"
        "  id TEXT PRIMARY KEY,\n"
        "  router_id TEXT NOT NULL,\n"
        "  created_at INTEGER NOT NULL,\n"
        "  creator_email TEXT,\n"
        "  creator_uid TEXT,\n"
        "  device TEXT,\n"
        "  kind TEXT NOT NULL,\n"
        "  reprint_of TEXT,\n"
        "  plans TEXT NOT NULL,\n"
        "  codes TEXT NOT NULL,\n"
        "  sent INTEGER NOT NULL DEFAULT 0,\n"
        "  status TEXT NOT NULL,\n"
        "  printer TEXT,\n"
        "  pdf_file TEXT,\n"
        "  error TEXT,\n"
        "  reprints TEXT NOT NULL DEFAULT '[]'\n"
        ")",
        "CREATE INDEX IF NOT EXISTS idx_print_jobs_router_created ON print_jobs (router_id, created_at)",
    };
    for (const char* sql : statements) {
        QSqlQuery q(db);
        if (!q.exec(QString::fromLatin1(sql)))
            throw AppException(QStringLiteral("print_jobs not created: ") + q.lastError().text());
    }
}

} // namespace qm
