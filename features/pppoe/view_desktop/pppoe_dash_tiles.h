#pragma once

// The PPPoE world's figures on the dashboard: the subscribers ("Subscribers",
// "Online now"; "Subscriber status", "Overdue subscribers") and the payments
// ("This cycle"; "Recent payments").

#include "core/desktop/dash/dash_tile_source.h"

#include <QPointer>

namespace qm {

class PppoeSalesViewModel;
class PppoeSubscriberViewModel;

class PppoeSubscriberTiles final : public ModelTileSource<PppoeSubscriberViewModel, DashWorld::pppoe> {
public:
    using ModelTileSource::ModelTileSource;
    QList<DashStatTile::Spec> tiles(const DashTileView& view) const override;
    QList<DashPanel*> panels(const DashTileView& view) const override;
    QCoro::Task<> load(QDateTime at) override;
};

class PppoeSalesTiles final : public ModelTileSource<PppoeSalesViewModel, DashWorld::pppoe> {
public:
    using ModelTileSource::ModelTileSource;
    QList<DashStatTile::Spec> tiles(const DashTileView& view) const override;
    QList<DashPanel*> panels(const DashTileView& view) const override;
    QCoro::Task<> load(QDateTime at) override;
};

} // namespace qm
