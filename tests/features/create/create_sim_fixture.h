#pragma once

// A simulated router on loopback with the hotspot users and scripts a batch
// writes, a command channel to it on a fake clock, and the cloud sides of a
// batch (allowance, report counters, sales) and the local rows as the test
// controls them.

#include "core/routeros/command_executor_service.h"
#include "core/services/credit/voucher_credit_service.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/prefs/preferences_store.h"
#include "core/vouchers/print_jobs_table.h"
#include "core/services/reports/report_service.h"
#include "core/services/sales/sales_port.h"
#include "features/create/viewmodel/create_voucher_view_model.h"
#include "features/printer/api/print_job_store.h"
#include "features/vouchers/api/voucher_card_settings.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_sales.h"
#include "tests/support/sim_channel.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"
#include "tools/routersim/sim_system.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace qm::createtest {

using namespace std::chrono_literals;

inline const QString kHourPlan = QStringLiteral("1Hour_0:1:0:0:1:0:500:0:0:0:0:0");
inline const QString kDayPlan = QStringLiteral("1Day_0:1:0:1:0:0:1000:0:0:0:0:0");
inline const QString kWeekPlan = QStringLiteral("1Week_0:1:0:7:0:0:5000:0:0:0:0:0");

class FakeReports final : public ReportCounters {
public:
    int failIds = 0; // how many id reads fail first
    int idReads = 0;
    QHash<QString, qint64> printed;
    QHash<QString, qint64> virtuals;
    QCoro::Task<QString> getOrCreateReportId(QString plan, QString, QString, QString) override {
        ++idReads;
        if (failIds > 0) {
            --failIds;
            throw AppException(QStringLiteral("cloud unavailable"));
        }
        co_return QStringLiteral("report-") + plan;
    }
    int failIncrements = 0; // how many counter raises fail first
    // Each raise lands after `incrementTakes` on `clock` (when given), answered then.
    std::chrono::milliseconds incrementTakes{0};
    Clock* clock = nullptr;
    int increments = 0;
    QCoro::Task<> incrementPrinted(bool isVirtual, QString reportId, QString, qint64 count) override {
        ++increments;
        if (failIncrements > 0) {
            --failIncrements;
            throw AppException(QStringLiteral("cloud unavailable"));
        }
        if (clock && incrementTakes.count() > 0) co_await delay(*clock, incrementTakes);
        (isVirtual ? virtuals : printed)[reportId] += count;
    }
};

// The allowance of one member.
struct FakeLedger {
    qint64 balance = 1'000'000;
    QList<CreditReserveRequest> reserves;
    struct Refund {
        qint64 amount;
        QString batchId;
        QString note;
    };
    QList<Refund> refunds;
};

// The simulated router, the cloud sides and the local rows of a batch, without a screen's view model.
class BatchSim : public ::testing::Test {
public:
    void SetUp() override {
        sim::MenuSpec users;
        router.defineMenu(QStringLiteral("/ip/hotspot/user"), users);
        router.defineMenu(QStringLiteral("/ip/hotspot/user/profile"));
        sim::defineSystemMenus(router);
        for (const QString& p : {kHourPlan, kDayPlan, kWeekPlan})
            router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), p}});
        server = test::serveSim(router, clock);
        ASSERT_TRUE(server);
        channel = test::simChannel(*server, clock, true);
        prefs = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.json")));
        cards = std::make_unique<VoucherCardSettings>(prefs.get());
        cards->setPdfFolder(dir.filePath(QStringLiteral("sheets")));
        dbName = QUuid::createUuid().toString();
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), dbName);
        db.setDatabaseName(dir.filePath(QStringLiteral("voucher.db")));
        db.open();
        createPrintJobsTable(db);
        QSqlDatabase handle = db;
        jobs = std::make_shared<LocalPrintJobStore>([handle] { return handle; }, &clock, [this] { return nextJob++; });
    }

    void TearDown() override {
        jobs.reset();
        // A task still holding the channel's handle sends nothing more once the test is over.
        if (channel) {
            channel->retire(QStringLiteral("The test is over."));
            channel->dispose();
        }
        channel.reset();
        test::drainEvents();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(dbName);
    }

    VoucherBatchSeams services() {
        VoucherBatchSeams s;
        s.router = [this]() -> std::optional<BoundRouter> {
            if (!connected || !channel) return std::nullopt;
            return BoundRouter(routerId, QStringLiteral("Shop router"), ChannelMode::local, channel);
        };
        s.routerId = [this] { return routerId; };
        s.shopId = [this] { return shopId; };
        s.memberUid = [] { return QStringLiteral("staff-1"); };
        s.mayCreate = [this] { return mayCreate; };
        s.allowsProfile = [this](const QString& router, const QString& profile) {
            return !blocked.contains(profile) && scopes.allowsProfile(router, profile);
        };
        s.allowance = [this] { return limited ? std::optional<qint64>(ledger.balance) : std::nullopt; };
        s.reports = reports;
        s.saveVouchers = [this](QList<Voucher> rows, QString table) -> QCoro::Task<> {
            saved[table] += rows;
            co_return;
        };
        s.reserveCredit = [this](CreditReserveRequest r) -> QCoro::Task<CreditReservation> {
            ledger.reserves << r;
            if (ledger.balance < r.cost) throw InsufficientCredit(ledger.balance, r.cost);
            ledger.balance -= r.cost;
            co_return CreditReservation{r.batchId, r.cost};
        };
        s.refundCredit = [this](qint64 amount, QString batchId, QString note, QString, QString) -> QCoro::Task<> {
            ledger.refunds << FakeLedger::Refund{amount, batchId, note};
            ledger.balance += amount;
            co_return;
        };
        s.sales = &sales;
        s.cards = cards.get();
        s.history = [this] {
            return std::make_shared<PrintHistoryRecorder>(
                jobs,
                [] {
                    return PrintHistoryRecorder::Identity{QStringLiteral("staff@shop.test"), QStringLiteral("staff-1")};
                },
                &clock);
        };
        s.clock = &clock;
        return s;
    }

    // Drives this fixture's clock (test::drive).
    bool drive(const std::function<bool()>& done, std::chrono::milliseconds within = 5s) {
        return test::drive(clock, done, within);
    }

    void run(QCoro::Task<> task, std::chrono::milliseconds within = 5s) {
        auto out = test::capture(std::move(task));
        ASSERT_TRUE(drive([&] { return out->done; }, within)) << "the operation did not end";
        if (out->error) FAIL() << out->errorText().toStdString();
    }

    // Lets a script run on the simulator finish before a deadline may pass: the clock moves on to a far timer
    // only once the event loop has been idle for a second and nothing is left on its way (drive's own check).
    bool until(const std::function<bool()>& done) {
        // Bounded in real time too: a wait that never ends fails here, well inside the program's own limit.
        const QDeadlineTimer limit(std::chrono::minutes(4));
        for (int i = 0; i < 60 && !done() && !limit.hasExpired(); ++i) {
            if (test::drive(clock, done, 5s, {400, 500ms})) break;
            // A script still running on the simulator (slow in a sanitizer build) keeps the event loop busy:
            // the far timer is due only once nothing has happened for a while.
            if (!idleFor(1s, done)) continue;
            if (const auto next = clock.nextDueIn()) test::drive(clock, done, *next, {1, 500ms});
        }
        return done();
    }

    // True once the event loop has had nothing to do for `idle`, or has never been quiet that long within five
    // times `idle` (a real timer of some other object that keeps firing); false as soon as `done` holds. The
    // last look comes after the time is up: a process that was not run for a while on a loaded machine finds
    // the replies that came meanwhile before it calls the loop idle. What is on its way still comes first:
    // the caller moves the clock through drive.
    static bool idleFor(std::chrono::milliseconds idle, const std::function<bool()>& done) {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher) return !done();
        QElapsedTimer quiet;
        quiet.start();
        QElapsedTimer all;
        all.start();
        for (;;) {
            if (done()) return false;
            if (all.elapsed() >= 5 * idle.count()) return !done();
            QCoreApplication::sendPostedEvents();
            if (dispatcher->processEvents(QEventLoop::AllEvents)) {
                quiet.restart();
                continue;
            }
            if (quiet.elapsed() >= idle.count()) return !done();
            QThread::msleep(1);
        }
    }

    void runPatiently(QCoro::Task<> task) {
        auto out = test::capture(std::move(task));
        ASSERT_TRUE(until([&] { return out->done; })) << "the operation did not end";
        if (out->error) FAIL() << out->errorText().toStdString();
    }

    QList<sim::SimItem> users() const { return router.items(QStringLiteral("/ip/hotspot/user")); }
    QList<sim::SimItem> scripts() const { return router.items(QStringLiteral("/system/script")); }
    // The names of the users that carry a batch marker.
    QStringList markedNames() const {
        QStringList out;
        for (const auto& u : users())
            if (u.value(QStringLiteral("email")).startsWith(QLatin1String("batch_")))
                out << u.value(QStringLiteral("name"));
        return out;
    }

    QList<QStringList> sentences(const QString& command) const {
        QList<QStringList> out;
        for (const auto& r : server->received())
            if (r.words.value(0) == command) out << r.words;
        return out;
    }

    // Refuses the add lines with these positions (1-based, counted over the whole test).
    void refuseAdds(QSet<int> positions) {
        router.addFilter(
            [this, positions](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
                if (req.command == QLatin1String("/ip/hotspot/user/add") && positions.contains(++adds))
                    throw sim::SimTrap(QStringLiteral("failure: refused by the test"));
                return next();
            });
    }

    QVariantList column(const QString& sql) {
        QSqlQuery q(db);
        q.exec(sql);
        QVariantList out;
        while (q.next()) out << q.value(0);
        return out;
    }

    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(10, 0))};
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
    bool connected = true;
    QString routerId = QStringLiteral("R1");
    QString shopId = QStringLiteral("S1");
    bool mayCreate = true;
    bool limited = true;
    QSet<QString> blocked;
    // The member's plan access by plan name, as the session fills it.
    MembershipScopes scopes;
    int adds = 0;
    test::RecordingSales sales;
    std::shared_ptr<FakeReports> reports = std::make_shared<FakeReports>();
    FakeLedger ledger;
    QHash<QString, QList<Voucher>> saved;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<VoucherCardSettings> cards;
    QString dbName;
    QSqlDatabase db;
    std::shared_ptr<LocalPrintJobStore> jobs;
    quint32 nextJob = 1;
};

// The same with the app-wide view model of both create screens over it.
class CreateSim : public BatchSim {
public:
    void SetUp() override {
        BatchSim::SetUp();
        vm = std::make_unique<CreateVoucherViewModel>(services());
    }

    void TearDown() override {
        vm.reset();
        BatchSim::TearDown();
    }

    std::unique_ptr<CreateVoucherViewModel> vm;
};

} // namespace qm::createtest
