#include "features/create/view_desktop/voucher_sheet_dialog.h"

#include "features/create/pdf/sheet_pdf_abi.h"
#include "features/create/view_desktop/sheet_pdf_module.h"
#include "features/vouchers/api/card_sheet_pdf.h"
#include "tests/support/module_file_cases.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qm::createtest {
namespace sheet_dialog_tests {

QString writeSheet(const QTemporaryDir& dir, int cards, const QString& name) {
    CardSheetRequest req;
    for (int i = 0; i < cards; ++i) {
        Voucher v;
        v.username = QStringLiteral("K%1").arg(i, 5, 10, QLatin1Char('0'));
        v.plan = QStringLiteral("1Hour");
        req.vouchers << v;
    }
    req.shopName = QStringLiteral("Corner Shop");
    req.planName = QStringLiteral("1Hour");
    req.planNames = {QStringLiteral("1Hour")};
    req.folder = dir.path();
    req.fileName = name;
    return test::run(generateAndSavePdf(req));
}

// A page drawn on screen has ink (dark pixels) on paper (light pixels).
int darkPixels(const QImage& image) {
    int dark = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (qGray(image.pixel(x, y)) < 100) ++dark;
    return dark;
}

class VoucherSheet : public ::testing::Test {
public:
    QTemporaryDir dir;
    int prints = 0;
    std::unique_ptr<VoucherSheetDialog> open(const QString& path) {
        return std::make_unique<VoucherSheetDialog>(path, [this] { ++prints; });
    }
};

TEST_F(VoucherSheet, AWrittenSheetShowsAllItsPagesAndAFirstPageWithInk) {
    struct Case {
        int cards;
        int pages;
    };
    for (const Case c : {Case{1, 1}, Case{44, 1}, Case{45, 2}, Case{100, 3}}) {
        SCOPED_TRACE(c.cards);
        const QString path = writeSheet(dir, c.cards, QStringLiteral("sheet_%1").arg(c.cards));
        ASSERT_EQ(test::pdfInfo(path).pages, c.pages);
        auto dialog = open(path);
        EXPECT_FALSE(dialog->failed());
        EXPECT_EQ(dialog->pageCount(), c.pages);
        EXPECT_TRUE(dialog->view()->isVisibleTo(dialog.get()));
        EXPECT_FALSE(dialog->findChild<QWidget*>(QStringLiteral("cvSheetNotice"))->isVisibleTo(dialog.get()));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("cvSheetPath"))->text(),
                  QStringLiteral("Saved to ") + path);
    }

    // On screen: the pages are drawn in the background; the first shows the cards.
    auto dialog = open(writeSheet(dir, 12, QStringLiteral("shown")));
    dialog->show();
    QImage shot;
    const bool inked = test::spinUntil([&] {
        shot = dialog->view()->grab().toImage();
        return darkPixels(shot) > 200;
    });
    EXPECT_TRUE(inked) << darkPixels(shot) << " dark pixels";
    // The page is white paper on the lighter grey of the view.
    const QPoint mid(shot.width() / 2, shot.height() / 4);
    EXPECT_GT(qGray(shot.pixel(mid)), 200);
}

TEST_F(VoucherSheet, AMissingOrBrokenFileShowsTheNoticeAndPrintStillWorks) {
    const QString good = writeSheet(dir, 8, QStringLiteral("good"));
    QFile in(good);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    const auto write = [this](const QString& name, const QByteArray& data) {
        const QString path = dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(data);
        return path;
    };
    const QList<std::pair<const char*, QString>> cases{
        {"missing", dir.filePath(QStringLiteral("gone.pdf"))},
        {"empty", write(QStringLiteral("empty.pdf"), {})},
        {"not a PDF", write(QStringLiteral("text.pdf"), "vouchers: K00001, K00002\n")},
        {"cut short", write(QStringLiteral("cut.pdf"), bytes.left(300))},
    };
    for (const auto& [what, path] : cases) {
        SCOPED_TRACE(what);
        prints = 0;
        auto dialog = open(path);
        dialog->show();
        EXPECT_TRUE(dialog->failed());
        EXPECT_EQ(dialog->pageCount(), 0);
        EXPECT_FALSE(dialog->view()->isVisible());
        EXPECT_TRUE(dialog->findChild<QWidget*>(QStringLiteral("cvSheetNotice"))->isVisible());
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("cvSheetNoticeText"))->text(),
                  QStringLiteral("The sheet cannot be shown here. Open it in your PDF viewer to print it."));
        dialog->findChild<QPushButton*>(QStringLiteral("cvSheetPrint"))->click();
        EXPECT_EQ(prints, 1);
        EXPECT_TRUE(dialog->isVisible()); // printing leaves the dialog open
        test::drainEvents();
    }
}

TEST_F(VoucherSheet, PrintKeepsTheDialogOpenAndBothCloseButtonsCloseIt) {
    const QString path = writeSheet(dir, 3, QStringLiteral("three"));
    for (const QString& closer : {QStringLiteral("cvSheetClose"), QStringLiteral("cvSheetCross")}) {
        SCOPED_TRACE(closer.toStdString());
        prints = 0;
        auto dialog = open(path);
        dialog->show();
        dialog->findChild<QPushButton*>(QStringLiteral("cvSheetPrint"))->click();
        dialog->findChild<QPushButton*>(QStringLiteral("cvSheetPrint"))->click();
        EXPECT_EQ(prints, 2);
        EXPECT_TRUE(dialog->isVisible());
        auto* button = dialog->findChild<QAbstractButton*>(closer);
        ASSERT_TRUE(button);
        button->click();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
    }
    auto dialog = open(path);
    EXPECT_EQ(dialog->findChild<QToolButton*>(QStringLiteral("cvSheetCross"))->toolTip(), QStringLiteral("Close"));
}

// The preview module as the build lays it out: the project folder beside the
// test programs' folder.
QString builtModule() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../data/sheet_pdf.so"));
}

TEST_F(VoucherSheet, WithoutItsPreviewModuleTheDialogShowsWhyAndPrintStillWorks) {
    const QString path = writeSheet(dir, 3, QStringLiteral("three"));
    const QString gone = dir.filePath(QStringLiteral("sheet_pdf.so"));
    auto dialog = std::make_unique<VoucherSheetDialog>(
        path, [this] { ++prints; }, nullptr, gone);
    dialog->show();
    EXPECT_TRUE(dialog->failed());
    EXPECT_EQ(dialog->pageCount(), 0);
    EXPECT_FALSE(dialog->view());
    EXPECT_FALSE(dialog->findChild<QWidget*>(QStringLiteral("cvSheetView")));
    EXPECT_TRUE(dialog->findChild<QWidget*>(QStringLiteral("cvSheetNotice"))->isVisible());
    auto* reason = dialog->findChild<QLabel*>(QStringLiteral("cvSheetNoticeReason"));
    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(reason->text(), QStringLiteral("voucher sheet preview module %1: not found").arg(gone));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("cvSheetPath"))->text(), QStringLiteral("Saved to ") + path);
    dialog->findChild<QPushButton*>(QStringLiteral("cvSheetPrint"))->click();
    EXPECT_EQ(prints, 1);
    EXPECT_TRUE(dialog->isVisible());

    // With the module, a file that cannot be read gives no reason line: only the notice.
    auto broken = open(dir.filePath(QStringLiteral("gone.pdf")));
    broken->show();
    EXPECT_TRUE(broken->failed());
    EXPECT_TRUE(broken->findChild<QWidget*>(QStringLiteral("cvSheetNotice"))->isVisible());
    EXPECT_FALSE(broken->findChild<QLabel*>(QStringLiteral("cvSheetNoticeReason"))->isVisible());
}

// Only the build's own module, as a file no one else may write, with its
// entry point and this build's interface, is loaded.
TEST(SheetPdfModule, LoadsOnlyASafeModuleWithItsEntryPoint) {
    ASSERT_TRUE(QFileInfo::exists(builtModule())) << builtModule().toStdString();
    const test::ModuleFileCases files(builtModule(), QStringLiteral("data/sheet_pdf.so"),
                                      "voucher sheet preview module");
    ASSERT_NO_FATAL_FAILURE(files.expectEachRefused(&sheet_pdf_module::load));
    QTemporaryDir dir;
    const QString sheet = writeSheet(dir, 45, QStringLiteral("two"));
    for (const QString& path : {builtModule(), files.privateCopy}) {
        SCOPED_TRACE(path.toStdString());
        const auto api = sheet_pdf_module::load(path);
        ASSERT_TRUE(api.ok()) << api.failure().text.toStdString();
        EXPECT_EQ(api.value()->abiVersion, QM_SHEET_PDF_ABI_VERSION);
        const std::unique_ptr<QWidget> view(api.value()->makeView(nullptr));
        ASSERT_TRUE(view);
        QString why;
        EXPECT_EQ(api.value()->showFile(view.get(), sheet, &why), 2);
        EXPECT_EQ(api.value()->showFile(view.get(), dir.filePath(QStringLiteral("none.pdf")), &why), 0);
        EXPECT_EQ(why, QStringLiteral("file not found"));
    }
}

} // namespace sheet_dialog_tests
} // namespace qm::createtest
