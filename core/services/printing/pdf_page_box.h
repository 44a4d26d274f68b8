#pragma once

#include <QByteArray>

class QPdfWriter;

namespace qm {

// Sets a PDF writer to pages of exactly width x height points, no margins,
// one painter unit per point.
void setExactPdfPage(QPdfWriter& writer, double width, double height);

// Qt writes a page's media box in whole points. This rewrites every page box
// of a finished document to the exact size, in place and with the same byte
// length (so the cross-reference table stays valid): the box keeps its top
// edge, where Qt's page content starts, and gets the exact width and height.
void fixPdfPageBoxes(QByteArray& pdf, double width, double height);

} // namespace qm
