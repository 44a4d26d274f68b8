#pragma once

// The PPPoE world's figures on the dashboard: the subscribers ("Subscribers",
// "Online now"; "Subscriber status", "Overdue subscribers") and the payments
// ("This cycle"; "Recent payments").

#include "core/desktop/dash/dash_tile_source.h"

#include <QPointer>

namespace qm {

class PppoeSalesViewModel;
class PppoeSubscriberViewModel;

class PppoeSubscriberTiles final : public DashTileSource {
public:
    explicit PppoeSubscriberTiles(PppoeSubscriberViewModel* subscribers);
    DashWorld world() const override { return DashWorld::pppoe; }
    void follow(QObject* context, std::function<void()> changed) override;
    QList<DashStatTile::Spec> tiles(const DashTileView& view) const override;
    QList<DashPanel*> panels(const DashTileView& view) const override;
    QCoro::Task<> load(QDateTime at) override;

private:
    QPointer<PppoeSubscriberViewModel> subscribers_;
};

class PppoeSalesTiles final : public DashTileSource {
public:
    explicit PppoeSalesTiles(PppoeSalesViewModel* sales);
    DashWorld world() const override { return DashWorld::pppoe; }
    void follow(QObject* context, std::function<void()> changed) override;
    QList<DashStatTile::Spec> tiles(const DashTileView& view) const override;
    QList<DashPanel*> panels(const DashTileView& view) const override;
    QCoro::Task<> load(QDateTime at) override;

private:
    QPointer<PppoeSalesViewModel> sales_;
};

} // namespace qm
