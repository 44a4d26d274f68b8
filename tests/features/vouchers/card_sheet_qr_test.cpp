/*
 * Checks voucher QR codes at two stages: the module picture made from an encoded code, and those
 * pictures inside a finished sheet of 1,000 cards. The sheet is written to a temporary file, its
 * embedded images are listed with pdfimages, and its rendered pages are cut into cells for zbarimg
 * to read. The grid of 4 by 11 set on the message is repeated in the cell size and in the cutting
 * loop, so these must change together.
 */
#include "core/services/printing/card_fonts.h"
#include "core/services/printing/voucher_qr.h"
#include "features/vouchers/model/voucher_sheet_geometry.h"
#include "features/vouchers/service/card_sheet_pdf.h"
#include "tests/support/pdf_tools.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm::card_sheet_qr_test {

// The "Pages:"-free rows of `pdfimages -list`: one per image, split on blanks.
QList<QStringList> imageRows(const QString& pdf) {
    QList<QStringList> rows;
    // Runs of blanks collapse when split, so an index into a row is the column number of the
    // listing. Output with no images gives an empty list.
    const QStringList lines = test::runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Two header lines, then "page num type width height color comp bpc enc interp ...".
    for (qsizetype i = 2; i < lines.size(); ++i) rows << lines[i].split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return rows;
}

TEST(CardSheetQr, TheSymbolImageHasOnePixelPerModuleDarkFirst) {
    const auto qr = VoucherQr::encode(QStringLiteral("QM00001X"));
    ASSERT_TRUE(qr);
    const QImage image = qr->moduleImage();
    EXPECT_EQ(image.size(), QSize(qr->size, qr->size));
    EXPECT_EQ(image.depth(), 1);
    ASSERT_EQ(image.colorCount(), 2);
    EXPECT_EQ(image.color(0), qRgb(0, 0, 0));
    // Palette index 0 is black, so a pixel must have index 0 exactly where the module is dark.
    // ASSERT stops at the first wrong module instead of reporting hundreds.
    for (int y = 0; y < qr->size; ++y)
        for (int x = 0; x < qr->size; ++x) ASSERT_EQ(image.pixelIndex(x, y) == 0, qr->dark(x, y)) << x << "," << y;
}

// A sheet of 1,000 cards: every QR code is a lossless 1-bit image of one pixel
// per module, drawn unsmoothed, and every one of them reads back.
TEST(CardSheetQr, EveryCodeOfAThousandCardSheetDecodesFromLosslessImages) {
    ASSERT_TRUE(CardFonts::ensureLoaded());
    QTemporaryDir dir;
    CardSheetMessage m;
    QStringList want;
    for (int i = 0; i < 1000; ++i) {
        Voucher v;
        // Five padded digits keep the usernames at eight characters, from QM00001X to QM01000X, so
        // the size of the first symbol can be expected of the others.
        v.username = QStringLiteral("QM%1X").arg(i + 1, 5, 10, QLatin1Char('0'));
        v.plan = i % 2 ? QStringLiteral("1 Day") : QStringLiteral("7 Days");
        v.date = QDateTime(QDate(2026, 3, 7), QTime(10, 0)).toMSecsSinceEpoch();
        m.vouchers << v;
        want << v.username;
    }
    m.shopName = QStringLiteral("Golden Net Cafe");
    m.columns = 4;
    m.rows = 11;
    m.spec = VoucherCardSpec({.showQr = true, .showDate = true});
    const QByteArray bytes = buildCardSheetPdf(m);
    const QString pdf = dir.filePath(QStringLiteral("sheet.pdf"));
    {
        // The file is closed at the end of this block, so its contents are complete on disk before
        // the tools read it.
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const int pages = test::pdfInfo(pdf).pages;
    // 1000 / 44 is 22 full pages, and the remaining 32 cards take one more.
    ASSERT_EQ(pages, 23);

    const auto qr = VoucherQr::encode(want.first());
    ASSERT_TRUE(qr);
    const QList<QStringList> images = imageRows(pdf);
    ASSERT_EQ(images.size(), 1000);
    for (const QStringList& row : images) {
        ASSERT_GE(row.size(), 10) << row.join(' ').toStdString();
        // type, width, height, colour, bits per component, encoding, interpolation
        EXPECT_EQ(row[2], "image") << row.join(' ').toStdString();
        EXPECT_EQ(row[3].toInt(), qr->size);
        EXPECT_EQ(row[4].toInt(), qr->size);
        EXPECT_EQ(row[5], "gray");
        EXPECT_EQ(row[7], "1");
        EXPECT_EQ(row[8], "image") << "not Flate: " << row.join(' ').toStdString();
        EXPECT_EQ(row[9], "no");
    }

    // Each card's cell cut out of its page, all of them read by one zbarimg.
    const double px = 150.0 / 72;
    const SheetSize cell = VoucherSheetGeometry::cellSize(4, QStringLiteral("A4"), 11);
    QStringList files;
    for (int page = 1; page <= pages; ++page) {
        const QImage picture = test::renderPage(pdf, page, 150, dir.path());
        ASSERT_FALSE(picture.isNull());
        // The second condition ends the last page early: page 23 starts at card 968, so i stops at
        // 32 and no empty cell is sent to the decoder.
        for (int i = 0; i < 44 && (page - 1) * 44 + i < 1000; ++i) {
            const double x = VoucherSheetGeometry::kMargin + (i % 4) * (cell.width + VoucherSheetGeometry::kSpacing);
            const double y = VoucherSheetGeometry::kMargin + (i / 4) * (cell.height + VoucherSheetGeometry::kSpacing);
            // Trimmed by about a pixel at the edges to keep out the neighbouring card. At 150 dpi
            // a cell becomes a picture of 276 by 143 pixels.
            const QRect r(int(x * px) + 1, int(y * px) + 1, int(cell.width * px) - 2, int(cell.height * px) - 2);
            const QString file = dir.filePath(QStringLiteral("c%1.png").arg((page - 1) * 44 + i));
            ASSERT_TRUE(picture.copy(r).save(file));
            files << file;
        }
    }
    // Switches off every barcode kind first and then enables QR alone, so the order must stay.
    QStringList args{QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sdisable"),
                     QStringLiteral("-Sqrcode.enable")};
    QStringList codes = test::runTool(QStringLiteral("zbarimg"), args + files).split('\n', Qt::SkipEmptyParts);
    // Sorting makes the check independent of output order, while a missing or repeated code still
    // makes the lists differ.
    codes.sort();
    want.sort();
    EXPECT_EQ(codes, want);
}

} // namespace qm::card_sheet_qr_test
