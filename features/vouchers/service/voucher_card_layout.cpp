/*
 * Lays out a voucher card as a list of positioned drawing operations and paints these and the
 * card's border. layout() has element() measure each part as a Piece at its own origin, sets the
 * footer on the bottom edge first, then shrinks the centre block into the height left above it.
 * paintCardOps() draws the result at a card's origin. paintCardBorder() fills the card white, so
 * it has to run before the operations of the same card are painted. The preview and the other
 * target differ in how text is cut, unprintable characters are shown, and dashes and QR codes are
 * drawn.
 */
#include "features/vouchers/service/voucher_card_layout.h"

#include "core/services/printing/voucher_qr.h"
#include "core/utils/text_breaks.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace qm {

namespace voucher_card_layout_detail {
namespace {

using E = VoucherCardElement;
using A = VoucherCardAlign;

// Text is measured on a device of 72 dots per inch, where one pixel is one point.
const QImage& pointDevice() {
    // Built once and shared. 72 / 0.0254 is 2834.6 dots per metre, rounded to 2835; a fixed
    // resolution keeps the layout the same whatever the screen's is.
    static const QImage device = [] {
        QImage img(1, 1, QImage::Format_ARGB32);
        img.setDotsPerMeterX(2835); // 72 dpi
        img.setDotsPerMeterY(2835);
        return img;
    }();
    return device;
}

} // namespace
} // namespace voucher_card_layout_detail

using namespace voucher_card_layout_detail;

// A laid-out element at its natural size, origin at its top-left corner.
struct VoucherCardLayout::Piece {
    double w = 0;
    double h = 0;
    QList<CardOp> ops;
    bool cuttable = false; // a single-line text that is cut instead of scaled

    // Fits the piece into `maxWidth`: cut when it may be, else scaled down.
    void fitWidth(double maxWidth, CardTarget target) {
        // An empty piece has width 0 and stops here, which also keeps the division below from
        // dividing by zero.
        if (w <= maxWidth || w <= 0) return;
        if (cuttable) {
            for (CardOp& op : ops) {
                // Only the rectangle and the overflow mark change; the text stays whole and
                // paintCardOps() shortens or clips it. Font size and height stay as they were.
                op.rect.setWidth(std::min(op.rect.width(), maxWidth - op.rect.left()));
                op.overflow = target == CardTarget::preview ? CardOp::Overflow::ellipsis : CardOp::Overflow::clip;
            }
            w = maxWidth;
            return;
        }
        // A piece 100 wide with 80 allowed gets factor 0.8, so its height and font size shrink
        // too: size 10 becomes 8.
        scale(maxWidth / w);
    }
    // Scales about the piece's own origin. `w` and `h` must change along with the operations,
    // because callers align pieces by them.
    void scale(double s) {
        for (CardOp& op : ops) {
            op.rect = QRectF(op.rect.topLeft() * s, op.rect.size() * s);
            op.fontSize *= s;
        }
        w *= s;
        h *= s;
    }
    // Works on copies, so the piece keeps its own size; `s` comes on top of any scaling done
    // before.
    void placeInto(QList<CardOp>& out, QPointF at, double s) const {
        for (CardOp op : ops) {
            op.rect = QRectF(at + op.rect.topLeft() * s, op.rect.size() * s);
            op.fontSize *= s;
            out << op;
        }
    }
};

// The rows and footer slots are asked of the spec once, with the same `hasLogo`, so that layout()
// can be called for one face after another.
VoucherCardLayout::VoucherCardLayout(const VoucherCardSpec& spec, double cardWidth, double cardHeight, bool hasLogo,
                                     bool useKey, CardTarget target)
    : spec_(spec), width_(cardWidth), height_(cardHeight), hasLogo_(hasLogo), useKey_(useKey), target_(target),
      rows_(spec.centreRows(hasLogo)), bottom_(spec.drawnBottom(hasLogo)), slots_(spec.footerSlots(hasLogo)),
      spans_(spec.centreSpansWidth(hasLogo)), inset_(spec.contentInset()) {}

// Gives the element at its natural size in points; fitting it to the card is left to layout().
VoucherCardLayout::Piece VoucherCardLayout::element(VoucherCardElement e, const CardFace& face, const QImage& logo,
                                                    const QImage& key) const {
    const bool preview = target_ == CardTarget::preview;
    // `tested` is the part checked for unprintable characters: the plan leaves out its "Plan: "
    // prefix, and the code and date pass an empty string.
    auto text = [&](const QString& shown, const QString& tested, double size, bool bold, QRgb color,
                    Qt::Alignment align) {
        Piece p;
        CardOp op;
        op.kind = CardOp::Kind::text;
        op.text = preview ? shown : CardFonts::printable(shown);
        op.fontSize = size;
        op.bold = bold;
        op.color = color;
        op.align = align;
        if (preview && CardFonts::hasUnprintable(tested)) {
            op.color = CardColors::unprintable;
            op.strike = true;
        }
        // Measured after printable() has run and with the font paintCardOps() will set, so the
        // rectangle matches the text that is drawn.
        const QFontMetricsF fm(CardFonts::font(size, bold), &pointDevice());
        p.w = fm.horizontalAdvance(op.text);
        p.h = fm.height();
        op.rect = QRectF(0, 0, p.w, p.h);
        p.ops << op;
        return p;
    };
    switch (e) {
    case E::logo: {
        Piece p;
        // The height is kept even without an image, so the row still takes its space. With a size
        // of 20, a 300 by 100 image becomes 60 wide.
        p.h = spec_.logoSize();
        if (!logo.isNull() && logo.height() > 0) {
            p.w = p.h * logo.width() / logo.height();
            CardOp op;
            op.kind = CardOp::Kind::image;
            op.image = logo;
            op.rect = QRectF(0, 0, p.w, p.h);
            p.ops << op;
        }
        return p;
    }
    case E::shopName: {
        const QString name = spec_.shopNameFor(face.shopName);
        return text(name, name, 8 * spec_.shopScale(), false, CardColors::black, Qt::AlignLeft);
    }
    case E::qr: {
        Piece p;
        p.w = p.h = 35;
        CardOp op;
        op.kind = CardOp::Kind::qr;
        // Only the text is stored; encoding waits until paintCardOps().
        op.qrText = face.code;
        op.rect = QRectF(0, 0, 35, 35);
        p.ops << op;
        return p;
    }
    case E::plan:
        return text(QStringLiteral("Plan: ") + face.planName, face.planName, 7 * spec_.planScale(), false,
                    CardColors::black, Qt::AlignLeft);
    case E::code: {
        const double size = 9 * spec_.codeScale();
        Piece t = text(face.code, QString(), size, true, CardColors::black, Qt::AlignLeft);
        if (!useKey_ || key.isNull() || key.height() <= 0) return t;
        Piece p;
        // The key image is as tall as the font size. At size 9 a square key is 9 wide, the space
        // 3.15, and the code starts at 12.15; the lower of the two is centred on the taller.
        const double kh = size;
        const double kw = kh * key.width() / key.height();
        const double space = 0.35 * size;
        p.w = kw + space + t.w;
        p.h = std::max(kh, t.h);
        CardOp k;
        k.kind = CardOp::Kind::image;
        k.image = key;
        k.rect = QRectF(0, (p.h - kh) / 2, kw, kh);
        p.ops << k;
        // Relies on text() giving exactly one operation.
        CardOp op = t.ops.first();
        op.rect = QRectF(kw + space, (p.h - t.h) / 2, t.w, t.h);
        p.ops << op;
        return p;
    }
    case E::description:
        return text(spec_.description(), spec_.description(), 7 * spec_.descriptionScale(), false, CardColors::grey,
                    Qt::AlignHCenter);
    case E::comment: {
        Piece p =
            text(spec_.comment(), spec_.comment(), 7 * spec_.commentScale(), false, CardColors::grey, Qt::AlignLeft);
        // The comment is the one element cut at the edge; the others shrink to fit.
        p.cuttable = true;
        return p;
    }
    case E::date: {
        // An invalid date gives empty text of no width, which still has the height of a line.
        const QString d = face.date.isValid() ? face.date.toString(QStringLiteral("dd/MM/yy")) : QString();
        return text(d, QString(), 7 * spec_.dateScale(), false, CardColors::grey, Qt::AlignLeft);
    }
    }
    return {};
}

QList<CardOp> VoucherCardLayout::layout(const CardFace& face, const QImage& logo, const QImage& key) const {
    QList<CardOp> out;
    // An inset of more than half the card leaves an area of 0 instead of a negative one.
    const double cw = std::max(0.0, width_ - 2 * inset_);
    const double ch = std::max(0.0, height_ - 2 * inset_);
    // The reference keeps the temporary image alive until the function returns.
    const QImage& logoImage = hasLogo_ ? logo : QImage();

    // Footer line: the right slot keeps its natural width, the left and centre
    // share what it leaves; every slot sits on the bottom edge.
    double footerH = 0;
    if (!bottom_.isEmpty()) {
        auto pieceOf = [&](const std::optional<VoucherCardElement>& e) {
            return e ? element(*e, face, logoImage, key) : Piece{};
        };
        Piece left = pieceOf(slots_.left), centre = pieceOf(slots_.center), right = pieceOf(slots_.right);
        // The right slot must be fitted first, as the others depend on its final width. With cw
        // 140 and a right slot of 40, left and centre get 50 each, or left gets 100 when there is
        // no centre.
        right.fitWidth(cw, target_);
        const double free = std::max(0.0, cw - right.w);
        const double share = slots_.center ? free / 2 : free;
        left.fitWidth(share, target_);
        centre.fitWidth(share, target_);
        footerH = std::max({left.h, centre.h, right.h});
        // One factor for all three keeps their proportions. The footer then fills the whole height
        // and leaves the centre block none.
        if (footerH > ch) {
            const double s = footerH > 0 ? ch / footerH : 1;
            left.scale(s);
            centre.scale(s);
            right.scale(s);
            footerH = ch;
        }
        const double bottom = inset_ + ch;
        left.placeInto(out, {inset_, bottom - left.h}, 1);
        right.placeInto(out, {inset_ + cw - right.w, bottom - right.h}, 1);
        // Centres in the gap between the side slots, not on the card: with cw 140 and widths 20,
        // 30 and 40, 50 is free, so the centre starts 20 + 25 = 45 from the inset.
        const double cx = inset_ + left.w + std::max(0.0, cw - left.w - centre.w - right.w) / 2;
        centre.placeInto(out, {cx, bottom - centre.h}, 1);
    }

    // Centre block: the rows with their gaps, scaled down as a whole to fit.
    const double areaH = std::max(0.0, ch - footerH);
    struct Row {
        double w = 0;
        double h = 0;
        QList<std::pair<Piece, double>> pieces; // piece, x inside the row (bottom-aligned)
    };
    QList<Row> rows;
    double blockW = 0;
    double blockH = 0;
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        const VoucherCardRow& r = rows_[i];
        Row row;
        Piece a = element(r.first, face, logoImage, key);
        if (r.second) {
            Piece b = element(*r.second, face, logoImage, key);
            // Half the width each keeps the two from overlapping; the second is then set flush
            // right.
            a.fitWidth(cw / 2, target_);
            b.fitWidth(cw / 2, target_);
            row.w = cw;
            row.h = std::max(a.h, b.h);
            const double bw = b.w;
            row.pieces << std::make_pair(a, 0.0) << std::make_pair(b, cw - bw);
        } else if (spans_) {
            a.fitWidth(cw, target_);
            row.w = cw;
            row.h = a.h;
            const double x = r.align == A::left ? 0 : r.align == A::right ? cw - a.w : (cw - a.w) / 2;
            row.pieces << std::make_pair(a, x);
        } else {
            // The natural width may exceed the card here; the block's common factor below takes
            // care of that.
            row.w = a.w;
            row.h = a.h;
            row.pieces << std::make_pair(a, 0.0);
        }
        blockW = std::max(blockW, row.w);
        // A gap belongs to the row above it, so the last row's gap is not used.
        blockH += row.h + (i > 0 ? rows_[i - 1].gap : 0);
        rows << row;
    }
    if (spans_) blockW = cw;
    // Starts at 1, so the block is never enlarged. A block 100 by 80 in an area 90 by 60 gives 0.9
    // and 0.75; the smaller, 0.75, applies to both directions.
    double s = 1;
    if (blockW > cw && blockW > 0) s = std::min(s, cw / blockW);
    if (blockH > areaH && blockH > 0) s = std::min(s, areaH / blockH);
    const double x0 = inset_ + (cw - blockW * s) / 2;
    double y = inset_ + (areaH - blockH * s) / 2;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0) y += rows_[i - 1].gap * s;
        const Row& row = rows[i];
        // Narrower rows are centred in the block. Row and block sizes are still unscaled, so each
        // offset is multiplied by `s`.
        const double rx = x0 + (blockW - row.w) / 2 * s;
        for (const auto& [piece, px] : row.pieces) piece.placeInto(out, {rx + px * s, y + (row.h - piece.h) * s}, s);
        y += row.h * s;
    }
    return out;
}

namespace voucher_card_layout_detail {
namespace {

// Adds up the edges between neighbouring points; a closing edge counts only when the last point
// repeats the first.
double polygonLength(const QPolygonF& poly) {
    double total = 0;
    for (qsizetype i = 1; i < poly.size(); ++i) total += QLineF(poly[i - 1], poly[i]).length();
    return total;
}

// Appends the piece of the contour from length p to q as its own sub-path.
void appendPiece(QPainterPath& out, const QPolygonF& poly, double p, double q) {
    double walked = 0;
    bool started = false;
    for (qsizetype i = 1; i < poly.size(); ++i) {
        const QLineF seg(poly[i - 1], poly[i]);
        const double len = seg.length();
        const double a = walked, b = walked + len;
        walked = b;
        // Skips edges that end before the piece, and those without length, which would divide by
        // zero below.
        if (b < p || len <= 0) continue;
        if (a > q) break;
        const double from = std::max(p, a), to = std::min(q, b);
        const QPointF pa = seg.pointAt((from - a) / len), pb = seg.pointAt((to - a) / len);
        // A single moveTo keeps a dash in one stroke around a corner: lengths 8 to 14 on a square
        // of side 10 run from (8,0) over (10,0) to (10,4).
        if (!started) {
            out.moveTo(pa);
            started = true;
        }
        out.lineTo(pb);
    }
}

} // namespace
} // namespace voucher_card_layout_detail

QPainterPath dashedCardPath(const QPainterPath& path, const QList<double>& dashes) {
    double sum = 0;
    for (double d : dashes) sum += std::max(0.0, d);
    // Without a positive length the walk below would not advance and would loop forever, so the
    // path is returned undashed.
    if (dashes.isEmpty() || sum <= 0) return path;
    QPainterPath out;
    for (const QPolygonF& poly : path.toSubpathPolygons()) {
        const double total = polygonLength(poly);
        double p = 0;
        // Even steps draw and odd ones skip, starting anew on each contour: {4, 2} on a length of
        // 10 draws 0 to 4 and 6 to 10. Since the step count decides, a list of odd length swaps
        // dashes and gaps each round.
        for (qsizetype i = 0; p < total; ++i) {
            const double q = std::min(p + std::max(0.0, dashes[i % dashes.size()]), total);
            if (i % 2 == 0 && q > p) appendPiece(out, poly, p, q);
            p = q;
        }
    }
    return out;
}

void paintCardBorder(QPainter& painter, const QRectF& rect, VoucherBorderStyle style, double scale, bool pdf) {
    painter.save();
    painter.fillRect(rect, Qt::white);
    const int lines = voucher_border::lineCount(style);
    const double width = voucher_border::strokeWidth(style);
    if (lines > 0 && width > 0) {
        QPen pen{QColor::fromRgb(CardColors::border)};
        pen.setWidthF(width * scale);
        // Flat caps keep dashes at their given length; square or round caps would add half a pen
        // width at both ends.
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setCosmetic(false);
        const QList<double> dashes = voucher_border::dashes(style);
        if (pdf && !dashes.isEmpty()) {
            // Qt counts dash lengths in pen widths.
            QList<qreal> pattern;
            // Neither value is scaled, since the pen's width already is: a dash of 2 with a pen of
            // 0.5 gives 4 pen widths.
            for (double d : dashes) pattern << d / width;
            pen.setDashPattern(pattern);
            pen.setDashOffset(0);
        }
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const double radius = voucher_border::cornerRadius(style) * scale;
        for (double inset : voucher_border::lineInsets(style)) {
            const double d = inset * scale;
            const QRectF r = rect.adjusted(d, d, -d, -d);
            QPainterPath outline;
            if (radius > 0)
                outline.addRoundedRect(r, radius, radius);
            else
                outline.addRect(r);
            if (!pdf && !dashes.isEmpty()) {
                // Here the path itself is cut up, so the lengths need the same scale as the
                // outline, and the pen stays solid.
                QList<double> scaled;
                for (double dash : dashes) scaled << dash * scale;
                outline = dashedCardPath(outline, scaled);
            }
            painter.drawPath(outline);
        }
    }
    painter.restore();
}

// Operations are relative to the card's corner and are only moved here; zoom has to come from the
// painter.
void paintCardOps(QPainter& painter, const QPointF& origin, const QList<CardOp>& ops, CardTarget target) {
    const bool preview = target == CardTarget::preview;
    for (const CardOp& op : ops) {
        const QRectF r = op.rect.translated(origin);
        switch (op.kind) {
        case CardOp::Kind::text: {
            // A block squeezed to nothing has font size 0, which QFont does not accept.
            if (op.text.isEmpty() || op.fontSize <= 0) break;
            QFont f = CardFonts::font(op.fontSize, op.bold);
            f.setStrikeOut(op.strike);
            painter.setFont(f);
            painter.setPen(QColor::fromRgba(op.color));
            QString shown = op.text;
            // Measures with the device being painted on, as its text widths can differ from those
            // of the layout.
            if (op.overflow == CardOp::Overflow::ellipsis)
                shown = elideAtGrapheme(op.text, r.width(), QFontMetricsF(f, painter.device()));
            // Uncut text may run past its rectangle, so small differences in measured width do not
            // shave off letters.
            const int flags = Qt::TextSingleLine | Qt::AlignVCenter |
                              (op.overflow == CardOp::Overflow::none ? int(Qt::TextDontClip) : 0) |
                              int(op.align & Qt::AlignHorizontal_Mask);
            if (op.overflow == CardOp::Overflow::clip) {
                painter.save();
                // Intersecting keeps any clip the painter already has; the restore below brings
                // that one back for the next operation.
                painter.setClipRect(r, Qt::IntersectClip);
                painter.drawText(r, flags, shown);
                painter.restore();
            } else {
                painter.drawText(r, flags, shown);
            }
            break;
        }
        case CardOp::Kind::image:
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(r, op.image);
            painter.restore();
            break;
        case CardOp::Kind::qr: {
            const auto qr = VoucherQr::encode(op.qrText);
            // Text that cannot be encoded leaves its place blank, and the remaining operations are
            // still drawn.
            if (!qr) break;
            if (preview)
                paintQrRuns(painter, r, *qr);
            else
                paintQrImage(painter, r, *qr);
            break;
        }
        }
    }
}

} // namespace qm
