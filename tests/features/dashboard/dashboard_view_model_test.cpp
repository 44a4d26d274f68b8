// The dashboard's view model without its page: the worlds' loads and their
// times, the status line, leaving for the router list, Disconnect, and what
// voucher creation leaves there.

#include "features/dashboard/viewmodel/dashboard_view_model.h"

#include "core/services/router/router_session_control.h"
#include "core/services/router/selected_router.h"
#include "core/utils/clock.h"
#include "features/home/api/shop_session.h"
#include "features/home/model/home_model.h"
#include "l10n/app_localizations.h"
#include "tests/support/test_support.h"

#include <QSignalSpy>

#include <coroutine>
#include <gtest/gtest.h>

namespace qm::dashboard_view_model_tests {
namespace {

// What the fakes were asked, in order.
using Log = QStringList;

// Holds the selected router in memory and announces a change through switched(), so a test can
// move the view model to another router in the middle of a load. With open set to false the router
// stays selected but bind() gives nothing; that is how a test gets a router without a channel.
class Selection final : public SelectedRouter {
public:
    const std::optional<RouterModel>& selectedRouter() const override { return router_; }
    // Needs both a selected router and the open flag; if either is missing the caller gets
    // nullopt. The sources below write to the log and do not talk to a router, so the last
    // argument can stay null.
    std::optional<BoundRouter> bind() const override {
        if (!router_ || !open) return std::nullopt;
        return BoundRouter(router_->id, router_->name, ChannelMode::local, nullptr);
    }
    // The router is stored before switched() goes out, so a listener that calls selectedRouter()
    // or bind() from the signal already gets the new one. Selecting the same id again signals too.
    void select(const QString& id, const QString& name) {
        RouterModel r;
        r.id = id;
        r.name = name;
        router_ = r;
        emit switched();
    }
    // State first, signal second, as in select(): listeners find no router. It signals even if
    // none was selected.
    void clear() {
        router_.reset();
        emit switched();
    }
    // Flipping this emits nothing, so the view model notices it when it next calls bind().
    bool open = true;

private:
    std::optional<RouterModel> router_;
};

// Clears the given Selection, so leaving the router in a test also fires switched(), and logs the
// call for the order checks. It holds references, so the selection and the log must outlive it.
class Session final : public RouterSessionControl {
public:
    explicit Session(Selection& selection, Log& log) : selection_(selection), log_(log) {}
    Clock& clock() const override { return Clock::system(); }
    bool hasChannel() const override { return true; }
    bool writeBusy() const override { return false; }
    // QCoro tasks start at once and this one does not suspend, so the log entry and the switched()
    // signal both happen before the call returns.
    QCoro::Task<> clearSelectedRouter() override {
        log_ << QStringLiteral("clear");
        selection_.clear();
        co_return;
    }

private:
    Selection& selection_;
    Log& log_;
};

// Logs init and stop, the calls whose order the tests check, and answers the others without doing
// anything. The shop counts as started from the beginning, and there is no start error until
// failStart().
class Shop final : public ShopSession {
public:
    explicit Shop(Log& log) : log_(log) {}
    const HomeModel& model() const override { return model_; }
    const std::optional<QString>& startError() const override { return error_; }
    const std::optional<QString>& startedShopId() const override { return shop_; }
    int startCount() const override { return 0; }
    bool disposed() const override { return false; }
    // Changes no state, so a start does not fail by itself: the test picks the moment by calling
    // failStart() afterwards.
    QCoro::Task<> init(bool) override {
        log_ << QStringLiteral("init");
        co_return;
    }
    QCoro::Task<> adoptShop(QString) override { co_return; }
    QCoro::Task<> logout() override { co_return; }
    void stopDashboard() override { log_ << QStringLiteral("stop"); }
    void switchLanguage(const QString&) override {}
    QCoro::Task<> checkVpnBlockedStatus() override { co_return; }
    QString displayShopName() const override { return QStringLiteral("Tea Shop"); }
    // Gives the name back and drops the callback, since the name does not change here.
    QString watchDisplayShopName(QObject*, std::function<void(const QString&)>) override { return displayShopName(); }
    // The error is set before changed() goes out, so a listener can read it at once. Nothing here
    // clears it, which lets the leave test open a second page with the same error.
    void failStart() {
        error_ = QStringLiteral("Check your connection or connect to the correct network.");
        emit changed();
    }

private:
    Log& log_;
    HomeModel model_;
    std::optional<QString> error_;
    std::optional<QString> shop_ = QStringLiteral("S");
};

// Held shut, a load waits until the test lets it (or every load) go on.
struct Gate {
    bool shut = false;
    // Suspended loads, the one that waited longest first.
    QList<std::coroutine_handle<>> waiting;
    // What a load awaits: it names the gate, so no compiler can await a copy of it.
    struct Wait {
        Gate* gate;
        // The flag is read at each co_await: an open gate lets a load pass without suspending, and
        // shutting it holds only loads that arrive later.
        bool await_ready() const { return !gate->shut; }
        void await_suspend(std::coroutine_handle<> h) { gate->waiting << h; }
        void await_resume() {}
    };
    Wait wait() { return Wait{this}; }
    // The load that waited longest goes on.
    void release() {
        // The handle leaves the list before it is resumed, because the load runs inside this call
        // and may put itself back at a gate. With nothing waiting this does nothing.
        if (!waiting.isEmpty()) waiting.takeFirst().resume();
    }
    void open() {
        // Cleared before the loop, so that a resumed load coming to the gate again passes through.
        // With the gate still shut it would join the list again and the loop could go on without
        // end.
        shut = false;
        while (!waiting.isEmpty()) release();
    }
};

// A tile source that shows in the log when it was asked to load. With a Gate it can be held in the
// middle of a load; without one it finishes in one go.
class Source final : public DashTileSource {
public:
    Source(DashWorld world, QString name, Log& log, Gate* gate = nullptr)
        : world_(world), name_(std::move(name)), log_(log), gate_(gate) {}
    DashWorld world() const override { return world_; }
    void follow(QObject*, std::function<void()>) override {}
    // Logs before it awaits the gate, so a held load already shows as begun. The users source
    // asked at ten logs "users 10:00:00"; a source handed an invalid time logs its name and a
    // dash.
    QCoro::Task<> load(QDateTime at) override {
        log_ << name_ + QStringLiteral(" ") + (at.isValid() ? at.toString(QStringLiteral("HH:mm:ss")) : "-");
        if (gate_) co_await gate_->wait();
    }

private:
    DashWorld world_;
    QString name_;
    Log& log_;
    Gate* gate_;
};

// Sets the view model over two hotspot sources and one pppoe source, of which only users waits at
// the gate. The member order matters: log and selection come before session and shop, which refer
// to them, and model comes last so that it is destroyed first.
class DashboardModel : public ::testing::Test {
protected:
    void SetUp() override {
        // Done before the model exists, so every test begins with Front already selected.
        selection.select(QStringLiteral("r1"), QStringLiteral("Front"));
        DashboardViewModelDeps deps;
        deps.home = &shop;
        deps.routers = &selection;
        deps.session = &session;
        deps.tiles = {std::make_shared<Source>(DashWorld::hotspot, QStringLiteral("users"), log, &gate),
                      std::make_shared<Source>(DashWorld::pppoe, QStringLiteral("subscribers"), log),
                      std::make_shared<Source>(DashWorld::hotspot, QStringLiteral("sales"), log)};
        // Navigation goes into the same log as the fakes' calls, so one list shows what came
        // before the page change.
        deps.go = [this](QString path) { log << QStringLiteral("go ") + path; };
        // Reads the member at each call, so a test moves the model's time by assigning now.
        deps.now = [this] { return now; };
        model = std::make_unique<DashboardViewModel>(std::move(deps));
        model->pageOpened();
    }

    Log log;
    Gate gate;
    Selection selection;
    Session session{selection, log};
    Shop shop{log};
    QDateTime now{QDate(2026, 12, 16), QTime(10, 0, 0)};
    std::unique_ptr<DashboardViewModel> model;
};

// Loads the hotspot and, 65 seconds later, pppoe, and checks that one world's time does not
// replace the other's: 10:00:00 plus 65 seconds gives 10:01:05 for pppoe, while the hotspot still
// shows 10:00:00.
TEST_F(DashboardModel, EachWorldLoadsItsOwnSourcesInOrderAndKeepsItsOwnLoadedTime) {
    EXPECT_EQ(model->statusLine(), "Front  ·  nothing loaded yet");
    QSignalSpy figures(model.get(), &DashboardViewModel::figuresChanged);
    test::run(model->loadSelectedWorld());
    EXPECT_EQ(log, QStringList({"users 10:00:00", "sales 10:00:00"})) << "the hotspot's, all at the load's time";
    EXPECT_EQ(model->hotspotLoadedAt(), now);
    EXPECT_FALSE(model->pppoeLoadedAt().has_value());
    EXPECT_EQ(model->statusLine(), "Front  ·  loaded 10:00:00");
    EXPECT_TRUE(model->tileView(false).loaded);
    EXPECT_GE(figures.count(), 1);

    // The other world: not loaded yet, and its load reads only its own sources.
    model->setServer(DashServer::pppoe);
    EXPECT_EQ(model->statusLine(), "Front  ·  nothing loaded yet");
    EXPECT_FALSE(model->tileView(false).loaded);
    log.clear();
    now = now.addSecs(65);
    test::run(model->loadSelectedWorld());
    // The pppoe source is handed an invalid time, hence the dash, although its world is then shown
    // as loaded at 10:01:05.
    EXPECT_EQ(log, QStringList({"subscribers -"}));
    EXPECT_EQ(model->statusLine(), "Front  ·  loaded 10:01:05");
    model->setServer(DashServer::hotspot);
    EXPECT_EQ(model->statusLine(), "Front  ·  loaded 10:00:00") << "switching back loads nothing";

    // A new page starts afresh.
    model->pageOpened();
    EXPECT_EQ(model->server(), DashServer::hotspot);
    EXPECT_FALSE(model->hotspotLoadedAt().has_value());
    EXPECT_FALSE(model->pppoeLoadedAt().has_value());
}

TEST_F(DashboardModel, OneLoadAtATimeAndOnlyForTheRouterAndPageItBeganFor) {
    gate.shut = true;
    // The task runs at once up to the shut gate, so loading() is already true while users waits
    // and sales has not been asked.
    QCoro::Task<> first = model->loadSelectedWorld();
    EXPECT_TRUE(model->loading());
    // This call has to finish while the gate is still shut, so it cannot be waiting for the first
    // load.
    test::run(model->loadSelectedWorld());
    EXPECT_EQ(log, QStringList({"users 10:00:00"})) << "a second press loads nothing";
    gate.open();
    test::run(std::move(first));
    EXPECT_FALSE(model->loading());
    EXPECT_EQ(model->hotspotLoadedAt(), now);

    // Another router selected while the load ran: the load counts for none.
    model->pageOpened();
    gate.shut = true;
    QCoro::Task<> moved = model->loadSelectedWorld();
    // Switches while users is suspended, so the load resumes under another router than the one it
    // began for.
    selection.select(QStringLiteral("r2"), QStringLiteral("Back"));
    gate.open();
    test::run(std::move(moved));
    EXPECT_FALSE(model->hotspotLoadedAt().has_value());
    EXPECT_EQ(model->statusLine(), "Back  ·  nothing loaded yet");

    // The page closed while its load ran: the next page neither sees it end nor its time.
    gate.shut = true;
    QCoro::Task<> left = model->loadSelectedWorld();
    model->pageClosed();
    model->pageOpened();
    QCoro::Task<> next = model->loadSelectedWorld();
    EXPECT_TRUE(model->loading()) << "the new page loads although the old load still runs";
    // Resumes only the closed page's load, which waited longest. The new page's load is still at
    // the gate, so the flag and the missing time below tell whether the old one touched them.
    gate.release();
    test::run(std::move(left));
    EXPECT_TRUE(model->loading()) << "the old load's end leaves the new page's flag";
    EXPECT_FALSE(model->hotspotLoadedAt().has_value());
    gate.open();
    test::run(std::move(next));
    EXPECT_FALSE(model->loading());
    EXPECT_EQ(model->hotspotLoadedAt(), now);
}

TEST_F(DashboardModel, WithoutAChannelNothingLoadsAndWithoutARouterTheLineSaysSo) {
    // Front stays selected and only bind() fails, so the status line keeps the name and adds the
    // message. After clear() the message stands alone.
    selection.open = false;
    EXPECT_FALSE(model->canLoad());
    test::run(model->loadSelectedWorld());
    EXPECT_TRUE(log.isEmpty());
    EXPECT_FALSE(model->loading());
    EXPECT_EQ(model->statusLine(), "Front  ·  No router connected.");
    selection.clear();
    EXPECT_EQ(model->statusLine(), "No router connected.");
    EXPECT_FALSE(model->connected());
}

// The log fixes the order: the session stops first, then the router is cleared, then the page
// changes.
TEST_F(DashboardModel, DisconnectStopsTheSessionLeavesTheRouterAndGoesToTheList) {
    test::run(model->disconnect());
    EXPECT_EQ(log, QStringList({"stop", "clear", "go /router-select"}));
}

TEST_F(DashboardModel, AFailedSessionStartLeavesForTheRouterListOncePerPage) {
    EXPECT_FALSE(model->handleUnreachable()) << "no start error";
    model->startSession();
    shop.failStart();
    EXPECT_TRUE(model->waiting());
    EXPECT_TRUE(model->handleUnreachable());
    EXPECT_FALSE(model->handleUnreachable()) << "once";
    EXPECT_TRUE(model->unreachableHandled());
    test::drainEvents();
    // The router is cleared before the session stops, the other way round from disconnect().
    EXPECT_EQ(log, QStringList({"init", "clear", "stop", "go /router-select"}));

    // A page closed before its leave ran goes nowhere.
    log.clear();
    model->pageOpened();
    // The shop's error is still set and the new page has not handled it yet, so the first ask
    // answers true again.
    EXPECT_TRUE(model->handleUnreachable());
    // Closed after the leave was asked for but before the events run: the clear and the stop still
    // happen, and only the navigation is dropped.
    model->pageClosed();
    test::drainEvents();
    EXPECT_EQ(log, QStringList({"clear", "stop"}));
}

TEST_F(DashboardModel, VoucherCreationsAsksAreKeptAndTold) {
    QSignalSpy changed(model.get(), &DashboardViewModel::changed);
    // The print request has its own signal, so the two are counted apart: setIndex() tells the
    // model's listeners, openPrinter() tells both.
    QSignalSpy request(&model->printRequest(), &PrintRequest::changed);
    model->setIndex(2);
    EXPECT_EQ(model->tabIndex(), 2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(model->printRequest().value().has_value());
    model->openPrinter({{10, QStringLiteral("Day Pass")}, {5, QStringLiteral("Week")}});
    ASSERT_TRUE(model->printRequest().value().has_value());
    EXPECT_EQ(*model->printRequest().value(),
              QList<PrinterBatch>({{10, QStringLiteral("Day Pass")}, {5, QStringLiteral("Week")}}));
    EXPECT_EQ(model->printRequestSerial(), 1);
    EXPECT_EQ(request.count(), 1);
    EXPECT_EQ(changed.count(), 2);
    // An empty list is still a request: the value is present but empty and the serial goes from 1
    // to 2, so it differs from no request at all.
    model->openPrinter({});
    EXPECT_EQ(model->printRequestSerial(), 2);
    EXPECT_TRUE(model->printRequest().value()->isEmpty());
}

} // namespace
} // namespace qm::dashboard_view_model_tests
