// The voucher expiry service over a loopback API session to the router simulator.
#include "core/scripts/voucher_expiry_script.h"
#include "core/scripts/voucher_marker.h"
#include "core/vouchers/voucher_expiry_service.h"
#include "core/utils/failure_text.h"
#include "tests/support/task_outcome.h"
#include "tests/tools/routersim/sim_fixture.h"
#include "tools/routersim/script/ros_script_parser.h"
#include "tools/routersim/sim_system.h"

#include <QMutex>

namespace qm::test {
namespace {

QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Collects the debug lines written while it lives.
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text) { lines() << text; }
    QtMessageHandler previous_ = nullptr;
};

class VoucherExpiryTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        sim::defineSystemMenus(router);
        router.defineMenu(QStringLiteral("/ip/hotspot/active"), sim::MenuSpec{false, QString(), {}});
        ch = channel();
        service = std::make_unique<VoucherExpiryService>(*ch);
    }

    VoucherExpiry read() {
        auto out = capture(service->read());
        EXPECT_TRUE(spinUntil([&] { return out->done; }));
        return out->value.value_or(VoucherExpiry{});
    }
    std::optional<QString> reinstall() {
        auto out = capture(service->reinstallScript());
        EXPECT_TRUE(spinUntil([&] { return out->done; }));
        EXPECT_FALSE(out->error);
        return out->value.value_or(QStringLiteral("<no answer>"));
    }
    void schedule(const QString& date, const QString& time) {
        router.addItem(QStringLiteral("/system/scheduler"),
                       {{QStringLiteral("name"), QLatin1String(kVoucherExpiryName)},
                        {QStringLiteral("start-date"), date},
                        {QStringLiteral("start-time"), time},
                        {QStringLiteral("on-event"), QLatin1String(kVoucherExpiryName)}});
    }
    static QString longFailure() { return QStringLiteral("failure: ") + QString(191, QLatin1Char('x')); }
    // The channel's failure text as the service logged it after `prefix`.
    static QString loggedFailure(const QString& prefix) {
        for (const QString& line : LogCapture::lines())
            if (line.startsWith(prefix)) return line.mid(prefix.size());
        return QStringLiteral("<not logged>");
    }

    std::unique_ptr<CommandExecutorService> ch;
    std::unique_ptr<VoucherExpiryService> service;
};

TEST_F(VoucherExpiryTest, ReadsTheClockInBothFormsWithAndWithoutAScheduler) {
    struct Case {
        sim::SimDateForm form;
        const char* startDate;
        RouterDateFormat format;
    };
    const Case cases[] = {{sim::SimDateForm::v6, "mar/10/2026", RouterDateFormat::legacy},
                          {sim::SimDateForm::v7, "2026-03-10", RouterDateFormat::iso}};
    for (const Case& c : cases) {
        router.clearMenu(QStringLiteral("/system/scheduler"));
        sim::setRouterClock(router, at(2026, 3, 5, 9, 7, 3), c.form);
        const VoucherExpiry none = read();
        EXPECT_FALSE(none.scheduled);
        EXPECT_EQ(none.routerNow, at(2026, 3, 5, 9, 7, 3));
        EXPECT_EQ(none.dateFormat, c.format);
        EXPECT_EQ(none.scheduledAt, std::nullopt);
        EXPECT_EQ(none.error, std::nullopt);

        schedule(QString::fromLatin1(c.startDate), QStringLiteral("08:00:00"));
        const VoucherExpiry set = read();
        EXPECT_TRUE(set.scheduled);
        EXPECT_EQ(set.scheduledAt, at(2026, 3, 10, 8));
        EXPECT_EQ(set.routerNow, at(2026, 3, 5, 9, 7, 3));
        EXPECT_EQ(set.dateFormat, c.format);
        EXPECT_EQ(set.error, std::nullopt);
    }
    // A start date that cannot be read still counts as set.
    router.clearMenu(QStringLiteral("/system/scheduler"));
    schedule(QStringLiteral("startup"), QString());
    const VoucherExpiry odd = read();
    EXPECT_TRUE(odd.scheduled);
    EXPECT_EQ(odd.scheduledAt, std::nullopt);
}

TEST_F(VoucherExpiryTest, AnUnreadableClockOrScheduleIsAnError) {
    schedule(QStringLiteral("2026-03-10"), QStringLiteral("08:00:00"));
    router.setValues(QStringLiteral("/system/clock"), {{QStringLiteral("date"), QStringLiteral("03.05.2026")},
                                                       {QStringLiteral("time"), QStringLiteral("09:07:03")}});
    const VoucherExpiry odd = read();
    EXPECT_FALSE(odd.scheduled);
    EXPECT_EQ(odd.error, QStringLiteral("The router reported a date this app could not read."));
    EXPECT_EQ(odd.routerNow, std::nullopt);

    LogCapture log;
    router.setHandler(
        QStringLiteral("/system/clock/print"),
        [](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply { throw sim::SimTrap(longFailure()); });
    const VoucherExpiry refused = read();
    EXPECT_FALSE(refused.scheduled);
    const QString clockFailure = loggedFailure(QStringLiteral("[VoucherExpiry] could not read the clock: "));
    EXPECT_TRUE(clockFailure.contains(longFailure())) << clockFailure.toStdString();
    ASSERT_GT(clockFailure.size(), 120);
    EXPECT_EQ(refused.error,
              QStringLiteral("Could not read the router clock: ") + clockFailure.left(117) + QStringLiteral("..."));

    router.removeHandler(QStringLiteral("/system/clock/print"));
    sim::setRouterClock(router, at(2026, 3, 5, 9), sim::SimDateForm::v7);
    router.setHandler(QStringLiteral("/system/scheduler/print"),
                      [](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply {
                          throw sim::SimTrap(QStringLiteral("not allowed (9)"));
                      });
    const VoucherExpiry noSchedule = read();
    EXPECT_FALSE(noSchedule.scheduled);
    const QString scheduleFailure = loggedFailure(QStringLiteral("[VoucherExpiry] could not read the scheduler: "));
    EXPECT_TRUE(scheduleFailure.contains(QStringLiteral("not allowed (9)"))) << scheduleFailure.toStdString();
    EXPECT_EQ(noSchedule.error, QStringLiteral("Could not read the schedule: ") + shortFailureText(scheduleFailure));
    EXPECT_EQ(noSchedule.routerNow, std::nullopt);
    EXPECT_EQ(noSchedule.dateFormat, std::nullopt);
}

TEST_F(VoucherExpiryTest, ReinstallingTwiceLeavesOneScriptAndARefusalIsItsText) {
    EXPECT_EQ(sim::checkScript(voucherExpiryScriptSource()), std::nullopt);
    router.addItem(QStringLiteral("/system/script"), {{QStringLiteral("name"), QLatin1String(kVoucherExpiryName)},
                                                      {QStringLiteral("source"), QStringLiteral(":log info old")}});
    schedule(QStringLiteral("2026-03-10"), QStringLiteral("08:00:00"));
    EXPECT_EQ(reinstall(), std::nullopt);
    EXPECT_EQ(reinstall(), std::nullopt);
    const auto scripts = router.items(QStringLiteral("/system/script"));
    ASSERT_EQ(scripts.size(), 1);
    EXPECT_EQ(scripts[0].value(QStringLiteral("name")), QLatin1String(kVoucherExpiryName));
    EXPECT_EQ(scripts[0].value(QStringLiteral("comment")), QStringLiteral("qm-vexp-v1"));
    EXPECT_EQ(scripts[0].value(QStringLiteral("source")), voucherExpiryScriptSource());
    EXPECT_EQ(router.items(QStringLiteral("/system/scheduler")).size(), 1) << "the scheduler is not touched";

    LogCapture log;
    router.setHandler(
        QStringLiteral("/system/script/add"),
        [](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply { throw sim::SimTrap(longFailure()); });
    const auto refusal = reinstall();
    const QString failure = loggedFailure(QStringLiteral("[VoucherExpiry] reinstall failed: "));
    EXPECT_TRUE(failure.contains(longFailure())) << failure.toStdString();
    ASSERT_GT(failure.size(), 120);
    EXPECT_EQ(refusal, QStringLiteral("The router refused the script: ") + failure.left(117) + QStringLiteral("..."));
    EXPECT_TRUE(router.items(QStringLiteral("/system/script")).isEmpty()) << "a failure after the removal leaves none";
}

// A reinstall whose removal or add the router took without its answer arriving: the router is read before the
// result is told, so the reinstall is done; a write the router never took stays a refusal. No write is sent twice.
TEST_F(VoucherExpiryTest, AReinstallWhoseRepliesAreLostIsJudgedByReadingTheScripts) {
    const struct {
        const char* name;
        const char* command;
        sim::SimFault::Kind kind;
        bool done;
    } cases[] = {
        {"add lost after it took", "/system/script/add", sim::SimFault::Kind::DropAfter, true},
        {"removal lost after it took", "/system/script/remove", sim::SimFault::Kind::DropAfter, true},
        {"add lost before it took", "/system/script/add", sim::SimFault::Kind::Raw, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        router.clearMenu(QStringLiteral("/system/script"));
        router.addItem(QStringLiteral("/system/script"), {{QStringLiteral("name"), QLatin1String(kVoucherExpiryName)},
                                                          {QStringLiteral("source"), QStringLiteral(":log info old")}});
        server->clearReceived();
        sim::SimFault lost;
        lost.kind = c.kind;
        lost.command = QString::fromLatin1(c.command);
        lost.closeAfter = true;
        server->addFault(lost);

        const auto result = reinstall();
        int adds = 0;
        int removals = 0;
        for (const auto& sent : server->received()) {
            if (sent.words.value(0) == QLatin1String("/system/script/add")) ++adds;
            if (sent.words.value(0) == QLatin1String("/system/script/remove")) ++removals;
        }
        EXPECT_LE(adds, 1) << "the add is not sent twice";
        EXPECT_EQ(removals, 1) << "the removal is not sent twice";
        const auto scripts = router.items(QStringLiteral("/system/script"));
        if (c.done) {
            EXPECT_EQ(result, std::nullopt) << result.value_or(QString()).toStdString();
            ASSERT_EQ(scripts.size(), 1);
            EXPECT_EQ(scripts[0].value(QStringLiteral("comment")), QStringLiteral("qm-vexp-v1"));
            EXPECT_EQ(scripts[0].value(QStringLiteral("source")), voucherExpiryScriptSource());
        } else {
            EXPECT_TRUE(result && result->startsWith(QStringLiteral("The router refused the script: ")))
                << result.value_or(QString()).toStdString();
            EXPECT_TRUE(scripts.isEmpty());
        }
    }
}

TEST_F(VoucherExpiryTest, TheScriptEndsSessionsAndRemovesOnlyVouchers) {
    const QString domain = QLatin1String(kVoucherMarkerDomain);
    const QString users = QStringLiteral("/ip/hotspot/user");
    router.addItem(users, {{QStringLiteral("name"), QStringLiteral("K7PQ")},
                           {QStringLiteral("email"), QStringLiteral("batch_1765000000000@") + domain},
                           {QStringLiteral("comment"), QStringLiteral("printed")}});
    router.addItem(users, {{QStringLiteral("name"), QStringLiteral("M3XR")},
                           {QStringLiteral("password"), QString()},
                           {QStringLiteral("email"), QStringLiteral("batch_1765000000000-e20260310080000@") + domain},
                           {QStringLiteral("comment"), QStringLiteral("-at:2026-03-05 10:00:00 -ut:18000")}});
    router.addItem(users, {{QStringLiteral("name"), QStringLiteral("guest")},
                           {QStringLiteral("comment"), QStringLiteral("desk")}});
    router.addItem(users, {{QStringLiteral("name"), QStringLiteral("owner")},
                           {QStringLiteral("password"), QStringLiteral("s3cret")},
                           {QStringLiteral("email"), QStringLiteral("batch_1@") + domain}});
    router.addItem(users, {{QStringLiteral("name"), QStringLiteral("lookalike")},
                           {QStringLiteral("email"), QStringLiteral("batch_1@example.com")}});
    for (const char* who : {"K7PQ", "M3XR", "guest"})
        router.addItem(QStringLiteral("/ip/hotspot/active"),
                       {{QStringLiteral("user"), QString::fromLatin1(who)},
                        {QStringLiteral("address"), QStringLiteral("10.5.50.9")}});
    schedule(QStringLiteral("2026-03-10"), QStringLiteral("08:00:00"));
    sim::setRouterClock(router, at(2026, 3, 10, 8), sim::SimDateForm::v6);
    ASSERT_EQ(reinstall(), std::nullopt);

    auto fired = run(
        *ch, {QStringLiteral("/system/script/run"), QStringLiteral("=number=") + QLatin1String(kVoucherExpiryName)});
    ASSERT_EQ(fired->error, QString());

    QStringList left;
    for (const auto& u : router.items(users)) left << u.value(QStringLiteral("name"));
    EXPECT_EQ(left, (QStringList{QStringLiteral("guest"), QStringLiteral("owner"), QStringLiteral("lookalike")}));
    EXPECT_TRUE(router.items(QStringLiteral("/ip/hotspot/active")).isEmpty());
    EXPECT_TRUE(router.items(QStringLiteral("/system/scheduler")).isEmpty());
    const auto log = router.items(QStringLiteral("/log"));
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.last().value(QStringLiteral("message")),
              QStringLiteral("Quillmeade: voucher expiry fired - 2 voucher(s) removed, 3 session(s) ended"));
    EXPECT_FALSE(read().scheduled);
}

} // namespace
} // namespace qm::test
