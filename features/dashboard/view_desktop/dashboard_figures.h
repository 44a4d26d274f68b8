#pragma once

// The figure tiles and panels of the dashboard's two worlds, hotspot and
// PPPoE: what the shared view models hold, rebuilt whenever they change;
// nothing here reads the router or the cloud.

#include "features/dashboard/view_desktop/dash_pieces.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace qm {

class ActiveUsersViewModel;
class ExpiredUsersViewModel;
class PppoeSalesViewModel;
class PppoeSubscriberViewModel;
class RouterFlagViewModel;
class SalesViewModel;
class VouchersViewModel;

// The shop and router the page shows: a load counts, and a view model's rows
// show, only for these.
struct DashFigureKey {
    QString shopId;
    QString routerId;
    friend bool operator==(const DashFigureKey&, const DashFigureKey&) = default;
};

struct DashFigureSources {
    ActiveUsersViewModel* activeUsers = nullptr;
    SalesViewModel* sales = nullptr;
    RouterFlagViewModel* saleTracking = nullptr;
    VouchersViewModel* vouchers = nullptr;
    ExpiredUsersViewModel* expiredUsers = nullptr;
    // Set: rows read from another router are shown as not loaded.
    std::optional<QString> routerId;
};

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

struct PppoeFigureSources {
    PppoeSubscriberViewModel* subscribers = nullptr;
    PppoeSalesViewModel* sales = nullptr;
};

// Whether the figures still stand for the router: while its reads fail they
// are the last ones read, and the tiles say so.
struct DashFreshness {
    bool routerDown = false;
    std::optional<QDateTime> readAt; // when the figures were read
};

struct DashFigures {
    static constexpr int kMaxBars = 8;
    static constexpr int kUsageRows = 20;
    static constexpr int kListRows = 30;

    // "Active users", "Today's sales", "Vouchers on router".
    // A tile whose read failed shows the failure instead of a figure.
    static QList<DashStatTile::Spec> hotspotTiles(const DashFigureSources& s, bool loaded, bool connected,
                                                  const DashFreshness& fresh = {});
    // "Revenue by plan (today)", "Recent voucher usage", "Expired users".
    static QList<DashPanel*> hotspotPanels(const DashFigureSources& s, bool loaded, bool connected);
    // "Subscribers", "Online now", "This cycle".
    static QList<DashStatTile::Spec> pppoeTiles(const PppoeFigureSources& s, bool loaded, bool connected,
                                                const DashFreshness& fresh = {});
    // "Subscriber status", "Overdue subscribers", "Recent payments".
    static QList<DashPanel*> pppoePanels(const PppoeFigureSources& s, bool loaded, bool connected);
};

} // namespace qm
