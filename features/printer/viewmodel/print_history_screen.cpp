/*
 * Connects the history screens to the view model: it turns the optional hooks in their
 * dependencies into plain values and wraps slip and PDF output in callbacks for the view model to
 * call.
 */
#include "features/printer/viewmodel/print_history_screen.h"

#include "features/printer/service/print_job_store.h"
#include "features/printer/service/slip_printing.h"
#include "features/vouchers/service/voucher_card_settings.h"

namespace qm {

QCoro::Task<> openPrintHistory(const PrintHistoryScreenDeps& deps) {
    PrintHistoryViewModel& vm = *deps.history;
    // A missing hook and a hook without a value both give an empty router id.
    const QString router = deps.routerId ? deps.routerId().value_or(QString()) : QString();
    const bool admin = deps.isShopAdmin && deps.isShopAdmin();
    const QString email = vm.recorder().identity().first;
    return vm.open(router, email, admin);
}

HistoryReprintFor historyReprintFor(const PrintHistoryScreenDeps& deps, const QString& memberFallback) {
    return HistoryReprintFor{
        .shopId = deps.shopId ? deps.shopId().value_or(QString()) : QString(),
        .shopName = deps.shopName ? deps.shopName() : QString(),
        .member = deps.memberName ? deps.memberName().value_or(memberFallback) : memberFallback,
    };
}

PrintHistoryViewModel::SlipPrintingFor historySlips(PosSlipSpec settings, bool cutAfterEach, QString shopName) {
    return [settings, cutAfterEach, shopName](const QString& plan, const QString& profile, int total) {
        // Only picture slips vary by plan profile; others use the settings unchanged.
        const PosSlipSpec forPlan = settings.printsAsPicture() ? settings.forPlanProfile(profile) : settings;
        return slipPrintingFor(forPlan, cutAfterEach, shopName, plan, total);
    };
}

PrintHistoryViewModel::PdfWriter historyPdfWriter(VoucherCardSettings* cards, QString shopName,
                                                  std::optional<QString> folder) {
    // Holds cards as a bare pointer and uses it unchecked, so it must be non-null and outlive the
    // writer.
    return [cards, shopName, folder](QList<Voucher> vouchers, QStringList plans) {
        return cards->writeHistoryPdf(std::move(vouchers), std::move(plans), shopName, folder);
    };
}

} // namespace qm
