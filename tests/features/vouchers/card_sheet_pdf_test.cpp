/*
 * Checks voucher card printing end to end, from paper and cell arithmetic through file names to
 * finished PDF sheets. The sheet tests build a small voucher list, make a PDF either with
 * buildCardSheetPdf (bytes only) or generateAndSavePdf (which also picks the name and folder),
 * then inspect the result with poppler and zbar command-line tools, so these must be installed.
 * Pixel checks turn points into pixels at the rendering resolution, using the same margin and cell
 * size as the layout. Files go into temporary folders that vanish with the test. The last test
 * covers logo shrinking on its own, without a PDF.
 */
#include "core/services/printing/card_fonts.h"
#include "core/services/printing/voucher_qr.h"
#include "features/vouchers/model/voucher_logo_image.h"
#include "features/vouchers/api/voucher_sheet_geometry.h"
#include "features/vouchers/api/card_sheet_pdf.h"
#include "features/vouchers/service/voucher_card_layout.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace qm::card_sheet_pdf_test {

using E = VoucherCardElement;

// Numbers the usernames from 1 with four padded digits, so i = 0 gives QM0001X and i = 999 gives
// QM1000X. Up to 9999 the names are distinct and equally long, which lets a test take the QR size
// of the first code as the size for the rest. The date is fixed, so the cards do not depend on the
// day of the run.
QList<Voucher> vouchers(int n, const QString& plan = QStringLiteral("1 Day")) {
    QList<Voucher> out;
    for (int i = 0; i < n; ++i) {
        Voucher v;
        v.username = QStringLiteral("QM%1X").arg(i + 1, 4, 10, QLatin1Char('0'));
        v.plan = plan;
        v.date = QDateTime(QDate(2026, 3, 7), QTime(10, 0)).toMSecsSinceEpoch();
        out << v;
    }
    return out;
}

// A picture's area is blank when no pixel is darker than near-white.
bool blank(const QImage& img, const QRect& area) {
    // QRect's bottom() and right() are the last row and column inside the area, hence <= here. The
    // limit of 245 leaves room for faint smoothing next to a line.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(img.pixel(x, y)) < 245) return false;
    return true;
}

// Compares page sizes in points, then derives cells from them. The table expects B5 to come out at
// A4's size, not at a B5 sheet's own.
TEST(VoucherSheetGeometry, PageAndCellSizes) {
    struct Case {
        const char* type;
        double width, height;
    };
    const Case pages[] = {{"A3", 841.8897637795275, 1190.551181102362},
                          {"A4", 595.275590551181, 841.8897637795275},
                          {"A5", 419.5275590551181, 595.275590551181},
                          {"Letter", 612, 792},
                          {"Legal", 612, 1008},
                          {"B5", 595.275590551181, 841.8897637795275}};
    for (const Case& c : pages) {
        const SheetSize s = VoucherSheetGeometry::pageSize(QString::fromLatin1(c.type));
        EXPECT_DOUBLE_EQ(s.width, c.width) << c.type;
        EXPECT_DOUBLE_EQ(s.height, c.height) << c.type;
    }
    // Four columns leave three gaps of 1.5 points: 4 * 133.52 + 3 * 1.5 = 538.58, and the
    // remaining 56.7 of A4's 595.28 is the two side margins. In height, 11 * 70.02 + 10 * 1.5 +
    // 56.7 gives 841.9.
    const SheetSize a4 = VoucherSheetGeometry::cellSize(4, QStringLiteral("A4"), 11);
    EXPECT_NEAR(a4.width, 133.52, 0.01);
    EXPECT_NEAR(a4.height, 70.02, 0.01);
    // A column count of zero is treated as one, so the division by the count stays defined.
    EXPECT_EQ(VoucherSheetGeometry::cellSize(0, QStringLiteral("A4"), 11),
              VoucherSheetGeometry::cellSize(1, QStringLiteral("A4"), 11));
    // On A5 the 599 gaps alone take 898.5 points of a 419.5 point page. The width would be
    // negative, and is held at 1 point instead.
    EXPECT_DOUBLE_EQ(VoucherSheetGeometry::cellSize(600, QStringLiteral("A5"), 1).width, 1.0);
}

// Covers the default name, built from a date text and the plan names, and then the choice between
// that default and a name the user typed.
TEST(CardSheetPdf, DefaultFileNames) {
    const QString date = QStringLiteral("14.12.2025_09hr05min");
    EXPECT_EQ(defaultPdfBaseName(date, {QStringLiteral("1 Day 1000"), QStringLiteral("3Days")}),
              "quillmeade_14.12.2025_09hr05min_1_Day_1000+3Days");
    // Seven names of 18 characters joined by six plus signs make 132 characters, which are cut to
    // 80 after the prefix. The single 120-character name below is kept whole, so the cut applies
    // to a joined list and not to one plan.
    QStringList seven;
    for (int i = 0; i < 7; ++i) seven << QStringLiteral("Plan number %1 long").arg(i);
    const QString prefix = QStringLiteral("quillmeade_") + date + QLatin1Char('_');
    EXPECT_EQ(defaultPdfBaseName(date, seven).size(), prefix.size() + 80);
    const QString longOne(120, QLatin1Char('x'));
    EXPECT_EQ(defaultPdfBaseName(date, {longOne}), prefix + longOne);
    // Two Myanmar characters and a space become one underscore each, which gives the three before
    // Day.
    EXPECT_EQ(defaultPdfBaseName(date, {QStringLiteral("ဝ၁ Day")}), prefix + "___Day");

    const QDateTime now(QDate(2025, 12, 14), QTime(9, 5));
    struct Case {
        std::optional<QString> fileName;
        const char* want;
    };
    // One .pdf ending is dropped, whatever its case, so Sheet.pdf.pdf keeps its first one. A name
    // of blanks counts as no name and gets the default, as does a missing one.
    const Case cases[] = {
        {QStringLiteral("Sheet.PDF"), "Sheet"},
        {QStringLiteral("Sheet.pdf.pdf"), "Sheet.pdf"},
        {QStringLiteral("My sheet"), "My sheet"},
        {QStringLiteral("   "), "quillmeade_14.12.2025_09hr05min_Gold"},
        {std::nullopt, "quillmeade_14.12.2025_09hr05min_Gold"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cardSheetBaseName(c.fileName, now, QStringLiteral("Gold"), {}), c.want)
            << c.fileName.value_or("-").toStdString();
}

// Saves one card more than a page holds, so that the page break, the row-by-row filling and the
// empty rest of the last page can be seen in the rendered pages.
TEST(CardSheetPdf, FortyFiveCardsOnTwoPagesAndEveryQrDecodes) {
    ASSERT_TRUE(CardFonts::ensureLoaded());
    QTemporaryDir dir;
    const QList<Voucher> cards = vouchers(45);
    CardSheetRequest req;
    req.vouchers = cards;
    req.shopName = QStringLiteral("Golden Net");
    req.planName = QStringLiteral("1 Day");
    req.spec = VoucherCardSpec({.showQr = true, .showDate = true});
    req.fileName = QStringLiteral("Sheet.PDF");
    // Neither out nor sheets exists yet in the temporary folder, so saving has to create both
    // levels.
    req.folder = dir.path() + QStringLiteral("/out/sheets");
    const QString path = test::run(generateAndSavePdf(req));
    EXPECT_EQ(path, dir.path() + QStringLiteral("/out/sheets/Sheet.pdf"));
    // The same request again must not overwrite the earlier file: a counter from 1 goes before the
    // ending. The typed ending .PDF comes out as .pdf in each of the three paths.
    EXPECT_EQ(test::run(generateAndSavePdf(req)), dir.path() + QStringLiteral("/out/sheets/Sheet_1.pdf"));
    EXPECT_EQ(test::run(generateAndSavePdf(req)), dir.path() + QStringLiteral("/out/sheets/Sheet_2.pdf"));

    const test::PdfInfo info = test::pdfInfo(path);
    EXPECT_EQ(info.pages, 2);
    EXPECT_NEAR(info.pageSize.width(), 595.28, 0.01);
    EXPECT_NEAR(info.pageSize.height(), 841.89, 0.01);
    EXPECT_TRUE(info.title.isEmpty());

    // A printer's resolution: poppler smooths a picture it enlarges less than
    // four times, /Interpolate false or not, which blurs one-pixel modules.
    const QImage page1 = test::renderPage(path, 1, 300, dir.path());
    const QImage page2 = test::renderPage(path, 2, 300, dir.path());
    ASSERT_FALSE(page1.isNull());
    const double px = 300.0 / 72;
    const SheetSize cell = VoucherSheetGeometry::cellSize(4, QStringLiteral("A4"), 11);
    // Maps a zero-based row and column to pixels. One step is the cell plus the 1.5 point gap, and
    // the rectangle is trimmed by about a pixel at its edges, so rounding does not pull in the
    // neighbouring card. At 300 dpi a cell of 133.52 points is 556 pixels wide, of which 554 are
    // kept.
    auto cellRect = [&](int r, int c) {
        const double x = VoucherSheetGeometry::kMargin + c * (cell.width + 1.5);
        const double y = VoucherSheetGeometry::kMargin + r * (cell.height + 1.5);
        return QRect(int(x * px) + 1, int(y * px) + 1, int(cell.width * px) - 2, int(cell.height * px) - 2);
    };
    // Every card's QR code in its own cell, filled row by row.
    QList<QRect> cells;
    QStringList want;
    for (int i = 0; i < 44; ++i) {
        cells << cellRect(i / 4, i % 4);
        want << cards[i].username;
    }
    // The lists are compared in order, so a code that is readable but sits in the wrong cell fails
    // too.
    EXPECT_EQ(test::decodeQrCells(page1, cells, dir.path()), want);
    EXPECT_EQ(test::decodeQrCells(page2, {cellRect(0, 0)}, dir.path()), QStringList{cards[44].username});
    // Page 2: the one card in the top-left cell, the other 43 cells blank.
    EXPECT_FALSE(blank(page2, cellRect(0, 0)));
    EXPECT_TRUE(blank(page2, cellRect(0, 1)));
    EXPECT_TRUE(blank(page2, cellRect(10, 3)));
    // The same cell is filled on page 1, which shows that the blank result on page 2 comes from
    // the page and not from looking in the wrong place.
    EXPECT_FALSE(blank(page1, cellRect(10, 3)));
}

// A sheet of 1,000 cards: every QR code is a lossless 1-bit picture of one
// pixel per module, not interpolated, and every one reads back from the
// printed pages.
TEST(CardSheetPdf, EveryCodeOfAThousandCardSheetIsALosslessImageAndDecodes) {
    ASSERT_TRUE(CardFonts::ensureLoaded());
    QTemporaryDir dir;
    CardSheetMessage m;
    m.vouchers = vouchers(1000);
    m.shopName = QStringLiteral("Golden Net Cafe");
    m.spec = VoucherCardSpec({.showQr = true, .showDate = true});
    const QString pdf = dir.filePath(QStringLiteral("sheet.pdf"));
    {
        // The braces end the file's life here, which flushes and closes it before pdfinfo opens
        // the same path.
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(buildCardSheetPdf(m));
    }
    const int pages = test::pdfInfo(pdf).pages;
    // 22 full pages of 44 cards hold 968, and the other 32 need a 23rd. The message leaves columns
    // and rows unset, so this also pins the default grid.
    ASSERT_EQ(pages, 23);

    // Gives the expected picture size in modules. It holds for the other rows too, because the
    // usernames have the same length and the same kinds of characters.
    const auto qr = VoucherQr::encode(m.vouchers.first().username);
    ASSERT_TRUE(qr);
    // Two heading lines, then "page num type width height color comp bpc enc interp ...".
    const QStringList lines = test::runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                  .mid(2);
    ASSERT_EQ(lines.size(), 1000);
    for (const QString& line : lines) {
        const QStringList row = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        ASSERT_GE(row.size(), 10) << line.toStdString();
        EXPECT_EQ(row[2], "image") << line.toStdString();
        EXPECT_EQ(row[3].toInt(), qr->size) << line.toStdString();
        EXPECT_EQ(row[4].toInt(), qr->size) << line.toStdString();
        EXPECT_EQ(row[5], "gray") << line.toStdString();
        EXPECT_EQ(row[7], "1") << line.toStdString();
        // "image" is Flate; a DCT picture shows "jpeg".
        EXPECT_EQ(row[8], "image") << line.toStdString();
        EXPECT_EQ(row[9], "no") << line.toStdString();
    }

    // The pages at a printer's resolution, in four page ranges at once.
    std::vector<std::unique_ptr<QProcess>> renders;
    // With 23 pages the ranges are 1-6, 7-12, 13-18 and 19-23, the last cut short by std::min. The
    // processes are started here and waited for only in the next loop, so they run side by side.
    // QProcess can be neither copied nor moved, hence the pointers in the vector.
    for (int first = 1; first <= pages; first += 6) {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-mono"), QStringLiteral("-f"),
                  QString::number(first), QStringLiteral("-l"), QString::number(std::min(first + 5, pages)), pdf,
                  dir.filePath(QStringLiteral("page"))});
        renders.push_back(std::move(p));
    }
    for (auto& p : renders) {
        // The wait is in milliseconds, so up to five minutes for each process. It also returns
        // false when the tool could not be started.
        ASSERT_TRUE(p->waitForFinished(300'000));
        ASSERT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    QStringList files;
    for (const QFileInfo& f : QDir(dir.path()).entryInfoList({QStringLiteral("page*.pbm")}, QDir::Files))
        files << f.filePath();
    // Checked before decoding, so that a page that was not rendered is reported as such and not as
    // a batch of missing codes.
    ASSERT_EQ(files.size(), pages);
    QProcess zbar;
    // The order of the switches matters: the first turns off every kind of barcode, the second
    // turns QR back on. With --raw the output is the bare text, one code to a line.
    zbar.start(QStringLiteral("zbarimg"), QStringList{QStringLiteral("--raw"), QStringLiteral("-q"),
                                                      QStringLiteral("-Sdisable"), QStringLiteral("-Sqrcode.enable")} +
                                              files);
    ASSERT_TRUE(zbar.waitForFinished(300'000));
    QStringList codes = QString::fromUtf8(zbar.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList want;
    for (const Voucher& v : m.vouchers) want << v.username;
    // zbarimg reports the codes of a page in the order it finds them, which need not be card
    // order. Sorting both lists still catches a missing, extra or doubled code.
    codes.sort();
    want.sort();
    EXPECT_EQ(codes, want);
}

// Checks mixed Latin and Myanmar text twice: pdffonts shows which faces are embedded, and
// pdftotext shows that the glyphs map back to the original characters.
TEST(CardSheetPdf, MyanmarTextIsEmbeddedInItsOwnFaceAndReadsBack) {
    ASSERT_TRUE(CardFonts::ensureLoaded());
    QTemporaryDir dir;
    CardSheetRequest req;
    // Asat, vowel signs above and below and a Latin neighbour in one name. (A
    // vowel drawn before its consonant, such as in "ရွှေ", prints right but
    // reads back in drawn order: the PDF writer has no actual-text spans.)
    req.vouchers = vouchers(1, QStringLiteral("ရက် Day"));
    req.shopName = QStringLiteral("Café ရတနာ ဆိုင်");
    req.fileName = QStringLiteral("myanmar");
    req.folder = dir.path();
    req.spec = VoucherCardSpec({.showQr = true});
    const QString path = test::run(generateAndSavePdf(req));
    const QString fonts = test::runTool(QStringLiteral("pdffonts"), {path});
    // The first two lines are the column titles and a row of dashes.
    const QStringList lines = fonts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    auto listed = [&](const char* face) {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
            // name, type, encoding, emb, sub: every face is embedded.
            return line.contains(QLatin1String(face)) && line.contains(QLatin1String(" yes "));
        });
    };
    EXPECT_TRUE(listed("LiberationSans")) << fonts.toStdString();
    EXPECT_TRUE(listed("NotoSansMyanmar")) << fonts.toStdString();
    EXPECT_TRUE(listed("LiberationSans-Bold")) << fonts.toStdString(); // the code
    const QString text = test::runTool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    // No text given to this card contains a question mark, so one in the output would mean a
    // character was lost on the way.
    EXPECT_FALSE(text.contains(QLatin1Char('?'))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("QM0001X")));
    EXPECT_TRUE(text.contains(QStringLiteral("Café"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Café ရတနာ ဆိုင်"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Plan: ရက် Day"))) << text.toStdString();
}

// Leaves out both folder and file name, so the path is built from the home folder, the fixed time
// and the plan name. The name ends in Gold from planName, although the vouchers themselves carry
// the plan 1 Day.
TEST(CardSheetPdf, WithoutAFolderItGoesToTheDownloadsFolder) {
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldProfile = qgetenv("USERPROFILE");
    // Environment variables belong to the whole process, so the old values are put back right
    // after the save, before the checks, and later tests do not see the temporary home.
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("USERPROFILE");
    CardSheetRequest req;
    req.vouchers = vouchers(2);
    req.planName = QStringLiteral("Gold");
    req.now = QDateTime(QDate(2025, 12, 14), QTime(9, 5));
    const QString path = test::run(generateAndSavePdf(req));
    qputenv("HOME", oldHome);
    if (!oldProfile.isEmpty()) qputenv("USERPROFILE", oldProfile);
    EXPECT_EQ(path,
              home.path() + QStringLiteral("/Downloads/Quillmeade_Vouchers/quillmeade_14.12.2025_09hr05min_Gold.pdf"));
    EXPECT_TRUE(QFileInfo::exists(path));
}

// Draws one card per border style and samples single pixels of the rendered page. The share of ink
// along the top line tells unbroken lines from dashes and dots, and a few extra points tell the
// unbroken styles apart.
TEST(CardSheetPdf, EveryBorderStyleIsDrawnInsideTheCard) {
    ASSERT_TRUE(CardFonts::ensureLoaded());
    QTemporaryDir dir;
    const int dpi = 288; // 4 pixels a point
    const double k = dpi / 72.0;
    struct Case {
        VoucherBorderStyle style;
        double minInked, maxInked; // share of inked pixels along the top line
    };
    const Case cases[] = {
        {VoucherBorderStyle::solid, 0.97, 1.0},      {VoucherBorderStyle::bold, 0.97, 1.0},
        {VoucherBorderStyle::dashed, 0.5, 0.7},      {VoucherBorderStyle::dotted, 0.3, 0.55},
        {VoucherBorderStyle::doubleLine, 0.97, 1.0}, {VoucherBorderStyle::rounded, 0.97, 1.0},
        {VoucherBorderStyle::none, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        const QString name = voucher_border::name(c.style);
        CardSheetMessage m;
        m.vouchers = vouchers(1);
        m.columns = 2;
        m.rows = 4;
        m.spec = VoucherCardSpec({.borderStyle = c.style});
        const QByteArray pdf = buildCardSheetPdf(m);
        const QString path = dir.path() + QLatin1Char('/') + name + QStringLiteral(".pdf");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pdf);
        f.close();
        const QImage page = test::renderPage(path, 1, dpi, dir.path());
        ASSERT_FALSE(page.isNull()) << name.toStdString();
        const SheetSize cell = VoucherSheetGeometry::cellSize(2, QStringLiteral("A4"), 4);
        const double left = VoucherSheetGeometry::kMargin, top = VoucherSheetGeometry::kMargin;
        // The limit is a little darker than the one in blank(), so the palest smoothed pixels
        // beside a line do not count as ink.
        auto inked = [&](int x, int y) { return qGray(page.pixel(x, y)) < 235; };
        // Along the first line's centre, over the middle of the top edge.
        const double inset = voucher_border::lineInsets(c.style).value(0, 0.25);
        const int y = int((top + inset) * k);
        int ink = 0, total = 0;
        // Starts and stops 20 points short of the corners, so that a rounded corner does not lower
        // the share. At 4 pixels a point this still leaves about 900 samples.
        for (int x = int((left + 20) * k); x < int((left + cell.width - 20) * k); ++x, ++total)
            ink += inked(x, y) ? 1 : 0;
        const double share = double(ink) / total;
        EXPECT_GE(share, c.minInked) << name.toStdString();
        EXPECT_LE(share, c.maxInked) << name.toStdString();
        // Nothing of the border lies outside the card.
        for (int x = int((left + 20) * k); x < int((left + 40) * k); ++x)
            EXPECT_FALSE(inked(x, int(top * k) - 2)) << name.toStdString();
        const int mx = int((left + cell.width / 2) * k);
        // The second line is inked 2.25 points below the card's edge, with a clear gap at 1.25.
        if (c.style == VoucherBorderStyle::doubleLine) {
            EXPECT_TRUE(inked(mx, int((top + 2.25) * k)));
            EXPECT_FALSE(inked(mx, int((top + 1.25) * k)));
        }
        const int corner = int((top + 0.25) * k);
        // Bold and solid have the same share along the top, so depth separates them: at 1.2 points
        // below the edge bold is still inked, while solid is already blank.
        if (c.style == VoucherBorderStyle::bold) {
            EXPECT_TRUE(inked(mx, int((top + 1.2) * k)));
        }
        if (c.style == VoucherBorderStyle::solid) {
            EXPECT_FALSE(inked(mx, int((top + 1.2) * k)));
            EXPECT_TRUE(inked(int((left + 0.25) * k), corner));
        }
        // The same corner pixel that solid must ink has to stay blank here, because the curve cuts
        // it off.
        if (c.style == VoucherBorderStyle::rounded) {
            EXPECT_FALSE(inked(int((left + 0.25) * k), corner));
        }
    }
}

// Feeds in pictures encoded in memory and decodes the results, checking size, format and refusal
// of bad input.
TEST(VoucherLogoImage, Downscale) {
    auto encode = [](const QImage& img, const char* format) {
        QByteArray bytes;
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        img.save(&b, format);
        return bytes;
    };
    // The buffer is left unopened because QImageReader opens its device itself. The format is
    // detected from the data, so it is asked for before read() consumes them.
    auto decode = [](const QByteArray& bytes, QByteArray* format = nullptr) {
        QBuffer b;
        b.setData(bytes);
        QImageReader r(&b);
        if (format) *format = r.format();
        return r.read();
    };
    QImage wide(4000, 1000, QImage::Format_RGB32);
    wide.fill(Qt::red);
    QByteArray format;
    const auto big = VoucherLogoImage::downscale(encode(wide, "PNG"));
    ASSERT_TRUE(big);
    // The longer side is brought to 512 and the other follows: 1000 * 512 / 4000 = 128. A picture
    // without transparency comes back as JPEG.
    EXPECT_EQ(decode(*big, &format).size(), QSize(512, 128));
    EXPECT_EQ(format, "jpeg");

    QImage small(300, 200, QImage::Format_RGB32);
    small.fill(Qt::blue);
    const QByteArray smallPng = encode(small, "PNG");
    const auto same = VoucherLogoImage::downscale(smallPng);
    ASSERT_TRUE(same);
    // A picture that already fits keeps its size but is still encoded anew, so the bytes differ
    // from the input.
    EXPECT_NE(*same, smallPng);
    EXPECT_EQ(decode(*same).size(), QSize(300, 200));

    QImage clear(100, 600, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    const auto alpha = VoucherLogoImage::downscale(encode(clear, "PNG"));
    ASSERT_TRUE(alpha);
    const QImage back = decode(*alpha, &format);
    EXPECT_EQ(format, "png");
    EXPECT_TRUE(back.hasAlphaChannel());
    // Here the height is the longer side: 100 * 512 / 600 = 85.3, so the width is 85. The alpha
    // channel has to survive, which is why the result is PNG and not JPEG.
    EXPECT_EQ(back.size(), QSize(85, 512));

    // Empty and undecodable bytes give no result instead of an empty picture.
    EXPECT_FALSE(VoucherLogoImage::downscale(QByteArray()));
    EXPECT_FALSE(VoucherLogoImage::downscale(QByteArray("not a picture")));
}

} // namespace qm::card_sheet_pdf_test
