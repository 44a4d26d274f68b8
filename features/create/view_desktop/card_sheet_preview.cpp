/*
 * Draws one page of cards as a grid scaled to the widget. setInputs() swaps the data and drops the
 * cached card picture; the next paint works out the page, then the cells, fills the first
 * cardCount() of them with that picture and outlines the rest. The picture comes from a hidden
 * card widget and is rendered again when the inputs or the cell size in device pixels change.
 */
#include "features/create/view_desktop/card_sheet_preview.h"

#include "core/desktop/theme/desktop_theme.h"
#include "features/vouchers/api/voucher_sheet_geometry.h"

#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>

namespace qm {

namespace card_sheet_preview_detail {
namespace {

constexpr double kPageMargin = 3;
constexpr double kCellGap = 1;

} // namespace
} // namespace card_sheet_preview_detail

CardSheetPreview::CardSheetPreview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("cvSheetGrid"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Draws the card once; the cells show copies of that picture.
    card_ = new VoucherCardPreview(this);
    card_->hide();
}

void CardSheetPreview::setInputs(Inputs inputs) {
    inputs_ = std::move(inputs);
    card_->setInputs(inputs_.card);
    cardImage_ = QImage();
    updateGeometry();
    update();
}

int CardSheetPreview::across() const { return std::max(inputs_.columns, 1); }

// Multiplies in 64 bits and cuts at kMaxCells: 4 across and 11 down give 44, while 25 across and
// 20 down give 400 instead of 500.
int CardSheetPreview::cellCount() const {
    const qint64 down = inputs_.rows < 1 ? 1 : inputs_.rows;
    return int(std::clamp<qint64>(qint64(across()) * down, 0, kMaxCells));
}

int CardSheetPreview::cardCount() const { return int(std::clamp<qint64>(inputs_.filled, 0, cellCount())); }

// Width over height. A page size that is not positive falls back to 1/√2, about 0.707, the ratio
// of the A series.
double CardSheetPreview::pageAspect() const {
    const auto page = VoucherSheetGeometry::pageSize(inputs_.paper);
    return page.width > 0 && page.height > 0 ? page.width / page.height : 1 / std::sqrt(2.0);
}

QSize CardSheetPreview::sizeHint() const { return {190, heightForWidth(190)}; }

int CardSheetPreview::heightForWidth(int width) const { return int(std::lround(width / pageAspect())); }

QRectF CardSheetPreview::pageRect() const {
    const double aspect = pageAspect();
    double pageW = width();
    double pageH = pageW / aspect;
    // A page too tall for the widget is sized by its height instead.
    if (pageH > height()) {
        pageH = height();
        pageW = pageH * aspect;
    }
    return QRectF((width() - pageW) / 2, (height() - pageH) / 2, pageW, pageH);
}

QList<QRectF> CardSheetPreview::cellRects() const {
    using namespace card_sheet_preview_detail;
    QList<QRectF> out;
    const QRectF page = pageRect();
    const QRectF inner = page.adjusted(kPageMargin, kPageMargin, -kPageMargin, -kPageMargin);
    if (inner.width() <= 0 || inner.height() <= 0) return out;
    const int a = across();
    const int d = std::max(inputs_.rows, 1);
    const double card = inputs_.card.cardWidth > 0 && inputs_.card.cardHeight > 0
                            ? inputs_.card.cardWidth / inputs_.card.cardHeight
                            : 1.0;
    // Cells at the card's aspect, as large as lets the typed grid fit the page.
    double cw = (inner.width() - kCellGap * (a - 1)) / a;
    // The width a cell would have if the rows filled the page height. The smaller of this and the
    // column width fits both ways, and the lower bound of 0 holds when the gaps alone outgrow the
    // page.
    const double byHeight = (inner.height() - kCellGap * (d - 1)) / d * card;
    cw = std::max(0.0, std::min(cw, byHeight));
    const double ch = cw / card;
    const int n = cellCount();
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out << QRectF(inner.left() + (i % a) * (cw + kCellGap), inner.top() + (i / a) * (ch + kCellGap), cw, ch);
    return out;
}

void CardSheetPreview::paintEvent(QPaintEvent*) {
    const QList<QRectF> cells = cellRects();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(pageRect(), DesktopTheme::paper);
    if (cells.isEmpty()) return;
    const int cards = cardCount();
    if (cards > 0 && inputs_.card.cardWidth > 0) {
        const double dpr = devicePixelRatioF();
        const QSize want(int(std::ceil(cells.first().width() * dpr)), int(std::ceil(cells.first().height() * dpr)));
        // Keyed by whole device pixels, so a denser screen gets a sharper picture; render() is
        // given device pixels per unit of card width.
        if (cardImage_.isNull() || cardImageFor_ != want) {
            cardImage_ = card_->render(cells.first().width() * dpr / inputs_.card.cardWidth);
            cardImageFor_ = want;
        }
    }
    QPen empty(DesktopTheme::neutral);
    empty.setWidthF(0.5);
    for (int i = 0; i < cells.size(); ++i) {
        if (i < cards) {
            p.drawImage(cells.at(i), cardImage_);
        } else {
            p.setPen(empty);
            p.setBrush(Qt::NoBrush);
            p.drawRect(cells.at(i));
        }
    }
}

} // namespace qm
