// The version page's state over scripted sources, and the page offscreen.
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/widgets/toast/app_toast.h"
#include "features/settings/view_desktop/software_version_desktop_view.h"
#include "features/settings/viewmodel/software_version_view_model.h"
#include "tests/support/fake_clock.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qm {
namespace {

using std::chrono::seconds;

// Passed to each view model as the default download address; a case whose document gives no usable
// address is expected to end up with this one.
const QString kPage = QStringLiteral("https://downloads.example.org/quillmeade");

// The fixture's fields are the script: the sources and the opener capture this and read the fields
// when called, so a test can change them between two checks of the same view model. The view model
// must therefore not outlive the fixture, which holds as long as it is a local of the test body.
class SoftwareVersionTest : public ::testing::Test {
protected:
    // Plain lambdas over named coroutines: g++ 12 loses a lambda coroutine's captures.
    static QCoro::Task<QString> versionOf(SoftwareVersionTest* t) {
        // Thrown inside a coroutine, the exception is kept in the task and reaches the view model
        // when it awaits, as a failure of a real asynchronous source would.
        if (t->versionFails) throw AppException(QStringLiteral("no package"));
        QString copy = t->running; // co_return moves from what it is given
        co_return copy;
    }
    static QCoro::Task<std::optional<QVariantMap>> documentOf(SoftwareVersionTest* t) {
        // The wait runs on the fake clock, so a slow check stays pending until the test advances
        // it by five seconds. The fields below are read only after the wait.
        if (t->slow) co_await delay(t->clock, seconds(5));
        if (t->documentFails) throw AppException(QStringLiteral("unavailable"));
        std::optional<QVariantMap> copy = t->document;
        co_return copy;
    }
    std::unique_ptr<SoftwareVersionViewModel> make() {
        return std::make_unique<SoftwareVersionViewModel>([this] { return versionOf(this); },
                                                          [this] { return documentOf(this); },
                                                          [this](const QUrl& url) {
                                                              // The address is recorded before the result is
                                                              // returned, so refused attempts count in the list
                                                              // too.
                                                              opened << url.toString();
                                                              return openWorks;
                                                          },
                                                          kPage);
    }

    FakeClock clock;
    QString running = QStringLiteral("2.4.0");
    // Empty stands for a source that answers without a document, which is different from
    // documentFails, where the source throws.
    std::optional<QVariantMap> document;
    bool versionFails = false;
    bool documentFails = false;
    bool slow = false;
    bool openWorks = true;
    QStringList opened;
};

TEST_F(SoftwareVersionTest, ThePublishedDocumentDecidesTheStatusAndTheDownloadAddress) {
    struct Case {
        const char* name;
        std::optional<QVariantMap> document;
        UpdateStatus status;
        QString latest;
        QString url;
    };
    const QString published = QStringLiteral("https://cdn.example.net/qm-2.5.0.exe");
    // Without a windows_version the status is unavailable, the latest version repeats the running
    // one and even a valid address is ignored. The comparison is for difference, not order: "
    // 2.4.0 " matches once trimmed, while 2.3.9 is offered although it is older than 2.4.0. An
    // address counts only if it is https with a host; the last three rows fall back to kPage.
    const Case cases[] = {
        {"no document", std::nullopt, UpdateStatus::unavailable, "2.4.0", kPage},
        {"no windows version", QVariantMap{{"windows_download_url", published}}, UpdateStatus::unavailable, "2.4.0",
         kPage},
        {"the same version", QVariantMap{{"windows_version", " 2.4.0 "}}, UpdateStatus::upToDate, "2.4.0", kPage},
        {"a newer one", QVariantMap{{"windows_version", "2.5.0"}, {"windows_download_url", published}},
         UpdateStatus::updateAvailable, "2.5.0", published},
        {"an older one still differs", QVariantMap{{"windows_version", "2.3.9"}}, UpdateStatus::updateAvailable,
         "2.3.9", kPage},
        {"a plain http address", QVariantMap{{"windows_version", "2.5.0"}, {"windows_download_url", "http://x.org/a"}},
         UpdateStatus::updateAvailable, "2.5.0", kPage},
        {"a file address", QVariantMap{{"windows_version", "2.5.0"}, {"windows_download_url", "file:///tmp/x.exe"}},
         UpdateStatus::updateAvailable, "2.5.0", kPage},
        {"https without a host", QVariantMap{{"windows_version", "2.5.0"}, {"windows_download_url", "https:///a"}},
         UpdateStatus::updateAvailable, "2.5.0", kPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        document = c.document;
        // A fresh view model for each row keeps the result of one row from carrying over into the
        // next.
        auto vm = make();
        EXPECT_EQ(vm->currentVersion(), QStringLiteral("Loading..."));
        test::run(vm->checkForUpdates());
        // An absent document is still an answer, so this holds for the first row as well.
        EXPECT_TRUE(vm->remoteLoaded());
        EXPECT_FALSE(vm->isChecking());
        EXPECT_EQ(vm->currentVersion(), QStringLiteral("2.4.0"));
        EXPECT_EQ(vm->status(), c.status);
        // The unavailable status counts as up to date here; only a differing published version
        // makes this false.
        EXPECT_EQ(vm->isUpToDate(), c.status != UpdateStatus::updateAvailable);
        EXPECT_EQ(vm->latestVersion(), c.latest);
        EXPECT_EQ(vm->downloadUrl(), c.url);
    }
}

TEST_F(SoftwareVersionTest, AFailedCheckSaysUnknownAndKeepsWhatWasApplied) {
    // Only the version source fails, yet the latest version becomes Unknown too and nothing is
    // marked as loaded.
    versionFails = true;
    auto vm = make();
    test::run(vm->checkForUpdates());
    EXPECT_EQ(vm->currentVersion(), QStringLiteral("Unknown"));
    EXPECT_EQ(vm->latestVersion(), QStringLiteral("Unknown"));
    EXPECT_FALSE(vm->remoteLoaded());

    // A successful check first, so that the failing one after it has a status to keep.
    versionFails = false;
    document = QVariantMap{{QStringLiteral("windows_version"), QStringLiteral("2.5.0")}};
    test::run(vm->checkForUpdates());
    ASSERT_EQ(vm->status(), UpdateStatus::updateAvailable);
    // The version source still works, so the current version stays 2.4.0 while the latest turns
    // Unknown. The status and the loaded flag survive from the check before.
    documentFails = true;
    test::run(vm->checkForUpdates());
    EXPECT_EQ(vm->currentVersion(), QStringLiteral("2.4.0"));
    EXPECT_EQ(vm->latestVersion(), QStringLiteral("Unknown"));
    EXPECT_EQ(vm->status(), UpdateStatus::updateAvailable);
    EXPECT_TRUE(vm->remoteLoaded());

    EXPECT_TRUE(vm->openDownloadPage());
    openWorks = false;
    EXPECT_FALSE(vm->openDownloadPage());
    EXPECT_EQ(opened, (QStringList{kPage, kPage}));
    EXPECT_TRUE(DownloadPageSetting::isSafe(DownloadPageSetting::defaultAddress()));
}

TEST_F(SoftwareVersionTest, ThePageShowsEachState) {
    auto vm = make();
    // Set before the page is shown: the test never calls the first check itself, and the delay
    // holds the checking state long enough to be observed.
    slow = true;
    int logOpens = 0;
    bool logWorks = false;
    SoftwareVersionDesktopView page(*vm, [&] {
        ++logOpens;
        return logWorks;
    });
    page.resize(720, 520);
    page.show();
    // A missing widget reads as hidden. The names expected hidden below are also expected visible
    // at another step, which proves that they exist.
    auto visible = [&page](const char* name) {
        auto* w = page.findChild<QWidget*>(QLatin1String(name));
        return w && w->isVisible();
    };
    auto text = [&page](const char* name) {
        auto* l = page.findChild<QLabel*>(QLatin1String(name));
        return l ? l->text() : QString();
    };
    ASSERT_TRUE(test::spinUntil([&] { return vm->isChecking(); }));
    EXPECT_TRUE(visible("softwareVersionChecking"));
    EXPECT_FALSE(page.findChild<QToolButton*>(QStringLiteral("softwareVersionRefresh"))->isEnabled());
    // Exactly the delay that documentOf waits for, so the pending check can finish.
    clock.advance(seconds(5));
    ASSERT_TRUE(test::spinUntil([&] { return !vm->isChecking(); }));
    EXPECT_EQ(text("softwareVersionCurrent"), QStringLiteral("Version 2.4.0"));
    EXPECT_TRUE(visible("softwareVersionUnavailable"));
    EXPECT_EQ(text("softwareVersionUnavailableDetail"),
              QStringLiteral("No Windows version has been published for this build to compare against. Downloads are "
                             "at downloads.example.org."));

    slow = false;
    document = QVariantMap{{QStringLiteral("windows_version"), QStringLiteral("2.5.0")}};
    page.findChild<QToolButton*>(QStringLiteral("softwareVersionRefresh"))->click();
    // Waiting only for the check to end could succeed before the click has started one; the new
    // status shows that its result has arrived.
    ASSERT_TRUE(test::spinUntil([&] { return vm->status() == UpdateStatus::updateAvailable && !vm->isChecking(); }));
    // Lets queued events run so that the widgets have caught up with the view model before they
    // are read.
    test::drainEvents();
    EXPECT_FALSE(visible("softwareVersionUnavailable"));
    EXPECT_TRUE(visible("softwareVersionAvailable"));
    EXPECT_EQ(text("softwareVersionAvailableText"), QStringLiteral("Version 2.5.0 is available!"));
    page.findChild<QPushButton*>(QStringLiteral("softwareVersionDownload"))->click();
    EXPECT_EQ(opened, QStringList{kPage});
    EXPECT_EQ(currentSnackBar(&page), nullptr);
    // No browser started: the page says so and offers the address to copy.
    openWorks = false;
    page.findChild<QPushButton*>(QStringLiteral("softwareVersionDownload"))->click();
    ASSERT_TRUE(currentSnackBar(&page));
    EXPECT_TRUE(currentSnackBar(&page)
                    ->findChild<QLabel*>(QStringLiteral("floatingSnackBarText"))
                    ->text()
                    .startsWith(QStringLiteral("Could not open ") + kPage));
    // The action button has to put the full address on the clipboard, not just the host shown in
    // the detail text.
    currentSnackBar(&page)->findChild<QPushButton*>(QStringLiteral("floatingSnackBarAction"))->click();
    EXPECT_EQ(QApplication::clipboard()->text(), kPage);
    // One successful attempt and one refused; copying the address does not call the opener again.
    EXPECT_EQ(opened.size(), 2);
    openWorks = true;

    document = QVariantMap{{QStringLiteral("windows_version"), QStringLiteral("2.4.0")}};
    // The check is started on the view model rather than through the refresh button, so the page
    // has to follow changes it did not ask for.
    test::run(vm->checkForUpdates());
    test::drainEvents();
    EXPECT_TRUE(visible("softwareVersionUpToDate"));
    EXPECT_FALSE(visible("softwareVersionAvailable"));

    page.findChild<QToolButton*>(QStringLiteral("softwareVersionLogs"))->click();
    EXPECT_EQ(logOpens, 1);
}

// The version source works and only the document fails, so the running version is shown while all
// four status panels stay hidden.
TEST_F(SoftwareVersionTest, AFailedFirstCheckLeavesOnlyTheVersions) {
    documentFails = true;
    auto vm = make();
    SoftwareVersionDesktopView page(*vm, [] { return true; });
    page.show();
    ASSERT_TRUE(test::spinUntil([&] { return vm->latestVersion() == QLatin1String("Unknown"); }));
    test::drainEvents();
    // The lookup is dereferenced directly, so each panel must exist even while hidden; the name is
    // printed to tell which one failed.
    for (const char* name : {"softwareVersionChecking", "softwareVersionUnavailable", "softwareVersionAvailable",
                             "softwareVersionUpToDate"})
        EXPECT_FALSE(page.findChild<QWidget*>(QLatin1String(name))->isVisible()) << name;
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("softwareVersionCurrent"))->text(),
              QStringLiteral("Version 2.4.0"));
}

} // namespace
} // namespace qm
