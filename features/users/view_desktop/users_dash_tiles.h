#pragma once

// The hotspot users' figures on the dashboard: the "Active users" tile and
// the "Expired users" panel with its reload.

#include "core/desktop/dash/dash_tile_source.h"

#include <QPointer>

namespace qm {

class ActiveUsersViewModel;
class ExpiredUsersViewModel;

class ActiveUsersTiles final : public DashTileSource {
public:
    explicit ActiveUsersTiles(ActiveUsersViewModel* users);
    DashWorld world() const override { return DashWorld::hotspot; }
    void follow(QObject* context, std::function<void()> changed) override;
    QList<DashStatTile::Spec> tiles(const DashTileView& view) const override;
    QCoro::Task<> load(QDateTime at) override;

private:
    QPointer<ActiveUsersViewModel> users_;
};

class ExpiredUsersTiles final : public DashTileSource {
public:
    explicit ExpiredUsersTiles(ExpiredUsersViewModel* users);
    DashWorld world() const override { return DashWorld::hotspot; }
    void follow(QObject* context, std::function<void()> changed) override;
    QList<DashPanel*> panels(const DashTileView& view) const override;
    QCoro::Task<> load(QDateTime at) override;

private:
    QPointer<ExpiredUsersViewModel> users_;
};

} // namespace qm
