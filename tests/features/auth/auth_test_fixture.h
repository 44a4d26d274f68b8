#pragma once

#include "core/services/log/desktop_log.h"
#include "tests/support/fake_clock.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "features/auth/repository/auth_repository.h"
#include "features/auth/viewmodel/auth_view_model.h"
#include "l10n/app_localizations.h"
#include "platform/credentials/credential_store.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "platform/cloud/cloud.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/test_support.h"
#include "tests/support/cloud/test_cloud.h"

#include <exception>
#include <optional>
#include <type_traits>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm::authtest {

// A standing listener that keeps the standing to itself (the process-wide
// scopes stay as they are).
struct NoStanding final : StandingListener {
    void standingChanged(const MemberStanding&) override {}
};

// Runs a task to its end on the event loop; its failure is rethrown here (test::run).
template <typename T>
T run(QCoro::Task<T> task) {
    return qm::test::run(std::move(task));
}

// A repository's seams with the new shop's minute fixed at 7.
inline AuthRepositorySeams minuteSeven() {
    AuthRepositorySeams seams;
    seams.localMinute = [] { return 7; };
    return seams;
}

// Fresh preferences and an installed cloud backend per test.
class AuthFixtureBase : public ::testing::Test {
protected:
    void SetUp() override {
        SharedPrefsService::resetForTests();
        DesktopLog::resetForTests();
        DesktopLog::initIn(QDir(dir.path()).filePath(QStringLiteral("logs")));
        run(SharedPrefsService::initWith(QDir(dir.path()).filePath(QStringLiteral("prefs.json")),
                                         std::make_shared<InMemoryCredentialStore>()));
    }
    void TearDown() override {
        LocaleController::instance().setLocale(QStringLiteral("en"));
        cloud::Cloud::resetInstance();
        SharedPrefsService::resetForTests();
        DesktopLog::resetForTests();
    }
    QString shopPref() const { return SharedPrefsService::shopDocId().value_or(QString()); }

    QTemporaryDir dir;
    FakeClock clock;
    NoStanding noStanding;
};

// The same over the embedded cloud with its access rules, in the test's folder.
class EmbeddedAuthFixture : public AuthFixtureBase {
protected:
    void SetUp() override {
        AuthFixtureBase::SetUp();
        cloud = std::make_shared<cloud::EmbeddedCloud>(
            cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("cloud.sqlite")), &clock, 1000});
        cloud::Cloud::setInstance(cloud);
    }
    std::shared_ptr<cloud::EmbeddedCloud> cloud;
    AuthService service{testCloud};
    AuthRepository repo{service, SharedPrefsService::shared(), minuteSeven()};
};

} // namespace qm::authtest
