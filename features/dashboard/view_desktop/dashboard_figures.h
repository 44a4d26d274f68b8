#pragma once

// The figure tiles and panels of the dashboard's two worlds, hotspot and
// PPPoE: what the tile sources the features lend draw, in their order;
// nothing here reads the router or the cloud.

#include "core/desktop/dash/dash_tile_source.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace qm {

// The shop and router the page shows: a load counts, and a view model's rows
// show, only for these.
struct DashFigureKey {
    QString shopId;
    QString routerId;
    friend bool operator==(const DashFigureKey&, const DashFigureKey&) = default;
};

using DashTileSources = QList<std::shared_ptr<DashTileSource>>;

// When a world was last loaded, and for which shop and router; a change of
// either drops it.
class DashLoadMark {
public:
    void mark(const DashFigureKey& key, const QDateTime& at) {
        key_ = key;
        at_ = at;
    }
    // Forgets the load when it was made for another shop or router.
    void follow(const DashFigureKey& current) {
        if (at_ && key_ != current) at_.reset();
    }
    const std::optional<QDateTime>& at() const { return at_; }

private:
    DashFigureKey key_;
    std::optional<QDateTime> at_;
};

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
