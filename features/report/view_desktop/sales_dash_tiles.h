#pragma once

// The sales figures on the dashboard: the "Today's sales" tile and the
// "Revenue by plan (today)" and "Recent voucher usage" panels.

#include "core/desktop/dash/dash_tile_source.h"

#include <QPointer>

namespace qm {

class SalesViewModel;

class SalesTiles final : public ModelTileSource<SalesViewModel, DashWorld::hotspot> {
public:
    using ModelTileSource::ModelTileSource;
    QList<DashStatTile::Spec> tiles(const DashTileView& view) const override;
    QList<DashPanel*> panels(const DashTileView& view) const override;
    // Today's sales, read again.
    QCoro::Task<> load(QDateTime at) override;

private:
    bool shown(const DashTileView& view) const;
    // The period key of the day this source last read; the shared view
    // model holding another period (My Sales picked one) is not shown as it.
    QString dayKey_;
};

} // namespace qm
