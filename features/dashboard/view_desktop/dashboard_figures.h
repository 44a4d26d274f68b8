#pragma once

// The hotspot world's figure tiles and panels of the dashboard: what the
// shared view models hold, rebuilt whenever they change; nothing here reads
// the router or the cloud.

#include "features/dashboard/view_desktop/dash_pieces.h"

#include <QList>

namespace qm {

class ActiveUsersViewModel;
class ExpiredUsersViewModel;
class RouterFlagViewModel;
class SalesViewModel;
class VouchersViewModel;

struct DashFigureSources {
    ActiveUsersViewModel* activeUsers = nullptr;
    SalesViewModel* sales = nullptr;
    RouterFlagViewModel* saleTracking = nullptr;
    VouchersViewModel* vouchers = nullptr;
    ExpiredUsersViewModel* expiredUsers = nullptr;
};

struct DashFigures {
    static constexpr int kMaxBars = 8;
    static constexpr int kUsageRows = 20;
    static constexpr int kListRows = 30;

    // "Active users", "Today's sales", "Vouchers on router".
    static QList<DashStatTile::Spec> hotspotTiles(const DashFigureSources& s, bool loaded, bool connected);
    // "Revenue by plan (today)", "Recent voucher usage", "Expired users".
    static QList<DashPanel*> hotspotPanels(const DashFigureSources& s, bool loaded, bool connected);
};

} // namespace qm
