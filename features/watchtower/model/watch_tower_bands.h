#pragma once

#include "features/watchtower/model/watch_finding.h"

#include <QString>

#include <optional>

namespace qm {

enum class WatchBand { clean, warning, serious, notChecked };
enum class WatchColumn { device, user, entry };

// One item line cut into table cells.
struct WatchCells {
    QString first;
    std::optional<QString> address;
    std::optional<QString> rest;
    bool operator==(const WatchCells&) const = default;
};

WatchBand watchBandOf(WatchSeverity severity);
WatchColumn watchColumnOf(WatchRule rule);

bool watchRowShown(const WatchFinding& finding);
QList<WatchFinding> watchShownRows(const QList<WatchFinding>& findings);
int watchCleanCountOf(const QList<WatchFinding>& findings);
bool watchRowExpands(const WatchFinding& finding);
std::optional<QString> watchCountOf(const WatchFinding& finding);
std::optional<QString> watchRowCount(const WatchFinding& finding);

// Pieces split at runs of two or more blanks; a MAC then an IPv4 address gives the address cell.
WatchCells watchCellsOf(const QString& line);
// 1234567 reads "1,234,567".
QString watchThousands(std::int64_t n);

} // namespace qm
