/*
 * Defines the lcReport logging category, which filters know as qm.report.
 */
#include "features/report/report_log.h"

Q_LOGGING_CATEGORY(lcReport, "qm.report")
