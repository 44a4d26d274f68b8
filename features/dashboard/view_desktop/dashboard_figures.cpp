#include "features/dashboard/view_desktop/dashboard_figures.h"

namespace qm {

namespace dashboard_figures_detail {
namespace {

// A figure kept while the router does not answer.
void markStale(DashStatTile::Spec& tile, const DashFreshness& fresh) {
    if (!fresh.routerDown || tile.failed || tile.value == dash_tiles::kNoFigure) return;
    tile.subtitle = fresh.readAt ? dash_tiles::format("dashStaleSince", {dashClockTime(*fresh.readAt)})
                                 : dash_tiles::text("dashStale");
    tile.tone = DashTone::muted;
    tile.stale = true;
}

} // namespace
} // namespace dashboard_figures_detail

using namespace dashboard_figures_detail;

QList<DashStatTile::Spec> DashFigures::tiles(const DashTileSources& sources, DashWorld world, const DashTileView& view,
                                             const DashFreshness& fresh) {
    QList<DashStatTile::Spec> tiles;
    for (const auto& source : sources)
        if (source && source->world() == world) tiles << source->tiles(view);
    for (DashStatTile::Spec& tile : tiles) markStale(tile, fresh);
    return tiles;
}

QList<DashPanel*> DashFigures::panels(const DashTileSources& sources, DashWorld world, const DashTileView& view) {
    QList<DashPanel*> panels;
    for (const auto& source : sources)
        if (source && source->world() == world) panels << source->panels(view);
    return panels;
}

} // namespace qm
