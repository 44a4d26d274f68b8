// The data usage screens as pictures: a month of recorded days with every
// breakdown, the live card over a bridge with a VLAN, the hours of the month,
// and the tracking panel of a router whose tunnel is complete.
#include "core/desktop/theme/desktop_theme.h"
#include "tests/support/router_faces.h"
#include "core/services/router/router_repository.h"
#include "core/services/traffic/traffic_keys.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/settings/api/router_flag_view_model.h"
#include "features/traffic/view_desktop/data_usage_desktop_view.h"
#include "features/traffic/view_desktop/traffic_tracking_desktop_view.h"
#include "l10n/app_localizations.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "tests/support/fake_connectivity.h"
#include "tests/support/memory_device_copy.h"
#include "tools/shotkit/shot_kit.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <memory>

namespace usageshots {

using namespace qm;

// Keys are read as Latin-1, and a key given twice keeps its last value.
QVariantMap counts(std::initializer_list<std::pair<const char*, qint64>> entries) {
    QVariantMap m;
    for (const auto& [k, v] : entries) m.insert(QString::fromLatin1(k), v);
    return m;
}

// A recorded bucket of `rx` down and `tx` up with the relay's breakdowns.
QVariantMap bucket(qint64 rx, qint64 tx) {
    // Shares are multiplied before they are divided, to keep whole numbers exact. With
    // 2,497,000,000 down and 321,000,000 up, `all` is 2,818,000,000 and vouchers get
    // 1,690,800,000, the sum of their down and up shares. The types add up to 95 % and the plans
    // to 62 %, so part of the traffic has no name in either breakdown.
    const qint64 all = rx + tx;
    return {
        {QStringLiteral("rx"), rx},
        {QStringLiteral("tx"), tx},
        {QStringLiteral("span_s"), 86'400},
        {QStringLiteral("samples"), 24},
        {QStringLiteral("by_type_samples"), 24},
        {QStringLiteral("by_type"),
         counts({{"vouchers", all * 6 / 10}, {"accounts", all / 10}, {"vvip", all / 20}, {"pppoe", all * 2 / 10}})},
        {QStringLiteral("by_type_down"),
         counts({{"vouchers", rx * 6 / 10}, {"accounts", rx / 10}, {"vvip", rx / 20}, {"pppoe", rx * 2 / 10}})},
        {QStringLiteral("by_type_up"),
         counts({{"vouchers", tx * 6 / 10}, {"accounts", tx / 10}, {"vvip", tx / 20}, {"pppoe", tx * 2 / 10}})},
        {QStringLiteral("by_plan"), counts({{"Day Pass", all * 4 / 10}, {"Week", all * 2 / 10}, {"_none", all / 50}})},
        {QStringLiteral("by_plan_down"),
         counts({{"Day Pass", rx * 4 / 10}, {"Week", rx * 2 / 10}, {"_none", rx / 50}})}};
}

// The shop id must equal the one the repository is given in run(), so that the router belongs to
// the current shop.
RouterModel record() {
    QVariantMap m{{QStringLiteral("shop_id"), QStringLiteral("S")},
                  {QStringLiteral("name"), QStringLiteral("Front Desk")},
                  {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1/24")},
                  {QStringLiteral("username"), QStringLiteral("admin")},
                  {QStringLiteral("password"), QStringLiteral("demo-password")}};
    RouterModel r = RouterModel::fromMap(QStringLiteral("R1"), m, QDateTime::currentDateTime());
    r.mode = ChannelMode::local;
    return r;
}

// Counters and flags are text, as RouterOS sends them, so the reading code parses them as it would
// a real reply.
RouterRow iface(const char* name, const char* type, qint64 rx, qint64 tx) {
    return RouterRow{{"name", name},
                     {"type", type},
                     {"running", "true"},
                     {"rx-byte", QString::number(rx)},
                     {"tx-byte", QString::number(tx)}};
}

// Refuses a nearly blank picture, so a page that painted nothing fails the run instead of leaving
// an empty PNG.
bool save(QWidget& w, const QString& file) {
    return shots::saveGrab(w, file, "usageshots", 400, shots::Blank::refused);
}

// Takes three pictures: the usage page for the month, the dialog opened from a row of that page,
// and the tracking panel. The router, session and data they use are locals declared first, and
// each view is destroyed before them. A step that fails sets the result to 1 and the later ones
// still run.
int run(const QString& lang, const QDir& out) {
    LocaleController::instance().setLocale(lang);
    Clock& clock = Clock::system();
    // An empty cloud in a folder of its own: nothing here reads or writes it.
    QTemporaryDir dir;
    cloud::EmbeddedCloud cloud(cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, 1000});
    RouterRepository repo(cloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("S")); });
    auto copy = std::make_shared<test::MemoryDeviceCopy>();
    // The cloud starts empty, so the router comes from this device copy.
    copy->stored = record();
    test::FixedConnectivity online;
    test::FixedInterfaces noInterfaces;
    RouterSessionSeams seams;
    seams.apiPort = 9;
    seams.deviceCopy = copy;
    seams.connectivity = &online;
    seams.interfaces = &noInterfaces;
    // This address and the router's in record() are both loopback, so a connection attempt stays
    // on this machine. The page's router data comes from `execute` below instead.
    seams.relayBaseAddress = [] { return QStringLiteral("http://127.0.0.1:9"); };
    RouterViewModel routers(repo, seams);

    // This month's days up to today, a little more each day.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The day in shop time, which near midnight can differ from the UTC day of `now`.
    const QDate today = shopNow(now).date();
    TrafficBuckets days;
    // Stops before today: today's share has to come from the live counters. On the first of a
    // month there are no recorded days at all.
    for (QDate d(today.year(), today.month(), 1); d < today; d = d.addDays(1)) {
        const qint64 n = d.day();
        const QString key = trafficDayKey(d);
        // Day 10, for example, gets 3,370,000,000 down and 420,000,000 up.
        days.insert(key, TrafficBucket::fromData(
                             key, bucket(2'400'000'000LL + n * 97'000'000LL, 310'000'000LL + n * 11'000'000LL)));
    }
    // The last recorded sample, 20 minutes old. The live ether1 counters in `execute` must stay
    // above these values for the growth since then to be positive: the first read gives
    // 9,051,500,000 received, so 51,500,000 more.
    TrafficCursor cursor = TrafficCursor::fromMetaData(
        {{QStringLiteral("sampled_at"), now.addSecs(-1200).toString(Qt::ISODateWithMs)},
         {QStringLiteral("ifaces"),
          QVariantMap{{QStringLiteral("ether1"), counts({{"rx", 9'000'000'000LL}, {"tx", 800'000'000LL}})}}},
         {QStringLiteral("wan"), QStringList{QStringLiteral("ether1")}}});
    qint64 grown = 0;

    DataUsageDeps d;
    // Points into `routers`, so the page that takes these dependencies must be destroyed first.
    d.router = &routers.selection();
    d.session = &routers.session();
    // Compares keys as text with both ends included, which needs day keys that sort in date order.
    // The body has no suspension point, so the captured `days` cannot vanish halfway through.
    d.readDays = [days](QString, QString from, QString to) -> QCoro::Task<TrafficBuckets> {
        TrafficBuckets outDays;
        for (const auto& [key, b] : days)
            if (key >= from && key <= to) outDays.insert(key, b);
        co_return outDays;
    };
    d.readCursor = [cursor](QString) -> QCoro::Task<TrafficCursor> { co_return cursor; };
    d.fetchHours = [](QString, QString from, QString to, int) -> QCoro::Task<TrafficBuckets> {
        TrafficBuckets hours;
        // Uses the first ten characters of each bound as its day and fills whole days, the last
        // one included. A start that is no valid day gives an empty result.
        for (QDate day = trafficDayOfKey(from.left(10)); day.isValid() && trafficDayKey(day) <= to.left(10);
             day = day.addDays(1)) {
            for (int h = 0; h < 24; ++h) {
                // Quiet nights, a lunch peak and a long evening.
                const qint64 weight = h < 6 ? 2 : h < 11 ? 6 : h < 14 ? 14 : h < 18 ? 9 : h < 23 ? 18 : 5;
                const QString key = hourRowKey(trafficDayKey(day), h);
                // Scales both directions by the hour's weight: at 12:00 the weight is 14, so
                // 126,000,000 down and 14,000,000 up.
                QVariantMap b{{QStringLiteral("rx"), weight * 9'000'000LL},
                              {QStringLiteral("tx"), weight * 1'000'000LL},
                              {QStringLiteral("span_s"), 3600},
                              {QStringLiteral("samples"), 1}};
                hours.insert(key, TrafficBucket::fromData(key, b));
            }
        }
        co_return hours;
    };
    d.mayAdmin = [] { return true; };
    d.toast = [](QString) {};
    d.hasChannel = [] { return true; };
    // Stands in for the router: it knows the four commands compared below and answers others with
    // no rows. `grown` is held by reference, so the page must be gone before run() returns.
    d.execute = [&grown](QStringList words) -> QCoro::Task<RouterRows> {
        if (words == LiveSpeedViewModel::countersWords()) {
            // Each read of the counters moves them on one step, so the page sees steady traffic.
            // The bridge equals its two ports: per step ether2 and ether3 send 1,200,000 and
            // 300,000, the bridge 1,500,000. That is also what ether1 receives, since a download
            // enters there and leaves on the LAN side.
            grown += 1;
            const qint64 g = grown;
            co_return RouterRows{iface("ether1", "ether", 9'050'000'000LL + g * 1'500'000, 805'000'000LL + g * 180'000),
                                 iface("ether2", "ether", 40'000'000LL + g * 160'000, 300'000'000LL + g * 1'200'000),
                                 iface("ether3", "ether", 20'000'000LL + g * 40'000, 100'000'000LL + g * 300'000),
                                 iface("bridge", "bridge", 60'000'000LL + g * 200'000, 400'000'000LL + g * 1'500'000),
                                 iface("vlan20", "vlan", 10'000'000LL + g * 30'000, 90'000'000LL + g * 250'000)};
        }
        // The list name here, its member ether1 below and the cursor's "wan" entry have to agree,
        // or the live and recorded figures would be about different interfaces.
        if (words == LiveSpeedViewModel::interfaceListsWords()) co_return RouterRows{RouterRow{{"name", "QM_WAN"}}};
        if (words == LiveSpeedViewModel::listMembersWords())
            co_return RouterRows{RouterRow{{"list", "QM_WAN"}, {"interface", "ether1"}}};
        if (words == LiveSpeedViewModel::bridgePortsWords())
            co_return RouterRows{RouterRow{{"interface", "ether2"}, {"bridge", "bridge"}, {"pvid", "1"}},
                                 RouterRow{{"interface", "ether3"}, {"bridge", "bridge"}, {"pvid", "1"}}};
        co_return RouterRows{};
    };

    int rc = 0;
    auto page = std::make_unique<DataUsageDesktopView>(std::move(d));
    page->resize(1180, 1000);
    page->show();
    // A speed needs the difference between two reads; three reads give two differences.
    if (!shots::waitFor([&] { return page->traffic().loaded() && grown >= 3; })) {
        std::fprintf(stderr, "usageshots: the page did not load\n");
        rc = 1;
    }
    // The month so far: recorded days and today's live share.
    bool chosen = false;
    // Captures nothing and takes the page and flag as parameters, which the coroutine keeps in its
    // own frame across the await.
    auto choose = [](DataUsageDesktopView* p, TrafficPeriod period, bool* done) -> QCoro::Task<> {
        co_await p->traffic().setPeriod(period);
        *done = true;
    };
    auto task = choose(page.get(), TrafficPeriod::month(today.year(), today.month()), &chosen);
    // `chosen` is needed as well, because loaded() may still be true from the period shown before.
    shots::waitFor([&] { return chosen && page->traffic().loaded(); });
    shots::settle(2500);
    if (!save(*page, out.filePath(QStringLiteral("data-usage-%1.png").arg(lang)))) rc = 1;

    if (auto* row = page->findChild<QWidget*>(QStringLiteral("timeOfDayRow"))) {
        // The position is given both in the row's own coordinates and on the screen. A press alone
        // is sent, with no release, and the dialog is then looked for by name.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), row->mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &press);
        QDialog* dialog = nullptr;
        if (shots::waitFor(
                [&] { return (dialog = shots::visibleDialog(QStringLiteral("timeOfDayDialog"))) != nullptr; })) {
            shots::settle(1500);
            if (!save(*dialog, out.filePath(QStringLiteral("time-of-day-%1.png").arg(lang)))) rc = 1;
            // Closed while the page still exists, since the page is destroyed next.
            dialog->reject();
        } else {
            std::fprintf(stderr, "usageshots: no time-of-day dialog\n");
            rc = 1;
        }
    } else {
        std::fprintf(stderr, "usageshots: no time-of-day row\n");
        rc = 1;
    }
    // Ends the page's use of `routers` and `grown` before the next picture; the settle lets work
    // already queued run out.
    page.reset();
    shots::settle(100);

    TrafficTrackingViewModel tracking(qm::test::flagFacesOf(routers), cloud.documents(), clock);
    bool on = true;
    // Reads and writes go to the local `on`, so the panel starts with tracking switched on and a
    // change stays in this run.
    tracking.readFlag = [&on](QString) -> QCoro::Task<bool> { co_return on; };
    tracking.writeFlag = [&on](QString, bool value) -> QCoro::Task<> {
        on = value;
        co_return;
    };
    // An empty list means nothing is missing from the tunnel, which gives the panel its complete
    // state.
    tracking.tunnelCheck = []() -> QCoro::Task<QStringList> { co_return QStringList(); };
    {
        TrafficTrackingDesktopView panel(tracking, [] {});
        panel.resize(720, 460);
        panel.show();
        // Waits for both the flag and the tunnel check, as either can arrive first, and for 20
        // seconds at most instead of the default 60.
        shots::waitFor([&] { return tracking.known() && tracking.remoteReady().has_value(); }, 20000);
        if (!save(panel, out.filePath(QStringLiteral("traffic-tracking-%1.png").arg(lang)))) rc = 1;
    }
    // Comes after the panel's block, so no view uses the model any more, and before the cloud and
    // routers it was built on go away.
    tracking.dispose();
    shots::settle(50);
    return rc;
}

} // namespace usageshots

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The program's look, as the program applies it at start.
    qm::DesktopTheme::apply(app);
    QCommandLineParser parser;
    const qm::shots::ShotOptions options = qm::shots::parseShotOptions(app, parser);
    // All that run() makes is destroyed before it returns, while the application object still
    // exists, as widgets require.
    return usageshots::run(options.lang, options.out);
}
