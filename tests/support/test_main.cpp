#include "l10n/app_localizations.h"
#include "platform/cloud/cloud.h"

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// GoogleTest has picked this shard's tests by the time environments are set
// up: the shard's variables go then, so a test's child process run from this
// program with one test's filter runs that test whatever the shard.
class ShardVariablesGone final : public ::testing::Environment {
public:
    void SetUp() override {
        qunsetenv("GTEST_TOTAL_SHARDS");
        qunsetenv("GTEST_SHARD_INDEX");
    }
};

// Every test starts in English, whatever language the one before it ended in
// (the shuffled order puts any test after one that switched to Myanmar).
class EnglishAtEachStart final : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        qm::LocaleController::instance().setLocale(QStringLiteral("en"));
    }
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ShardVariablesGone);
    ::testing::UnitTest::GetInstance()->listeners().Append(new EnglishAtEachStart);
    const int result = RUN_ALL_TESTS();
    // The last cloud a test installed goes while the application still runs:
    // left to the static's destructor, it would close its stores after Qt is gone.
    qm::cloud::Cloud::resetInstance();
    return result;
}
