#pragma once

// The figure tiles and panels of the dashboard's two worlds, hotspot and
// PPPoE: what the tile sources the features lend draw, in their order;
// nothing here reads the router or the cloud.

#include "core/desktop/dash/dash_tile_source.h"
#include "features/dashboard/viewmodel/dashboard_view_model.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace qm {

struct DashFigures {
    // The tiles of the world's sources ("Active users", "Today's sales",
    // "Vouchers on router"; "Subscribers", "Online now", "This cycle"), in
    // their order. A tile whose read failed shows the failure instead of a
    // figure.
    static QList<DashStatTile::Spec> tiles(const DashTileSources& sources, DashWorld world, const DashTileView& view);
    // The panels of the world's sources ("Revenue by plan (today)", "Recent
    // voucher usage", "Expired users"; "Subscriber status", "Overdue
    // subscribers", "Recent payments"), in their order.
    static QList<DashPanel*> panels(const DashTileSources& sources, DashWorld world, const DashTileView& view);
};

} // namespace qm
