/*
 * Builds the single dashboard tile for the voucher stock from the view model's counts and starts
 * the count behind it. The figure is filled in only when the counts belong to the router the
 * dashboard asks about; otherwise the tile keeps its empty figure. tiles() only reads the model,
 * so it shows what the last load() left there.
 */
#include "features/vouchers/view_desktop/vouchers_dash_tiles.h"

#include "core/services/router/bound_router.h"
#include "features/vouchers/viewmodel/vouchers_view_model.h"

namespace qm {

QList<DashStatTile::Spec> VouchersTiles::tiles(const DashTileView& view) const {
    DashStatTile::Spec tile{QStringLiteral("confirmation_number"),
                            dash_tiles::text("dashVouchersOnRouter"),
                            dash_tiles::kNoFigure,
                            dash_tiles::loadHint(view.connected),
                            DashTone::normal,
                            false};
    if (model_) {
        const std::optional<BoundRouter>& from = model_->rowsRouter();
        const bool mine = !view.routerId || (from && from->holds(*view.routerId));
        const qint64 total = mine ? model_->total() : 0;
        // A total of 0 is shown as a figure only once the view is loaded; before that it may just
        // mean nothing was counted yet.
        if (mine && (view.loaded || total > 0)) {
            tile.value = QString::number(total);
            tile.subtitle = dash_tiles::format("dashActivatedUnprinted",
                                               {QString::number(model_->countFor(VoucherBucket::activated)),
                                                QString::number(model_->countFor(VoucherBucket::newly))});
        }
        tile.busy = model_->isCounting() || model_->isFirstCount();
        if (mine) dash_tiles::markFailed(tile, model_->error());
    }
    return {tile};
}

QCoro::Task<> VouchersTiles::load(QDateTime) {
    QPointer<VouchersViewModel> vouchers(model_);
    if (vouchers) co_await vouchers->loadCounts();
}

} // namespace qm
