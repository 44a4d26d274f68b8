#include "core/utils/escpos_builder.h"

#include "core/utils/arith.h"

#include <algorithm>

namespace qm {

namespace escpos_builder_detail {
namespace {

char alignDigit(EscPosAlign a) {
    switch (a) {
    case EscPosAlign::left: return '0';
    case EscPosAlign::center: return '1';
    case EscPosAlign::right: return '2';
    }
    return '0';
}

int clampSize(int n) { return std::clamp(n, 1, 8); }

} // namespace
} // namespace escpos_builder_detail

using namespace escpos_builder_detail;

EscPosBuilder::EscPosBuilder(int paperDots, int charsFontA, int charsFontB, EscPosFont defaultFont)
    : paperDots_(paperDots), charsA_(charsFontA), charsB_(charsFontB), defaultFont_(defaultFont) {}

QByteArray EscPosBuilder::reset() { return QByteArray("\x1B\x40", 2); }

QByteArray EscPosBuilder::styles(const EscPosStyle& wanted) {
    EscPosStyle s = wanted;
    s.width = clampSize(s.width);
    s.height = clampSize(s.height);
    if (!s.font) s.font = last_ && last_->font ? last_->font : std::optional<EscPosFont>(defaultFont_);
    QByteArray out;
    if (!last_ || last_->align != s.align) {
        out.append("\x1B\x61", 2);
        out.append(alignDigit(s.align));
    }
    if (!last_ || last_->bold != s.bold) {
        out.append("\x1B\x45", 2);
        out.append(char(s.bold ? 1 : 0));
    }
    if (!last_ || last_->font != s.font) {
        out.append("\x1B\x4D", 2);
        out.append(char(*s.font == EscPosFont::b ? 1 : 0));
    }
    if (!last_ || last_->width != s.width || last_->height != s.height) {
        out.append("\x1D\x21", 2);
        out.append(char((s.width - 1) * 16 + (s.height - 1)));
    }
    out.append("\x1C\x2E", 2);
    last_ = s;
    return out;
}

QByteArray EscPosBuilder::text(const QString& text, const EscPosStyle& style) {
    QByteArray out = styles(style);
    out.append(text.toLatin1());
    out.append('\n');
    return out;
}

double EscPosBuilder::columnStart(int i) const { return i <= 0 ? 0.0 : double(i) * paperDots_ / 12.0 - 1.0; }

double EscPosBuilder::charDots(EscPosFont font) const {
    return double(paperDots_) / double(font == EscPosFont::b ? charsB_ : charsA_);
}

QByteArray EscPosBuilder::row(const QList<EscPosColumn>& columns, EscPosFont font) {
    QByteArray out;
    int at = 0;
    for (const EscPosColumn& col : columns) {
        const int width = std::clamp(col.width, 1, 12 - std::min(at, 11));
        const int size = clampSize(col.size);
        const double from = columnStart(at);
        const double to = columnStart(at + width) - 5.0;
        const double textDots = double(col.text.size()) * charDots(font) * size;
        double x = from;
        if (col.align == EscPosAlign::right) x = std::max(from, to - textDots);
        if (col.align == EscPosAlign::center) x = std::max(from, from + (to - from - textDots) / 2.0);
        const int pos = std::clamp(int(roundHalfAway(x)), 0, 0xFFFF);
        out.append("\x1B\x24", 2);
        out.append(char(pos & 0xFF));
        out.append(char((pos >> 8) & 0xFF));
        out.append(styles(EscPosStyle{EscPosAlign::left, col.bold, size, size, font}));
        out.append(col.text.toLatin1());
        at += width;
    }
    out.append('\n');
    return out;
}

QByteArray EscPosBuilder::qrCode(const QString& data, int moduleSize, EscPosAlign align) {
    QByteArray out = styles(EscPosStyle{align, false, 1, 1, std::nullopt});
    const QByteArray bytes = data.toLatin1();
    out.append("\x1D\x28\x6B\x03\x00\x31\x43", 7);
    out.append(char(std::clamp(moduleSize, 1, 16)));
    out.append("\x1D\x28\x6B\x03\x00\x31\x45\x30", 8);
    const int stored = int(bytes.size()) + 3;
    out.append("\x1D\x28\x6B", 3);
    out.append(char(stored & 0xFF));
    out.append(char((stored >> 8) & 0xFF));
    out.append("\x31\x50\x30", 3);
    out.append(bytes);
    out.append("\x1D\x28\x6B\x03\x00\x31\x51\x30", 8);
    return out;
}

QByteArray EscPosBuilder::cut() { return QByteArray("\n\n\n\n\n\x1D\x56\x30", 8); }

} // namespace qm
