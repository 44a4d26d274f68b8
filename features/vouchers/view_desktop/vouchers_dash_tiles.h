#pragma once

// The voucher inventory on the dashboard: the "Vouchers on router" tile.

#include "core/desktop/dash/dash_tile_source.h"

#include <QPointer>

namespace qm {

class VouchersViewModel;

class VouchersTiles final : public DashTileSource {
public:
    explicit VouchersTiles(VouchersViewModel* vouchers);
    DashWorld world() const override { return DashWorld::hotspot; }
    void follow(QObject* context, std::function<void()> changed) override;
    QList<DashStatTile::Spec> tiles(const DashTileView& view) const override;
    QCoro::Task<> load(QDateTime at) override;

private:
    QPointer<VouchersViewModel> vouchers_;
};

} // namespace qm
