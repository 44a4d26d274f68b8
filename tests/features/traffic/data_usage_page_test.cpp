// The Data Usage page offscreen: its states, its cards, the pickers, the live
// card, a change of router and the turn of the shop's day.
#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/usage_palette.h"
#include "core/services/traffic/traffic_hourly_cache.h"
#include "core/utils/app_exception.h"
#include "features/traffic/view_desktop/data_usage_desktop_view.h"
#include "features/traffic/view_desktop/usage_pie_style.h"
#include "tests/features/settings/settings_test_fixture.h"
#include "tests/support/app_look.h"
#include "tests/support/opening_router_sim.h"
#include "tests/support/qt_printers.h"

#include <QDialog>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeZone>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qm::data_usage_page_tests {
namespace {

using namespace settingstest;

// The hours of a router kept in memory.
class MemoryHourlyCache final : public TrafficHourlyCache {
public:
    QCoro::Task<CachedHourDays> read(QString routerId) override { co_return days.value(routerId); }
    QCoro::Task<> write(QString routerId, CachedHourDays d) override {
        days.insert(routerId, d);
        co_return;
    }
    QHash<QString, CachedHourDays> days;
};

RouterRow iface(const char* name, qint64 rx, qint64 tx, const char* type = "ether") {
    return RouterRow{{"name", name},
                     {"type", type},
                     {"rx-byte", QString::number(rx)},
                     {"tx-byte", QString::number(tx)},
                     {"running", "true"}};
}

TrafficBucket day(const QString& key, qint64 rx, qint64 tx) {
    TrafficBucket b = TrafficBucket::empty(key);
    b.rx = rx;
    b.tx = tx;
    b.samples = 12;
    return b;
}

class DataUsagePage : public ::testing::Test {
protected:
    // 10:00 shop time on 7 March 2026.
    FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(3, 30), QTimeZone::utc())};
    cloud::InMemoryCloud cloud{clock};
    RouterRepository repo{cloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("S")); }};
    std::shared_ptr<MemoryRouterCopy> copy = std::make_shared<MemoryRouterCopy>();
    MemoryHourlyCache cache;
    std::unique_ptr<RouterViewModel> routers;
    std::unique_ptr<DataUsageDesktopView> page;

    // The cloud's records, by router.
    QHash<QString, TrafficBuckets> daysOf;
    QHash<QString, TrafficCursor> cursorOf;
    bool failDays = false;
    QStringList reads; // "router from..to"
    // The live router.
    bool channel = true;
    bool failCounters = false;
    qint64 wanRx = 1'000'000;
    qint64 wanTx = 100'000;
    QMap<QString, int> sentences;
    QStringList toasts;

    void SetUp() override {
        copy->stored = routerRecord(QStringLiteral("r1"));
        cursorOf.insert(QStringLiteral("r1"), sampledCursor(std::chrono::hours(1)));
    }
    void TearDown() override {
        page.reset();
        test::drainEvents();
        routers.reset();
    }
    TrafficCursor sampledCursor(std::chrono::milliseconds ago) const {
        TrafficCursor c;
        c.sampledAt = clock.now().addMSecs(-ago.count());
        c.wan = {QStringLiteral("ether1")};
        c.ifaces.insert(QStringLiteral("ether1"), TrafficCounter{0, 0});
        return c;
    }
    QString todayKey() const { return QStringLiteral("2026-03-07"); }

    DataUsageDeps deps() {
        DataUsageDeps d;
        d.router = routers ? &routers->selection() : nullptr;
        d.session = routers ? &routers->session() : nullptr;
        d.clock = &clock;
        d.hourlyCache = &cache;
        d.readDays = [this](QString id, QString from, QString to) -> QCoro::Task<TrafficBuckets> {
            reads << id + QLatin1Char(' ') + from + QStringLiteral("..") + to;
            if (failDays)
                throw AppException(QStringLiteral("[cloud_firestore/unavailable] The service is unavailable."));
            TrafficBuckets out;
            for (const auto& [key, b] : daysOf.value(id))
                if (key >= from && key <= to) out.insert(key, b);
            co_return out;
        };
        d.readCursor = [this](QString id) -> QCoro::Task<TrafficCursor> { co_return cursorOf.value(id); };
        d.fetchHours = [](QString, QString, QString, int) -> QCoro::Task<TrafficBuckets> {
            co_return TrafficBuckets();
        };
        d.mayAdmin = [] { return true; };
        d.toast = [this](QString t) { toasts << t; };
        d.hasChannel = [this] { return channel; };
        d.execute = [this](QStringList words) -> QCoro::Task<RouterRows> {
            ++sentences[words.value(0)];
            if (words == LiveSpeedViewModel::countersWords()) {
                if (failCounters) throw AppException(QStringLiteral("The router did not answer."));
                co_return RouterRows{iface("ether1", wanRx, wanTx), iface("ether2", wanTx, wanRx),
                                     iface("br1", wanTx, wanRx, "bridge")};
            }
            if (words == LiveSpeedViewModel::interfaceListsWords()) co_return RouterRows{RouterRow{{"name", "QM_WAN"}}};
            if (words == LiveSpeedViewModel::listMembersWords())
                co_return RouterRows{RouterRow{{"list", "QM_WAN"}, {"interface", "ether1"}}};
            if (words == LiveSpeedViewModel::bridgePortsWords())
                co_return RouterRows{RouterRow{{"interface", "ether2"}, {"bridge", "br1"}, {"pvid", "1"}}};
            co_return RouterRows{};
        };
        return d;
    }
    void open(int width = 1180) {
        routers = std::make_unique<RouterViewModel>(repo, sessionSeams(clock, copy));
        page = std::make_unique<DataUsageDesktopView>(deps());
        page->resize(width, 900);
        page->show();
        settle();
    }
    void settle() {
        for (int i = 0; i < 8; ++i) test::drainEvents();
    }
    // One reading of the live sampler.
    void tick() {
        clock.advance(std::chrono::seconds(2));
        settle();
    }
    template <typename T = QWidget>
    T* find(const QString& key) const {
        return page->findChild<T*>(key);
    }
    bool shown(const QString& key) const {
        auto* w = find(key);
        return w && w->isVisibleTo(page.get());
    }
    QString text(const QString& key) const {
        auto* l = find<QLabel>(key);
        return l && l->isVisibleTo(page.get()) ? l->text() : QString();
    }
    QDialog* dialog(const QString& key) const {
        for (QDialog* d : page->findChildren<QDialog*>(key))
            if (d->isVisible()) return d;
        return nullptr;
    }
    void setDays(std::initializer_list<TrafficBucket> buckets, const QString& router = QStringLiteral("r1")) {
        TrafficBuckets out;
        for (const TrafficBucket& b : buckets) out.insert(b.key, b);
        daysOf.insert(router, out);
    }
    void choose(const TrafficPeriod& p) {
        test::run(page->traffic().setPeriod(p));
        settle();
    }
};

TEST_F(DataUsagePage, WithoutARouterItAsksForOneAndKeepsTheRefreshButton) {
    copy->stored.reset();
    open();
    EXPECT_EQ(text(QStringLiteral("dataUsageNoRouter")), "Select a router to see its usage.");
    EXPECT_TRUE(shown(QStringLiteral("trafficRefresh")));
    EXPECT_TRUE(reads.isEmpty());
}

TEST_F(DataUsagePage, UnchosenPeriodButtonsShowTheirTextUnderTheAppsLook) {
    // The program's look, undone at the end.
    const test::AppLook look;
    open();
    int darkButtons = 0;
    setDays({day(todayKey(), 5'000'000, 500'000)});
    const char* const unchosen[] = {"trafficPeriod_range", "trafficPeriod_month", "trafficPeriod_year"};
    for (const char* key : unchosen) {
        auto* b = find<QPushButton>(QString::fromLatin1(key));
        ASSERT_NE(b, nullptr) << key;
        const QImage image = b->grab().toImage();
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 110) ++dark;
        if (dark > 20) ++darkButtons;
        EXPECT_GT(dark, 20) << key << ": no text to see";
    }
    // In a row of segments only the chosen one is filled.
    for (const char* key : {"trafficLiveMode", "usagePieLeg"}) {
        auto* row = find(QString::fromLatin1(key));
        if (!row) continue;
        QList<int> darkOf;
        for (QPushButton* b : row->findChildren<QPushButton*>()) {
            const QImage image = b->grab().toImage();
            int dark = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qGray(image.pixel(x, y)) < 110) ++dark;
            darkOf << dark * 100 / std::max(1, image.width() * image.height());
        }
        std::sort(darkOf.begin(), darkOf.end());
        ASSERT_GE(darkOf.size(), 2) << key;
        EXPECT_LT(darkOf.first(), 40) << key << ": every segment looks chosen";
        EXPECT_GT(darkOf.last(), 60) << key << ": no segment looks chosen";
    }
    page.reset();
    EXPECT_EQ(darkButtons, 3);
}

TEST_F(DataUsagePage, TheStateLineWithoutFigures) {
    struct Case {
        const char* name;
        bool sampled;
        bool fail;
        const char* state;
        bool retry;
        bool timeOfDay;
    };
    const Case cases[] = {
        {"never sampled", false, false, "not measured yet", false, false},
        {"sampled, no day measured", true, false, "collecting — figures after the next hourly check", false, true},
        {"read failure", true, true, "could not load usage", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cursorOf.insert(QStringLiteral("r1"), c.sampled ? sampledCursor(std::chrono::hours(1)) : TrafficCursor());
        failDays = c.fail;
        channel = false;
        open();
        EXPECT_EQ(text(QStringLiteral("trafficState")), c.state);
        EXPECT_EQ(text(QStringLiteral("trafficUsageTotal")), "—");
        EXPECT_EQ(text(QStringLiteral("trafficUsageDownload")), "—");
        EXPECT_EQ(shown(QStringLiteral("trafficRetry")), c.retry);
        EXPECT_EQ(shown(QStringLiteral("timeOfDayRow")), c.timeOfDay);
        EXPECT_FALSE(shown(QStringLiteral("trafficDayTable")));
        if (c.retry) {
            failDays = false;
            setDays({day(todayKey(), 1000, 500)});
            const auto before = reads.size();
            find<QPushButton>(QStringLiteral("trafficRetry"))->click();
            settle();
            EXPECT_EQ(reads.size(), before + 1);
            EXPECT_EQ(text(QStringLiteral("trafficUsageTotal")), "1.5 kB");
            EXPECT_TRUE(toasts.isEmpty()) << "Retry shows no toast";
        }
        page.reset();
        routers.reset();
        daysOf.clear();
    }
}

TEST_F(DataUsagePage, A367DayRangeIsRefusedAndALeapYearLoads) {
    channel = false;
    open();
    choose(TrafficPeriod::range(QDate(2024, 1, 1), QDate(2025, 1, 1)));
    EXPECT_EQ(text(QStringLiteral("trafficState")), "period too long — choose a year or less");
    EXPECT_FALSE(shown(QStringLiteral("trafficRetry")));
    EXPECT_EQ(text(QStringLiteral("trafficUsageTotal")), "—");
    // The tiles do nothing without figures.
    auto* tile = find<DataUsageTile>(QStringLiteral("trafficUsageDownloadTap"));
    ASSERT_TRUE(tile);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(tile, &press);
    EXPECT_EQ(page->leg(), UsageLeg::total);

    setDays({day(QStringLiteral("2024-02-29"), 4000, 1000)});
    choose(TrafficPeriod::year(2024));
    EXPECT_EQ(text(QStringLiteral("trafficUsageTotal")), "5.0 kB");
    EXPECT_EQ(text(QStringLiteral("trafficPeriodTitle")), "2024");
    EXPECT_TRUE(shown(QStringLiteral("trafficDayTable")));
    EXPECT_EQ(text(QStringLiteral("trafficDayNone_2024-03-01")), "not measured");
    EXPECT_EQ(text(QStringLiteral("trafficDayTotal_2024-02-29")), "5.0 kB");
}

TEST_F(DataUsagePage, TodayReadsLiveAndGrowsWithEachReading) {
    setDays({day(todayKey(), 10'000'000, 1'000'000)});
    open();
    EXPECT_EQ(text(QStringLiteral("trafficTotalTitle")), "Total usage for Mar 07, 2026");
    ASSERT_TRUE(shown(QStringLiteral("trafficLiveDot")));
    const QString first = text(QStringLiteral("trafficUsageTotal"));
    wanRx += 5'000'000;
    tick();
    EXPECT_NE(text(QStringLiteral("trafficUsageTotal")), first);
    EXPECT_FALSE(shown(QStringLiteral("trafficDayTable"))) << "one day: no table";
}

// Each reading rebuilds the page: the reader stays at their place in the cards
// and the keyboard focus on the period button it was on.
TEST_F(DataUsagePage, AReadingKeepsThePlaceAndTheFocus) {
    setDays({day(todayKey(), 10'000'000, 1'000'000)});
    open();
    page->resize(1180, 360);
    QApplication::setActiveWindow(page.get());
    settle();
    auto* scroll = find<QScrollArea>(QStringLiteral("dataUsageScroll"));
    ASSERT_TRUE(scroll && scroll->isVisibleTo(page.get()));
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 20) << "the cards do not fit";
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() - 5);
    const int place = scroll->verticalScrollBar()->value();
    auto* day = find<QPushButton>(QStringLiteral("trafficPeriod_day"));
    ASSERT_TRUE(day);
    day->setFocus();
    const QString before = text(QStringLiteral("trafficUsageTotal"));
    wanRx += 5'000'000;
    tick();
    ASSERT_NE(text(QStringLiteral("trafficUsageTotal")), before) << "the reading rebuilt the cards";
    auto* now = find<QScrollArea>(QStringLiteral("dataUsageScroll"));
    ASSERT_TRUE(now);
    EXPECT_EQ(now->verticalScrollBar()->value(), place);
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(focus && focus->objectName() == QStringLiteral("trafficPeriod_day"))
        << "the focus stays on the period button";
}

TEST_F(DataUsagePage, TheFreshnessPillWithoutALiveTopUp) {
    struct Case {
        const char* name;
        std::chrono::minutes ago;
        const char* text;
        bool stale;
    };
    // 10:00 shop time now.
    const Case cases[] = {{"an hour ago", std::chrono::minutes(60), "as of 09:00", false},
                          {"three hours ago", std::chrono::minutes(180), "as of 07:00", true},
                          {"thirty hours ago", std::chrono::minutes(1800), "as of 6 Mar", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cursorOf.insert(QStringLiteral("r1"), sampledCursor(c.ago));
        setDays({day(todayKey(), 1000, 0)});
        channel = false;
        open();
        EXPECT_EQ(text(QStringLiteral("trafficAsOfText")), c.text);
        auto* l = find<QLabel>(QStringLiteral("trafficAsOfText"));
        ASSERT_TRUE(l);
        EXPECT_EQ(l->styleSheet().contains(UsagePalette::problem.name()), c.stale);
        page.reset();
        routers.reset();
    }
}

TEST_F(DataUsagePage, TheTotalsAndLiveCardsStandSideBySideFrom960) {
    setDays({day(todayKey(), 1000, 0)});
    for (int width : {959, 960}) {
        SCOPED_TRACE(width);
        open(width);
        auto* totals = find(QStringLiteral("trafficTotalCard"));
        auto* live = find(QStringLiteral("trafficLiveCard"));
        ASSERT_TRUE(totals && live);
        const QPoint t = totals->mapTo(page.get(), QPoint(0, 0));
        const QPoint l = live->mapTo(page.get(), QPoint(0, 0));
        if (width >= DataUsageDesktopView::kWide) {
            EXPECT_EQ(t.y(), l.y());
            EXPECT_LT(t.x(), l.x());
        } else {
            EXPECT_GT(l.y(), t.y());
            EXPECT_EQ(t.x(), l.x());
        }
        page.reset();
        routers.reset();
    }
}

TEST_F(DataUsagePage, TheMonthDialogStopsAtTodayButNotAt2020) {
    channel = false;
    open();
    find<QPushButton>(QStringLiteral("trafficPeriod_month"))->click();
    settle();
    QDialog* d = dialog(QStringLiteral("trafficMonthPicker"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("trafficMonthYear"))->text(), "2026");
    EXPECT_FALSE(d->findChild<QToolButton*>(QStringLiteral("trafficMonthNext"))->isEnabled());
    EXPECT_TRUE(d->findChild<QPushButton*>(QStringLiteral("trafficMonth_3"))->isEnabled());
    EXPECT_FALSE(d->findChild<QPushButton*>(QStringLiteral("trafficMonth_4"))->isEnabled());
    auto* prev = d->findChild<QToolButton*>(QStringLiteral("trafficMonthPrev"));
    for (int i = 0; i < 7; ++i) prev->click();
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("trafficMonthYear"))->text(), "2019");
    EXPECT_TRUE(d->findChild<QToolButton*>(QStringLiteral("trafficMonthNext"))->isEnabled());
    EXPECT_TRUE(d->findChild<QPushButton*>(QStringLiteral("trafficMonth_12"))->isEnabled());
    d->findChild<QToolButton*>(QStringLiteral("trafficMonthNext"))->click();
    d->findChild<QPushButton*>(QStringLiteral("trafficMonth_2"))->click();
    settle();
    EXPECT_EQ(page->traffic().period(), TrafficPeriod::month(2020, 2));
    EXPECT_EQ(text(QStringLiteral("trafficPeriodTitle")), "February 2020");
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("trafficPeriod_month"))->isChecked());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("trafficPeriod_day"))->isChecked());

    // Closed without a choice: nothing changes.
    const auto before = reads.size();
    find<QPushButton>(QStringLiteral("trafficPeriod_month"))->click();
    settle();
    ASSERT_TRUE(dialog(QStringLiteral("trafficMonthPicker")));
    dialog(QStringLiteral("trafficMonthPicker"))->reject();
    settle();
    EXPECT_EQ(reads.size(), before);
}

TEST_F(DataUsagePage, TheLiveCardStates) {
    // No channel when the page opened: offline, no Retry.
    channel = false;
    setDays({day(todayKey(), 1000, 0)});
    open();
    EXPECT_EQ(text(QStringLiteral("trafficLiveOfflineText")), "Not connected to router");
    EXPECT_FALSE(shown(QStringLiteral("trafficLiveRetry")));
    EXPECT_TRUE(sentences.isEmpty()) << "no sampling without a channel";
    page.reset();
    routers.reset();

    // With a channel: measuring until the second reading, then speeds.
    channel = true;
    open();
    EXPECT_TRUE(shown(QStringLiteral("trafficLiveMeasuring")));
    EXPECT_EQ(text(QStringLiteral("trafficLiveMeasuringText")), "Measuring…");
    wanRx += 250'000;
    tick();
    ASSERT_TRUE(shown(QStringLiteral("trafficLiveRow_ether1")));
    EXPECT_EQ(text(QStringLiteral("trafficLiveDown_ether1")), "1.0 Mb") << "WAN: received is download";
    EXPECT_TRUE(shown(QStringLiteral("trafficLiveWan_ether1")));
    // The bridge faces the customers: its transmit is their download.
    ASSERT_TRUE(shown(QStringLiteral("trafficLiveRow_br1")));
    EXPECT_EQ(text(QStringLiteral("trafficLiveUp_br1")), "0 b");
    EXPECT_EQ(text(QStringLiteral("trafficLiveDown_br1")), "1.0 Mb");
    ASSERT_TRUE(shown(QStringLiteral("trafficLiveExpand_br1")));
    EXPECT_FALSE(shown(QStringLiteral("trafficLiveRow_ether2")));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(find(QStringLiteral("trafficLiveRow_br1")), &press);
    settle();
    EXPECT_TRUE(shown(QStringLiteral("trafficLiveRow_ether2"))) << "the member is listed";

    // A failing reading: offline with Retry, which reads the layout again.
    failCounters = true;
    tick();
    ASSERT_EQ(text(QStringLiteral("trafficLiveOfflineText")), "Not connected to router");
    ASSERT_TRUE(shown(QStringLiteral("trafficLiveRetry")));
    failCounters = false;
    const int layouts = sentences.value(QStringLiteral("/interface/bridge/port/print"));
    find<QPushButton>(QStringLiteral("trafficLiveRetry"))->click();
    settle();
    tick();
    EXPECT_GT(sentences.value(QStringLiteral("/interface/bridge/port/print")), layouts);
}

TEST_F(DataUsagePage, ABridgeHeadAddsItsMembersBytes) {
    LiveGroup group;
    group.head = PortSpeed{QStringLiteral("br1"), 0, 0, true, QStringLiteral("bridge"), false};
    group.members = {PortSpeed{QStringLiteral("ether2"), 0, 0, true, QStringLiteral("ether"), false},
                     PortSpeed{QStringLiteral("ether3"), 0, 0, true, QStringLiteral("ether"), false},
                     PortSpeed{QStringLiteral("ether4"), 0, 0, true, QStringLiteral("ether"), false}};
    const QHash<QString, std::int64_t> recorded{{QStringLiteral("ether2"), 2'000'000},
                                                {QStringLiteral("ether3"), 3'000'000}};
    const LiveRowBytes head = liveRowBytes(recorded, group, group.head, {});
    ASSERT_TRUE(head.bytes);
    EXPECT_EQ(formatBytes(*head.bytes), "5.0 MB");
    EXPECT_FALSE(head.toNow);
    EXPECT_EQ(liveRowBytes(recorded, group, group.members[2], {}, true), LiveRowBytes{});
    // One member with a top-up: the head is not to now.
    const LiveRowBytes partly = liveRowBytes(recorded, group, group.head, {{QStringLiteral("ether2"), 1}});
    EXPECT_EQ(partly.bytes, 5'000'001);
    EXPECT_FALSE(partly.toNow);
    const LiveRowBytes all =
        liveRowBytes(recorded, group, group.head, {{QStringLiteral("ether2"), 1}, {QStringLiteral("ether3"), 1}});
    EXPECT_TRUE(all.toNow);
    // A port that is no bridge keeps its own (missing) figure; dotted names use the key.
    PortSpeed vlan{QStringLiteral("vlan.10"), 0, 0, true, QStringLiteral("vlan"), false};
    EXPECT_EQ(liveRowBytes({{QStringLiteral("vlan_10"), 7}}, group, vlan, {}).bytes, 7);
    EXPECT_EQ(liveRowBytes(recorded, LiveGroup{vlan, group.members, false}, vlan, {}), LiveRowBytes{});
}

TEST_F(DataUsagePage, ARouterChangeAttachesAgainWithANewSampler) {
    test::OpeningRouterSim sim(clock, QStringLiteral("abcd-1234"), QStringLiteral("RB"));
    ASSERT_TRUE(sim.ok);
    setDays({day(todayKey(), 1000, 0)});
    setDays({day(todayKey(), 7000, 0)}, QStringLiteral("r2"));
    cursorOf.insert(QStringLiteral("r2"), TrafficCursor());
    routers = std::make_unique<RouterViewModel>(repo, sessionSeams(clock, copy, sim.server->port()));
    page = std::make_unique<DataUsageDesktopView>(deps());
    page->resize(1180, 900);
    page->show();
    settle();
    tick();
    ASSERT_EQ(page->traffic().routerId(), QStringLiteral("r1"));
    QPointer<LiveSpeedViewModel> first(page->live());
    ASSERT_TRUE(first && first->sample());

    RouterModel r2 = routerRecord(QStringLiteral("r2"));
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r2"), r2.toMap());
    auto opened = test::capture(routers->selectRouter(r2));
    ASSERT_TRUE(test::spinUntil([&] { return opened->done; }));
    ASSERT_TRUE(opened->value.value_or(false)) << opened->errorText().toStdString();
    settle();
    EXPECT_EQ(page->traffic().routerId(), QStringLiteral("r2"));
    EXPECT_TRUE(reads.contains(QStringLiteral("r2 2026-03-07..2026-03-07")));
    EXPECT_FALSE(first) << "the last router's sampler is gone";
    ASSERT_TRUE(page->live());
    EXPECT_FALSE(page->topUp()) << "no top-up against the other router's cursor";
    EXPECT_EQ(text(QStringLiteral("trafficState")), "not measured yet");
}

TEST_F(DataUsagePage, PastTheShopsMidnightTheNewDayLoads) {
    // 23:50 shop time.
    clock.setWallTime(QDateTime(QDate(2026, 3, 7), QTime(17, 20), QTimeZone::utc()));
    cursorOf.insert(QStringLiteral("r1"), sampledCursor(std::chrono::minutes(30)));
    setDays({day(QStringLiteral("2026-03-07"), 1000, 0), day(QStringLiteral("2026-03-08"), 3000, 0)});
    channel = false;
    open();
    EXPECT_EQ(text(QStringLiteral("trafficPeriodTitle")), "Mar 07, 2026");
    EXPECT_EQ(text(QStringLiteral("trafficUsageTotal")), "1.0 kB");
    clock.advance(std::chrono::minutes(20));
    settle();
    EXPECT_TRUE(reads.contains(QStringLiteral("r1 2026-03-08..2026-03-08")));
    EXPECT_EQ(text(QStringLiteral("trafficPeriodTitle")), "Mar 08, 2026");
    EXPECT_EQ(text(QStringLiteral("trafficTotalTitle")), "Total usage for Mar 08, 2026");
    EXPECT_EQ(text(QStringLiteral("trafficUsageTotal")), "3.0 kB");
}

TEST_F(DataUsagePage, ThePlansCardSharesAndItsPartialWarning) {
    TrafficBucket planned = day(QStringLiteral("2026-03-05"), 900, 100);
    planned.byType = UsageByType{1000, 0, 0, 0};
    planned.typeSamples = 12;
    TrafficBytes plans;
    plans.insert(QStringLiteral("Day"), 966);
    plans.insert(QStringLiteral("Hour"), 4);
    plans.insert(QStringLiteral("Week"), 5);
    plans.insert(QStringLiteral("Month"), 25);
    planned.byPlan = plans;
    setDays({day(QStringLiteral("2026-03-04"), 10, 0), planned, day(QStringLiteral("2026-03-06"), 10, 0)});
    channel = false;
    open();
    choose(TrafficPeriod::range(QDate(2026, 3, 4), QDate(2026, 3, 6)));
    ASSERT_TRUE(shown(QStringLiteral("usagePlanCard")));
    EXPECT_EQ(text(QStringLiteral("usagePlanPartialText")), "Plan recorded for 1 of 3 days");
    EXPECT_EQ(text(QStringLiteral("usagePlanRow_Day_share")), "97%");
    EXPECT_EQ(text(QStringLiteral("usagePlanRow_Hour_share")), "<1%");
    EXPECT_EQ(text(QStringLiteral("usagePlanRow_Week_share")), "1%");
    EXPECT_EQ(text(QStringLiteral("usagePlanRow_Month_share")), "3%");
    EXPECT_EQ(text(QStringLiteral("usagePlanRow_Month_bytes")), "25 B");
    // The day table lists the three days, newest first.
    ASSERT_TRUE(shown(QStringLiteral("trafficDayTable")));
    auto* a = find(QStringLiteral("trafficDay_2026-03-06"));
    auto* b = find(QStringLiteral("trafficDay_2026-03-04"));
    ASSERT_TRUE(a && b);
    EXPECT_LT(a->mapTo(page.get(), QPoint()).y(), b->mapTo(page.get(), QPoint()).y());
    EXPECT_EQ(text(QStringLiteral("trafficDayDate_2026-03-06")), "Fri 6 Mar");
}

TEST(UsagePlansShares, RoundedEachByItself) {
    struct Case {
        std::int64_t bytes;
        std::int64_t sum;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{4, 1000, "<1%"},
                                           {5, 1000, "1%"},
                                           {25, 1000, "3%"},
                                           {0, 1000, "0%"},
                                           {5, 0, "0%"},
                                           {1000, 1000, "100%"},
                                           {60, 120, "50%"}})
        EXPECT_EQ(usageShareText(c.bytes, c.sum), c.text) << c.bytes << " of " << c.sum;
}

TEST(UsageDonut, GapsBetweenSlicesOnlyAndAGreyTrackWhenEmpty) {
    const QColor a(0xFF, 0, 0);
    const QColor b(0, 0, 0xFF);
    const auto paint = [](const QList<UsageDonutSegment>& segs) {
        QImage img(200, 200, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        paintUsageDonut(p, QRectF(0, 0, 200, 200), segs, usageDonutStyle());
        p.end();
        return img;
    };
    // Points in the middle of the ring: twelve, three, six and nine o'clock.
    const QPoint top(100, 14), right(186, 100), bottom(100, 186), left(14, 100);
    const QImage one = paint({{a, 10}, {b, 0}});
    for (const QPoint& pt : {top, right, bottom, left}) EXPECT_EQ(one.pixelColor(pt), a) << pt.x() << "," << pt.y();

    const QImage two = paint({{a, 50}, {b, 50}});
    EXPECT_EQ(two.pixelColor(top), UsagePalette::donutGap) << "a gap at twelve o'clock";
    EXPECT_EQ(two.pixelColor(bottom), UsagePalette::donutGap) << "and at six";
    EXPECT_EQ(two.pixelColor(right), a);
    EXPECT_EQ(two.pixelColor(left), b);

    const QImage none = paint({{a, 0}, {b, 0}});
    for (const QPoint& pt : {top, right, bottom, left}) EXPECT_EQ(none.pixelColor(pt), UsagePalette::donutTrack);
    EXPECT_EQ(none.pixelColor(QPoint(100, 100)).alpha(), 0) << "the centre stays empty";

    // Near 2^62 bytes the sweeps still add up.
    const std::int64_t big = std::int64_t(1) << 62;
    const QImage huge = paint({{a, big}, {b, big}});
    EXPECT_EQ(huge.pixelColor(right), a);
    EXPECT_EQ(huge.pixelColor(left), b);
}

TEST(UsageEfficiency, Bands) {
    EXPECT_EQ(usageEfficiencyColor(95), QColor::fromRgba(UsagePalette::good));
    EXPECT_EQ(usageEfficiencyColor(94), QColor::fromRgba(UsagePalette::fair));
    EXPECT_EQ(usageEfficiencyColor(85), QColor::fromRgba(UsagePalette::fair));
    EXPECT_EQ(usageEfficiencyColor(84), QColor::fromRgba(UsagePalette::poor));
}

TEST(UsageDetailEnd, HourOfTheShopDay) {
    const QDateTime now = shopNow(QDateTime(QDate(2026, 3, 7), QTime(3, 30), QTimeZone::utc()));
    EXPECT_EQ(usageDetailEndLabel(QDateTime(QDate(2026, 3, 7), QTime(1, 7), QTimeZone::utc()), now), "07:00");
    EXPECT_EQ(usageDetailEndLabel(QDateTime(QDate(2026, 3, 6), QTime(16, 40), QTimeZone::utc()), now), "6 Mar 23:00");
}

} // namespace
} // namespace qm::data_usage_page_tests
