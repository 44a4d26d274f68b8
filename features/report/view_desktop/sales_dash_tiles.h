#pragma once

// The sales figures on the dashboard: the "Today's sales" tile and the
// "Revenue by plan (today)" and "Recent voucher usage" panels.

#include "core/desktop/dash/dash_tile_source.h"

#include <QPointer>

namespace qm {

class SalesViewModel;

class SalesTiles final : public DashTileSource {
public:
    explicit SalesTiles(SalesViewModel* sales);
    DashWorld world() const override { return DashWorld::hotspot; }
    void follow(QObject* context, std::function<void()> changed) override;
    QList<DashStatTile::Spec> tiles(const DashTileView& view) const override;
    QList<DashPanel*> panels(const DashTileView& view) const override;
    // Today's sales, read again.
    QCoro::Task<> load(QDateTime at) override;

private:
    bool shown(const DashTileView& view) const;

    QPointer<SalesViewModel> sales_;
};

} // namespace qm
