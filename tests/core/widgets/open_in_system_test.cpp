#include "core/widgets/open/open_in_system.h"
#include "core/widgets/toast/app_toast.h"
#include "core/widgets/ui_clock.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace qm;

namespace {

class OpenInSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        setUiClock(&clock);
        window.resize(800, 600);
        window.show();
    }
    void TearDown() override {
        window.hide();
        test::drainEvents();
        setUiClock(nullptr);
    }
    UrlOpener opener() {
        return [this](const QUrl& url) {
            asked << url;
            return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir() ? folderOpens : fileOpens;
        };
    }
    QString barText() const {
        QWidget* bar = currentSnackBar(const_cast<QWidget*>(&window));
        auto* l = bar ? bar->findChild<QLabel*>(QStringLiteral("floatingSnackBarText")) : nullptr;
        return l ? l->text() : QString();
    }
    QPushButton* barAction() {
        QWidget* bar = currentSnackBar(&window);
        return bar ? bar->findChild<QPushButton*>(QStringLiteral("floatingSnackBarAction")) : nullptr;
    }
    FakeClock clock;
    QWidget window;
    QList<QUrl> asked;
    bool fileOpens = false;
    bool folderOpens = false;
};

} // namespace

TEST_F(OpenInSystemTest, AnOpenedFileShowsNothing) {
    fileOpens = true;
    EXPECT_TRUE(openFileOrOfferFolder(&window, QStringLiteral("/tmp/sheet.pdf"), opener()));
    EXPECT_EQ(asked, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/sheet.pdf"))});
    EXPECT_EQ(currentSnackBar(&window), nullptr);
}

TEST_F(OpenInSystemTest, AFileNoProgramOpensOffersItsFolderThenItsPathToCopy) {
    const QString folder = QDir::tempPath();
    const QString file = folder + QStringLiteral("/cards 1.pdf");
    for (const bool folderOpensToo : {true, false}) {
        SCOPED_TRACE(folderOpensToo);
        asked.clear();
        folderOpens = folderOpensToo;
        EXPECT_FALSE(openFileOrOfferFolder(&window, file, opener()));
        EXPECT_EQ(
            barText(),
            QStringLiteral("Could not open %1: no program to open it was found.").arg(QDir::toNativeSeparators(file)));
        QPushButton* action = barAction();
        ASSERT_TRUE(action);
        EXPECT_EQ(action->text(), QStringLiteral("Open folder"));
        clock.advance(std::chrono::seconds(30));
        ASSERT_TRUE(barAction()) << "the offer stays until it is used";
        barAction()->click();
        test::drainEvents();
        ASSERT_EQ(asked.size(), 2);
        EXPECT_EQ(asked[1], QUrl::fromLocalFile(folder));
        if (folderOpensToo) {
            EXPECT_EQ(currentSnackBar(&window), nullptr);
            continue;
        }
        EXPECT_TRUE(barText().contains(QDir::toNativeSeparators(folder))) << barText().toStdString();
        ASSERT_TRUE(barAction());
        EXPECT_EQ(barAction()->text(), QStringLiteral("Copy"));
        barAction()->click();
        EXPECT_EQ(QApplication::clipboard()->text(), QDir::toNativeSeparators(folder));
    }
}

TEST_F(OpenInSystemTest, AnAddressNoProgramOpensIsShownToCopy) {
    const QUrl page(QStringLiteral("https://example.com/download"));
    EXPECT_FALSE(openOrOfferFolder(&window, page, opener()));
    EXPECT_EQ(barText(),
              QStringLiteral("Could not open https://example.com/download: no program to open it was found."));
    ASSERT_TRUE(barAction());
    barAction()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), page.toString());
    EXPECT_EQ(asked.size(), 1) << "no folder for an address";
}
