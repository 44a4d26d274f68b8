#include "core/services/printing/pdf_page_box.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>

#include <cmath>

namespace qm {

namespace pdf_page_box_detail {
namespace {
QByteArray number(double v) {
    QByteArray s = QByteArray::number(v, 'f', 5);
    while (s.contains('.') && (s.endsWith('0') || s.endsWith('.'))) s.chop(1);
    if (s == "-0") s = "0";
    return s;
}
} // namespace
} // namespace pdf_page_box_detail

void setExactPdfPage(QPdfWriter& writer, double width, double height) {
    writer.setPageLayout(
        QPageLayout(QPageSize(QSizeF(width, height), QPageSize::Point, QString(), QPageSize::ExactMatch),
                    QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    writer.setResolution(72);
}

void fixPdfPageBoxes(QByteArray& pdf, double width, double height) {
    using pdf_page_box_detail::number;
    static const QRegularExpression box(
        QStringLiteral(R"(/MediaBox \[(0 0 [0-9]+(?:\.[0-9]+)? ([0-9]+(?:\.[0-9]+)?))\])"));
    const QString text = QString::fromLatin1(pdf);
    for (auto it = box.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const double top = m.captured(2).toDouble();
        const qsizetype length = m.capturedLength(1);
        const QByteArray exact = "0 " + number(top - height) + ' ' + number(width) + ' ' + number(top);
        if (exact.size() > length) continue;
        pdf.replace(m.capturedStart(1), length, exact.leftJustified(length, ' '));
    }
}

} // namespace qm
