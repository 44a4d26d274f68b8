#pragma once

// The voucher inventory on the dashboard: the "Vouchers on router" tile.

#include "core/desktop/dash/dash_tile_source.h"

#include <QPointer>

namespace qm {

class VouchersViewModel;

class VouchersTiles final : public ModelTileSource<VouchersViewModel, DashWorld::hotspot> {
public:
    using ModelTileSource::ModelTileSource;
    QList<DashStatTile::Spec> tiles(const DashTileView& view) const override;
    QCoro::Task<> load(QDateTime at) override;
};

} // namespace qm
