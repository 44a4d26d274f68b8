// The dashboard page: its display pieces, the router health panel over the
// simulated router, when the health reads run, the start-up failure and the
// data-usage-tracking control.
#include "core/desktop/shell/desktop_shell.h"
#include "tests/support/router_faces.h"
#include "core/desktop/shell/rail_visibility.h"
#include "core/desktop/theme/dash_palette.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/widgets/toast/app_toast.h"
#include "core/desktop/dash/dash_pieces.h"
#include "features/dashboard/view_desktop/dashboard_desktop_view.h"
#include "features/dashboard/view_desktop/dashboard_figures.h"
#include "features/pppoe/view_desktop/pppoe_dash_tiles.h"
#include "features/report/view_desktop/sales_dash_tiles.h"
#include "features/users/view_desktop/users_dash_tiles.h"
#include "features/vouchers/view_desktop/vouchers_dash_tiles.h"
#include "features/report/viewmodel/sales_view_model.h"
#include "features/vouchers/viewmodel/vouchers_view_model.h"
#include "features/dashboard/view_desktop/router_health_panel.h"
#include "features/home/viewmodel/home_view_model.h"
#include "features/settings/api/router_flag_view_model.h"
#include "features/settings/api/traffic_tracking_confirm.h"
#include "features/pppoe/viewmodel/pppoe_sales_view_model.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"
#include "l10n/app_localizations.h"
#include "platform/cloud/cloud.h"
#include "platform/credentials/credential_store.h"
#include "tests/features/settings/settings_test_fixture.h"
#include "tests/support/myanmar_text.h"
#include "tests/support/qt_printers.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include <QCheckBox>
#include <QDir>
#include <QTemporaryDir>
#include <QDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "tests/features/dashboard/sim_resource.h"
#include "tests/features/pppoe/listed_pppoe_sales.h"
#include "tests/support/sim_channel.h"
#include "tests/support/cloud/test_cloud.h"
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace qm::dashboard_page_test {
namespace {

using namespace std::chrono_literals;
using settingstest::FlagBackend;
using settingstest::MemoryRouterCopy;

TEST(DashFormats, TonesBytesMoneyAndClockTime) {
    struct ToneCase {
        std::optional<double> fraction;
        DashTone tone;
    };
    const ToneCase tones[] = {{std::nullopt, DashTone::muted}, {0.69, DashTone::normal}, {0.7, DashTone::warn},
                              {0.899, DashTone::warn},         {0.9, DashTone::bad},     {1.2, DashTone::bad},
                              {-0.5, DashTone::normal}};
    for (const ToneCase& c : tones) EXPECT_EQ(toneForUtilisation(c.fraction), c.tone) << c.fraction.value_or(-1);

    const std::pair<std::optional<qint64>, const char*> bytes[] = {{std::nullopt, "\u2014"},
                                                                   {1048575, "1024 KB"},
                                                                   {1048576, "1 MB"},
                                                                   {1073741823, "1024 MB"},
                                                                   {1610612736, "1.5 GB"}};
    for (const auto& [count, text] : bytes) EXPECT_EQ(dashBytes(count), QString::fromUtf8(text));

    EXPECT_EQ(dashMoney(1234567), "1,234,567");
    EXPECT_EQ(dashMoney(0), "0");
    EXPECT_EQ(dashMoney(-1500), "-1,500");
    EXPECT_EQ(dashClockTime(QDateTime(QDate(2026, 12, 16), QTime(9, 5, 7))), "09:05:07");
}

// How many pixels of the row at `y` have the colour.
int runOf(const QImage& image, int y, const QColor& colour) {
    int n = 0;
    for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y) == colour) ++n;
    return n;
}

// How many pixels of the bar area's middle row are inked (differ from the
// background); antialiased ends count.
int inkOf(const QImage& image, const QRect& area, const QColor& background) {
    int n = 0;
    const int y = area.center().y();
    for (int x = area.left(); x <= area.right(); ++x)
        if (image.pixelColor(x, y) != background) ++n;
    return n;
}

TEST(DashPieces, BarsMetersAndEmptyStatesMeasuredInAPicture) {
    QList<DashBar> bars;
    for (int i = 0; i < 9; ++i)
        bars << DashBar{QStringLiteral("Plan %1").arg(i), 0, QStringLiteral("0"), DashTone::good};
    bars[0].value = 1;
    bars[1].value = 1000;
    DashBarChart chart(bars, 116, 8);
    EXPECT_EQ(chart.shownBars().size(), 8) << "8 of 9 bars";
    chart.resize(500, chart.sizeHint().height());
    const QImage picture = chart.grab().toImage();
    const QRect area = chart.barArea(1);
    ASSERT_GT(area.width(), 100);
    EXPECT_EQ(chart.barLength(0), 3) << "the small bar is 3 long, not 0";
    EXPECT_EQ(chart.barLength(1), area.width()) << "the largest bar is full";
    EXPECT_EQ(chart.barLength(2), 0) << "a value of 0 has no bar";
    const QRect empty = chart.barArea(2);
    const QColor background = picture.pixelColor(empty.left() + 1, empty.center().y());
    EXPECT_EQ(inkOf(picture, chart.barArea(0), background), 3);
    EXPECT_EQ(inkOf(picture, area, background), area.width());
    EXPECT_EQ(inkOf(picture, empty, background), 0);
    EXPECT_EQ(picture.pixelColor(area.left() + 20, area.center().y()), dashToneStrong(DashTone::good));
    EXPECT_EQ(DashBarChart::kBarHeight, area.height());

    DashBarChart zeros({DashBar{QStringLiteral("A"), 0, QStringLiteral("0"), DashTone::good}}, 116, std::nullopt);
    zeros.resize(400, zeros.sizeHint().height());
    EXPECT_EQ(zeros.barLength(0), 0);

    // A meter over 1.2 is full; without a fraction the bare track shows.
    for (const std::optional<double> fraction : {std::optional<double>(1.2), std::optional<double>()}) {
        DashMeter meter(QStringLiteral("CPU"), QStringLiteral("x"), fraction, DashTone::bad);
        meter.resize(300, 40);
        const QImage m = meter.grab().toImage();
        const int y = meter.trackRect().center().y();
        const int fill = runOf(m, y, dashToneStrong(DashTone::bad));
        const int track = runOf(m, y, dashToneTrack(DashTone::bad));
        if (fraction) {
            EXPECT_GT(fill, 290);
            EXPECT_EQ(track, 0);
        } else {
            EXPECT_EQ(fill, 0);
            EXPECT_GT(track, 290);
        }
    }

    DashEmpty low(QStringLiteral("Nothing loaded yet."), QStringLiteral("download"));
    low.resize(300, 60);
    low.show();
    test::drainEvents();
    EXPECT_FALSE(low.iconShown());
    low.resize(300, 120);
    test::drainEvents();
    EXPECT_TRUE(low.iconShown());
}

class DashShopRouter : public ShopRouterPort {
public:
    QCoro::Task<bool> checkConnection() override {
        ++checks;
        co_return online;
    }
    QCoro::Task<> clearSelectedRouter() override { co_return; }
    bool hasChannel() const override { return true; }
    QString selectedRouterId() const override { return QStringLiteral("r1"); }
    std::optional<QString> selectedRouterShopName() const override { return std::nullopt; }
    bool online = true;
    int checks = 0;
};

class DashFirewall : public VpnFirewall {
public:
    QCoro::Task<VpnAudit> audit() override { co_return VpnAudit{std::nullopt, true, 3, 3, 0, 0}; }
    QCoro::Task<RetiredSweep> sweepRetired() override { co_return RetiredSweep{}; }
};

// The hotspot world's sources over the view models given (none: its figures stay empty).
DashTileSources hotspotSources(ActiveUsersViewModel* active, SalesViewModel* sales, VouchersViewModel* vouchers,
                               ExpiredUsersViewModel* expired) {
    return {std::make_shared<ActiveUsersTiles>(active), std::make_shared<SalesTiles>(sales),
            std::make_shared<VouchersTiles>(vouchers), std::make_shared<ExpiredUsersTiles>(expired)};
}

DashTileSources pppoeSources(PppoeSubscriberViewModel* subscribers, PppoeSalesViewModel* sales) {
    return {std::make_shared<PppoeSubscriberTiles>(subscribers), std::make_shared<PppoeSalesTiles>(sales)};
}

// What the page tells the sources; `saleTracking` is the flag view model standing in for the sale-tracking one.
DashTileView viewOf(bool loaded, bool connected, const RouterFlagViewModel* saleTracking = nullptr,
                    std::optional<QString> routerId = std::nullopt) {
    DashTileView view;
    view.loaded = loaded;
    view.connected = connected;
    view.saleTracking = saleTracking && saleTracking->enabled();
    view.routerId = std::move(routerId);
    return view;
}

class DashboardPage : public ::testing::Test {
protected:
    // The selected router's record.
    virtual RouterModel record() const { return settingstest::routerRecord(QStringLiteral("r1")); }
    void SetUp() override {
        test::seedHealthyResource(router);
        server = test::serveSim(router, clock);
        ASSERT_TRUE(server);
        channel = test::simChannel(*server, clock, false);
        ASSERT_TRUE(prefsDir.isValid());
        test::run(SharedPrefsService::initWith(QDir(prefsDir.path()).filePath(QStringLiteral("prefs.json")),
                                               std::make_shared<InMemoryCredentialStore>()));
        cloud::Cloud::setInstance(std::shared_ptr<cloud::Cloud>(std::shared_ptr<void>(), &cloud));
        cloud.memoryDocuments().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("name"), QStringLiteral("S")}});
        test::run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
        copy->stored = record();
        routers = std::make_unique<RouterViewModel>(repo, settingstest::sessionSeams(clock, copy));
        traffic = std::make_unique<TrafficTrackingViewModel>(qm::test::flagFacesOf(*routers), cloud.documents(), clock);
        settingstest::useBackend(*traffic, &backend);
        home = std::make_unique<HomeViewModel>(port, clock, SharedPrefsService::shared(), testCloud);
        home->firewallFactory = [] { return std::make_unique<DashFirewall>(); };
        rail.setPermissions({}, true);
    }
    void TearDown() override {
        if (QLabel* t = currentAppToast()) delete t;
        shell.reset();
        test::drainEvents();
        model.reset();
        pppoeSales.reset();
        pppoeSubs.reset();
        home.reset();
        traffic.reset();
        routers.reset();
        channel->dispose();
        cloud::Cloud::resetInstance();
        SharedPrefsService::resetForTests();
    }
    // The app's one dashboard view model, made at the first page.
    DashboardViewModel& dashboard() {
        if (!model) {
            DashboardViewModelDeps m;
            m.home = home.get();
            m.routers = routers ? &routers->selection() : nullptr;
            m.session = routers ? &routers->session() : nullptr;
            m.go = [this](QString path) { paths << path; };
            m.now = [this] { return clock.now(); };
            m.tiles =
                hotspotSources(nullptr, nullptr, nullptr, nullptr) + pppoeSources(pppoeSubs.get(), pppoeSales.get());
            model = std::make_unique<DashboardViewModel>(std::move(m));
        }
        return *model;
    }
    DashboardDeps deps() {
        DashboardDeps d;
        d.model = &dashboard();
        d.routers = routers ? &routers->selection() : nullptr;
        d.records = routers ? &routers->session() : nullptr;
        d.trafficTracking = traffic.get();
        d.changeTraffic = [vm = traffic.get()](QWidget* context, bool value) {
            return askTrafficTrackingChange(context, vm, value);
        };
        d.mayAdminRouter = [this] { return admin; };
        RouterHealthSource source;
        source.bind = [this] {
            return std::optional<BoundRouter>(
                BoundRouter(QStringLiteral("r1"), QStringLiteral("Front"), ChannelMode::local, channel));
        };
        source.noteVersion = [](QString, std::optional<QString>) {};
        d.health = source;
        d.clock = &clock;
        return d;
    }
    // The shell with the dashboard as its main view.
    DashboardDesktopView* open() {
        PanelRegistry panels;
        panels.add(QStringLiteral("dashboard"), [this] { return new DashboardDesktopView(deps()); });
        shell = std::make_unique<DesktopShell>(&rail, panels);
        shell->resize(1400, 900);
        shell->show();
        settle();
        return shell->findChild<DashboardDesktopView*>();
    }
    int reads() const { return server->countReceived(QStringLiteral("/system/resource/print")); }
    void settle() {
        for (int i = 0; i < 10; ++i) test::drainEvents();
    }
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        settle();
    }
    template <class T>
    T* part(const char* name) const {
        return shell->findChild<T*>(QString::fromLatin1(name));
    }
    QString meter(const char* name) const { return part<DashMeter>(name)->valueText(); }
    QString field(const char* name) const { return part<DashField>(name)->value(); }
    QString healthSubtitle() const { return part<RouterHealthPanel>("dashHealthPanel")->subtitle().value_or("none"); }

    QTemporaryDir prefsDir;
    FakeClock clock;
    cloud::InMemoryCloud cloud{clock};
    RouterRepository repo{cloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("S")); }};
    std::shared_ptr<MemoryRouterCopy> copy = std::make_shared<MemoryRouterCopy>();
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
    std::unique_ptr<RouterViewModel> routers;
    std::unique_ptr<TrafficTrackingViewModel> traffic;
    FlagBackend backend;
    DashShopRouter port;
    std::unique_ptr<HomeViewModel> home;
    StaticRailVisibility rail;
    bool admin = true;
    QStringList paths;
    std::unique_ptr<DashboardViewModel> model;
    std::unique_ptr<DesktopShell> shell;

    // The PPPoE world over the simulated router's PPP tables, judged on 16 December.
    void makePppoe() {
        PppoeSubscriberDeps d;
        d.bind = [this]() -> std::optional<BoundRouter> {
            return BoundRouter(QStringLiteral("r1"), QStringLiteral("Router"), ChannelMode::local, channel);
        };
        d.today = [] { return QDate(2026, 12, 16); };
        d.clock = &clock;
        pppoeSubs = std::make_unique<PppoeSubscriberViewModel>(d);
        pppoeSales = std::make_unique<PppoeSalesViewModel>(
            PppoeSalesDeps{&payments, [] { return QStringLiteral("r1"); }, [] { return QString(); }, &clock});
    }
    void secret(const char* name, const char* comment, const char* profile = "Home") {
        router.addItem(QStringLiteral("/ppp/secret"), {{"name", QString::fromUtf8(name)},
                                                       {"profile", QString::fromUtf8(profile)},
                                                       {"comment", QString::fromUtf8(comment)}});
    }
    test::ListedPppoeSales payments;
    std::unique_ptr<PppoeSubscriberViewModel> pppoeSubs;
    std::unique_ptr<PppoeSalesViewModel> pppoeSales;
};

QStringList rowTexts(const DashPanel* panel, const char* part) {
    QStringList out;
    for (const DashListRow* r : panel->body()->findChildren<DashListRow*>()) {
        const DashRowSpec& s = r->spec();
        if (qstrcmp(part, "title") == 0) out << s.title;
        if (qstrcmp(part, "subtitle") == 0) out << s.subtitle.value_or(QString());
        if (qstrcmp(part, "trailing") == 0) out << s.trailing.value_or(QString());
    }
    return out;
}

QString emptyText(const DashPanel* panel) {
    const auto* e = qobject_cast<const DashEmpty*>(panel->body());
    return e ? e->message() : QStringLiteral("(not an empty state)");
}

// A router whose record has a hardware serial: the health box shows the serial the router list shows.
class DashboardPageOfARouterWithAHardwareSerial : public DashboardPage {
protected:
    RouterModel record() const override {
        QVariantMap m = settingstest::routerRecord(QStringLiteral("r1")).toMap();
        m.insert(QStringLiteral("hardware_serial"), QStringLiteral("HF20SIM0001"));
        RouterModel r = RouterModel::fromMap(QStringLiteral("r1"), m, QDateTime(QDate(2026, 12, 14), QTime(9, 0)));
        r.mode = ChannelMode::local;
        return r;
    }
};

TEST_F(DashboardPageOfARouterWithAHardwareSerial, TheHealthBoxShowsTheSerialTheRouterListShows) {
    DashboardDesktopView* page = open();
    ASSERT_TRUE(page);
    ASSERT_TRUE(test::spinUntil([&] { return reads() == 1 && !page->health().busy(); }));
    settle();
    EXPECT_EQ(field("dashHealthSerial"), "HF20SIM0001");
    EXPECT_EQ(record().shownSerial(), QStringLiteral("HF20SIM0001"));
    EXPECT_EQ(settingstest::routerRecord(QStringLiteral("r1")).shownSerial(), QStringLiteral("ABCD-1234_4C5E0C112233"));
}

// A new shop's name, in either language: as its record holds it, as My Shops shows it.
TEST_F(DashboardPage, ANewShopsNameShowsAsItsRecordHoldsItInEitherLanguage) {
    cloud.memoryDocuments().serverSet(QStringLiteral("shops/S"),
                                      {{QStringLiteral("name"), QStringLiteral("New Shop 4")}});
    for (const char* lang : {"en", "my"}) {
        SCOPED_TRACE(lang);
        LocaleController::instance().setLocale(QString::fromLatin1(lang));
        DashboardDesktopView* page = open();
        ASSERT_TRUE(page);
        settle();
        auto* caption = page->findChild<QLabel*>(QStringLiteral("dashShopName"));
        ASSERT_TRUE(caption);
        EXPECT_EQ(caption->text(), QStringLiteral("New Shop 4"));
        shell.reset();
        test::drainEvents();
    }
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

TEST_F(DashboardPage, HealthIsReadOnlyWhileShownInFrontAndUncoveredAndShowsTheFigures) {
    DashboardDesktopView* page = open();
    ASSERT_TRUE(page);
    ASSERT_TRUE(test::spinUntil([&] { return reads() == 1 && !page->health().busy(); }));
    settle();
    EXPECT_TRUE(page->health().running());
    EXPECT_EQ(page->workspace(), shell->controller());
    EXPECT_EQ(meter("dashHealthCpu"), "12%");
    EXPECT_EQ(part<DashMeter>("dashHealthCpu")->tone(), DashTone::normal);
    EXPECT_EQ(meter("dashHealthMemory"), "192 MB / 256 MB");
    EXPECT_EQ(meter("dashHealthDisk"), "\u2014");
    EXPECT_EQ(field("dashHealthUptime"), "3h2m1s");
    EXPECT_EQ(field("dashHealthVersion"), "7.16.2 (stable)");
    EXPECT_EQ(field("dashHealthBoard"), "hAP ac2");
    EXPECT_EQ(field("dashHealthSerial"), "ABCD-1234_4C5E0C112233");
    EXPECT_EQ(field("dashHealthMode"), "local");
    EXPECT_EQ(healthSubtitle(), "refreshing every 15s");

    // A maximised window covers the page: no reads until it is minimised.
    const auto window = shell->controller()->open([] { return new QLabel(QStringLiteral("panel")); }, false,
                                                  std::nullopt, QStringLiteral("Panel"));
    settle();
    EXPECT_FALSE(page->health().running());
    advance(20s);
    EXPECT_EQ(reads(), 1);
    shell->controller()->minimize(window.id);
    settle();
    EXPECT_TRUE(page->health().running());
    ASSERT_TRUE(test::spinUntil([&] { return reads() == 2 && !page->health().busy(); })) << "a full gap had passed";

    // In the background: no reads; back in front: they go on.
    page->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(page->health().running());
    page->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(page->health().running());

    // A stalled read fails by its deadline; the figures stay.
    server->addFault({sim::SimFault::Kind::Stall, QStringLiteral("/system/resource/print")});
    clock.advance(15s);
    ASSERT_TRUE(test::spinUntil([&] { return reads() == 3; }));
    advance(12s);
    ASSERT_TRUE(test::spinUntil([&] { return !page->health().busy(); }));
    settle();
    EXPECT_EQ(healthSubtitle(), "Could not read router resources.");
    EXPECT_EQ(meter("dashHealthCpu"), "12%");

    shell->hide();
    settle();
    EXPECT_FALSE(page->health().running());
}

TEST_F(DashboardPage, EachHealthFieldShowsItsValueBesideItsLabel) {
    DashboardDesktopView* page = open();
    ASSERT_TRUE(page);
    ASSERT_TRUE(test::spinUntil([&] { return reads() == 1 && !page->health().busy(); }));
    settle();
    const QList<DashField*> fields = shell->findChildren<DashField*>();
    ASSERT_FALSE(fields.isEmpty());
    for (DashField* f : fields) {
        const auto* label = f->findChild<QLabel*>(QStringLiteral("dashFieldLabel"));
        const auto* value = f->findChild<QLabel*>(QStringLiteral("dashFieldValue"));
        ASSERT_TRUE(label && value) << f->objectName().toStdString();
        EXPECT_GT(value->geometry().left(), label->geometry().right()) << f->objectName().toStdString();
        EXPECT_GT(value->width(), 0) << f->objectName().toStdString();
    }
}

// A long shop name, in either language, is cut between syllables in the top bar;
// the tracking switch and the load button stay whole inside the window.
TEST_F(DashboardPage, ALongShopNameIsCutAndKeepsTheTopBarsButtonsInside) {
    const QString longName = QString::fromUtf8("မင်္ဂလာ အင်တာနက် ဝိုင်ဖိုင် ဆိုင် ") +
                             QStringLiteral("Golden Valley Internet Cafe and Wi-Fi Corner, Upper Town Branch");
    cloud.memoryDocuments().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("name"), longName}});
    backend.values.insert(QStringLiteral("r1"), true);
    test::run(traffic->load(true));
    DashboardDesktopView* page = open();
    ASSERT_TRUE(page);
    auto* caption = part<DashLine>("dashShopName");
    ASSERT_TRUE(caption);
    ASSERT_TRUE(test::spinUntil([&] { return caption->line() == longName; }));
    settle();
    const QString shown = caption->text();
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(longName.startsWith(shown.chopped(1)));
    EXPECT_TRUE(test::myanmarSyllableStart(longName, static_cast<int>(shown.size()) - 1));
    EXPECT_EQ(caption->toolTip(), longName);
    const QRect inside(page->mapToGlobal(QPoint(0, 0)), page->size());
    for (const char* name : {"dashLoad", "dashTrafficTracking", "dashStatusLine"}) {
        SCOPED_TRACE(name);
        auto* w = part<QWidget>(name);
        ASSERT_TRUE(w);
        EXPECT_TRUE(w->isVisible());
        const QRect at(w->mapToGlobal(QPoint(0, 0)), w->size());
        EXPECT_TRUE(inside.contains(at)) << at.x() << "+" << at.width() << " in " << inside.width();
    }
    EXPECT_GT(part<QWidget>("dashStatusLine")->width(), 0) << "the router line keeps room";
}

// The language switch as the application makes it: the session stores the
// choice and every widget of the window is told to take its new texts.
void switchLanguageAsTheAppDoes(ShopSession& home, QWidget& window, const char* code) {
    home.switchLanguage(QString::fromLatin1(code));
    QEvent change(QEvent::LanguageChange);
    for (QWidget* w : window.findChildren<QWidget*>()) QCoreApplication::sendEvent(w, &change);
}

template <class T>
T* shownPart(QWidget& window, const char* name) {
    for (T* w : window.findChildren<T*>(QString::fromLatin1(name)))
        if (w->isVisible()) return w;
    return nullptr;
}

// With a long shop name, in either language and after switching to it, the
// header names the router that is open and its status whole beside the cut
// shop name, at the width the program opens at.
TEST_F(DashboardPage, ALongShopNameLeavesTheRouterLineWholeAfterALanguageSwitch) {
    struct English {
        ~English() { LocaleController::instance().setLocale(QStringLiteral("en")); }
    } english;
    const QString longName = QString::fromUtf8("မင်္ဂလာ အင်တာနက် ဝိုင်ဖိုင် ဆိုင် ") +
                             QStringLiteral("Golden Valley Internet Cafe and Wi-Fi Corner, Upper Town Branch");
    cloud.memoryDocuments().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("name"), longName}});
    backend.values.insert(QStringLiteral("r1"), true);
    test::run(traffic->load(true));
    DashboardDesktopView* page = open();
    ASSERT_TRUE(page);
    shell->resize(1280, 720);
    ASSERT_TRUE(test::spinUntil([&] {
        auto* caption = shownPart<DashLine>(*shell, "dashShopName");
        return caption && caption->line() == longName;
    }));
    const QString routerName = record().name;
    for (const char* lang : {"my", "en", "my"}) {
        SCOPED_TRACE(lang);
        switchLanguageAsTheAppDoes(*home, *shell, lang);
        settle();
        auto* caption = shownPart<DashLine>(*shell, "dashShopName");
        auto* status = shownPart<DashLine>(*shell, "dashStatusLine");
        ASSERT_TRUE(caption && status);
        EXPECT_EQ(caption->line(), longName);
        EXPECT_GT(caption->width(), 0) << "the shop name stays on the card";
        EXPECT_TRUE(caption->text().endsWith(QChar(0x2026))) << caption->text().toStdString();
        EXPECT_GT(caption->text().size(), 1);
        EXPECT_TRUE(status->line().startsWith(routerName + QStringLiteral("  \u00B7  ")));
        EXPECT_EQ(status->text(), status->line()) << "the router line shows whole";
        EXPECT_GE(status->width(), status->sizeHint().width());
        EXPECT_LE(caption->mapTo(page, QPoint(caption->width(), 0)).x(), status->mapTo(page, QPoint(0, 0)).x())
            << "the two lines side by side, never over each other";
        const QRect inside(page->mapToGlobal(QPoint(0, 0)), page->size());
        for (const char* name : {"dashLoad", "dashTrafficTracking"}) {
            auto* w = shownPart<QWidget>(*shell, name);
            ASSERT_TRUE(w) << name;
            EXPECT_TRUE(inside.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()))) << name;
        }
    }
}

// A line whose text comes after its layout measured it empty is measured again.
TEST(DashPieces, ALineGivenItsTextAfterItsFirstLayoutGetsItsWidth) {
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* line = new DashLine;
    line->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(line);
    layout->addStretch(1);
    row.resize(600, 40);
    row.show();
    test::drainEvents();
    ASSERT_EQ(line->width(), 0);
    line->setLine(QStringLiteral("New Shop 4"));
    test::drainEvents();
    EXPECT_GE(line->width(), line->fontMetrics().horizontalAdvance(QStringLiteral("New Shop 4")));
    EXPECT_EQ(line->text(), QStringLiteral("New Shop 4"));
}

// In both languages and at both widths the health box shows all it holds without
// scrolling, and every field's label whole.
TEST_F(DashboardPage, TheHealthBoxFitsItsLabelsAndFiguresInEitherLanguage) {
    struct English {
        ~English() { LocaleController::instance().setLocale(QStringLiteral("en")); }
    } english;
    for (const char* lang : {"en", "my"}) {
        for (const int width : {1400, 1000}) {
            SCOPED_TRACE(std::string(lang) + " " + std::to_string(width));
            LocaleController::instance().setLocale(QString::fromLatin1(lang));
            shell.reset();
            DashboardDesktopView* page = open();
            ASSERT_TRUE(page);
            shell->resize(width, 900);
            settle();
            ASSERT_TRUE(test::spinUntil([&] { return reads() >= 1 && !page->health().busy(); }));
            settle();
            auto* panel = part<RouterHealthPanel>("dashHealthPanel");
            ASSERT_TRUE(panel);
            auto* scroll = panel->findChild<QScrollArea*>();
            ASSERT_TRUE(scroll);
            EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "the box scrolls";
            for (const DashField* f : panel->findChildren<DashField*>()) {
                const auto* label = f->findChild<DashLine*>(QStringLiteral("dashFieldLabel"));
                ASSERT_TRUE(label);
                EXPECT_EQ(label->text(), label->line()) << f->objectName().toStdString();
            }
            for (const DashMeter* m : panel->findChildren<DashMeter*>()) {
                const auto* label = m->findChild<DashLine*>(QStringLiteral("dashMeterLabel"));
                ASSERT_TRUE(label);
                EXPECT_EQ(label->text(), label->line()) << m->objectName().toStdString();
            }
        }
    }
}

// The health box is chosen again with the width class: 204 high when the
// window is expanded, 340 when it is medium or compact.
TEST_F(DashboardPage, TheHealthBoxTakesTheHeightOfEachWidthClassItIsShownAt) {
    DashboardDesktopView* page = open();
    ASSERT_TRUE(page);
    auto* panel = part<RouterHealthPanel>("dashHealthPanel");
    ASSERT_TRUE(panel);
    const struct {
        int width;
        int height;
    } steps[] = {{1400, 204}, {900, 340}, {600, 340}, {1400, 204}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.width);
        shell->resize(step.width, 900);
        settle();
        EXPECT_EQ(panel->baseHeight(), step.height);
        EXPECT_GE(panel->height(), step.height);
    }
}

// A click that closes a panel, placed where it opens or maximised, never lands
// on the device reset; the header keeps Refresh, Disconnect, Reset in order.
TEST_F(DashboardPage, TheDeviceResetIsClearOfEveryPanelsTitleButtons) {
    DashboardDesktopView* page = open();
    ASSERT_TRUE(page);
    auto globalRect = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    auto* refresh = part<QToolButton>("dashRefresh");
    auto* leave = part<QToolButton>("dashDisconnect");
    auto* reset = part<QToolButton>("dashReset");
    ASSERT_TRUE(refresh && leave && reset);
    ASSERT_TRUE(reset->isVisible());
    EXPECT_LT(globalRect(refresh).x(), globalRect(leave).x());
    EXPECT_LT(globalRect(leave).x(), globalRect(reset).x());

    DesktopWorkspaceController* windows = shell->controller();
    const DesktopWindow panel = windows->open([] { return new QLabel(QStringLiteral("panel")); }, false, std::nullopt,
                                              QStringLiteral("Panel"), shell->workspaceSize());
    for (const bool maximised : {false, true}) {
        SCOPED_TRACE(maximised ? "maximised" : "where it opens");
        if (maximised) windows->toggleMaximize(panel.id);
        settle();
        const QString id = QString::number(panel.id);
        for (const QString& name :
             {QStringLiteral("mdiClose-"), QStringLiteral("mdiMaximise-"), QStringLiteral("mdiMinimise-")}) {
            auto* button = shell->findChild<QToolButton*>(name + id);
            ASSERT_TRUE(button && button->isVisible()) << name.toStdString();
            // A slipped click lands a little beside the button.
            const QRect reach = globalRect(button).adjusted(-8, -8, 8, 8);
            EXPECT_FALSE(reach.intersects(globalRect(reset))) << name.toStdString();
        }
    }
}

TEST_F(DashboardPage, AFailedSessionStartLeavesForTheRouterListOnce) {
    port.online = false;
    DashboardDesktopView* page = open();
    ASSERT_TRUE(page);
    ASSERT_TRUE(test::spinUntil([&] { return !paths.isEmpty(); }));
    settle();
    EXPECT_TRUE(home->startError().has_value());
    EXPECT_TRUE(part<QWidget>("dashWaitingFrame")->isVisible());
    // Rebuilds meanwhile change nothing.
    emit home->changed();
    emit routers->session().changed();
    settle();
    EXPECT_EQ(paths, QStringList{QStringLiteral("/router-select")});
    EXPECT_FALSE(routers->selectedRouter().has_value());
    EXPECT_FALSE(page->health().running());
}

TEST_F(DashboardPage, TheTrackingControlSwitchesForAdminsAndToastsOnlyAConfirmedFailure) {
    backend.values.insert(QStringLiteral("r1"), false);
    test::run(traffic->load(true));
    admin = false;
    open();
    auto* state = part<QLabel>("dashTrafficTrackingState");
    auto* box = part<QCheckBox>("dashTrafficTrackingSwitch");
    ASSERT_TRUE(state && box);
    EXPECT_TRUE(state->isVisible());
    EXPECT_FALSE(box->isVisible()) << "no switch without the router-admin right";
    EXPECT_EQ(state->text(), "Data usage tracking is off for this router");

    shell.reset();
    admin = true;
    open();
    box = part<QCheckBox>("dashTrafficTrackingSwitch");
    ASSERT_TRUE(box->isVisible());
    auto confirm = [this](const char* button) {
        QDialog* dialog = nullptr;
        ASSERT_TRUE(test::spinUntil([&] {
            for (QDialog* d : shell->findChildren<QDialog*>(QStringLiteral("ttConfirmDialog")))
                if (d->isVisible()) dialog = d;
            return dialog != nullptr;
        }));
        dialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        settle();
    };

    // Confirmed and refused by the cloud: back to off, and the toast names the error.
    backend.failWrites = true;
    box->click();
    confirm("ttConfirmYes");
    ASSERT_TRUE(currentAppToast());
    EXPECT_EQ(currentAppToast()->text(), "Could not change data usage tracking: write refused");
    EXPECT_FALSE(box->isChecked());
    delete currentAppToast();

    // Cancelled while that error is still held: no toast.
    ASSERT_TRUE(traffic->writeError().has_value());
    box->click();
    confirm("ttConfirmCancel");
    EXPECT_EQ(currentAppToast(), nullptr);
    EXPECT_EQ(backend.writes, 1);

    // Confirmed and written.
    backend.failWrites = false;
    box->click();
    confirm("ttConfirmYes");
    EXPECT_EQ(currentAppToast(), nullptr);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(backend.values.value(QStringLiteral("r1")));
}

// Today's figures from the sales view model: nine plans with revenue give 8
// bars and the words that 8 of 9 show; 25 uses give 20 rows; with sale
// tracking off the sales tile and panels say so.
TEST_F(DashboardPage, TodaysFiguresFollowTheSalesViewModelAndTheTrackingFlag) {
    SalesRows rows;
    rows.trackingOn = true;
    auto use = [](int plan, int minute) {
        return QVariantMap{{"batch_id", QStringLiteral("b%1").arg(plan)},
                           {"creator_email", "a@x.test"},
                           {"plan_name", QStringLiteral("P%1_0:0:1:0:0:0:%2").arg(plan).arg(100 * (plan + 1))},
                           {"unit_price", 100 * (plan + 1)},
                           {"router_id", "r1"},
                           {"username", QStringLiteral("V%1").arg(minute)},
                           {"used_at", QDateTime(QDate(2026, 12, 16), QTime(9, minute))}};
    };
    for (int i = 0; i < 25; ++i) rows.usages << use(i < 9 ? i : 0, i);
    SalesViewModel sales(
        SalesViewModelSeams{[] { return QStringLiteral("r1"); }, [] { return QStringLiteral("a@x.test"); },
                            [&rows](QString, QString, SalesPeriod) -> QCoro::Task<SalesRows> { co_return rows; },
                            [](QString) -> QCoro::Task<PointNames> { co_return PointNames{}; }, &clock});
    const QDateTime today(QDate(2026, 12, 16), QTime(12, 0));
    test::run(sales.fetchSales(today, today, true));
    ASSERT_EQ(sales.usages().size(), 25);
    backend.values.insert(QStringLiteral("r1"), true);
    test::run(traffic->load(true));
    // The flag view model stands in for the sale-tracking one.
    const DashTileSources sources = hotspotSources(nullptr, &sales, nullptr, nullptr);

    const auto tiles = DashFigures::tiles(sources, DashWorld::hotspot, viewOf(true, true, traffic.get()));
    ASSERT_EQ(tiles.size(), 3);
    EXPECT_EQ(tiles[1].value, dashMoney(sales.grandTotal()));
    EXPECT_EQ(tiles[1].subtitle, "25 vouchers used today");
    EXPECT_EQ(tiles[1].tone, DashTone::good);
    EXPECT_EQ(tiles[0].value, "\u2014") << "no active-users view model";

    QList<DashPanel*> panels = DashFigures::panels(sources, DashWorld::hotspot, viewOf(true, true, traffic.get()));
    ASSERT_EQ(panels.size(), 3);
    auto* chart = qobject_cast<DashBarChart*>(panels[0]->body());
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->shownBars().size(), 8);
    EXPECT_EQ(panels[0]->subtitle(), dashMoney(sales.grandTotal()) + QStringLiteral(" \u00B7 showing 8 of 9"));
    EXPECT_EQ(panels[1]->body()->findChildren<DashListRow*>().size(), 20);
    EXPECT_EQ(panels[1]->subtitle(), "showing 20 of 25");
    EXPECT_EQ(panels[1]->body()->findChildren<DashListRow*>().first()->spec().title, "V24") << "newest first";
    EXPECT_EQ(panels[2]->findChild<DashEmpty*>()->message(), "Nothing loaded yet.");
    qDeleteAll(panels);

    backend.values.insert(QStringLiteral("r1"), false);
    test::run(traffic->load(true));
    const auto off = DashFigures::tiles(sources, DashWorld::hotspot, viewOf(true, true, traffic.get()));
    EXPECT_EQ(off[1].value, "\u2014");
    EXPECT_EQ(off[1].subtitle, "Sale tracking is off for this router.");
    EXPECT_EQ(off[1].tone, DashTone::muted);
    panels = DashFigures::panels(sources, DashWorld::hotspot, viewOf(true, true, traffic.get()));
    for (int i : {0, 1}) {
        auto* e = qobject_cast<DashEmpty*>(panels[i]->body());
        ASSERT_TRUE(e) << i;
        EXPECT_EQ(e->message(), "Sale tracking is off for this router.");
        EXPECT_FALSE(panels[i]->subtitle());
    }
    qDeleteAll(panels);
}

// The PPPoE world's figures: overdue days, the subscriber without an expiry
// last, payments newest first, filters that hide every payment, and a loaded
// world without subscribers.
// Figures are the shown shop's and router's: a load of another drops out, and
// rows a view model still holds from another router show as not loaded.
TEST(DashLoadMarks, ALoadCountsOnlyForTheShopAndRouterItWasMadeFor) {
    const QDateTime at(QDate(2026, 12, 16), QTime(9, 0));
    const DashFigureKey made{QStringLiteral("S"), QStringLiteral("r1")};
    const std::pair<DashFigureKey, bool> cases[] = {{made, true},
                                                    {{QStringLiteral("S"), QStringLiteral("r2")}, false},
                                                    {{QStringLiteral("T"), QStringLiteral("r1")}, false},
                                                    {{QString(), QString()}, false}};
    for (const auto& [now, kept] : cases) {
        DashLoadMark mark;
        mark.mark(made, at);
        mark.follow(now);
        EXPECT_EQ(mark.at().has_value(), kept) << now.shopId.toStdString() << "/" << now.routerId.toStdString();
        mark.follow(made);
        EXPECT_EQ(mark.at().has_value(), kept) << "a dropped load does not come back";
    }
}

TEST_F(DashboardPage, VouchersAndSalesReadFromAnotherRouterNeverShowAsTheShownOnes) {
    for (int i = 0; i < 22; ++i)
        router.addItem(QStringLiteral("/ip/hotspot/user"),
                       {{"name", QStringLiteral("v%1").arg(i)}, {"profile", "default"}, {"comment", ""}});
    VouchersViewModel vouchers(
        [this] {
            return std::optional<BoundRouter>(
                BoundRouter(QStringLiteral("r1"), QStringLiteral("Front"), ChannelMode::local, channel));
        },
        &clock);
    test::run(vouchers.loadCounts());
    ASSERT_EQ(vouchers.total(), 22);
    SalesRows rows;
    rows.trackingOn = true;
    rows.usages << QVariantMap{{"batch_id", "b1"},
                               {"creator_email", "a@x.test"},
                               {"plan_name", "P_0:0:1:0:0:0:500"},
                               {"unit_price", 500},
                               {"router_id", "r1"},
                               {"username", "V1"},
                               {"used_at", QDateTime(QDate(2026, 12, 16), QTime(9, 0))}};
    SalesViewModel sales(
        SalesViewModelSeams{[] { return QStringLiteral("r1"); }, [] { return QStringLiteral("a@x.test"); },
                            [&rows](QString, QString, SalesPeriod) -> QCoro::Task<SalesRows> { co_return rows; },
                            [](QString) -> QCoro::Task<PointNames> { co_return PointNames{}; }, &clock});
    const QDateTime today(QDate(2026, 12, 16), QTime(12, 0));
    test::run(sales.fetchSales(today, today, true));
    backend.values.insert(QStringLiteral("r1"), true);
    test::run(traffic->load(true));

    struct Case {
        const char* shown;
        bool loaded;
        const char* vouchers;
        const char* salesFigure;
        bool usageRows;
    };
    const Case cases[] = {{"r1", true, "22", "500", true},
                          {"r1", false, "22", "\u2014", true},
                          {"r2", true, "\u2014", "\u2014", false},
                          {"r2", false, "\u2014", "\u2014", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shown) + (c.loaded ? " loaded" : " not loaded"));
        const DashTileSources sources = hotspotSources(nullptr, &sales, &vouchers, nullptr);
        const auto tiles = DashFigures::tiles(sources, DashWorld::hotspot,
                                              viewOf(c.loaded, true, traffic.get(), QString::fromLatin1(c.shown)));
        EXPECT_EQ(tiles[2].value, QString::fromUtf8(c.vouchers));
        EXPECT_EQ(tiles[1].value, QString::fromUtf8(c.salesFigure));
        if (QString::fromLatin1(c.shown) != QLatin1String("r1")) {
            EXPECT_EQ(tiles[2].subtitle, "Press Load to fetch this.");
        }
        QList<DashPanel*> panels = DashFigures::panels(
            sources, DashWorld::hotspot, viewOf(c.loaded, true, traffic.get(), QString::fromLatin1(c.shown)));
        EXPECT_EQ(panels[1]->body()->findChildren<DashListRow*>().size(), c.usageRows ? 1 : 0);
        qDeleteAll(panels);
    }
}

TEST_F(DashboardPage, PppoeFiguresFollowTheSubscriberAndPaymentViewModels) {
    makePppoe();
    secret("late4", "qm|k:sub|st:active|exp:2026-12-12|nm:Tower 3");
    secret("cut", "qm|k:sub|st:expired|op:Gold", "QM-EXPIRED");
    secret("late1", "qm|k:sub|st:active|exp:2026-12-15");
    secret("fine", "qm|k:sub|st:active|exp:2027-01-30");
    router.addItem(QStringLiteral("/ppp/active"), {{"name", "fine"}});
    payments.sales = {
        test::pppoeSale("late1", "Home", 15000, SaleAction::renewed, QDateTime(QDate(2026, 12, 2), QTime(8, 0))),
        test::pppoeSale("fine", "Gold", 20000, SaleAction::created, QDateTime(QDate(2026, 12, 9), QTime(8, 0)))};
    test::run(pppoeSubs->refresh());
    test::run(pppoeSales->refresh());
    ASSERT_FALSE(pppoeSubs->error().has_value()) << pppoeSubs->error()->toStdString();
    const DashTileSources sources = pppoeSources(pppoeSubs.get(), pppoeSales.get());

    const auto tiles = DashFigures::tiles(sources, DashWorld::pppoe, viewOf(true, true));
    ASSERT_EQ(tiles.size(), 3);
    EXPECT_EQ(tiles[0].label, "Subscribers");
    EXPECT_EQ(tiles[0].value, "4");
    EXPECT_EQ(tiles[0].subtitle, "3 overdue");
    EXPECT_EQ(tiles[0].tone, DashTone::bad);
    EXPECT_EQ(tiles[1].value, "1");
    EXPECT_EQ(tiles[1].subtitle, "active PPPoE sessions");
    EXPECT_EQ(tiles[2].value, "35,000");
    EXPECT_EQ(tiles[2].subtitle, "December 2026 \u00B7 2 payments");

    QList<DashPanel*> panels = DashFigures::panels(sources, DashWorld::pppoe, viewOf(true, true));
    ASSERT_EQ(panels.size(), 3);
    auto* chart = qobject_cast<DashBarChart*>(panels[0]->body());
    ASSERT_TRUE(chart);
    QList<qint64> values;
    QStringList labels;
    for (const DashBar& b : chart->shownBars()) {
        values << b.value;
        labels << b.label;
    }
    EXPECT_EQ(labels, (QStringList{"Overdue", "Due soon", "Active", "Paused", "Not yet used"}));
    EXPECT_EQ(values, (QList<qint64>{3, 0, 1, 0, 0}));
    EXPECT_EQ(panels[0]->subtitle(), "4");
    EXPECT_EQ(rowTexts(panels[1], "title"), (QStringList{"Tower 3", "late1", "cut"}));
    EXPECT_EQ(rowTexts(panels[1], "trailing"), (QStringList{"4 d overdue", "1 d overdue", "\u2014"}));
    EXPECT_EQ(rowTexts(panels[1], "subtitle").last(), "cut  \u00B7  Gold") << "the plan before suspension";
    EXPECT_EQ(panels[1]->subtitle(), "3");
    EXPECT_EQ(rowTexts(panels[2], "title"), (QStringList{"fine", "late1"})) << "newest first";
    EXPECT_EQ(rowTexts(panels[2], "subtitle").first(), "Gold  \u00B7  2026-12-09");
    EXPECT_EQ(panels[2]->subtitle(), "December 2026  \u00B7  35,000");
    qDeleteAll(panels);

    // Filters that hide every payment: the period still holds some.
    pppoeSales->setPlanFilter(QStringLiteral("Platinum"));
    const auto filtered = DashFigures::tiles(sources, DashWorld::pppoe, viewOf(false, true));
    EXPECT_EQ(filtered[2].value, "0");
    EXPECT_EQ(filtered[2].subtitle, "December 2026 \u00B7 0 payments");
    panels = DashFigures::panels(sources, DashWorld::pppoe, viewOf(false, true));
    EXPECT_EQ(emptyText(panels[2]), "Press Load to fetch this.");
    qDeleteAll(panels);
    panels = DashFigures::panels(sources, DashWorld::pppoe, viewOf(true, true));
    EXPECT_EQ(emptyText(panels[2]), "No payments in this period.");
    qDeleteAll(panels);

    // A loaded world without subscribers; before a load the figures wait.
    router.clearMenu(QStringLiteral("/ppp/secret"));
    router.clearMenu(QStringLiteral("/ppp/active"));
    test::run(pppoeSubs->refresh(true));
    panels = DashFigures::panels(sources, DashWorld::pppoe, viewOf(true, true));
    EXPECT_EQ(emptyText(panels[0]), "No subscribers on this router.");
    EXPECT_EQ(emptyText(panels[1]), "Nobody is overdue.");
    EXPECT_FALSE(panels[0]->subtitle());
    qDeleteAll(panels);
    const auto none = DashFigures::tiles(sources, DashWorld::pppoe, viewOf(true, true));
    EXPECT_EQ(none[0].value, "0");
    EXPECT_EQ(none[0].subtitle, "0 overdue");
    EXPECT_EQ(none[0].tone, DashTone::normal);
    const auto waiting = DashFigures::tiles(sources, DashWorld::pppoe, viewOf(false, false));
    EXPECT_EQ(waiting[0].value, "\u2014");
    EXPECT_EQ(waiting[0].subtitle, "No router connected.");
    panels = DashFigures::panels(sources, DashWorld::pppoe, viewOf(false, false));
    for (DashPanel* p : panels) EXPECT_EQ(emptyText(p), "No router connected.");
    qDeleteAll(panels);

    // A failed reload shows its error in the status chart.
    server->addFault({sim::SimFault::Kind::Trap, QStringLiteral("/ppp/secret/print")});
    test::run(pppoeSubs->refresh(true));
    panels = DashFigures::panels(sources, DashWorld::pppoe, viewOf(true, true));
    EXPECT_TRUE(emptyText(panels[0]).startsWith(QStringLiteral("Could not load subscribers: ")))
        << emptyText(panels[0]).toStdString();
    qDeleteAll(panels);
    // The tiles of that read show the failure, not a count of 0; the payments
    // read on its own and keeps its figure.
    const auto failed = DashFigures::tiles(sources, DashWorld::pppoe, viewOf(true, true));
    for (int i : {0, 1}) {
        EXPECT_EQ(failed[i].value, "\u2014") << i;
        EXPECT_TRUE(failed[i].failed) << i;
        EXPECT_EQ(failed[i].tone, DashTone::bad) << i;
        EXPECT_EQ(failed[i].subtitle, *pppoeSubs->error()) << i;
    }
    EXPECT_FALSE(failed[2].failed);
    EXPECT_EQ(failed[2].value, "0");
}

// The header's world choice: PPPoE shows its own tiles, load button and
// loaded time; going back shows the hotspot's again; choosing loads nothing.
TEST_F(DashboardPage, TheWorldChoiceShowsEachWorldsFiguresAndLoadedTime) {
    makePppoe();
    secret("late4", "qm|k:sub|st:active|exp:2026-12-12");
    DashboardDesktopView* page = open();
    ASSERT_TRUE(page);
    ASSERT_TRUE(test::spinUntil([&] { return part<QPushButton>("dashLoad") != nullptr; }));
    auto* load = part<QPushButton>("dashLoad");
    auto tileLabels = [&] {
        settle();
        QStringList out;
        for (const DashStatTile* t : part<QWidget>("dashTiles")->findChildren<DashStatTile*>())
            if (t->isVisible()) out << t->spec().label;
        return out;
    };
    EXPECT_EQ(tileLabels(), (QStringList{"Active users", "Today's sales", "Vouchers on router"}));
    ASSERT_TRUE(load->isEnabled());

    part<QToolButton>("dashSegPppoe")->click();
    settle();
    EXPECT_EQ(page->server(), DashServer::pppoe);
    EXPECT_EQ(load->text(), "Load PPPoE data");
    EXPECT_TRUE(page->statusLine().endsWith(QStringLiteral("nothing loaded yet"))) << page->statusLine().toStdString();
    EXPECT_EQ(tileLabels(), (QStringList{"Subscribers", "Online now", "This cycle"}));
    EXPECT_EQ(server->countReceived(QStringLiteral("/ppp/secret/print")), 0) << "choosing a world loads nothing";

    clock.advance(std::chrono::minutes(5));
    const QDateTime loadedAt = clock.now();
    load->click();
    ASSERT_TRUE(test::spinUntil([&] { return page->pppoeLoadedAt().has_value() && !page->loading(); }));
    settle();
    EXPECT_EQ(*page->pppoeLoadedAt(), loadedAt);
    EXPECT_EQ(pppoeSubs->subscribers().size(), 1);
    EXPECT_EQ(payments.asked.size(), 1);
    EXPECT_TRUE(page->statusLine().endsWith(QStringLiteral("loaded ") + loadedAt.toString(QStringLiteral("HH:mm:ss"))));
    DashPanel* overdue = nullptr;
    for (DashPanel* p : shell->findChildren<DashPanel*>(QStringLiteral("dashOverduePanel")))
        if (p->isVisible()) overdue = p;
    ASSERT_TRUE(overdue);
    EXPECT_EQ(rowTexts(overdue, "trailing"), QStringList{"4 d overdue"});
    EXPECT_FALSE(page->hotspotLoadedAt().has_value());

    part<QToolButton>("dashSegHotspot")->click();
    settle();
    EXPECT_EQ(load->text(), "Load hotspot data");
    EXPECT_TRUE(page->statusLine().endsWith(QStringLiteral("nothing loaded yet")));
    EXPECT_EQ(tileLabels(), (QStringList{"Active users", "Today's sales", "Vouchers on router"}));
    part<QToolButton>("dashSegPppoe")->click();
    settle();
    EXPECT_TRUE(page->statusLine().endsWith(QStringLiteral("loaded ") + loadedAt.toString(QStringLiteral("HH:mm:ss"))));
    EXPECT_EQ(server->countReceived(QStringLiteral("/ppp/secret/print")), 2) << "one count and one row read";

    // The router stops answering: the tiles keep showing what the view models hold.
    server->addFault({sim::SimFault::Kind::Trap, QStringLiteral("/system/resource/print")});
    test::run(page->health().refreshNow());
    ASSERT_TRUE(page->health().lastError().has_value());
    settle();
    const DashStatTile* people = nullptr;
    for (const DashStatTile* t : part<QWidget>("dashTiles")->findChildren<DashStatTile*>())
        if (t->isVisible() && t->spec().label == QLatin1String("Subscribers")) people = t;
    ASSERT_TRUE(people);
    EXPECT_EQ(people->spec().value, "1");
    EXPECT_EQ(people->spec().subtitle, "1 overdue");
    EXPECT_EQ(people->spec().tone, DashTone::bad);
}

} // namespace
} // namespace qm::dashboard_page_test
