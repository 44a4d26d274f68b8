#include "features/create/service/pos_print_queue.h"

#include "core/services/membership/plan_access_pickers.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/reports/report_service.h"
#include "core/services/vouchers/voucher_service.h"
#include "features/printer/viewmodel/usb_pos_print_view_model.h"

namespace qm {

namespace pos_print_queue_detail {
namespace {
std::optional<QString> nonEmpty(const QString& s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); }
} // namespace
} // namespace pos_print_queue_detail

UsbPosPrintViewModel* makePosPrintQueue(std::function<std::shared_ptr<CommandExecutorService>()> channel,
                                        VoucherService& vouchers) {
    VoucherService* store = &vouchers;
    UsbPosPrintViewModel::Services ps;
    ps.channel = [channel]() -> std::optional<SelectedRouterChannel> {
        auto ch = channel ? channel() : nullptr;
        if (!ch) return std::nullopt;
        return SelectedRouterChannel{planAccessRouterId(), std::move(ch)};
    };
    ps.routerId = [] { return pos_print_queue_detail::nonEmpty(planAccessRouterId()); };
    ps.shopId = [] { return pos_print_queue_detail::nonEmpty(SharedPrefsService::shopDocId().value_or(QString())); };
    ps.vouchers = [store](QList<Voucher> rows) -> QCoro::Task<> { co_await store->insertBatch(std::move(rows)); };
    ps.reports = [] { return std::make_shared<ReportService>(); };
    return new UsbPosPrintViewModel(std::move(ps));
}

} // namespace qm
