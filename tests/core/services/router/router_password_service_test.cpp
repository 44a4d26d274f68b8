#include "core/services/router/router_password_service.h"
#include "tests/support/fake_clock.h"

#include "core/utils/app_exception.h"
#include "core/utils/clock.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <memory>

using namespace qm;
using qm::test::capture;

namespace {

struct PasswordValidatorCase {
    QString password;
    std::optional<QString> message;
};

TEST(RouterPasswordValidator, FirstBrokenRuleGivesItsMessage) {
    const QString dollar = QStringLiteral(
        "A password cannot contain $ — RouterOS expands $name inside the quoted command the app sends, so part of the "
        "password would be silently dropped and you would be locked out.");
    const QString space = QStringLiteral(
        "A password cannot contain a space — it survives the command but not the operator who has to read it back.");
    const std::vector<PasswordValidatorCase> cases = {
        {QString(), QStringLiteral("Enter a password.")},
        {QStringLiteral("ab$c!"), dollar},
        {QStringLiteral("a\"b"),
         QStringLiteral("A password cannot contain \" — it ends the quoted command the app sends to the router.")},
        {QStringLiteral("a\\b"),
         QStringLiteral("A password cannot contain \\ — RouterOS treats it as an escape character "
                        "inside the quoted command the app sends.")},
        {QString(39, QLatin1Char('a')) + QLatin1Char(' '), space},
        {QString(33, QLatin1Char('a')), QStringLiteral("Use at most 32 characters (this one has 33).")},
        {QString(32, QLatin1Char('a')), std::nullopt},
        {QStringLiteral("pass!word"),
         QStringLiteral("A password cannot contain \"!\". Letters, digits and @ # % . _ + - "
                        "are safe in the command the app sends to the router.")},
        {QStringLiteral("Zz09@#%._+-"), std::nullopt},
        {QStringLiteral("pä"),
         QStringLiteral("A password cannot contain \"ä\". Letters, digits and @ # % . _ + - are safe "
                        "in the command the app sends to the router.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validateRouterPassword(c.password), c.message) << c.password.toStdString();
    }
}

// A router that knows one login user and a hotspot admin, driven by the service.
struct FakePasswordRouter {
    QString password = QStringLiteral("old1");
    bool hasUser = true;
    bool hasHotspotAdmin = true;
    bool refuseNewLogin = false; // the new password never logs in
    int newUnansweredChecks = 0; // first checks of the new password that get no answer
    int verifyCalls = 0;
    QStringList commands;
    QString hotspotPassword = QStringLiteral("old1");
    // The record.
    std::optional<QString> stored = QStringLiteral("old1");
    int persistCalls = 0;
    bool persistHangs = false;
    QString persistedOnLastCall;
};

QCoro::Task<RouterRows> fakeRun(FakePasswordRouter* r, QString login, QStringList words) {
    if (login != r->password) throw RouterAuthException(QStringLiteral("invalid user name or password (6)"));
    r->commands.append(words.join(QLatin1Char(' ')));
    const QString cmd = words.value(0);
    if (cmd == QLatin1String("/user/print")) {
        if (!r->hasUser) co_return RouterRows{};
        co_return RouterRows{RouterRow{{QStringLiteral(".id"), QStringLiteral("*1")}}};
    }
    if (cmd == QLatin1String("/user/set")) {
        r->password = words.value(2).mid(QStringLiteral("=password=").size());
        co_return RouterRows{};
    }
    if (cmd == QLatin1String("/ip/hotspot/user/print")) {
        if (!r->hasHotspotAdmin) co_return RouterRows{};
        co_return RouterRows{RouterRow{{QStringLiteral(".id"), QStringLiteral("*A")}}};
    }
    if (cmd == QLatin1String("/ip/hotspot/user/set")) {
        r->hotspotPassword = words.value(2).mid(QStringLiteral("=password=").size());
        co_return RouterRows{};
    }
    throw AppException(QStringLiteral("no such command"));
}

QCoro::Task<RouterProbeResult> fakeVerify(FakePasswordRouter* r, QString password, QString oldPassword) {
    ++r->verifyCalls;
    RouterProbeResult out;
    if (password != oldPassword && r->newUnansweredChecks > 0) {
        --r->newUnansweredChecks;
        out.outcome = RouterProbeOutcome::unreachable;
        out.detail = QStringLiteral("no reply");
        co_return out;
    }
    if (password != oldPassword && r->refuseNewLogin) {
        out.outcome = RouterProbeOutcome::rejected;
        out.message = QStringLiteral("invalid user name or password (6)");
        co_return out;
    }
    out.outcome = password == r->password ? RouterProbeOutcome::accepted : RouterProbeOutcome::rejected;
    if (out.outcome == RouterProbeOutcome::rejected) out.message = QStringLiteral("invalid user name or password (6)");
    co_return out;
}

QCoro::Task<> fakePersist(FakePasswordRouter* r, FakeClock* clock, QString password) {
    ++r->persistCalls;
    r->persistedOnLastCall = password;
    if (r->persistHangs) {
        co_await delay(*clock, std::chrono::hours(1));
        co_return;
    }
    r->stored = password;
}

QCoro::Task<std::optional<QString>> fakeReadBack(FakePasswordRouter* r) { co_return std::optional<QString>(r->stored); }

class RouterPasswordChange : public ::testing::Test {
protected:
    RouterPasswordService service(bool remote) {
        RouterPasswordService::Inputs in;
        FakePasswordRouter* r = &router;
        FakeClock* c = &clock;
        in.run = [r](QString login, QStringList words) { return fakeRun(r, std::move(login), std::move(words)); };
        in.verify = [r](QString password) { return fakeVerify(r, std::move(password), QStringLiteral("old1")); };
        in.persist = [r, c](QString password) { return fakePersist(r, c, std::move(password)); };
        in.readBack = [r]() { return fakeReadBack(r); };
        if (remote) in.retryDelay = std::chrono::seconds(3);
        return RouterPasswordService(std::move(in), clock);
    }

    // A service whose "/user/set" to `password` fails with `kind`, after the router
    // took it when `applied`; `sends` counts those sets.
    RouterPasswordService serviceLosingSetTo(const QString& password, FailureKind kind, bool applied, int* sends) {
        RouterPasswordService::Inputs in;
        FakePasswordRouter* r = &router;
        in.run = [r, password, kind, applied, sends](QString login, QStringList words) -> QCoro::Task<RouterRows> {
            if (words.value(0) == QLatin1String("/user/set") &&
                words.value(2) == QStringLiteral("=password=") + password) {
                ++*sends;
                if (applied) r->password = password;
                return [](FailureKind k) -> QCoro::Task<RouterRows> {
                    throw RouterCommandFailure(QStringLiteral("Local command execution failed: no reply"), k);
                    co_return RouterRows{};
                }(kind);
            }
            return fakeRun(r, std::move(login), std::move(words));
        };
        in.verify = [r](QString p) { return fakeVerify(r, std::move(p), QStringLiteral("old1")); };
        in.persist = [r, this](QString p) { return fakePersist(r, &clock, std::move(p)); };
        in.readBack = [r]() { return fakeReadBack(r); };
        return RouterPasswordService(std::move(in), clock);
    }

    FakeClock clock;
    FakePasswordRouter router;
};

TEST_F(RouterPasswordChange, SuccessSetsLoginUserAndHotspotAdminAndStoresTheRecord) {
    auto svc = service(false);
    auto out = capture(svc.change(QStringLiteral("old1"), QStringLiteral("new2"), QStringLiteral("api")));
    ASSERT_TRUE(out->done && out->value);
    EXPECT_EQ(out->value->outcome, PasswordChangeOutcome::success);
    EXPECT_EQ(router.password, QStringLiteral("new2"));
    EXPECT_EQ(router.hotspotPassword, QStringLiteral("new2"));
    EXPECT_EQ(router.stored, QStringLiteral("new2"));
    EXPECT_EQ(router.commands.value(0), QStringLiteral("/user/print ?name=api =.proplist=.id"));
}

TEST_F(RouterPasswordChange, MissingRouterUserChangesNothing) {
    router.hasUser = false;
    auto svc = service(false);
    auto out = capture(svc.change(QStringLiteral("old1"), QStringLiteral("new2"), QStringLiteral("api")));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(out->value->outcome, PasswordChangeOutcome::setFailed);
    EXPECT_EQ(out->value->detail, QStringLiteral("the router has no user named api\""));
    EXPECT_EQ(router.password, QStringLiteral("old1"));
    EXPECT_EQ(router.persistCalls, 0);
    EXPECT_EQ(router.commands.size(), 1);
}

TEST_F(RouterPasswordChange, RefusedNewLoginRunsTheUndoAndSaysWhatHappened) {
    router.refuseNewLogin = true;
    auto svc = service(false);
    auto out = capture(svc.change(QStringLiteral("old1"), QStringLiteral("new2"), QStringLiteral("api")));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(out->value->outcome, PasswordChangeOutcome::newLoginFailedOldRestored);
    EXPECT_EQ(out->value->detail, QStringLiteral("invalid user name or password (6)"));
    EXPECT_TRUE(router.commands.contains(QStringLiteral("/user/set =.id=*1 =password=old1")));
    EXPECT_EQ(router.password, QStringLiteral("old1"));
    // The hotspot admin keeps the new password; the record is untouched.
    EXPECT_EQ(router.hotspotPassword, QStringLiteral("new2"));
    EXPECT_EQ(router.persistCalls, 0);
    EXPECT_FALSE(out->value->oldPassword);
}

TEST_F(RouterPasswordChange, UndoThatCannotBeConfirmedGivesBothPasswords) {
    router.refuseNewLogin = true;
    RouterPasswordService::Inputs in;
    FakePasswordRouter* r = &router;
    in.run = [r](QString login, QStringList words) -> QCoro::Task<RouterRows> {
        if (words.value(2) == QLatin1String("=password=old1")) {
            return [](QString) -> QCoro::Task<RouterRows> {
                throw AppException(QStringLiteral("connection lost"));
                co_return RouterRows{};
            }(login);
        }
        return fakeRun(r, std::move(login), std::move(words));
    };
    in.verify = [r](QString password) { return fakeVerify(r, std::move(password), QStringLiteral("old1")); };
    in.persist = [r](QString) -> QCoro::Task<> {
        ++r->persistCalls;
        co_return;
    };
    in.readBack = [r]() { return fakeReadBack(r); };
    RouterPasswordService svc(std::move(in), clock);
    auto out = capture(svc.change(QStringLiteral("old1"), QStringLiteral("new2"), QStringLiteral("api")));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(out->value->outcome, PasswordChangeOutcome::newLoginFailedBothUnknown);
    EXPECT_EQ(out->value->oldPassword, QStringLiteral("old1"));
    EXPECT_EQ(out->value->newPassword, QStringLiteral("new2"));
}

TEST_F(RouterPasswordChange, CurrentPasswordVerdictsEndBeforeAnyCommand) {
    router.password = QStringLiteral("someone-else");
    auto svc = service(false);
    auto out = capture(svc.change(QStringLiteral("old1"), QStringLiteral("new2"), QStringLiteral("api")));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(out->value->outcome, PasswordChangeOutcome::currentRejected);
    EXPECT_TRUE(router.commands.isEmpty());
}

TEST_F(RouterPasswordChange, RemoteRouterAsksOnceMoreAfterThreeSeconds) {
    router.newUnansweredChecks = 1;
    auto svc = service(true);
    auto out = capture(svc.change(QStringLiteral("old1"), QStringLiteral("new2"), QStringLiteral("api")));
    EXPECT_FALSE(out->done);
    EXPECT_EQ(router.verifyCalls, 2);
    clock.advance(std::chrono::milliseconds(2999));
    EXPECT_EQ(router.verifyCalls, 2);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(out->done && out->value);
    EXPECT_EQ(router.verifyCalls, 3);
    EXPECT_EQ(out->value->outcome, PasswordChangeOutcome::success);
}

TEST_F(RouterPasswordChange, LocalRouterGetsNoSecondCheck) {
    router.newUnansweredChecks = 1;
    auto svc = service(false);
    auto out = capture(svc.change(QStringLiteral("old1"), QStringLiteral("new2"), QStringLiteral("api")));
    ASSERT_TRUE(out->done && out->value);
    EXPECT_EQ(router.verifyCalls, 3); // old, new, and the undo's check of the old one
    EXPECT_EQ(out->value->outcome, PasswordChangeOutcome::newLoginFailedOldRestored);
    EXPECT_EQ(out->value->detail, QStringLiteral("no reply"));
}

TEST_F(RouterPasswordChange, StoreThatNeverAnswersEndsAfterThreeAttemptsOfFifteenSeconds) {
    router.persistHangs = true;
    auto svc = service(false);
    auto out = capture(svc.change(QStringLiteral("old1"), QStringLiteral("new2"), QStringLiteral("api")));
    for (int i = 0; i < 2; ++i) {
        clock.advance(std::chrono::seconds(15));
        EXPECT_FALSE(out->done);
    }
    clock.advance(std::chrono::seconds(15));
    ASSERT_TRUE(out->done && out->value);
    EXPECT_EQ(out->value->outcome, PasswordChangeOutcome::persistFailed);
    EXPECT_EQ(router.persistCalls, 3);
    EXPECT_EQ(out->value->newPassword, QStringLiteral("new2"));
    EXPECT_TRUE(out->value->detail->startsWith(QStringLiteral("TimeoutException after 0:00:15.000000")));
    EXPECT_EQ(router.password, QStringLiteral("new2"));
}

// The set's reply is lost or refused: what the shop hears follows what the
// router then answers, never a guess.
TEST_F(RouterPasswordChange, SetWhoseReplyIsLostIsJudgedByTheRouter) {
    struct Case {
        const char* name;
        FailureKind kind;
        bool applied;      // the router took the new password before the reply was lost
        int newUnanswered; // checks of the new password that get no answer
        PasswordChangeOutcome outcome;
        QString routerAfter;
        std::optional<QString> storedAfter;
    };
    const std::vector<Case> cases = {
        {"applied, reply lost", FailureKind::connectionClosed, true, 0, PasswordChangeOutcome::success,
         QStringLiteral("new2"), QStringLiteral("new2")},
        {"applied, reply late", FailureKind::timeout, true, 0, PasswordChangeOutcome::success, QStringLiteral("new2"),
         QStringLiteral("new2")},
        {"not applied, reply lost", FailureKind::connectionClosed, false, 0, PasswordChangeOutcome::setFailed,
         QStringLiteral("old1"), QStringLiteral("old1")},
        {"applied, router gone quiet", FailureKind::timeout, true, 1, PasswordChangeOutcome::newLoginFailedBothUnknown,
         QStringLiteral("new2"), QStringLiteral("old1")},
        {"refused", FailureKind::routerTrap, false, 0, PasswordChangeOutcome::setFailed, QStringLiteral("old1"),
         QStringLiteral("old1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        router = FakePasswordRouter{};
        router.newUnansweredChecks = c.newUnanswered;
        int sends = 0;
        RouterPasswordService svc = serviceLosingSetTo(QStringLiteral("new2"), c.kind, c.applied, &sends);
        auto out = capture(svc.change(QStringLiteral("old1"), QStringLiteral("new2"), QStringLiteral("api")));
        ASSERT_TRUE(out->done && out->value);
        EXPECT_EQ(out->value->outcome, c.outcome) << passwordChangeOutcomeName(out->value->outcome).toStdString();
        EXPECT_EQ(router.password, c.routerAfter);
        EXPECT_EQ(router.stored, c.storedAfter);
        if (c.outcome == PasswordChangeOutcome::newLoginFailedBothUnknown) {
            EXPECT_EQ(out->value->oldPassword, QStringLiteral("old1"));
            EXPECT_EQ(out->value->newPassword, QStringLiteral("new2"));
        }
        EXPECT_EQ(sends, 1);
        // A refusal is no lost reply: nothing is asked of the router after it.
        if (c.kind == FailureKind::routerTrap) {
            EXPECT_EQ(router.verifyCalls, 1);
        }
    }
}

// The undo's own lost reply is judged by the old password's login, as the set's is by the new one's.
TEST_F(RouterPasswordChange, UndoWhoseReplyIsLostIsJudgedByTheOldLogin) {
    struct Case {
        const char* name;
        FailureKind kind;
        bool applied; // the router took the old password back before the reply was lost
        PasswordChangeOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"applied, reply lost", FailureKind::connectionClosed, true, PasswordChangeOutcome::newLoginFailedOldRestored},
        {"applied, reply late", FailureKind::timeout, true, PasswordChangeOutcome::newLoginFailedOldRestored},
        {"not applied, reply lost", FailureKind::connectionClosed, false,
         PasswordChangeOutcome::newLoginFailedBothUnknown},
        {"refused", FailureKind::routerTrap, false, PasswordChangeOutcome::newLoginFailedBothUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        router = FakePasswordRouter{};
        router.refuseNewLogin = true;
        int undoSends = 0;
        RouterPasswordService svc = serviceLosingSetTo(QStringLiteral("old1"), c.kind, c.applied, &undoSends);
        auto out = capture(svc.change(QStringLiteral("old1"), QStringLiteral("new2"), QStringLiteral("api")));
        ASSERT_TRUE(out->done && out->value);
        EXPECT_EQ(out->value->outcome, c.outcome) << passwordChangeOutcomeName(out->value->outcome).toStdString();
        EXPECT_EQ(router.persistCalls, 0);
        if (c.outcome == PasswordChangeOutcome::newLoginFailedOldRestored) {
            EXPECT_FALSE(out->value->oldPassword);
        } else {
            EXPECT_EQ(out->value->oldPassword, QStringLiteral("old1"));
            EXPECT_EQ(out->value->newPassword, QStringLiteral("new2"));
        }
        // The undo is sent once, never again.
        EXPECT_EQ(undoSends, 1);
    }
}

TEST_F(RouterPasswordChange, ReadBackOfAnotherValueIsRetriedThenReported) {
    RouterPasswordService::Inputs in;
    FakePasswordRouter* r = &router;
    in.run = [r](QString login, QStringList words) { return fakeRun(r, std::move(login), std::move(words)); };
    in.verify = [r](QString password) { return fakeVerify(r, std::move(password), QStringLiteral("old1")); };
    in.persist = [r](QString) -> QCoro::Task<> {
        ++r->persistCalls;
        co_return;
    };
    in.readBack = [r]() { return fakeReadBack(r); };
    RouterPasswordService svc(std::move(in), clock);
    auto out = capture(svc.change(QStringLiteral("old1"), QStringLiteral("new2"), QStringLiteral("api")));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(out->value->outcome, PasswordChangeOutcome::persistFailed);
    EXPECT_EQ(out->value->detail, QStringLiteral("the store accepted the write but read back a different value"));
    EXPECT_EQ(router.persistCalls, 3);
}

} // namespace
