#include "tests/support/membership_scopes.h"

#include "platform/cloud/cloud.h"

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <optional>

namespace test_main_detail {

// Every test starts from the scopes the one before it found. Nothing is put
// back when the listener goes: a test that calls exit() ends the program
// after the scopes themselves are gone.
class RestoreScopes : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { saved_ = qm::test::MembershipScopes{}; }
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (saved_) saved_->restore();
        saved_.reset();
    }

private:
    std::optional<qm::test::MembershipScopes> saved_;
};

} // namespace test_main_detail

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new test_main_detail::RestoreScopes);
    const int result = RUN_ALL_TESTS();
    // The last cloud a test installed goes while the application still runs:
    // left to the static's destructor, it would close its stores after Qt is gone.
    qm::cloud::Cloud::resetInstance();
    return result;
}
