#pragma once

// The check table of the System Diagnostics panel: one row per checked area
// with its status chip, version, schedule and findings, and for three areas
// a row action; a row opens its detail dialog.

#include "core/desktop/table/desktop_table.h"
#include "features/diagnose/model/diagnose_need.h"
#include "features/diagnose/widgets/diagnose_parts.h"

#include <QCoroTask>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qm {

class AppLocalizations;
class DiagnoseViewModel;
struct DiagnoseFindings;

// In the Status column's sort order.
enum class DiagnoseCheckStatus { issue, warning, notApplicable, info, ok };
enum class DiagnoseCheckAction { none, applyFirewall, openRentedPorts, fixPools };

struct DiagnoseCheck {
    std::optional<DiagnoseRow> row; // none for router sharing and app connections
    QString title;
    DiagnoseCheckStatus status = DiagnoseCheckStatus::ok;
    std::optional<QString> version;
    std::optional<QString> schedule;
    QStringList findings;
    std::optional<QString> chipLabel;
    DiagnoseCheckAction action = DiagnoseCheckAction::none;
    QString actionLabel;
};

// The rows in their order.
std::vector<DiagnoseCheck> diagnoseCheckRows(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                             const DiagnoseRowContext& context);
// The chip's text of a row.
QString diagnoseChipText(const AppLocalizations& l10n, const DiagnoseCheck& check);

class DiagnoseCheckTable : public QWidget {
    Q_OBJECT
public:
    // `act` runs a row's action.
    DiagnoseCheckTable(std::function<void(DiagnoseCheckAction)> act, QWidget* parent = nullptr);

    void setRows(std::vector<DiagnoseCheck> rows);
    const std::vector<DiagnoseCheck>& rows() const { return rows_; }
    DesktopTable<DiagnoseCheck>* table() const { return table_; }
    // Opens a row's detail dialog.
    void showDetail(const DiagnoseCheck& check);

private:
    void placeLinks();
    std::function<void(DiagnoseCheckAction)> act_;
    std::vector<DiagnoseCheck> rows_;
    DesktopTable<DiagnoseCheck>* table_;
    bool placing_ = false;
};

} // namespace qm
