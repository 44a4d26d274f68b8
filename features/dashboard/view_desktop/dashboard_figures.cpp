#include "features/dashboard/view_desktop/dashboard_figures.h"

#include "core/desktop/theme/dash_palette.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/services/sales/sales_figures.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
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

QString showing(int shown, int of) { return fgFormat("dashShowingOf", {QString::number(shown), QString::number(of)}); }

} // namespace
} // namespace dashboard_figures_detail

using namespace dashboard_figures_detail;

QList<DashStatTile::Spec> DashFigures::hotspotTiles(const DashFigureSources& s, bool loaded, bool connected) {
    QList<DashStatTile::Spec> tiles;

    DashStatTile::Spec active{QStringLiteral("wifi_tethering"), fgText("dashActiveUsers"), kNoFigure,
                              fgText("dashOnThisRouter"),       DashTone::normal,          false};
    if (s.activeUsers) {
        const auto n = s.activeUsers->scopedUsers().size();
        if (loaded || n > 0) active.value = QString::number(n);
        active.busy = s.activeUsers->isLoading();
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
    } else if (s.sales && loaded) {
        sales.value = dashMoney(s.sales->grandTotal());
        sales.subtitle = fgFormat("dashUsedToday", {QString::number(vouchersUsedIn(s.sales->usages()))});
    }
    if (s.sales) sales.busy = s.sales->loading();
    tiles << sales;

    DashStatTile::Spec vouchers{QStringLiteral("confirmation_number"),
                                fgText("dashVouchersOnRouter"),
                                kNoFigure,
                                loadHint(connected),
                                DashTone::normal,
                                false};
    if (s.vouchers) {
        const qint64 total = s.vouchers->total();
        if (loaded || total > 0) {
            vouchers.value = QString::number(total);
            vouchers.subtitle =
                fgFormat("dashActivatedUnprinted", {QString::number(s.vouchers->countFor(VoucherBucket::activated)),
                                                    QString::number(s.vouchers->countFor(VoucherBucket::newly))});
        }
        vouchers.busy = s.vouchers->isCounting() || s.vouchers->isFirstCount();
    }
    tiles << vouchers;
    return tiles;
}

QList<DashPanel*> DashFigures::hotspotPanels(const DashFigureSources& s, bool loaded, bool connected) {
    const bool on = trackingOn(s);

    // Today's revenue by plan.
    DashPanel* revenue = panel("dashRevenuePanel", "dashRevenueTitle");
    {
        QList<PlanSummary> rows;
        if (s.sales)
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
        if (loaded && on && s.sales) {
            QString sub = dashMoney(s.sales->grandTotal());
            if (rows.size() > kMaxBars) sub += QStringLiteral(" \u00B7 ") + showing(kMaxBars, int(rows.size()));
            revenue->setSubtitle(sub);
        }
    }

    // The newest voucher uses.
    DashPanel* usage = panel("dashUsagePanel", "dashUsageTitle");
    {
        QList<VoucherUsageRecord> records = s.sales ? s.sales->usages() : QList<VoucherUsageRecord>{};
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
        const QList<ExpiredUser> users = s.expiredUsers ? s.expiredUsers->users() : QList<ExpiredUser>{};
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

} // namespace qm
