#include "features/pppoe/view_desktop/pppoe_dash_tiles.h"

#include "features/pppoe/viewmodel/pppoe_sales_view_model.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"

#include <algorithm>

namespace qm {

namespace pppoe_dash_tiles_detail {
namespace {

constexpr int kListRows = 30;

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

} // namespace
} // namespace pppoe_dash_tiles_detail

using namespace pppoe_dash_tiles_detail;

QList<DashStatTile::Spec> PppoeSubscriberTiles::tiles(const DashTileView& view) const {
    const PppoeSubscriberViewModel* subs = model_.data();
    const int subscribers = subs ? int(subs->subscribers().size()) : 0;
    const int overdue = subs ? subs->countIn(SubscriberBucket::overdue) : 0;
    DashStatTile::Spec people{QStringLiteral("groups"),
                              dash_tiles::text("dashSubscribers"),
                              dash_tiles::kNoFigure,
                              dash_tiles::loadHint(view.connected),
                              overdue > 0 ? DashTone::bad : DashTone::normal,
                              subs && subs->busy()};
    if (view.loaded || subscribers > 0) {
        people.value = QString::number(subscribers);
        people.subtitle = dash_tiles::format("dashOverdueCount", {QString::number(overdue)});
    }

    const int online = subs ? int(subs->sessions().size()) : 0;
    DashStatTile::Spec sessions{QStringLiteral("podcasts"),
                                dash_tiles::text("dashOnlineNow"),
                                dash_tiles::kNoFigure,
                                dash_tiles::text("dashActiveSessions"),
                                DashTone::good,
                                subs && subs->busy()};
    if (view.loaded || online > 0) sessions.value = QString::number(online);
    if (subs) {
        dash_tiles::markFailed(people, subs->error());
        dash_tiles::markFailed(sessions, subs->error());
    }
    return {people, sessions};
}

QList<DashPanel*> PppoeSubscriberTiles::panels(const DashTileView& view) const {
    const PppoeSubscriberViewModel* subs = model_.data();
    const bool loaded = view.loaded;
    const bool connected = view.connected;
    const int subscribers = subs ? int(subs->subscribers().size()) : 0;
    const bool subsBusy = subs && subs->busy();

    // The subscribers by bucket.
    DashPanel* mix = dash_tiles::panel("dashStatusMixPanel", "dashStatusMixTitle");
    {
        QWidget* body = nullptr;
        if (!connected)
            body = dash_tiles::empty("dashNoRouter");
        else if (subsBusy)
            body = dash_tiles::spinner();
        else if (subs && subs->error())
            body = dash_tiles::errorState(*subs->error());
        else if (!loaded && subscribers == 0)
            body = dash_tiles::loadHintState();
        else if (subscribers > 0) {
            QList<DashBar> bars;
            for (const BucketBar& b : kBucketBars) {
                const int n = subs->countIn(b.bucket);
                bars << DashBar{dash_tiles::text(b.key), n, QString::number(n), b.tone};
            }
            body = new DashBarChart(bars, 116, std::nullopt);
        } else
            body = dash_tiles::empty("dashNoSubscribers");
        mix->setBody(body);
        if (subscribers > 0) mix->setSubtitle(QString::number(subscribers));
    }

    // Who is overdue, most overdue first.
    DashPanel* late = dash_tiles::panel("dashOverduePanel", "dashOverdueTitle");
    {
        const QList<PppoeSubscriber> rows = subs ? overdueOf(*subs) : QList<PppoeSubscriber>{};
        QWidget* body = nullptr;
        if (!connected)
            body = dash_tiles::empty("dashNoRouter");
        else if (subsBusy)
            body = dash_tiles::spinner();
        else if (loaded || subscribers > 0) {
            if (rows.isEmpty()) {
                body = dash_tiles::empty("dashNobodyOverdue", QStringLiteral("check_circle"));
            } else {
                QList<DashRowSpec> specs;
                for (int i = 0; i < std::min<int>(kListRows, int(rows.size())); ++i) {
                    const PppoeSubscriber& r = rows[i];
                    const auto days = r.daysLeft(subs->today());
                    specs << DashRowSpec{r.displayName(),
                                         r.username + QStringLiteral("  \u00B7  ") + r.effectivePlan(),
                                         days ? dash_tiles::format("dashDaysOverdue", {QString::number(-*days)})
                                              : dash_tiles::kNoFigure,
                                         QString(),
                                         DashTone::bad,
                                         false};
                }
                body = dashList(specs);
            }
        } else
            body = dash_tiles::loadHintState();
        late->setBody(body);
        if (!rows.isEmpty()) late->setSubtitle(QString::number(rows.size()));
    }
    return {mix, late};
}

QCoro::Task<> PppoeSubscriberTiles::load(QDateTime) {
    QPointer<PppoeSubscriberViewModel> subscribers(model_);
    if (subscribers) co_await subscribers->refresh(true);
}

QList<DashStatTile::Spec> PppoeSalesTiles::tiles(const DashTileView& view) const {
    const PppoeSalesViewModel* sales = model_.data();
    DashStatTile::Spec cycle{QStringLiteral("account_balance_wallet"),
                             dash_tiles::text("dashThisCycle"),
                             dash_tiles::kNoFigure,
                             dash_tiles::loadHint(view.connected),
                             DashTone::good,
                             sales && sales->loading()};
    if (sales && (view.loaded || !sales->sales().isEmpty())) {
        cycle.value = dashMoney(sales->total());
        cycle.subtitle =
            dash_tiles::format("dashCyclePayments", {sales->rangeLabel(), QString::number(sales->count())});
    }
    if (sales) dash_tiles::markFailed(cycle, sales->error());
    return {cycle};
}

QList<DashPanel*> PppoeSalesTiles::panels(const DashTileView& view) const {
    const PppoeSalesViewModel* sales = model_.data();
    const bool loaded = view.loaded;
    // The period's payments that pass the filters, newest first.
    DashPanel* payments = dash_tiles::panel("dashPaymentsPanel", "dashPaymentsTitle");
    QList<PppoeSale> rows = sales ? sales->visible() : QList<PppoeSale>{};
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PppoeSale& a, const PppoeSale& b) { return a.createdAt > b.createdAt; });
    QWidget* body = nullptr;
    if (!view.connected)
        body = dash_tiles::empty("dashNoRouter");
    else if (sales && sales->loading())
        body = dash_tiles::spinner();
    else if (sales && sales->error())
        body = dash_tiles::errorState(*sales->error());
    else if (loaded || !rows.isEmpty()) {
        if (rows.isEmpty()) {
            body = dash_tiles::empty("dashNoPayments");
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
        body = dash_tiles::loadHintState();
    payments->setBody(body);
    if (loaded && sales)
        payments->setSubtitle(sales->rangeLabel() + QStringLiteral("  \u00B7  ") + dashMoney(sales->total()));
    return {payments};
}

QCoro::Task<> PppoeSalesTiles::load(QDateTime) {
    QPointer<PppoeSalesViewModel> sales(model_);
    if (sales) co_await sales->refresh();
}

} // namespace qm
