#pragma once

// What the narrow and the desktop print history screens share: the view
// model and card settings they work on, what they read of the session, and
// the steps of their loads and reprints.

#include "features/printer/viewmodel/print_history_view_model.h"
#include "features/slip/model/pos_slip_spec.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace qm {

class VoucherCardSettings;

struct PrintHistoryScreenDeps {
    PrintHistoryViewModel* history = nullptr;
    VoucherCardSettings* cards = nullptr;
    std::function<std::optional<QString>()> routerId; // the stored router's id
    std::function<std::optional<QString>()> shopId;
    std::function<bool()> isShopAdmin;
    std::function<std::optional<QString>()> memberName;
    std::function<QString()> shopName; // the home view model's display shop name
};

// Opens the stored router's history: every creator's jobs for a shop admin,
// else the signed-in member's own.
QCoro::Task<> openPrintHistory(const PrintHistoryScreenDeps& deps);

// Who and what a reprint from the history is for.
struct HistoryReprintFor {
    QString shopId;
    QString shopName;
    QString member; // the member's name, else the screen's fallback
};
HistoryReprintFor historyReprintFor(const PrintHistoryScreenDeps& deps, const QString& memberFallback);

// The slips of each plan group of a reprint: the settings (the plan's own
// picture when they print as one), the cut flag and the shop's name.
PrintHistoryViewModel::SlipPrintingFor historySlips(PosSlipSpec settings, bool cutAfterEach, QString shopName);

// A card sheet of the reprinted codes with the shop's name, in `folder` when
// given, else where the card settings put sheets.
PrintHistoryViewModel::PdfWriter historyPdfWriter(VoucherCardSettings* cards, QString shopName,
                                                  std::optional<QString> folder = std::nullopt);

} // namespace qm
