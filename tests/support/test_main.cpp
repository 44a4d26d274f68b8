#include "tests/support/membership_scopes_guard.h"

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

namespace test_main_detail {

// Every test starts from the scopes the one before it found.
class RestoreScopes : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        guard_ = std::make_unique<qm::test::MembershipScopesGuard>();
    }
    void OnTestEnd(const ::testing::TestInfo&) override { guard_.reset(); }

private:
    std::unique_ptr<qm::test::MembershipScopesGuard> guard_;
};

} // namespace test_main_detail

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new test_main_detail::RestoreScopes);
    return RUN_ALL_TESTS();
}
