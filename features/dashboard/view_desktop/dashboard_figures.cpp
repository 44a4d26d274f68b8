#include "features/dashboard/view_desktop/dashboard_figures.h"

namespace qm {

QList<DashStatTile::Spec> DashFigures::tiles(const DashTileSources& sources, DashWorld world,
                                             const DashTileView& view) {
    QList<DashStatTile::Spec> tiles;
    for (const auto& source : sources)
        if (source && source->world() == world) tiles << source->tiles(view);
    return tiles;
}

QList<DashPanel*> DashFigures::panels(const DashTileSources& sources, DashWorld world, const DashTileView& view) {
    QList<DashPanel*> panels;
    for (const auto& source : sources)
        if (source && source->world() == world) panels << source->panels(view);
    return panels;
}

} // namespace qm
