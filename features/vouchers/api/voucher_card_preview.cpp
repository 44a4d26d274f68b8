/*
 * Draws a voucher card into an image and shows it centred in a widget, with small painters beside
 * it for a border sample and a QR symbol. setInputs takes the card's data and decodes the logo
 * once; each paint then finds the largest scale that fits, has render lay out and draw the card
 * afresh, and copies the image to the screen.
 */
#include "features/vouchers/api/voucher_card_preview.h"

#include "core/services/printing/voucher_qr.h"
#include "features/vouchers/service/voucher_card_layout.h"

#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>

namespace qm {

const QImage& VoucherCardPreview::keyGlyph() {
    static const QImage key(QStringLiteral(":/assets/images/key.png"));
    return key;
}

VoucherCardPreview::VoucherCardPreview(QWidget* parent) : VoucherCardPreview(Inputs{}, parent) {}

VoucherCardPreview::VoucherCardPreview(Inputs inputs, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setInputs(std::move(inputs));
}

void VoucherCardPreview::setInputs(Inputs inputs) {
    inputs_ = std::move(inputs);
    // A picture that cannot be decoded draws nothing.
    logo_ = inputs_.logoBytes ? QImage::fromData(*inputs_.logoBytes) : QImage();
    // The new card may have other proportions, so the parent layout has to ask for the size hint
    // and height again.
    updateGeometry();
    update();
}

QSize VoucherCardPreview::sizeHint() const { return {320, heightForWidth(320)}; }

// Keeps the card's proportions: a 133.5 x 70 card shown 320 wide gets 320 * 70 / 133.5 = 167.8, so
// 168. A card width of zero cannot be divided by, so such a card counts as square.
int VoucherCardPreview::heightForWidth(int width) const {
    if (inputs_.cardWidth <= 0) return width;
    return int(std::lround(width * inputs_.cardHeight / inputs_.cardWidth));
}

QImage VoucherCardPreview::render(double scale) const {
    CardFonts::ensureLoaded();
    const Inputs& in = inputs_;
    // Rounded up so that no part of a pixel is cut off: at scale 1, 133.5 x 70 becomes 134 x 70.
    // The minimum of 1 avoids an empty image, which QPainter cannot paint on.
    const QSize px(std::max(1, int(std::ceil(in.cardWidth * scale))),
                   std::max(1, int(std::ceil(in.cardHeight * scale))));
    QImage image(px, QImage::Format_ARGB32_Premultiplied);
    // One point is one pixel before the scale: the layout measures text so.
    image.setDotsPerMeterX(2835);
    image.setDotsPerMeterY(2835);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.scale(scale, scale);
    paintCardBorder(p, QRectF(0, 0, in.cardWidth, in.cardHeight), in.spec.borderStyle(), 1, false);
    const bool hasLogo = in.logoBytes.has_value();
    const bool useKey = in.spec.showKeyGlyph() && !keyGlyph().isNull();
    const VoucherCardLayout layout(in.spec, in.cardWidth, in.cardHeight, hasLogo, useKey, CardTarget::preview);
    const CardFace face{in.code, in.planName, in.shopDisplayName, QDate::currentDate()};
    paintCardOps(p, QPointF(0, 0), layout.layout(face, logo_, keyGlyph()), CardTarget::preview);
    return image;
}

void VoucherCardPreview::paintEvent(QPaintEvent*) {
    if (inputs_.cardWidth <= 0 || inputs_.cardHeight <= 0) return;
    const double fit = std::min(width() / inputs_.cardWidth, height() / inputs_.cardHeight);
    if (fit <= 0) return;
    // Rendered in device pixels to stay sharp, then placed in logical ones. A 267 x 200 widget
    // gives fit 2; at ratio 2 the image is 534 x 280 pixels, shown as 267 x 140 with 30 free above
    // and below.
    const double dpr = devicePixelRatioF();
    QImage card = render(fit * dpr);
    card.setDevicePixelRatio(dpr);
    const QSizeF shown(card.width() / dpr, card.height() / dpr);
    QPainter p(this);
    p.drawImage(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), card);
}

void VoucherCardBorderPainter::paint(QPainter& painter, const QSizeF& size) const {
    painter.setRenderHint(QPainter::Antialiasing, true);
    paintCardBorder(painter, QRectF(QPointF(0, 0), size), style_, scale_, false);
}

void VoucherQrPainter::paint(QPainter& painter, const QSizeF& size) const {
    if (const auto qr = VoucherQr::encode(text_)) paintQrRuns(painter, QRectF(QPointF(0, 0), size), *qr);
}

BorderStyleSwatch::BorderStyleSwatch(VoucherBorderStyle style, QWidget* parent) : QWidget(parent), style_(style) {
    setFixedSize(84, 44);
}

void BorderStyleSwatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    VoucherCardBorderPainter(style_, 2).paint(p, QSizeF(size()));
}

} // namespace qm
