#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace qm {

// The modules of a QR symbol of error correction level L, without a quiet zone.
struct QrSymbol {
    int size = 0;       // modules per side
    QByteArray modules; // size * size bytes, row by row; 1 is a dark module

    bool dark(int x, int y) const { return modules.at(y * size + x) != 0; }
    // `scale` pixels per module, dark modules black on white (a 1-bit image).
    QImage monoImage(int scale = 1) const;
    // One pixel per module, 1-bit, black first in the colour table.
    QImage moduleImage() const;
};

// Draws the symbol centred in `box` with square modules: as horizontal runs of
// dark modules (light ones are not painted), or as one 1-bit image of one
// pixel per module drawn without smoothing (in a PDF: a lossless Flate
// picture without /Interpolate).
void paintQrRuns(QPainter& painter, const QRectF& box, const QrSymbol& qr);
void paintQrImage(QPainter& painter, const QRectF& box, const QrSymbol& qr);

class VoucherQr {
public:
    // The symbol of the UTF-8 bytes of `text`; none when it cannot be encoded.
    static std::optional<QrSymbol> encode(const QString& text);
};

} // namespace qm
