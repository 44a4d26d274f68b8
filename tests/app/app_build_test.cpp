#include "app/startup/app_build.h"
#include "tests/support/fake_clock.h"
#include "core/utils/clock.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using qm::AppBuild;

TEST(AppBuildFormat, Cases) {
    struct Case {
        const char* version;
        const char* build;
        std::optional<QString> out;
    };
    const Case cases[] = {{" 1.4.2 ", "17", QStringLiteral("1.4.2+17")},
                          {"1.4.2", "", QStringLiteral("1.4.2")},
                          {"1.4.2", "  ", QStringLiteral("1.4.2")},
                          {"", "17", std::nullopt},
                          {"  ", "", std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(AppBuild::format(QString::fromLatin1(c.version), QString::fromLatin1(c.build)), c.out) << c.version;
    }
}

namespace {

struct Pending {
    int asked = 0;
    bool release = false;
    std::coroutine_handle<> waiter;
};

struct PendingWait {
    Pending* p;
    bool await_ready() const noexcept { return p->release; }
    void await_suspend(std::coroutine_handle<> h) noexcept { p->waiter = h; }
    void await_resume() const noexcept {}
};

QCoro::Task<AppBuild::VersionInfo> slowVersion(Pending* p) {
    ++p->asked;
    co_await PendingWait{p};
    co_return AppBuild::VersionInfo{QStringLiteral("2.0.0"), QStringLiteral("5")};
}

QCoro::Task<> loadInto(std::optional<QString>* out, bool* done) {
    *out = co_await AppBuild::load();
    *done = true;
}

class AppBuildLoad : public ::testing::Test {
protected:
    void SetUp() override {
        AppBuild::resetForTests();
        AppBuild::setClock(&clock);
    }
    void TearDown() override { AppBuild::resetForTests(); }
    qm::FakeClock clock;
    Pending pending;
};

} // namespace

TEST_F(AppBuildLoad, TwoLoadsShareOneRead) {
    AppBuild::setProvider([this] { return slowVersion(&pending); });
    std::optional<QString> a, b;
    bool doneA = false, doneB = false;
    auto ta = loadInto(&a, &doneA);
    auto tb = loadInto(&b, &doneB);
    EXPECT_EQ(pending.asked, 1);
    EXPECT_FALSE(AppBuild::text());
    pending.release = true;
    std::exchange(pending.waiter, {}).resume();
    EXPECT_TRUE(doneA && doneB);
    EXPECT_EQ(a, QStringLiteral("2.0.0+5"));
    EXPECT_EQ(b, QStringLiteral("2.0.0+5"));
    EXPECT_EQ(AppBuild::text(), QStringLiteral("2.0.0+5"));
}

TEST_F(AppBuildLoad, AReadThatTakesOver5sStaysUnknownAndIsNotRepeated) {
    AppBuild::setProvider([this] { return slowVersion(&pending); });
    std::optional<QString> a = QStringLiteral("x");
    bool done = false;
    auto ta = loadInto(&a, &done);
    clock.advance(5s);
    EXPECT_TRUE(done);
    EXPECT_FALSE(a);
    std::optional<QString> again = QStringLiteral("x");
    bool doneAgain = false;
    auto tb = loadInto(&again, &doneAgain);
    EXPECT_TRUE(doneAgain);
    EXPECT_FALSE(again);
    EXPECT_EQ(pending.asked, 1);
    pending.release = true; // the late answer changes nothing
    std::exchange(pending.waiter, {}).resume();
    EXPECT_FALSE(AppBuild::text());
}

TEST_F(AppBuildLoad, TheBuiltInVersionIsTheProgramsOwn) {
    std::optional<QString> a;
    bool done = false;
    auto ta = loadInto(&a, &done);
    EXPECT_TRUE(done);
    EXPECT_EQ(a, QStringLiteral(QM_VERSION "+" QM_BUILD_NUMBER));
}
