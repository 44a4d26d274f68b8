#include "features/dashboard/view_desktop/dashboard_figures.h"

#include "core/desktop/theme/dash_palette.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/services/router/bound_router.h"
#include "core/services/sales/sales_figures.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "features/pppoe/viewmodel/pppoe_sales_view_model.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"
#include "features/report/viewmodel/sales_view_model.h"
#include "features/settings/viewmodel/router_flag_view_model.h"
#include "features/users/viewmodel/active_users_view_model.h"
#include "features/users/viewmodel/expired_users_view_model.h"
#include "features/vouchers/viewmodel/vouchers_view_model.h"
#include "l10n/app_localizations.h"

#include <QPointer>
#include <QToolButton>

#include <algorithm>

namespace qm {

namespace dashboard_figures_detail {
namespace {

QString fgText(const char* key) { return AppLocalizations::current().text(key); }
QString fgFormat(const char* key, std::initializer_list<QString> args) {
    return AppLocalizations::current().format(key, args);
}

const QString kNoFigure = QStringLiteral("\u2014");

QString loadHint(bool connected) { return fgText(connected ? "dashLoadHint" : "dashNoRouter"); }

bool trackingOn(const DashFigureSources& s) { return s.saleTracking && s.saleTracking->enabled(); }

// Whether rows read with `from` stand for the router shown.
bool shownRouter(const DashFigureSources& s, const std::optional<BoundRouter>& from) {
    return !s.routerId || (from && from->holds(*s.routerId));
}
bool shownRouter(const DashFigureSources& s, const QString& from) { return !s.routerId || from == *s.routerId; }

// The rows each view model holds for the router shown (none when they are of another).
bool activeShown(const DashFigureSources& s) { return s.activeUsers && shownRouter(s, s.activeUsers->listRouter()); }
bool salesShown(const DashFigureSources& s) { return s.sales && shownRouter(s, s.sales->rowsRouterId()); }
bool vouchersShown(const DashFigureSources& s) { return s.vouchers && shownRouter(s, s.vouchers->rowsRouter()); }
bool expiredShown(const DashFigureSources& s) { return s.expiredUsers && shownRouter(s, s.expiredUsers->listRouter()); }

QWidget* spinner() { return Spinner::centred(QStringLiteral("dashPanelBusy")); }

QWidget* empty(const char* key, const QString& icon = QString()) { return new DashEmpty(fgText(key), icon); }

QWidget* errorState(const QString& text) {
    return new DashEmpty(text, QStringLiteral("error_outline"), DashPalette::bad);
}

DashPanel* panel(const char* name, const char* titleKey) {
    auto* p = new DashPanel(fgText(titleKey));
    p->setObjectName(QString::fromLatin1(name));
    return p;
}

QWidget* loadHintState() { return empty("dashLoadHint", QStringLiteral("download")); }

struct BucketBar {
    SubscriberBucket bucket;
    const char* key;
    DashTone tone;
};
constexpr BucketBar kBucketBars[] = {{SubscriberBucket::overdue, "dashBucketOverdue", DashTone::bad},
                                     {SubscriberBucket::dueSoon, "dashBucketDueSoon", DashTone::warn},
                                     {SubscriberBucket::active, "dashBucketActive", DashTone::good},
                                     {SubscriberBucket::paused, "dashBucketPaused", DashTone::muted},
                                     {SubscriberBucket::unused, "dashBucketUnused", DashTone::normal}};

// The overdue subscribers, most overdue first, those without an expiry last.
QList<PppoeSubscriber> overdueOf(const PppoeSubscriberViewModel& vm) {
    QList<PppoeSubscriber> rows;
    for (const PppoeSubscriber& s : vm.subscribers())
        if (s.bucket(vm.today()) == SubscriberBucket::overdue) rows << s;
    const QDate today = vm.today();
    std::stable_sort(rows.begin(), rows.end(), [&today](const PppoeSubscriber& a, const PppoeSubscriber& b) {
        const auto da = a.daysLeft(today);
        const auto db = b.daysLeft(today);
        if (da.has_value() != db.has_value()) return da.has_value();
        return da && *da < *db;
    });
    return rows;
}

// A read that failed: no figure, its failure in the subtitle.
void markFailed(DashStatTile::Spec& tile, const std::optional<QString>& error) {
    if (!error || tile.busy) return;
    tile.value = kNoFigure;
    tile.subtitle = *error;
    tile.tone = DashTone::bad;
    tile.failed = true;
}

// A figure kept while the router does not answer.
void markStale(DashStatTile::Spec& tile, const DashFreshness& fresh) {
    if (!fresh.routerDown || tile.failed || tile.value == kNoFigure) return;
    tile.subtitle = fresh.readAt ? fgFormat("dashStaleSince", {dashClockTime(*fresh.readAt)}) : fgText("dashStale");
    tile.tone = DashTone::muted;
    tile.stale = true;
}

QString showing(int shown, int of) { return fgFormat("dashShowingOf", {QString::number(shown), QString::number(of)}); }

} // namespace
} // namespace dashboard_figures_detail

using namespace dashboard_figures_detail;

QList<DashStatTile::Spec> DashFigures::hotspotTiles(const DashFigureSources& s, bool loaded, bool connected,
                                                    const DashFreshness& fresh) {
    QList<DashStatTile::Spec> tiles;

    DashStatTile::Spec active{QStringLiteral("wifi_tethering"), fgText("dashActiveUsers"), kNoFigure,
                              fgText("dashOnThisRouter"),       DashTone::normal,          false};
    if (s.activeUsers) {
        const bool mine = activeShown(s);
        const auto n = mine ? s.activeUsers->scopedUsers().size() : 0;
        if (mine && (loaded || n > 0)) active.value = QString::number(n);
        active.busy = s.activeUsers->isLoading();
        if (mine) markFailed(active, s.activeUsers->errorMessage());
    }
    tiles << active;

    const bool on = trackingOn(s);
    DashStatTile::Spec sales{QStringLiteral("payments"),
                             fgText("dashTodaysSales"),
                             kNoFigure,
                             fgText("dashYourSalesOnly"),
                             on ? DashTone::good : DashTone::muted,
                             false};
    if (!on) {
        sales.subtitle = fgText("dashTrackingOff");
    } else if (salesShown(s) && loaded) {
        sales.value = dashMoney(s.sales->grandTotal());
        sales.subtitle = fgFormat("dashUsedToday", {QString::number(vouchersUsedIn(s.sales->usages()))});
    }
    if (s.sales) sales.busy = s.sales->loading();
    if (on && s.sales) markFailed(sales, s.sales->error());
    tiles << sales;

    DashStatTile::Spec vouchers{QStringLiteral("confirmation_number"),
                                fgText("dashVouchersOnRouter"),
                                kNoFigure,
                                loadHint(connected),
                                DashTone::normal,
                                false};
    if (s.vouchers) {
        const bool mine = vouchersShown(s);
        const qint64 total = mine ? s.vouchers->total() : 0;
        if (mine && (loaded || total > 0)) {
            vouchers.value = QString::number(total);
            vouchers.subtitle =
                fgFormat("dashActivatedUnprinted", {QString::number(s.vouchers->countFor(VoucherBucket::activated)),
                                                    QString::number(s.vouchers->countFor(VoucherBucket::newly))});
        }
        vouchers.busy = s.vouchers->isCounting() || s.vouchers->isFirstCount();
        if (mine) markFailed(vouchers, s.vouchers->error());
    }
    tiles << vouchers;
    for (DashStatTile::Spec& tile : tiles) markStale(tile, fresh);
    return tiles;
}

QList<DashPanel*> DashFigures::hotspotPanels(const DashFigureSources& s, bool loaded, bool connected) {
    const bool on = trackingOn(s);

    // Today's revenue by plan.
    DashPanel* revenue = panel("dashRevenuePanel", "dashRevenueTitle");
    {
        QList<PlanSummary> rows;
        if (salesShown(s))
            for (const PlanSummary& p : s.sales->planSummaries())
                if (p.revenue() > 0) rows << p;
        QWidget* body = nullptr;
        if (!on)
            body = empty("dashTrackingOff");
        else if (!connected)
            body = empty("dashNoRouter");
        else if (s.sales && s.sales->loading())
            body = spinner();
        else if (s.sales && s.sales->error())
            body = errorState(*s.sales->error());
        else if (!loaded && rows.isEmpty())
            body = empty("dashLoadHint", QStringLiteral("download"));
        else if (!rows.isEmpty()) {
            QList<DashBar> bars;
            for (const PlanSummary& p : rows)
                bars << DashBar{p.displayName, p.revenue(), dashMoney(p.revenue()), DashTone::good};
            body = new DashBarChart(bars, 116, kMaxBars);
        } else
            body = empty("dashNoVouchersToday");
        revenue->setBody(body);
        if (loaded && on && salesShown(s)) {
            QString sub = dashMoney(s.sales->grandTotal());
            if (rows.size() > kMaxBars) sub += QStringLiteral(" \u00B7 ") + showing(kMaxBars, int(rows.size()));
            revenue->setSubtitle(sub);
        }
    }

    // The newest voucher uses.
    DashPanel* usage = panel("dashUsagePanel", "dashUsageTitle");
    {
        QList<VoucherUsageRecord> records = salesShown(s) ? s.sales->usages() : QList<VoucherUsageRecord>{};
        std::stable_sort(records.begin(), records.end(), [](const VoucherUsageRecord& a, const VoucherUsageRecord& b) {
            if (a.usedAt.has_value() != b.usedAt.has_value()) return a.usedAt.has_value();
            return a.usedAt && *a.usedAt > *b.usedAt;
        });
        QWidget* body = nullptr;
        const int shown = std::min<int>(kUsageRows, int(records.size()));
        if (!on)
            body = empty("dashTrackingOff");
        else if (!connected)
            body = empty("dashNoRouter");
        else if (loaded || !records.isEmpty()) {
            if (records.isEmpty()) {
                body = empty("dashNoUsage");
            } else {
                QList<DashRowSpec> rows;
                for (int i = 0; i < shown; ++i) {
                    const VoucherUsageRecord& r = records[i];
                    QString sub = r.displayName();
                    if (r.usedAt) sub += QStringLiteral("  \u00B7  ") + dashClockTime(*r.usedAt);
                    rows << DashRowSpec{r.username, sub, dashMoney(r.unitPrice), QString(), DashTone::normal, false};
                }
                body = dashList(rows);
            }
        } else
            body = empty("dashLoadHint", QStringLiteral("download"));
        usage->setBody(body);
        if (loaded && on && !records.isEmpty()) usage->setSubtitle(showing(shown, int(records.size())));
    }

    // Expired users, with a reload of their list.
    DashPanel* expired = panel("dashExpiredPanel", "dashExpiredTitle");
    {
        const QList<ExpiredUser> users = expiredShown(s) ? s.expiredUsers->users() : QList<ExpiredUser>{};
        QWidget* body = nullptr;
        if (!connected)
            body = empty("dashNoRouter");
        else if (s.expiredUsers && s.expiredUsers->isLoading())
            body = spinner();
        else if (users.isEmpty())
            body = empty("dashNothingLoadedYet");
        else {
            QList<DashRowSpec> rows;
            for (int i = 0; i < std::min<int>(kListRows, int(users.size())); ++i)
                rows << DashRowSpec{users[i].name,    std::nullopt, std::nullopt, QStringLiteral("person_off"),
                                    DashTone::normal, true};
            body = dashList(rows);
        }
        expired->setBody(body);
        if (!users.isEmpty()) expired->setSubtitle(QString::number(users.size()));
        auto* reload = new QToolButton;
        reload->setObjectName(QStringLiteral("dashExpiredReload"));
        reload->setAutoRaise(true);
        reload->setToolTip(fgText("dashReloadFromRouter"));
        reload->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::accent, QStyle::SP_BrowserReload));
        reload->setEnabled(connected && s.expiredUsers);
        QPointer<ExpiredUsersViewModel> vm(s.expiredUsers);
        QObject::connect(reload, &QToolButton::clicked, reload, [vm] {
            if (vm) detach(vm->initialize(), QStringLiteral("ExpiredUsersViewModel"));
        });
        expired->setTrailing(reload);
    }
    return {revenue, usage, expired};
}

QList<DashStatTile::Spec> DashFigures::pppoeTiles(const PppoeFigureSources& s, bool loaded, bool connected,
                                                  const DashFreshness& fresh) {
    const PppoeSubscriberViewModel* subs = s.subscribers;
    const PppoeSalesViewModel* sales = s.sales;

    const int subscribers = subs ? int(subs->subscribers().size()) : 0;
    const int overdue = subs ? subs->countIn(SubscriberBucket::overdue) : 0;
    DashStatTile::Spec people{QStringLiteral("groups"),
                              fgText("dashSubscribers"),
                              kNoFigure,
                              loadHint(connected),
                              overdue > 0 ? DashTone::bad : DashTone::normal,
                              subs && subs->busy()};
    if (loaded || subscribers > 0) {
        people.value = QString::number(subscribers);
        people.subtitle = fgFormat("dashOverdueCount", {QString::number(overdue)});
    }

    const int online = subs ? int(subs->sessions().size()) : 0;
    DashStatTile::Spec sessions{QStringLiteral("podcasts"),   fgText("dashOnlineNow"), kNoFigure,
                                fgText("dashActiveSessions"), DashTone::good,          subs && subs->busy()};
    if (loaded || online > 0) sessions.value = QString::number(online);

    DashStatTile::Spec cycle{QStringLiteral("account_balance_wallet"),
                             fgText("dashThisCycle"),
                             kNoFigure,
                             loadHint(connected),
                             DashTone::good,
                             sales && sales->loading()};
    if (sales && (loaded || !sales->sales().isEmpty())) {
        cycle.value = dashMoney(sales->total());
        cycle.subtitle = fgFormat("dashCyclePayments", {sales->rangeLabel(), QString::number(sales->count())});
    }
    if (subs) {
        markFailed(people, subs->error());
        markFailed(sessions, subs->error());
    }
    if (sales) markFailed(cycle, sales->error());
    QList<DashStatTile::Spec> tiles{people, sessions, cycle};
    for (DashStatTile::Spec& tile : tiles) markStale(tile, fresh);
    return tiles;
}

QList<DashPanel*> DashFigures::pppoePanels(const PppoeFigureSources& s, bool loaded, bool connected) {
    const PppoeSubscriberViewModel* subs = s.subscribers;
    const PppoeSalesViewModel* sales = s.sales;
    const int subscribers = subs ? int(subs->subscribers().size()) : 0;
    const bool subsBusy = subs && subs->busy();

    // The subscribers by bucket.
    DashPanel* mix = panel("dashStatusMixPanel", "dashStatusMixTitle");
    {
        QWidget* body = nullptr;
        if (!connected)
            body = empty("dashNoRouter");
        else if (subsBusy)
            body = spinner();
        else if (subs && subs->error())
            body = errorState(*subs->error());
        else if (!loaded && subscribers == 0)
            body = loadHintState();
        else if (subscribers > 0) {
            QList<DashBar> bars;
            for (const BucketBar& b : kBucketBars) {
                const int n = subs->countIn(b.bucket);
                bars << DashBar{fgText(b.key), n, QString::number(n), b.tone};
            }
            body = new DashBarChart(bars, 116, std::nullopt);
        } else
            body = empty("dashNoSubscribers");
        mix->setBody(body);
        if (subscribers > 0) mix->setSubtitle(QString::number(subscribers));
    }

    // Who is overdue, most overdue first.
    DashPanel* late = panel("dashOverduePanel", "dashOverdueTitle");
    {
        const QList<PppoeSubscriber> rows = subs ? overdueOf(*subs) : QList<PppoeSubscriber>{};
        QWidget* body = nullptr;
        if (!connected)
            body = empty("dashNoRouter");
        else if (subsBusy)
            body = spinner();
        else if (loaded || subscribers > 0) {
            if (rows.isEmpty()) {
                body = empty("dashNobodyOverdue", QStringLiteral("check_circle"));
            } else {
                QList<DashRowSpec> specs;
                for (int i = 0; i < std::min<int>(kListRows, int(rows.size())); ++i) {
                    const PppoeSubscriber& r = rows[i];
                    const auto days = r.daysLeft(subs->today());
                    specs << DashRowSpec{r.displayName(),
                                         r.username + QStringLiteral("  \u00B7  ") + r.effectivePlan(),
                                         days ? fgFormat("dashDaysOverdue", {QString::number(-*days)}) : kNoFigure,
                                         QString(),
                                         DashTone::bad,
                                         false};
                }
                body = dashList(specs);
            }
        } else
            body = loadHintState();
        late->setBody(body);
        if (!rows.isEmpty()) late->setSubtitle(QString::number(rows.size()));
    }

    // The period's payments that pass the filters, newest first.
    DashPanel* payments = panel("dashPaymentsPanel", "dashPaymentsTitle");
    {
        QList<PppoeSale> rows = sales ? sales->visible() : QList<PppoeSale>{};
        std::stable_sort(rows.begin(), rows.end(),
                         [](const PppoeSale& a, const PppoeSale& b) { return a.createdAt > b.createdAt; });
        QWidget* body = nullptr;
        if (!connected)
            body = empty("dashNoRouter");
        else if (sales && sales->loading())
            body = spinner();
        else if (sales && sales->error())
            body = errorState(*sales->error());
        else if (loaded || !rows.isEmpty()) {
            if (rows.isEmpty()) {
                body = empty("dashNoPayments");
            } else {
                QList<DashRowSpec> specs;
                for (int i = 0; i < std::min<int>(kListRows, int(rows.size())); ++i) {
                    const PppoeSale& p = rows[i];
                    specs << DashRowSpec{
                        p.subscriber,
                        p.planName + QStringLiteral("  \u00B7  ") + PppoeSubscriberViewModel::fmt(p.createdAt.date()),
                        dashMoney(p.amount),
                        QString(),
                        DashTone::normal,
                        false};
                }
                body = dashList(specs);
            }
        } else
            body = loadHintState();
        payments->setBody(body);
        if (loaded && sales)
            payments->setSubtitle(sales->rangeLabel() + QStringLiteral("  \u00B7  ") + dashMoney(sales->total()));
    }
    return {mix, late, payments};
}

} // namespace qm
