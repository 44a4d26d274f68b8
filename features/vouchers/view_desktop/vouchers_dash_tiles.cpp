#include "features/vouchers/view_desktop/vouchers_dash_tiles.h"

#include "core/services/router/bound_router.h"
#include "features/vouchers/viewmodel/vouchers_view_model.h"

namespace qm {

VouchersTiles::VouchersTiles(VouchersViewModel* vouchers) : vouchers_(vouchers) {}

void VouchersTiles::follow(QObject* context, std::function<void()> changed) {
    if (vouchers_) QObject::connect(vouchers_.data(), &VouchersViewModel::changed, context, std::move(changed));
}

QList<DashStatTile::Spec> VouchersTiles::tiles(const DashTileView& view) const {
    DashStatTile::Spec tile{QStringLiteral("confirmation_number"),
                            dash_tiles::text("dashVouchersOnRouter"),
                            dash_tiles::kNoFigure,
                            dash_tiles::loadHint(view.connected),
                            DashTone::normal,
                            false};
    if (vouchers_) {
        const std::optional<BoundRouter>& from = vouchers_->rowsRouter();
        const bool mine = !view.routerId || (from && from->holds(*view.routerId));
        const qint64 total = mine ? vouchers_->total() : 0;
        if (mine && (view.loaded || total > 0)) {
            tile.value = QString::number(total);
            tile.subtitle = dash_tiles::format("dashActivatedUnprinted",
                                               {QString::number(vouchers_->countFor(VoucherBucket::activated)),
                                                QString::number(vouchers_->countFor(VoucherBucket::newly))});
        }
        tile.busy = vouchers_->isCounting() || vouchers_->isFirstCount();
        if (mine) dash_tiles::markFailed(tile, vouchers_->error());
    }
    return {tile};
}

QCoro::Task<> VouchersTiles::load(QDateTime) {
    QPointer<VouchersViewModel> vouchers(vouchers_);
    if (vouchers) co_await vouchers->loadCounts();
}

} // namespace qm
