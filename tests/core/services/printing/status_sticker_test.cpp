#include "core/services/printing/status_sticker_pdf.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace qm::status_sticker_test {

const QString kAddress = QStringLiteral("http://10.5.50.1/status");
const QString kMyanmar = QStringLiteral("ကျန်ရှိသော ဒေတာကို ကြည့်ရန် scan ဖတ်ပါ");

int inkedPixels(const QImage& img, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qAlpha(img.pixel(x, y)) > 128 && qGray(img.pixel(x, y)) < 128) ++n;
    return n;
}

TEST(StatusSticker, CaptionPicture) {
    const QByteArray png = test::run(StatusSticker::lineImage(kMyanmar));
    const QImage img = QImage::fromData(png, "PNG");
    ASSERT_FALSE(img.isNull());
    EXPECT_LE(img.width(), 545);
    EXPECT_GE(img.height(), 56); // at least one line of 45 px at 1.25
    EXPECT_GT(inkedPixels(img, img.rect()), 500);
    const QImage tiny = QImage::fromData(test::run(StatusSticker::lineImage(QString())), "PNG");
    EXPECT_GE(tiny.width(), 1);
    EXPECT_GE(tiny.height(), 1);
}

TEST(StatusSticker, SingleLabelAndSheet) {
    QTemporaryDir dir;
    const QByteArray picture = test::run(StatusSticker::lineImage(kMyanmar));
    const QByteArray single = test::run(
        StatusSticker::build(kAddress, QStringLiteral("Scan to see your data left"), picture, false, kAddress));
    const QString folder = dir.path() + QStringLiteral("/a/b");
    const QString one = test::run(StatusSticker::save(single, folder, false));
    EXPECT_EQ(one, folder + QStringLiteral("/Quillmeade_status_sticker.pdf"));
    EXPECT_EQ(test::run(StatusSticker::save(single, folder, false)),
              folder + QStringLiteral("/Quillmeade_status_sticker_1.pdf"));
    EXPECT_EQ(test::run(StatusSticker::save(single, folder, false)),
              folder + QStringLiteral("/Quillmeade_status_sticker_2.pdf"));
    const test::PdfInfo info = test::pdfInfo(one);
    EXPECT_EQ(info.pages, 1);
    EXPECT_NEAR(info.pageSize.width(), 198.43, 0.01);
    EXPECT_NEAR(info.pageSize.height(), 104.88, 0.01);
    EXPECT_EQ(info.title, "Quillmeade status page sticker");
    EXPECT_EQ(info.creator, "Quillmeade");
    const QImage label = test::renderPage(one, 1, 300, dir.path());
    EXPECT_EQ(test::decodeQr(label, dir.path()), QStringList{kAddress});
    // The Myanmar caption picture is seen in the text column: the label drawn
    // without it has less ink there.
    const QString bare = test::run(
        StatusSticker::save(test::run(StatusSticker::build(kAddress, QStringLiteral("Scan to see your data left"),
                                                           QByteArray(), false, kAddress)),
                            dir.path(), false));
    const QImage without = test::renderPage(bare, 1, 300, dir.path());
    const double k = 300.0 / 72;
    const QRect column(int((StatusSticker::kMargin + StatusSticker::kQrSide + StatusSticker::kGap) * k), 0,
                       int(StatusSticker::kPictureWidth * k) - 2, label.height());
    EXPECT_GT(inkedPixels(label, column) - inkedPixels(without, column), 1000);

    const QByteArray sheetPdf = test::run(
        StatusSticker::build(kAddress, QStringLiteral("Scan to see your data left"), picture, true, kAddress));
    const QString sheet = test::run(StatusSticker::save(sheetPdf, folder, true));
    EXPECT_EQ(QFileInfo(sheet).fileName(), "Quillmeade_status_sticker_sheet.pdf");
    const test::PdfInfo sheetInfo = test::pdfInfo(sheet);
    EXPECT_EQ(sheetInfo.pages, 1);
    EXPECT_NEAR(sheetInfo.pageSize.width(), 595.28, 0.01);
    EXPECT_NEAR(sheetInfo.pageSize.height(), 841.89, 0.01);
    const QImage page = test::renderPage(sheet, 1, 200, dir.path());
    const double px = 200.0 / 72;
    QList<QRect> labels;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 3; ++c)
            labels << QRect(int(c * StatusSticker::kLabelWidth * px), int(r * StatusSticker::kLabelHeight * px),
                            int(StatusSticker::kLabelWidth * px), int(StatusSticker::kLabelHeight * px));
    EXPECT_EQ(test::decodeQrCells(page, labels, dir.path()), QStringList(24, kAddress));
    // The bottom row ends 1 mm above the page's edge.
    EXPECT_NEAR(page.height() - 8 * StatusSticker::kLabelHeight * px, 2.83 * px, 2);
}

TEST(StatusSticker, LongTitleShrinksInsteadOfWrapping) {
    QTemporaryDir dir;
    const QString title = QStringLiteral("http://192.168.100.254:8080/status/very/long/path");
    const QByteArray pdf = test::run(StatusSticker::build(title, QStringLiteral("Scan"), QByteArray(), false, title));
    const QString path = test::run(StatusSticker::save(pdf, dir.path(), false));
    const QString text = test::runTool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    EXPECT_TRUE(text.contains(title)) << text.toStdString();
}

} // namespace qm::status_sticker_test
