#pragma once

// One voucher card laid out from its design, in PDF points with the origin at
// the card's top-left corner. The card sheet PDF and the on-screen preview
// both draw this layout, so a preview shows what prints.

#include "core/services/printing/card_fonts.h"
#include "features/vouchers/api/voucher_card_spec.h"

#include <QDate>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QRgb>
#include <QString>

class QPainter;
class QPainterPath;

namespace qm {

// Where a card is drawn. The preview keeps unprintable texts visible (struck
// through), ends a long comment with an ellipsis and always draws the QR box.
enum class CardTarget { pdf, preview };

// What one card shows besides its design.
struct CardFace {
    QString code;
    QString planName;
    QString shopName;
    QDate date;
};

// One drawing step of a card.
struct CardOp {
    enum class Kind { text, image, qr };
    enum class Overflow { none, clip, ellipsis };
    Kind kind = Kind::text;
    QRectF rect;
    // text
    QString text;
    double fontSize = 0; // after every scale
    bool bold = false;
    QRgb color = 0xFF000000;
    bool strike = false;
    Overflow overflow = Overflow::none;
    Qt::Alignment align = Qt::AlignLeft;
    // image (logo, key)
    QImage image;
    // qr: the text to encode (empty draws nothing)
    QString qrText;
};

struct CardColors {
    static constexpr QRgb black = 0xFF000000;
    static constexpr QRgb grey = 0xFF8A8A8A;        // description, comment, date
    static constexpr QRgb border = 0xFF9E9E9E;      // border lines
    static constexpr QRgb unprintable = 0xFF9E9E9E; // texts the card cannot print
};

class VoucherCardLayout {
public:
    // The design's layout queries are taken once, for every card laid out.
    VoucherCardLayout(const VoucherCardSpec& spec, double cardWidth, double cardHeight, bool hasLogo, bool useKey,
                      CardTarget target);

    QList<CardOp> layout(const CardFace& face, const QImage& logo, const QImage& key) const;

    const VoucherCardSpec& spec() const { return spec_; }
    double cardWidth() const { return width_; }
    double cardHeight() const { return height_; }

private:
    struct Piece;
    Piece element(VoucherCardElement e, const CardFace& face, const QImage& logo, const QImage& key) const;

    VoucherCardSpec spec_;
    double width_;
    double height_;
    bool hasLogo_;
    bool useKey_;
    CardTarget target_;
    QList<VoucherCardRow> rows_;
    QList<VoucherCardElement> bottom_;
    VoucherFooterSlots slots_;
    bool spans_;
    double inset_;
};

// Paints the white face and the border lines of a style over `rect`, every
// length multiplied by `scale`. The PDF draws with dash patterns of the pen;
// the preview dashes the outline itself (dashedPath).
void paintCardBorder(QPainter& painter, const QRectF& rect, VoucherBorderStyle style, double scale, bool pdf);

// The outline cut into dashes: for each contour, even entries are drawn and
// odd ones skipped, starting with a dash at the contour's start point.
QPainterPath dashedCardPath(const QPainterPath& path, const QList<double>& dashes);

// The ops of one card, drawn at `origin` (card points; the painter's
// transform maps points to the device).
void paintCardOps(QPainter& painter, const QPointF& origin, const QList<CardOp>& ops, CardTarget target);

} // namespace qm
