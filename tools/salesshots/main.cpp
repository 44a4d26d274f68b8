// My Sales and Reports as pictures, over a day of sales held in this process:
// two plans, one sold at two LAN points, a rental, and two sellers.
#include "features/report/view_desktop/reports_desktop_view.h"
#include "features/report/view_desktop/sales_desktop_view.h"
#include "features/report/viewmodel/report_view_model.h"
#include "features/report/viewmodel/sales_view_model.h"
#include "l10n/app_localizations.h"
#include "tools/shotkit/shot_kit.h"

#include <QDateTime>
#include <QToolButton>

#include <memory>

namespace salesshots {

using namespace qm;

// These strings serve as plan_name in batches and usages and, for kDay, as the argument of
// togglePlan, so all these places must use the very same text.
const QString kDay = QStringLiteral("1 Day_0:1:0:1:0:0:1000");
const QString kHour = QStringLiteral("3 Hours_0:0:3:0:0:0:500");

// The sale is stamped with the current time, so it belongs to the day on which the tool runs.
QVariantMap use(const QString& plan, qint64 price, const char* batch, const char* email, const char* port) {
    return {{"batch_id", batch},  {"creator_email", email},
            {"plan_name", plan},  {"unit_price", price},
            {"router_id", "R1"},  {"port", port},
            {"point_server", ""}, {"username", "K7M2PQ"},
            {"type", "printed"},  {"used_at", QDateTime::currentDateTime()}};
}

QVariantMap batch(const QString& plan, qint64 price, const char* id, const char* email, int count) {
    return {
        {"batch_id", id}, {"creator_email", email}, {"plan_name", plan}, {"unit_price", price},
        {"count", count}, {"router_id", "R1"},      {"type", "printed"}, {"created_at", QDateTime::currentDateTime()}};
}

// Makes 15 sales worth 15,000: 10 day plans at 1,000, 4 hour plans at 500 and one rental at 3,000.
// The owner has 11 of them (13,000) and the staff account 4 (2,000).
QList<QVariantMap> usages() {
    QList<QVariantMap> out;
    for (int i = 0; i < 6; ++i) out << use(kDay, 1000, "b1", "owner@shop.test", "ether3");
    for (int i = 0; i < 3; ++i) out << use(kDay, 1000, "b1", "owner@shop.test", "ether4");
    // The one sale without a port, from a batch that neither readRows below returns among its
    // sales.
    out << use(kDay, 1000, "b0", "owner@shop.test", "");
    for (int i = 0; i < 4; ++i) out << use(kHour, 500, "b2", "staff@shop.test", "ether3");
    out << use(QStringLiteral("Rent_0:0:1:0:0:0:3000"), 3000, "rent_1", "owner@shop.test", "ether5");
    return out;
}

// Takes its argument by value, which suits a coroutine: the frame keeps the copy, whereas a
// reference could outlive its string. The rental's port, ether5, gets no name here.
QCoro::Task<PointNames> pointNames(QString) {
    PointNames names;
    names.ports.insert(QStringLiteral("ether3"), QStringLiteral("Front desk"));
    names.ports.insert(QStringLiteral("ether4"), QStringLiteral("Upstairs"));
    co_return names;
}

bool save(QWidget& w, const QString& file) {
    return shots::saveGrab(w, file, "salesshots", 400, shots::Blank::refused);
}

int run(const QString& lang, const QDir& out) {
    LocaleController::instance().setLocale(lang);
    int rc = 0;
    // For "my-sales-data" in "en" this gives my-sales-data-en.png, so runs in two languages do not
    // overwrite each other.
    const auto file = [&](const char* name) {
        return out.filePath(QString::fromLatin1(name) + QLatin1Char('-') + lang + QStringLiteral(".png"));
    };

    SalesViewModelSeams salesSeams;
    salesSeams.routerId = [] { return QStringLiteral("R1"); };
    salesSeams.email = [] { return QStringLiteral("owner@shop.test"); };
    // Keep this coroutine free of captures: they would live in the closure, not in the coroutine's
    // frame. The period is ignored, and the e-mail filter leaves the owner 11 of the 15 usages.
    salesSeams.readRows = [](QString, QString email, SalesPeriod) -> QCoro::Task<SalesRows> {
        SalesRows rows;
        rows.trackingOn = true;
        rows.sales = {batch(kDay, 1000, "b1", "owner@shop.test", 20)};
        for (const QVariantMap& u : usages())
            if (u.value(QStringLiteral("creator_email")).toString() == email) rows.usages << u;
        co_return rows;
    };
    salesSeams.pointNames = pointNames;
    SalesViewModel sales(std::move(salesSeams));
    {
        // The inner block destroys the page before the view model it was built on.
        auto page = std::make_unique<SalesDesktopView>(sales);
        page->resize(1180, 720);
        page->show();
        // A wait that fails marks the run as failed but does not end it, so the remaining pictures
        // are still tried.
        if (!shots::waitFor([&] { return !sales.loading() && !sales.planSummaries().isEmpty(); })) rc = 1;
        shots::settle(200);
        page->togglePlan(kDay);
        if (auto* header = page->findChild<QToolButton*>(QStringLiteral("byPointToggle"))) header->click();
        shots::settle(400);
        if (!save(*page, file("my-sales-data"))) rc = 1;
    }

    ReportViewModelSeams reportSeams;
    reportSeams.shopId = [] { return QStringLiteral("S"); };
    reportSeams.storedRouterId = [] { return QStringLiteral("R1"); };
    reportSeams.readRows = [](QString, SalesPeriod) -> QCoro::Task<ReportRows> {
        ReportRows rows;
        rows.sales = {batch(kDay, 1000, "b1", "owner@shop.test", 20), batch(kHour, 500, "b2", "staff@shop.test", 10)};
        // Unlike the sales page, the report gets the usages of both sellers, not just the owner's.
        rows.usages = usages();
        rows.routers = {{QStringLiteral("R1"), {{"name", "Front Desk"}}}, {QStringLiteral("R2"), {{"name", "Back"}}}};
        co_return rows;
    };
    reportSeams.pointNames = pointNames;
    ReportViewModel reports(std::move(reportSeams));
    {
        auto page = std::make_unique<ReportsDesktopView>(reports, [] { return true; });
        page->resize(1180, 720);
        page->show();
        if (!shots::waitFor([&] { return !reports.loading() && !reports.userStats().isEmpty(); })) rc = 1;
        shots::settle(300);
        if (!save(*page, file("reports-data"))) rc = 1;
        QWidget* detail = page->openSellerDetail(QStringLiteral("owner@shop.test"));
        shots::settle(400);
        if (!save(*detail, file("reports-seller"))) rc = 1;
        // Deleted here, while the page that opened it still exists.
        delete detail;
    }
    shots::settle(50);
    return rc;
}

} // namespace salesshots

int main(int argc, char** argv) { return qm::shots::runShotTool(argc, argv, salesshots::run); }
