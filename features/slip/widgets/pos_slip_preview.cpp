/*
 * Shows a sample slip in one of two ways: through a child picture widget, or by laying out text
 * lines and painting them itself. A change of inputs, probe or clock goes through rebuild, which
 * picks the mode, creates or deletes the picture, and in text mode composes the lines and turns
 * them into a layout. Painting, hit testing and keyed lookups then read that stored layout, so
 * they agree on where each row sits. Layout is in paper coordinates; the frame offset and the view
 * scale are applied later, when drawing or answering the probe.
 */
#include "features/slip/widgets/pos_slip_preview.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/clock.h"
#include "features/slip/api/print_utils.h"
#include "features/vouchers/api/voucher_card_preview.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>

#include <cmath>

namespace qm {

namespace pos_slip_preview_detail {
namespace {

// These are natural units, before the view scale. The side and top margins lie inside the paper
// and the frame lies around it, so inputs of width 200 give 196 printable units and a widget 226
// wide.
constexpr double kSide = 2;
constexpr double kTopBottom = 10;
constexpr double kFrame = 13;
const QString kTextPaper = QStringLiteral("text paper");
const QColor kGrey = DesktopTheme::secondaryText;

double glyphHeight(double fontSize) { return 1.15 * fontSize; }

// Draws with the font at its fixed pixel size of 100 and scales the painter instead, so glyph
// widths stay proportional at any size: font size 20 gives a scale of 0.2. The vertical offset
// centres the font's own height in the glyphHeight box and then drops to the baseline, which is
// where drawText starts.
void drawGlyphs(QPainter& p, const QString& text, QPointF topLeft, double fontSize, bool bold, bool grey, bool strike) {
    if (text.isEmpty() || fontSize <= 0) return;
    QFont f = posMonoFont(bold);
    f.setStrikeOut(strike);
    const QFontMetricsF m(f);
    const double k = fontSize / 100.0;
    p.save();
    p.translate(topLeft.x(), topLeft.y() + (glyphHeight(fontSize) - m.height() * k) / 2 + m.ascent() * k);
    p.scale(k, k);
    p.setFont(f);
    p.setPen(grey ? kGrey : DesktopTheme::ink);
    p.drawText(QPointF(0, 0), text);
    p.restore();
}

} // namespace
} // namespace pos_slip_preview_detail

using namespace pos_slip_preview_detail;

// The layout assumes that each character advances by the same amount, so kerning is off and extra
// spacing is zero. The pixel size of 100 is relied on by the divisors in drawGlyphs and
// posAdvanceRatioFrom; change them together.
QFont posMonoFont(bool bold) {
    QFont f;
    f.setFamilies({QStringLiteral("monospace"), QStringLiteral("Roboto Mono"), QStringLiteral("Courier New"),
                   QStringLiteral("Courier")});
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(100);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    f.setWordSpacing(0);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    f.setKerning(false);
    return f;
}

// Ten characters at size 100 make 1000 units, so a width of 550 gives 0.55. The bounds themselves
// also fall back. The result is a divisor in posTextLayout, so it must not be zero or close to it.
double posAdvanceRatioFrom(double tenMWidth) {
    const double ratio = tenMWidth / 1000.0;
    if (!std::isfinite(ratio) || ratio <= 0.1 || ratio >= 2) return 0.6;
    return ratio;
}

double posMeasureAdvanceRatio() {
    const QFontMetricsF m(posMonoFont(false));
    return posAdvanceRatioFrom(m.horizontalAdvance(QStringLiteral("MMMMMMMMMM")));
}

// Stacks the lines from top to bottom and records a rectangle for each. With width 196, 32 columns
// and ratio 0.6, the printable width is 192 and a cell is 6; a line of size 2 gets font size 20,
// whose advance of 12 is exactly two cells.
PosTextLayout posTextLayout(const PosSlipSpec& spec, const QList<PosSlipLine>& lines, double width, double ratio,
                            bool keyed) {
    PosTextLayout out;
    out.width = width;
    out.ratio = ratio;
    const int columns = std::max(1, spec.columns());
    const double printable = width - 2 * kSide;
    out.cell = printable / columns;
    const int paperDots = PosPapers::printableDots(spec.printedPaper());
    double y = kTopBottom;
    // The first rectangle recorded for an element wins, so an element spread over several lines is
    // found at its first one. Lines without an element are left out.
    const auto key = [&](std::optional<PosSlipElement> e, const QRectF& r) {
        if (keyed && e && out.keyed.find(*e) == out.keyed.end()) out.keyed[*e] = r;
    };
    for (const PosSlipLine& line : lines) {
        PosTextRow row;
        row.line = line;
        const double fontSize = out.cell * line.size / ratio;
        row.fontSize = fontSize;
        if (line.kind == PosLineKind::qr) {
            row.kind = PosTextRow::Kind::qr;
            // The code takes the same share of the printable width as its dots take of the paper's
            // printable dots, so the preview keeps the printed proportions.
            const double side = printable * ((spec.qrDots() / 30) * 21) / double(paperDots);
            const double space = 0.4 * out.cell;
            double x = kSide;
            if (line.align == PosSlipAlign::center) x = kSide + (printable - side) / 2;
            if (line.align == PosSlipAlign::right) x = kSide + printable - side;
            row.qrRect = QRectF(x, y + space, side, side);
            row.rect = QRectF(kSide, y, printable, side + 2 * space);
        } else if (line.kind == PosLineKind::blank) {
            row.kind = PosTextRow::Kind::blank;
            row.rect = QRectF(kSide, y, printable, 1.6 * out.cell);
        } else if (line.share) {
            row.kind = PosTextRow::Kind::pair;
            row.shareFontSize = out.cell * line.share->size / ratio;
            // The taller part sets the row height and both parts rest on its bottom edge. With
            // font sizes 10 and 20 the heights are 11.5 and 23, so the smaller part starts 11.5
            // below the row's top.
            const double h = std::max(glyphHeight(fontSize), glyphHeight(row.shareFontSize));
            row.rect = QRectF(kSide, y, printable, h);
            const double lw = line.text.size() * line.size * out.cell;
            const double rw = line.share->text.size() * line.share->size * out.cell;
            row.leftRect = QRectF(kSide, y + h - glyphHeight(fontSize), lw, glyphHeight(fontSize));
            row.rightRect = QRectF(kSide + printable - rw, y + h - glyphHeight(row.shareFontSize), rw,
                                   glyphHeight(row.shareFontSize));
        } else {
            row.kind = PosTextRow::Kind::glyphs;
            row.pieces = spec.wrap(line.text, line.size);
            // The row covers all wrapped pieces, so three pieces at font size 10 make it 34.5
            // high, and that whole block becomes the element's rectangle.
            row.rect = QRectF(kSide, y, printable, row.pieces.size() * glyphHeight(fontSize));
        }
        if (row.kind == PosTextRow::Kind::pair) {
            key(line.element, row.leftRect);
            key(line.share->element, row.rightRect);
        } else {
            key(line.element, row.rect);
        }
        y += row.rect.height();
        out.rows.append(row);
    }
    out.paperHeight = y + kTopBottom;
    return out;
}

// The first rebuild runs here without a probe, so no element rectangles are recorded until
// setProbe builds the layout again.
PosSlipPreview::PosSlipPreview(PosSlipPreviewInputs inputs, QWidget* parent, PosPictureRenderer renderer)
    : PosScalableView(parent), inputs_(std::move(inputs)), renderer_(std::move(renderer)), clock_(&Clock::system()) {
    setObjectName(QStringLiteral("posSlipPreview"));
    rebuild();
}

// The probe is not owned but is used here, so it must outlive this widget or be taken away first
// with setProbe(nullptr).
PosSlipPreview::~PosSlipPreview() {
    if (probe_) probe_->unwireFrom(this);
}

// Keeps a pointer to the clock, which must therefore stay alive. The rebuild is needed because the
// text lines contain the formatted current date.
void PosSlipPreview::setClock(Clock& clock) {
    clock_ = &clock;
    if (picture_) picture_->setClock(clock);
    rebuild();
}

// A replaced probe is unwired first, so that it does not keep answering for this preview. The
// rebuild then records the element rectangles, which the layout holds only while there is a probe.
void PosSlipPreview::setProbe(PosSlipProbe* probe) {
    if (probe_ && probe_ != probe) probe_->unwireFrom(this);
    probe_ = probe;
    rebuild();
}

void PosSlipPreview::setInputs(PosSlipPreviewInputs inputs) {
    inputs_ = std::move(inputs);
    rebuild();
}

PosDesignPictureInputs PosSlipPreview::pictureInputs() const {
    PosDesignPictureInputs in;
    in.spec = inputs_.spec.forPlanProfile(inputs_.planProfile);
    in.shopName = inputs_.shopName;
    in.planName = inputs_.planName;
    in.sampleCode = inputs_.sampleCode;
    in.width = inputs_.width;
    in.asPrinted = inputs_.asPrinted;
    // The live element is passed on only while designing; an as-printed picture is built without
    // it.
    if (!inputs_.asPrinted) in.liveElement = inputs_.liveElement;
    return in;
}

void PosSlipPreview::rebuild() {
    const bool picture = inputs_.spec.printsAsPictureFor(inputs_.planName, inputs_.shopName);
    if (picture) {
        if (!picture_) {
            // Drops the text-mode wiring before the picture gets the probe further down.
            if (probe_) probe_->unwireFrom(this);
            picture_ = new PosDesignPicture(pictureInputs(), this, renderer_);
            picture_->setClock(*clock_);
            // Looks up onRendered at call time, because the picture may be created in the
            // constructor, before a caller could set the callback.
            picture_->onRendered = [this](const PosSlipSpec& s, const PosRenderedPiece& p) {
                if (onRendered) onRendered(s, p);
            };
            connect(picture_, &PosScalableView::naturalSizeChanged, this, &PosScalableView::naturalSizeChanged);
            // A picture created late has missed earlier resizes and scale changes, so it is given
            // the current ones. It also needs show(), since a child added to an already visible
            // parent stays hidden.
            picture_->setGeometry(rect());
            picture_->setViewScale(viewScale(), viewDx());
            picture_->show();
        } else {
            picture_->setInputs(pictureInputs());
        }
        picture_->setProbe(inputs_.asPrinted ? nullptr : probe_);
        text_ = PosTextLayout{};
    } else {
        if (picture_) {
            // The picture lets go of the probe before wireLines below claims it; the other order
            // could undo the new wiring. Deleting it clears the QPointer, and that is what
            // switches the other methods to text mode.
            picture_->setProbe(nullptr);
            delete picture_;
        }
        const QList<int> serialNumbers = inputs_.spec.sampleSerials();
        QList<std::optional<int>> serials;
        for (int s : serialNumbers) serials.append(s);
        const auto slips = inputs_.spec.composeAll(inputs_.spec.sampleCodes(inputs_.sampleCode),
                                                   PrintUtils::formatSlipDate(clock_->now()), inputs_.planName, 100,
                                                   serials, inputs_.shopName);
        // Only the first composed slip is shown, and an empty result leaves a blank paper of just
        // the two vertical margins.
        text_ = posTextLayout(inputs_.spec, slips.isEmpty() ? QList<PosSlipLine>() : slips.first(), inputs_.width,
                              posMeasureAdvanceRatio(), probe_ != nullptr);
        wireLines();
        update();
    }
    // Sent last, so that listeners asking for naturalSize get the new layout.
    emit naturalSizeChanged();
}

QRectF PosSlipPreview::paperRect() const { return QRectF(kFrame, kFrame, inputs_.width, text_.paperHeight); }

std::optional<QRectF> PosSlipPreview::keyedRect(const QString& key) const {
    if (picture_) {
        const auto r = picture_->keyedRect(key);
        if (!r) return std::nullopt;
        return r->translated(picture_->pos());
    }
    const QRectF paper = paperRect();
    // Another view may have wired the shared probe since, in which case the probe's keys no longer
    // count as drawn here.
    const bool probed = probe_ && probe_->wiredBy == this;
    if (key == QLatin1String("posSlipPaper") || (probed && key == PosSlipProbe::keyLabel(kTextPaper)))
        return fromNatural(paper);
    if (key == QLatin1String("posSlipQr")) {
        for (const PosTextRow& row : text_.rows)
            if (row.kind == PosTextRow::Kind::qr) return fromNatural(row.qrRect.translated(paper.topLeft()));
        return std::nullopt;
    }
    if (!probed) return std::nullopt;
    // wireLines made the keys of these lines when it wired the probe.
    for (const auto& [element, r] : text_.keyed)
        if (key == PosSlipProbe::keyLabel(PosSlipProbe::lineKey(element)))
            return fromNatural(r.translated(paper.topLeft()));
    return std::nullopt;
}

QSizeF PosSlipPreview::naturalSize() const {
    if (picture_) return picture_->naturalSize();
    return QSizeF(inputs_.width + 2 * kFrame, text_.paperHeight + 2 * kFrame);
}

void PosSlipPreview::setViewScale(double scale, double dx) {
    PosScalableView::setViewScale(scale, dx);
    if (picture_) picture_->setViewScale(scale, dx);
}

void PosSlipPreview::resizeEvent(QResizeEvent*) {
    if (picture_) picture_->setGeometry(rect());
}

// Points the probe's callbacks at this layout. They live in the probe and may be called after this
// widget is gone, hence the guarded pointer. The paper's dot count is captured by value, so a
// changed spec needs the rewiring that rebuild does.
void PosSlipPreview::wireLines() {
    if (!probe_) return;
    QPointer<PosSlipPreview> self(this);
    PosSlipProbe* probe = probe_;
    const int paperDots = PosPapers::printableDots(inputs_.spec.printedPaper());
    probe->wiredBy = this;
    // The paper and each element's first line are marked under the probe's keys.
    probe->keyFor(kTextPaper);
    for (const auto& keyed : text_.keyed) probe->keyFor(PosSlipProbe::lineKey(keyed.first));
    probe->rectOf = [self](PosSlipElement e) -> std::optional<QRectF> {
        if (!self || !self->isVisible() || self->width() <= 0) return std::nullopt;
        const auto it = self->text_.keyed.find(e);
        if (it == self->text_.keyed.end()) return std::nullopt;
        return self->globalOf(it->second.translated(kFrame, kFrame));
    };
    probe->elementAt = [self](QPointF global) -> std::optional<PosSlipElement> {
        if (!self) return std::nullopt;
        using E = PosSlipElement;
        // The order decides which element wins where rectangles overlap. Right and bottom edges
        // are excluded, so a point on the border between two stacked lines belongs to the lower
        // one.
        for (E e : {E::shopName, E::qr, E::plan, E::code, E::description, E::date, E::serial}) {
            const auto r = self->probe_ && self->probe_->rectOf ? self->probe_->rectOf(e) : std::nullopt;
            if (r && global.x() >= r->left() && global.x() < r->right() && global.y() >= r->top() &&
                global.y() < r->bottom())
                return e;
        }
        return std::nullopt;
    };
    // While the preview is hidden or has no width, the last known value is returned. For example,
    // 384 dots on a paper of width 200 at scale 1.5 give 384 / 300 = 1.28 dots per pixel.
    probe->dotsPerPixel = [self, probe, paperDots]() {
        if (self && self->isVisible()) {
            const double w = self->inputs_.width * self->viewScale();
            if (w > 0) probe->lastDotsPerPixel = paperDots / w;
        }
        return probe->lastDotsPerPixel;
    };
    // Announced only after all callbacks are in place, so whoever reacts can already query them.
    probe->changed();
}

void PosSlipPreview::paintEvent(QPaintEvent*) {
    if (picture_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // Shifting before scaling keeps the offset in widget pixels, independent of the scale.
    p.translate(viewDx(), 0);
    p.scale(viewScale(), viewScale());
    const QSizeF size = naturalSize();
    p.setPen(QPen(DesktopTheme::outline, 1));
    p.setBrush(DesktopTheme::windowBackground);
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 8, 8);
    const QRectF paper = paperRect();
    // Paints a soft shadow from the widest, faintest layer (alpha 10, 1.5 down) to the narrowest,
    // darkest one (alpha 30, 0.5 down). The paper is filled afterwards and covers all but the
    // edges.
    for (int i = 3; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        QColor shade = DesktopTheme::ink;
        shade.setAlpha(10 * (4 - i));
        p.setBrush(shade);
        p.drawRect(paper.translated(0, i * 0.5).adjusted(-i * 0.3, 0, i * 0.3, 0));
    }
    p.fillRect(paper, DesktopTheme::paper);
    p.translate(paper.topLeft());
    for (const PosTextRow& row : text_.rows) {
        const PosSlipLine& line = row.line;
        const bool grey = line.kind == PosLineKind::separator;
        switch (row.kind) {
        case PosTextRow::Kind::blank: break;
        case PosTextRow::Kind::qr: {
            p.save();
            p.translate(row.qrRect.topLeft());
            // Without antialiasing the squares of the code keep hard edges; restore() brings the
            // smoothing back for the following rows.
            p.setRenderHint(QPainter::Antialiasing, false);
            VoucherQrPainter(line.text).paint(p, row.qrRect.size());
            p.restore();
            break;
        }
        case PosTextRow::Kind::pair:
            drawGlyphs(p, line.text, row.leftRect.topLeft(), row.fontSize, line.bold, line.substituted,
                       line.substituted);
            drawGlyphs(p, line.share->text, row.rightRect.topLeft(), row.shareFontSize, line.share->bold,
                       line.share->substituted, line.share->substituted);
            break;
        case PosTextRow::Kind::glyphs: {
            double y = row.rect.top();
            const double h = glyphHeight(row.fontSize);
            for (const QString& piece : row.pieces) {
                // The width is counted in cells, not measured from the font, so alignment follows
                // the printer's columns. Ten characters of size 1 at cell 6 take 60, and centred
                // in 192 they start 66 from the left.
                const double pw = piece.size() * line.size * text_.cell;
                double x = row.rect.left();
                if (line.align == PosSlipAlign::center) x += (row.rect.width() - pw) / 2;
                if (line.align == PosSlipAlign::right) x += row.rect.width() - pw;
                drawGlyphs(p, piece, QPointF(x, y), row.fontSize, line.bold, grey || line.substituted,
                           line.substituted);
                y += h;
            }
            break;
        }
        }
    }
}

} // namespace qm
