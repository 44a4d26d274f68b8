#pragma once

// Looks at finished PDF files with the poppler and zbar command-line tools.

#include "tests/support/qt_printers.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace qm::test {

inline QString runTool(const QString& program, const QStringList& args, int* exitCode = nullptr) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60'000);
    if (exitCode) *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput());
}

struct PdfInfo {
    int pages = 0;
    QSizeF pageSize; // points, of the first page
    QString title;
    QString creator;
};

inline PdfInfo pdfInfo(const QString& file) {
    const QString out = runTool(QStringLiteral("pdfinfo"), {file});
    PdfInfo info;
    static const QRegularExpression pages(QStringLiteral(R"(Pages:\s+(\d+))"));
    static const QRegularExpression size(QStringLiteral(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts)"));
    static const QRegularExpression title(QStringLiteral(R"(Title:[ \t]*(.*))"));
    static const QRegularExpression creator(QStringLiteral(R"(Creator:[ \t]*(.*))"));
    if (auto m = pages.match(out); m.hasMatch()) info.pages = m.captured(1).toInt();
    if (auto m = size.match(out); m.hasMatch())
        info.pageSize = QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble());
    if (auto m = title.match(out); m.hasMatch()) info.title = m.captured(1).trimmed();
    if (auto m = creator.match(out); m.hasMatch()) info.creator = m.captured(1).trimmed();
    return info;
}

// One page rendered to a picture at `dpi`.
inline QImage renderPage(const QString& file, int page, int dpi, const QString& workDir) {
    const QString prefix = workDir + QStringLiteral("/page") + QString::number(page);
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"),
                                         QString::number(page), QStringLiteral("-l"), QString::number(page),
                                         QStringLiteral("-singlefile"), QStringLiteral("-png"), file, prefix});
    return QImage(prefix + QStringLiteral(".png"));
}

// The texts of every QR symbol zbar finds in a picture, sorted.
inline QStringList decodeQr(const QImage& image, const QString& workDir) {
    const QString path = workDir + QStringLiteral("/scan.png");
    image.save(path);
    QString out =
        runTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sdisable"),
                                            QStringLiteral("-Sqrcode.enable"), path});
    QStringList codes = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    codes.sort();
    return codes;
}

// Each area decoded alone (zbar misses some symbols of a page full of them):
// the text of the one QR symbol found in each, or an empty text.
inline QStringList decodeQrCells(const QImage& image, const QList<QRect>& cells, const QString& workDir) {
    QStringList out;
    for (const QRect& cell : cells) {
        const QStringList found = decodeQr(image.copy(cell), workDir);
        out << (found.size() == 1 ? found.first() : QString());
    }
    return out;
}

// The Myanmar letters of a text (consonants and independent vowels), in
// order: what pdftotext reliably gives back of Myanmar that Qt's PDF writer
// drew. The writer keeps the glyphs in drawn order and writes no actual-text
// spans, and its ToUnicode map knows only the glyphs the font's character map
// reaches, so vowel signs come back in drawn order and glyphs the shaper
// substituted (medial forms, stacked letters, ligatures) not at all.
inline QString myanmarLetters(const QString& text) {
    QString out;
    for (const QChar c : text)
        if ((c.unicode() >= 0x1000 && c.unicode() <= 0x102A) || c.unicode() == 0x103F) out += c;
    return out;
}

} // namespace qm::test
