#include "core/utils/pos_raster.h"

#include <bit>

namespace qm {

namespace pos_raster_detail {
namespace {

// Columns inked both in row a and in row b.
int seamCost(const PosBitmap& bm, int a, int b) {
    const int rb = bm.rowBytes();
    const auto* p = reinterpret_cast<const unsigned char*>(bm.bytes.constData());
    const unsigned char* ra = p + qsizetype(a) * rb;
    const unsigned char* rbw = p + qsizetype(b) * rb;
    int n = 0;
    for (int i = 0; i < rb; ++i) n += std::popcount(static_cast<unsigned>(ra[i] & rbw[i]));
    return n;
}

void appendLowHigh(QByteArray& out, int v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

} // namespace
} // namespace pos_raster_detail

using namespace pos_raster_detail;

PosRasterBytes::PosRasterBytes(QByteArray bytes, QList<Break> breaks, PosPrintSpeed speed)
    : bytes_(std::move(bytes)), breaks_(std::move(breaks)), speed_(speed) {}

PosRasterBytes PosRasterBytes::plain(QByteArray bytes) {
    PosRasterBytes out(std::move(bytes), {}, PosPrintSpeed::normal);
    out.plain_ = true;
    return out;
}

std::chrono::microseconds PosRasterBytes::waitAfter(int rows, PosPrintSpeed speed) {
    if (rows < 1) return std::chrono::microseconds(0);
    const std::int64_t r = rows;
    if (speed == PosPrintSpeed::slow) return std::chrono::microseconds(r * 1'000'000 / 320 + 60'000);
    return std::chrono::microseconds(r * 200'000 / 128);
}

QList<PosPacedWrite> PosRasterBytes::pacedOf(const QByteArray& bytes) {
    return {PosPacedWrite{bytes, std::chrono::microseconds(0)}};
}

QList<PosPacedWrite> PosRasterBytes::paced() const {
    if (plain_) return pacedOf(bytes_);
    struct Chunk {
        qsizetype from;
        qsizetype to;
        int rows;
    };
    QList<Chunk> chunks;
    const qsizetype limit = speed_ == PosPrintSpeed::slow ? kSlowWriteLimit : kNormalWriteLimit;
    qsizetype s = 0;
    qsizetype e = 0;
    bool prevStripe = false;
    int rows = 0;
    auto close = [&] {
        // The line feed that ends a stripe closes its own stripe's write.
        chunks.append({s, e, rows});
        s = e;
        rows = 0;
    };
    for (const Break& b : breaks_) {
        if (e > s) {
            const bool tooBig = b.end - s > limit;
            const bool slowRaster = speed_ == PosPrintSpeed::slow && !prevStripe;
            if (tooBig || slowRaster) close();
        }
        e = b.end;
        prevStripe = b.columnStripe;
        rows += b.rows;
    }
    if (e > s) close();
    if (s < bytes_.size()) chunks.append({s, bytes_.size(), 0});

    QList<PosPacedWrite> out;
    out.reserve(chunks.size());
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const Chunk& c = chunks[i];
        const bool last = i == chunks.size() - 1;
        out.append(PosPacedWrite{bytes_.mid(c.from, c.to - c.from),
                                 last ? std::chrono::microseconds(0) : waitAfter(c.rows, speed_)});
    }
    return out;
}

QList<int> PosRaster::bandsFor(const PosBitmap& bitmap, int maxRows) {
    QList<int> out;
    const int m = maxRows;
    const int floorRows = m / 2;
    int y = 0;
    while (y < bitmap.height) {
        const int left = bitmap.height - y;
        if (left <= m) {
            out.append(left);
            break;
        }
        int best = m;
        int bestCost = seamCost(bitmap, y + m - 1, y + m);
        for (int h = m - 1; bestCost > 0 && h >= floorRows; --h) {
            const int cost = seamCost(bitmap, y + h - 1, y + h);
            if (cost < bestCost) {
                best = h;
                bestCost = cost;
            }
        }
        out.append(best);
        y += best;
    }
    return out;
}

QByteArray PosRaster::columnHeader(int widthDots) {
    QByteArray out("\x1B\x2A\x21", 3);
    appendLowHigh(out, widthDots);
    return out;
}

PosRasterWriter::PosRasterWriter(bool olderPrinter, PosPrintSpeed speed) : older_(olderPrinter), speed_(speed) {
    buffer_.append("\x1B\x40", 2);
    addSpacing();
}

void PosRasterWriter::addSpacing() {
    buffer_.append("\x1B\x33", 2);
    buffer_.append(char(older_ ? 24 : 0));
}

void PosRasterWriter::addCut(const QByteArray& cutBytes) {
    buffer_.append("\x1B\x32", 2);
    buffer_.append(cutBytes);
    addSpacing();
}

void PosRasterWriter::addRasterBands(const PosBitmap& bitmap) {
    const int rb = bitmap.rowBytes();
    int y = 0;
    for (int h : PosRaster::bandsFor(bitmap, PosRaster::bandRows(speed_))) {
        buffer_.append("\x1D\x76\x30\x00", 4);
        appendLowHigh(buffer_, rb);
        appendLowHigh(buffer_, h);
        buffer_.append(bitmap.bytes.constData() + qsizetype(y) * rb, qsizetype(h) * rb);
        breaks_.append({buffer_.size(), false, h});
        y += h;
    }
}

void PosRasterWriter::addColumnBands(const PosBitmap& bitmap) {
    const int w = bitmap.width;
    const int stripes = (bitmap.height + 23) / 24;
    const int rb = bitmap.rowBytes();
    const auto* src = reinterpret_cast<const unsigned char*>(bitmap.bytes.constData());
    for (int i = 0; i < stripes; ++i) {
        buffer_.append(PosRaster::columnHeader(w));
        QByteArray data(qsizetype(w) * 3, '\0');
        auto* d = reinterpret_cast<unsigned char*>(data.data());
        for (int k = 0; k < 24; ++k) {
            const int y = i * 24 + k;
            if (y >= bitmap.height) break;
            const unsigned char* row = src + qsizetype(y) * rb;
            const unsigned char bit = static_cast<unsigned char>(0x80 >> (k % 8));
            for (int x = 0; x < w; ++x) {
                if (row[x >> 3] & (0x80 >> (x & 7))) d[3 * x + k / 8] |= bit;
            }
        }
        buffer_.append(data);
        buffer_.append('\n');
        breaks_.append({buffer_.size(), true, 24});
    }
}

PosRasterBytes PosRasterWriter::finish(const std::optional<QByteArray>& cut, bool endOfRun) {
    if (endOfRun || cut) buffer_.append("\x1B\x32", 2);
    if (cut) buffer_.append(*cut);
    PosRasterBytes out(std::move(buffer_), std::move(breaks_), speed_);
    buffer_ = QByteArray();
    breaks_.clear();
    return out;
}

} // namespace qm
