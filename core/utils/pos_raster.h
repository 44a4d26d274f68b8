#pragma once

#include "core/utils/pos_bitmap.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <optional>

namespace qm {

// Pacing of picture slips for slow printers.
enum class PosPrintSpeed { normal, slow };

// One write of a paced print and the wait to keep after it (zero for the last).
struct PosPacedWrite {
    QByteArray bytes;
    std::chrono::microseconds wait{0};
    bool operator==(const PosPacedWrite&) const = default;
};

// A finished printer stream: a read-only byte list with the band boundaries
// that pacing cuts at. Text-mode batches are plain streams without boundaries.
class PosRasterBytes {
public:
    struct Break {
        qsizetype end = 0; // stream offset just after the band's last byte
        bool columnStripe = false;
        int rows = 0; // dot rows the band prints
        bool operator==(const Break&) const = default;
    };

    PosRasterBytes() = default;
    PosRasterBytes(QByteArray bytes, QList<Break> breaks, PosPrintSpeed speed);
    // A plain byte list (a text-mode slip): paced as one write.
    static PosRasterBytes plain(QByteArray bytes);

    qsizetype size() const { return bytes_.size(); }
    qsizetype length() const { return bytes_.size(); }
    bool isEmpty() const { return bytes_.isEmpty(); }
    int operator[](qsizetype i) const { return static_cast<unsigned char>(bytes_[i]); }
    int at(qsizetype i) const { return (*this)[i]; }
    const QByteArray& bytes() const { return bytes_; }
    const QList<Break>& breaks() const { return breaks_; }
    PosPrintSpeed speed() const { return speed_; }
    bool isPlain() const { return plain_; }

    QList<PosPacedWrite> paced() const;
    static std::chrono::microseconds waitAfter(int rows, PosPrintSpeed speed);
    static QList<PosPacedWrite> pacedOf(const PosRasterBytes& stream) { return stream.paced(); }
    static QList<PosPacedWrite> pacedOf(const QByteArray& bytes);

    // Largest write at each speed.
    static constexpr qsizetype kNormalWriteLimit = 9300;
    static constexpr qsizetype kSlowWriteLimit = 4700;

private:
    QByteArray bytes_;
    QList<Break> breaks_;
    PosPrintSpeed speed_ = PosPrintSpeed::normal;
    bool plain_ = false;
};

struct PosRaster {
    // Band heights (top to bottom) that cut the bitmap into raster bands of at
    // most maxRows rows, each ending where possible on a seam without ink below ink.
    static QList<int> bandsFor(const PosBitmap& bitmap, int maxRows);
    // ESC * 33 and the width in dots, low byte first.
    static QByteArray columnHeader(int widthDots);
    // Rows per raster band at a speed.
    static int bandRows(PosPrintSpeed speed) { return speed == PosPrintSpeed::slow ? 64 : 128; }
};

// Builds a picture stream: reset and line spacing, bands, closing commands.
class PosRasterWriter {
public:
    PosRasterWriter(bool olderPrinter, PosPrintSpeed speed);

    // The whole bitmap as GS v 0 raster bands (not for an empty bitmap).
    void addRasterBands(const PosBitmap& bitmap);
    // The whole bitmap as 24-dot ESC * 33 column stripes (not for an empty bitmap).
    void addColumnBands(const PosBitmap& bitmap);
    void add(const QByteArray& bytes) { buffer_.append(bytes); }
    // ESC 3 n: 24 in older-printer mode, else 0.
    void addSpacing();
    // ESC 2, the cut bytes and the line spacing again: a cut between row pieces.
    void addCut(const QByteArray& cutBytes);
    bool olderPrinter() const { return older_; }

    // ESC 2 when the run ends or a cut is given, then the cut; the finished stream.
    PosRasterBytes finish(const std::optional<QByteArray>& cut, bool endOfRun);

private:
    bool older_;
    PosPrintSpeed speed_;
    QByteArray buffer_;
    QList<PosRasterBytes::Break> breaks_;
};

} // namespace qm
