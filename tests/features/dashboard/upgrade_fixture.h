/*
 * Resets the shared session and preferences around each test, so that what one test stores does
 * not reach the next. After SetUp a test calls makeSession, or makeCheckedSession when it wants to
 * script the checks and see which router they were asked for. RecordingNotes takes the place of
 * the entry gate's screen and keeps the calls in order, as short words a test can compare.
 */
#pragma once

// The router session on the simulated router, a scripted checker for its
// up-to-date runs, the device preferences in a temporary folder and notes
// that record what the entry gate would show.

#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/upgrade/up_to_date_session.h"
#include "features/dashboard/service/router_auto_upgrade.h"
#include "platform/credentials/credential_store.h"
#include "tests/features/settings/clock_test_fixture.h"
#include "tests/support/scripted_checker.h"

#include <QDir>
#include <QTemporaryDir>

namespace qm::clocktest {

class RecordingNotes final : public QObject, public AutoUpgradeNotes {
public:
    void showCheckTimedOut() override { notes << QStringLiteral("timedOut"); }
    void showFailed() override { notes << QStringLiteral("failed"); }
    void showUnverified() override { notes << QStringLiteral("unverified"); }
    void showStaffNote() override { notes << QStringLiteral("staff"); }
    void showHeld() override { notes << QStringLiteral("held"); }
    // The progress holder is not kept. A test sees the latest notices and whether the dialog would
    // still be open.
    void showProgress(std::shared_ptr<UpToDateProgressHolder>, AutoUpgradeNotices n) override {
        notes << QStringLiteral("dialog");
        notices = n;
        dialogOpen = true;
    }
    void hideProgress() override {
        notes << QStringLiteral("hide");
        dialogOpen = false;
    }
    QStringList notes;
    AutoUpgradeNotices notices;
    bool dialogOpen = false;
};

class UpgradeFixture : public ClockScreenFixture {
protected:
    void SetUp() override {
        ClockScreenFixture::SetUp();
        UpToDateSession::reset();
        // A failed assertion returns from SetUp, so the preferences are not opened without a
        // folder.
        ASSERT_TRUE(prefsDir.isValid());
        test::run(SharedPrefsService::initWith(QDir(prefsDir.path()).filePath(QStringLiteral("prefs.json")),
                                               std::make_shared<InMemoryCredentialStore>()));
    }
    void TearDown() override {
        UpToDateSession::reset();
        SharedPrefsService::resetForTests();
        ClockScreenFixture::TearDown();
    }

    // The session with r1 selected and the scripted checker as its checkers.
    void makeCheckedSession(bool lean = true) {
        makeSession();
        checker = std::make_shared<test::ScriptedChecker>(clock, lean);
        // The same checker is handed out at each call, so one script governs all the runs. The
        // lean flag asked for is recorded and not applied: the checker keeps the one it was built
        // with.
        routerVm->setCheckerFactory([this](const std::optional<RouterModel>& forRouter, bool leanCheck) {
            factoryCalls << (forRouter ? forRouter->id : QStringLiteral("selected"));
            leanAsked << leanCheck;
            return std::static_pointer_cast<DiagnoseChecker>(checker);
        });
    }

    std::optional<QVariantMap> routerDoc(const QString& id = QStringLiteral("r1")) {
        return cloud.memoryDocuments().serverDoc(QStringLiteral("routers/") + id);
    }

    QTemporaryDir prefsDir;
    std::shared_ptr<test::ScriptedChecker> checker;
    QStringList factoryCalls;
    QList<bool> leanAsked;
};

} // namespace qm::clocktest
