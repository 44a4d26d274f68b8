/*
 * Shows a slip design as a picture and keeps it answerable to mouse presses and to the probe. Two
 * render paths feed it: a whole picture, or, while one element is live, a split into a base and
 * one cut-out of that line per slip. Each path copies its inputs, runs a job, and stores the
 * result back in the widget if no newer render of its kind has started. A live line is then moved
 * by transforms instead of being rendered again. Painting, measuring and hit tests read the same
 * shown piece, and the split wins over the whole unless the picture is shown as printed.
 */
#include "features/slip/widgets/pos_design_picture.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "features/slip/viewmodel/pos_designer_rules.h"
#include "features/slip/viewmodel/pos_picture_press.h"
#include "features/slip/engine/pos_slip_fonts.h"
#include "features/slip/api/print_utils.h"
#include "l10n/app_localizations.h"

#include <QCoroFuture>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleHints>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <cstring>

namespace qm {

namespace pos_design_picture_detail {
namespace {

constexpr double kEmptyHeight = 96;
constexpr double kFailureGap = 8;
constexpr double kFailureLine = 16;
// wireProbe registers this name and keyedRect compares against its label, so both must use the
// same constant.
const QString kProbeBitmap = QStringLiteral("picture bitmap");

// A render's outcome, made on the worker: the piece and its decoded images, or
// the refusal, or another failure's text.
struct WholeOutcome {
    // A set piece is what marks success: the receiver checks it first and reads problem or error
    // when it is empty.
    std::optional<PosRenderedPiece> piece;
    QImage image;
    std::optional<PosDesignProblem> problem;
    QString error;
};

struct SplitOutcome {
    std::optional<PosSplitPiece> split;
    QImage base;
    QList<QImage> cuts; // null images where a slip has no cut-out
    std::optional<PosDesignProblem> problem;
    QString error;
};

// `fill` draws into a fresh outcome; a refusal or another failure is kept in it instead.
template <typename Out, typename Fill>
Out drawnOutcome(Fill fill) {
    Out out;
    try {
        fill(out);
    } catch (const PosDesignRefused& r) {
        // A refused design is its problem, shown apart from a failure.
        out.problem = r.problem();
    } catch (const std::exception&) {
        // Any other failure is the picture's text.
        out.error = failureText(std::current_exception());
    }
    return out;
}

// The job is taken by value so that it lives in the coroutine frame across the wait. With a worker
// the result comes back through the future; without one the job runs on the caller's side after
// the NextTurn wait.
template <typename T>
QCoro::Task<T> runJob(std::function<T()> job, bool onWorker) {
    if (onWorker) {
        QFuture<T> future = QtConcurrent::run(std::move(job));
        co_await qCoro(future).waitForFinished();
        co_return future.result();
    }
    co_await NextTurn{};
    co_return job();
}

} // namespace
} // namespace pos_design_picture_detail

using namespace pos_design_picture_detail;

// A finished split together with the element and spec it was rendered for, so setInputs can tell
// whether it still serves. The base is the decoded split.piece.bitmap, and cuts runs parallel to
// split.cuts, one entry per slip.
struct PosDesignPicture::LiveSplit {
    PosSlipElement element;
    PosSlipSpec spec;
    QImage base;
    PosSplitPiece split;
    QList<QImage> cuts;
};

// All three functions lay out the same linesDesign at the same pictureDots. Places computed later
// by place are therefore in the same dot grid as the bitmaps from split, which transformFor relies
// on.
PosPictureRenderer PosPictureRenderer::standard() {
    PosPictureRenderer r;
    r.whole = [](const PosSlipSpec& spec, const QList<PosSlipContent>& contents) {
        return PosSlipRenderer::renderPiece(spec.linesDesign(), PrintUtils::pictureDots(spec), contents);
    };
    r.split = [](const PosSlipSpec& spec, const QList<PosSlipContent>& contents, const PosCellTest& isLine) {
        return PosSlipRenderer::renderSplit(spec.linesDesign(), PrintUtils::pictureDots(spec), contents, isLine);
    };
    r.place = [](const PosSlipSpec& spec, const QList<PosSlipContent>& contents, const PosCellTest& isLine) {
        return PosSlipRenderer::placeLine(spec.linesDesign(), PrintUtils::pictureDots(spec), isLine, contents);
    };
    return r;
}

PosDesignPicture::PosDesignPicture(PosDesignPictureInputs inputs, QWidget* parent, PosPictureRenderer renderer)
    : PosScalableView(parent), inputs_(std::move(inputs)), renderer_(std::move(renderer)), clock_(&Clock::system()) {
    setObjectName(QStringLiteral("posDesignPicture"));
    press_ = std::make_unique<PosPicturePress>(Clock::system(), QGuiApplication::styleHints()->startDragDistance());
    // The first render waits for the event loop, so a clock or callbacks set
    // right after construction are in place.
    QPointer<PosDesignPicture> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            // A setInputs call before this turn may already have started or finished a render, and
            // a second one would be wasted.
            if (!self || self->piece_ || self->split_ || self->pending_ > 0) return;
            if (self->inputs_.liveElement)
                self->startSplit();
            else
                self->startWhole();
        },
        Qt::QueuedConnection);
}

PosDesignPicture::~PosDesignPicture() {
    ++renderGen_;
    ++splitGen_;
    if (probe_) probe_->unwireFrom(this);
}

// The callbacks and wired flags live in the press object, so replacing it drops a press in
// progress and the wiring has to be done again.
void PosDesignPicture::setClock(Clock& clock) {
    clock_ = &clock;
    press_ = std::make_unique<PosPicturePress>(clock, QGuiApplication::styleHints()->startDragDistance());
    updatePressWiring();
}

std::optional<PosSlipElement> PosDesignPicture::splitElement() const {
    if (!split_) return std::nullopt;
    return split_->element;
}

int PosDesignPicture::paperDots() const { return PrintUtils::pictureDots(inputs_.spec); }

// Natural pixels per dot, before the view scale. A width of 288 over 576 dots gives 0.5; with no
// dots it falls back to 1 so callers do not divide by zero.
double PosDesignPicture::scaleK() const {
    const int dots = paperDots();
    return dots > 0 ? inputs_.width / dots : 1;
}

QList<PosSlipContent> PosDesignPicture::sampleContents(const PosSlipSpec& spec) const {
    QList<std::optional<int>> serials;
    for (int s : spec.sampleSerials()) serials.append(s);
    return PrintUtils::slipContents(spec, spec.sampleCodes(inputs_.sampleCode),
                                    PrintUtils::formatSlipDate(clock_->now()), inputs_.planName, 100, serials,
                                    inputs_.shopName);
}

// Compares just the inputs that reach the rendered contents. Width is left out because it changes
// scaleK and not the bitmap, so a resize needs a repaint but no render.
bool PosDesignPicture::inputsChanged(const PosDesignPictureInputs& a, const PosDesignPictureInputs& b) const {
    return !(a.spec == b.spec) || a.shopName != b.shopName || a.planName != b.planName || a.sampleCode != b.sampleCode;
}

void PosDesignPicture::setInputs(PosDesignPictureInputs next) {
    const PosDesignPictureInputs old = std::move(inputs_);
    inputs_ = std::move(next);
    if (!inputs_.liveElement) {
        if (old.liveElement) {
            // Raising the generation makes a split still in flight discard itself on arrival. The
            // split on show is kept here and is dropped when the whole picture lands, so the
            // preview does not go blank in between.
            ++splitGen_;
            splitting_.reset();
            startWhole();
        } else if (inputsChanged(old, inputs_)) {
            startWhole();
        }
    } else {
        const PosSlipElement e = *inputs_.liveElement;
        const bool splitOfE = split_ && split_->element == e;
        // If the element was live before and its split exists, a changed spec needs no render:
        // placesNow finds the new place and the cut-out is transformed. If the element has just
        // become live, a leftover split is reused only when it was rendered from the same spec.
        const bool unchanged = splitOfE && (old.liveElement == e || split_->spec == inputs_.spec);
        // A split of the same element already under way is left to finish even if the spec has
        // moved on, because its cut-out is placed by the current spec when drawn. Starting again
        // on every drag step would keep discarding results.
        if (!unchanged && splitting_ != e) startSplit();
    }
    // asPrinted may have changed, and that decides whether this picture answers the probe.
    wireProbe();
    emit naturalSizeChanged();
    update();
}

void PosDesignPicture::setProbe(PosSlipProbe* probe) {
    if (probe_ && probe_ != probe) probe_->unwireFrom(this);
    probe_ = probe;
    wireProbe();
}

// The flags passed to setWired are computed here once, so call this again after assigning or
// clearing a handler. The lambdas look the handlers up at the time of the event.
void PosDesignPicture::updatePressWiring() {
    press_->setWired(bool(onTap), bool(onHold), bool(onDragStart) || bool(onDrag));
    PosPicturePress& p = *press_;
    QPointer<PosDesignPicture> self(this);
    p.onTap = [self](QPointF at) {
        if (self) self->tapped(at, self->onTap);
    };
    p.onHold = [self](QPointF at) {
        if (self) self->tapped(at, self->onHold);
    };
    p.onDragStart = [self](QPointF at) {
        if (self) self->tapped(at, self->onDragStart);
    };
    p.onDrag = [self](QPointF delta) {
        if (!self || !self->onDrag) return;
        // The press works in natural pixels and the handler gets dots: at a scale of 0.5 a move of
        // 3 pixels is reported as 6 dots.
        const double k = self->scaleK();
        self->onDrag(delta.x() / k, delta.y() / k);
    };
    p.onDragEnd = [self] {
        if (self && self->onDragEnd) self->onDragEnd();
    };
}

void PosDesignPicture::startWhole() { renderWholeTask(); }

void PosDesignPicture::startSplit() { renderSplitTask(); }

// Starts a render of the current spec that supersedes earlier whole renders. A failure sets the
// failure text and leaves the last good picture in place, so both can be on show together.
void PosDesignPicture::renderWholeTask() {
    const quint64 g = ++renderGen_;
    const PosSlipSpec spec = inputs_.spec;
    QString fontFailure;
    try {
        // Fonts are loaded before the job is made, so the job itself does not have to load them on
        // a worker.
        PosSlipFonts::ensureLoaded();
    } catch (const std::exception&) {
        // Fonts that cannot be loaded are the picture's failure text.
        fontFailure = failureText(std::current_exception());
    }
    if (!fontFailure.isEmpty()) {
        failure_ = fontFailure;
        emit naturalSizeChanged();
        update();
        return;
    }
    const QList<PosSlipContent> contents = sampleContents(spec);
    // The job captures copies and no widget pointer, since it may run on another thread while the
    // widget changes or is destroyed.
    std::function<WholeOutcome()> job = [whole = renderer_.whole, spec, contents]() {
        return drawnOutcome<WholeOutcome>([&](WholeOutcome& out) {
            PosRenderedPiece piece = whole(spec, contents);
            // Decoding comes before the move that empties the local piece. It also means an
            // exception while decoding leaves out.piece unset, which the receiver treats as a
            // failure.
            out.image = PosDesignPicture::decode(piece.bitmap);
            out.piece = std::move(piece);
        });
    };
    ++pending_;
    QPointer<PosDesignPicture> self(this);
    // State is passed as parameters and not captured: parameters are kept in the coroutine frame,
    // while the captures of this temporary lambda would be gone at the first suspension.
    detach(
        [](QPointer<PosDesignPicture> self, quint64 g, PosSlipSpec spec,
           QCoro::Task<WholeOutcome> task) -> QCoro::Task<> {
            WholeOutcome out = co_await std::move(task);
            if (!self) co_return;
            // Counted down before the generation check, so superseded renders leave the count too.
            --self->pending_;
            if (g != self->renderGen_) co_return;
            if (!out.piece) {
                self->failure_ =
                    out.problem ? posDesignProblemText(AppLocalizations::current(), *out.problem) : out.error;
                emit self->naturalSizeChanged();
                self->update();
                co_return;
            }
            self->picture_ = std::move(out.image);
            self->piece_ = std::move(out.piece);
            self->failure_.clear();
            // The whole picture is ready to replace the split at this point. If an element has
            // become live in the meantime, its split stays.
            if (!self->inputs_.liveElement) self->split_.reset();
            self->wireProbe();
            emit self->naturalSizeChanged();
            self->update();
            emit self->pictureChanged();
            // A slot of pictureChanged, or onRendered itself, may delete the widget, hence the
            // test of self before each further use.
            if (self && self->onRendered) self->onRendered(spec, *self->piece_);
            if (self && self->probe_ && !self->inputs_.asPrinted) self->probe_->changed();
        }(self, g, spec, runJob(std::move(job), renderer_.onWorker)),
        QStringLiteral("PosDesignPicture"));
}

// The split counterpart of renderWholeTask, with its own generation, so a whole render and a split
// can be in flight together without cancelling each other.
void PosDesignPicture::renderSplitTask() {
    if (!inputs_.liveElement) return;
    const PosSlipElement e = *inputs_.liveElement;
    const quint64 g = ++splitGen_;
    // Remembers which element is being split, so that setInputs does not start the same one twice.
    // It is cleared on each way out that belongs to the newest generation.
    splitting_ = e;
    const PosSlipSpec spec = inputs_.spec;
    try {
        PosSlipFonts::ensureLoaded();
    } catch (const std::exception&) {
        // Without fonts the split is not drawn; the whole picture shows the failure.
        splitting_.reset();
        return;
    }
    const QList<PosSlipContent> contents = sampleContents(spec);
    std::function<SplitOutcome()> job = [split = renderer_.split, spec, contents, e]() {
        return drawnOutcome<SplitOutcome>([&](SplitOutcome& out) {
            PosSplitPiece piece = split(spec, contents, PrintUtils::isLineOf(e));
            out.base = PosDesignPicture::decode(piece.piece.bitmap);
            // A slip without a cut-out still gets a null image, which keeps the indices equal to
            // the slip numbers.
            for (const auto& cut : piece.cuts)
                out.cuts.append(cut ? PosDesignPicture::decode(cut->bitmap, true) : QImage());
            out.split = std::move(piece);
        });
    };
    ++pending_;
    QPointer<PosDesignPicture> self(this);
    detach(
        [](QPointer<PosDesignPicture> self, quint64 g, PosSlipSpec spec, PosSlipElement e,
           QCoro::Task<SplitOutcome> task) -> QCoro::Task<> {
            SplitOutcome out = co_await std::move(task);
            if (!self) co_return;
            --self->pending_;
            if (g != self->splitGen_) co_return;
            self->splitting_.reset();
            if (!out.split) {
                self->failure_ =
                    out.problem ? posDesignProblemText(AppLocalizations::current(), *out.problem) : out.error;
                emit self->naturalSizeChanged();
                self->update();
                co_return;
            }
            if (!self->inputs_.liveElement) co_return;
            auto live = std::make_unique<LiveSplit>(
                LiveSplit{e, spec, std::move(out.base), std::move(*out.split), std::move(out.cuts)});
            self->split_ = std::move(live);
            self->failure_.clear();
            self->wireProbe();
            emit self->naturalSizeChanged();
            self->update();
            emit self->pictureChanged();
            if (self->probe_ && !self->inputs_.asPrinted) self->probe_->changed();
        }(self, g, spec, e, runJob(std::move(job), renderer_.onWorker)),
        QStringLiteral("PosDesignPicture"));
}

// Copies the pixels into an image that owns them, row by row. With clear set, each pixel whose
// first byte is not zero gets alpha 0, so a value of 255 turns transparent and 0 keeps its alpha;
// a cut-out can then lie over the base without covering it. An empty bitmap gives a null image,
// which drawsBitmap takes as nothing to draw.
QImage PosDesignPicture::decode(const PosBitmap& bitmap, bool clear) {
    if (bitmap.width <= 0 || bitmap.height <= 0) return {};
    QByteArray rgba = bitmap.toRgba();
    if (clear) {
        char* p = rgba.data();
        for (qsizetype i = 0; i + 3 < rgba.size(); i += 4) {
            if (p[i] != 0) p[i + 3] = 0;
        }
    }
    QImage image(bitmap.width, bitmap.height, QImage::Format_RGBA8888);
    const int row = bitmap.width * 4;
    for (int y = 0; y < bitmap.height; ++y) std::memcpy(image.scanLine(y), rgba.constData() + qsizetype(y) * row, row);
    return image;
}

// Places the live line under the current spec, and does so again only when the spec or the element
// differs from the last call, since painting and hit tests ask often. The reference is to the
// cached member, so a later call can change what it shows.
const PosLinePlacement& PosDesignPicture::placesNow() const {
    if (!split_) {
        placement_ = {};
        return placement_;
    }
    const PosSlipElement e = split_->element;
    if (placedSpec_ && *placedSpec_ == inputs_.spec && placedElement_ == e) return placement_;
    placedSpec_ = inputs_.spec;
    placedElement_ = e;
    placement_ = renderer_.place(inputs_.spec, sampleContents(inputs_.spec), PrintUtils::isLineOf(e));
    return placement_;
}

// Carries a cut-out from where it was rendered to where the line is now: centre to the origin,
// scale, turn, then out to the new centre. At k 0.5, from centre (100, 40), size 20, 0 degrees to
// centre (120, 60), size 30, 10 degrees, it shifts by (-50, -20), scales by 1.5, rotates by -10
// and shifts by (60, 30). The angle is rendered minus current because Qt's positive rotation runs
// clockwise on screen.
QTransform PosDesignPicture::transformFor(const PosLinePlace& rendered, const PosLinePlace& current, double k) {
    const double s = rendered.size > 0 ? current.size / rendered.size : 1.0;
    QTransform t = QTransform::fromTranslate(-rendered.centre.x() * k, -rendered.centre.y() * k);
    t *= QTransform::fromScale(s, s);
    QTransform turn;
    turn.rotate(rendered.degrees - current.degrees);
    t *= turn;
    t *= QTransform::fromTranslate(current.centre.x() * k, current.centre.y() * k);
    return t;
}

const PosDesignPicture::LiveSplit* PosDesignPicture::splitShown() const {
    return inputs_.asPrinted ? nullptr : split_.get();
}

const PosRenderedPiece* PosDesignPicture::pieceShown() const {
    if (const LiveSplit* s = splitShown()) return &s->split.piece;
    return piece_ ? &*piece_ : nullptr;
}

// One entry per slip, or an empty list without a shown split. An entry is empty when the cut, its
// image or its current place is missing; callers must test it before using the cut of the same
// index.
QList<std::optional<QTransform>> PosDesignPicture::liveTransforms() const {
    QList<std::optional<QTransform>> out;
    const LiveSplit* s = splitShown();
    if (!s) return out;
    const PosLinePlacement& placement = placesNow();
    const double k = scaleK();
    for (qsizetype i = 0; i < s->split.cuts.size(); ++i) {
        const auto& cut = s->split.cuts[i];
        const bool image = i < s->cuts.size() && !s->cuts[i].isNull();
        const bool place = i < placement.places.size() && placement.places[i].has_value();
        if (cut && image && place)
            out.append(transformFor(cut->place, *placement.places[i], k));
        else
            out.append(std::nullopt);
    }
    return out;
}

// A live line may need more paper than the base bitmap has. With a bitmap of 300 dots and a line
// height of 340 the answer is 340, while bitmapRect keeps to the 300.
double PosDesignPicture::paperHeightDots() const {
    if (const LiveSplit* s = splitShown())
        return std::max(double(s->split.piece.bitmap.height), double(placesNow().lineHeight));
    return piece_ ? piece_->bitmap.height : 0;
}

QRectF PosDesignPicture::bitmapRect() const {
    const PosRenderedPiece* p = pieceShown();
    const double h = p ? p->bitmap.height * scaleK() : 0;
    return QRectF(kFrame, kFrame, inputs_.width, h);
}

// The unscaled size including the frame on both sides. A failure text adds 24 pixels, its gap and
// its line, below the picture or below the empty height.
QSizeF PosDesignPicture::naturalSize() const {
    double h = kEmptyHeight;
    if (pieceShown() && (!picture_.isNull() || splitShown()))
        h = inputs_.asPrinted ? bitmapRect().height() : paperHeightDots() * scaleK();
    if (!failure_.isEmpty()) h += kFailureGap + kFailureLine;
    return QSizeF(inputs_.width + 2 * kFrame, h + 2 * kFrame);
}

void PosDesignPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // From here on drawing is in natural coordinates; the later translate by kFrame moves the
    // origin to the paper's corner, which is the system picturePoint returns.
    p.translate(viewDx(), 0);
    p.scale(viewScale(), viewScale());
    const QSizeF size = naturalSize();
    const QRectF frame(0.5, 0.5, size.width() - 1, size.height() - 1);
    p.setPen(QPen(DesktopTheme::outline, 1));
    p.setBrush(DesktopTheme::windowBackground);
    p.drawRoundedRect(frame, 8, 8);

    const double k = scaleK();
    const double dpr = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    // Smooths only when a dot covers less than one device pixel. A k of 0.5 at view scale 1.5
    // gives 0.75 and is smoothed; on a display with ratio 2 it is 1.5, and the dots stay sharp.
    const bool smooth = k * viewScale() * dpr < 1;
    p.translate(kFrame, kFrame);
    const LiveSplit* s = splitShown();
    const PosRenderedPiece* piece = pieceShown();
    const QImage& image = s ? s->base : picture_;
    const double below = drawnHeight();
    if (drawsBitmap()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
        const QRectF bitmap(0, 0, inputs_.width, piece->bitmap.height * k);
        // The paper can reach below the base bitmap while a line is live, so the full height is
        // filled first.
        if (s) p.fillRect(QRectF(0, 0, inputs_.width, below), DesktopTheme::paper);
        p.drawImage(bitmap, image);
        if (s) {
            const auto transforms = liveTransforms();
            for (qsizetype i = 0; i < transforms.size(); ++i) {
                if (!transforms[i]) continue;
                const PosLineCut& cut = *s->split.cuts[i];
                const QRectF at(cut.left * k, cut.top * k, cut.bitmap.width * k, cut.bitmap.height * k);
                p.save();
                // The transform is combined with the present one, keeping the view scale and frame
                // offset; restore then undoes it before the next slip.
                p.setTransform(*transforms[i], true);
                p.drawImage(at, s->cuts[i]);
                p.restore();
            }
        }
        if (!inputs_.asPrinted && paintTrays && !piece->layouts.isEmpty()) {
            p.save();
            paintTrays(p, piece->layout(), k);
            p.restore();
        }
    }
    if (!failure_.isEmpty()) {
        QFont f = font();
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(DesktopTheme::error);
        p.drawText(QRectF(0, below + kFailureGap, inputs_.width, kFailureLine), Qt::AlignLeft | Qt::AlignVCenter,
                   failure_);
    }
}

bool PosDesignPicture::drawsBitmap() const {
    const LiveSplit* s = splitShown();
    return pieceShown() && !(s ? s->base : picture_).isNull();
}

// The height actually painted, without the frame. paintEvent and keyedRect both place the failure
// text from it, so they agree.
double PosDesignPicture::drawnHeight() const {
    if (!drawsBitmap()) return kEmptyHeight;
    return splitShown() ? paperHeightDots() * scaleK() : pieceShown()->bitmap.height * scaleK();
}

// The upright box around a slip's cut-out after its transform, in picture pixels without the
// frame. A turned line gives a box larger than the line itself.
std::optional<QRectF> PosDesignPicture::liveLineRect(qsizetype slip) const {
    const LiveSplit* s = splitShown();
    if (!s || !drawsBitmap()) return std::nullopt;
    const auto transforms = liveTransforms();
    if (slip < 0 || slip >= transforms.size() || !transforms[slip]) return std::nullopt;
    const double k = scaleK();
    const PosLineCut& cut = *s->split.cuts[slip];
    const QRectF at(cut.left * k, cut.top * k, cut.bitmap.width * k, cut.bitmap.height * k);
    return transforms[slip]->mapRect(at);
}

// Finds a named part in widget coordinates, or nothing when it is not drawn. A key such as
// "posLiveLine 2" means the third slip; a suffix that is no number gives nothing, and liveLineRect
// rejects one out of range.
std::optional<QRectF> PosDesignPicture::keyedRect(const QString& key) const {
    static const QString kLive = QStringLiteral("posLiveLine ");
    if (key == QLatin1String("posDesignPicture")) return QRectF(rect());
    const bool probed = probe_ && !inputs_.asPrinted;
    if (key == QLatin1String("posDesignBitmap") || (probed && key == PosSlipProbe::keyLabel(kProbeBitmap))) {
        if (!drawsBitmap()) return std::nullopt;
        return fromNatural(bitmapRect());
    }
    if (key == QLatin1String("posDesignFailure")) {
        if (failure_.isEmpty()) return std::nullopt;
        return fromNatural(QRectF(kFrame, kFrame + drawnHeight() + kFailureGap, inputs_.width, kFailureLine));
    }
    if (key.startsWith(kLive)) {
        bool ok = false;
        const int slip = key.mid(kLive.size()).toInt(&ok);
        if (!ok) return std::nullopt;
        const auto at = liveLineRect(slip);
        if (!at) return std::nullopt;
        return fromNatural(at->translated(kFrame, kFrame));
    }
    return std::nullopt;
}

QPointF PosDesignPicture::picturePoint(QPointF widgetPos) const {
    return toNatural(widgetPos) - QPointF(kFrame, kFrame);
}

// Finds the first non-empty cell under a point in picture pixels, calls op with the dot and that
// cell's layout, and returns true. On a miss op is still called, with the layout of the slip
// nearest the column, and the result is false. op may be null, as lineAt passes it.
bool PosDesignPicture::tapped(QPointF pos, const std::function<void(int, int, const PosDesignLayout&)>& op) const {
    const PosRenderedPiece* piece = pieceShown();
    if (!piece || piece->layouts.isEmpty()) return false;
    const double k = scaleK();
    // Floor and not truncation: at k 0.5 a point at -0.2 pixels becomes dot -1, where truncation
    // would put it on dot 0, inside the paper.
    const int x = int(std::floor(pos.x() / k));
    const int y = int(std::floor(pos.y() / k));
    for (const PosDesignLayout& layout : piece->layouts) {
        for (const PosLaidCell& lc : layout.cells) {
            if (lc.cell.element == PosDesignElement::empty) continue;
            const PosDotRect& a = lc.frame;
            if (y < a.top || y >= a.bottom) continue;
            // A cell is hit across its frame or its extent, both with the right edge excluded, so
            // touching cells do not share a dot.
            const bool across =
                (x >= a.left && x < a.right) || (lc.extent && x >= lc.extent->first && x < lc.extent->second);
            if (!across) continue;
            if (op) op(x, y, layout);
            return true;
        }
    }
    const int column = piece->layout().design.columnAt(x, paperDots());
    // columnAt may answer outside the slips, so the index is clamped before it is used.
    const int slip = std::clamp(column, 0, int(piece->layouts.size()) - 1);
    if (op) op(x, y, piece->layouts[slip]);
    return false;
}

bool PosDesignPicture::lineAt(QPointF pos) const { return tapped(pos, nullptr); }

void PosDesignPicture::mousePressEvent(QMouseEvent* e) {
    if (inputs_.asPrinted || e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    const QPointF at = picturePoint(e->position());
    // Whether a line lies under the pointer is settled at the press and handed over with it; later
    // moves pass just the point.
    press_->press(at, lineAt(at));
    e->accept();
}

void PosDesignPicture::mouseMoveEvent(QMouseEvent* e) {
    if (inputs_.asPrinted) return QWidget::mouseMoveEvent(e);
    press_->move(picturePoint(e->position()));
}

void PosDesignPicture::mouseReleaseEvent(QMouseEvent* e) {
    if (inputs_.asPrinted || e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
    press_->release(picturePoint(e->position()));
}

// A cell's box in picture pixels, using its extent in place of the frame's sides when it has one.
// Only cells of the live element follow the slip's transform; the others stay where the base shows
// them.
QRectF PosDesignPicture::drawnRect(const PosLaidCell& cell, int slip,
                                   const QList<std::optional<QTransform>>& transforms) const {
    const double k = scaleK();
    const double left = cell.extent ? cell.extent->first : cell.frame.left;
    const double right = cell.extent ? cell.extent->second : cell.frame.right;
    QRectF r(QPointF(left * k, cell.frame.top * k), QPointF(right * k, cell.frame.bottom * k));
    const auto live = splitElement();
    if (slip < transforms.size() && transforms[slip] && live &&
        PosSlipSpec::elementOfDesign(cell.cell.element) == *live) {
        r = transforms[slip]->mapRect(r);
    }
    return r;
}

// Points the probe's questions at this widget, taking over from a preview that wired it before. As
// printed, the picture withdraws, and unwireFrom leaves another preview's wiring alone. The
// lambdas hold a QPointer, so after the widget is gone they answer with nothing or 1.
void PosDesignPicture::wireProbe() {
    if (!probe_) return;
    if (inputs_.asPrinted) {
        probe_->unwireFrom(this);
        return;
    }
    probe_->keyFor(kProbeBitmap);
    QPointer<PosDesignPicture> self(this);
    probe_->wiredBy = this;
    probe_->elementAt = [self](QPointF global) -> std::optional<PosSlipElement> {
        return self ? self->probeElementAt(global) : std::nullopt;
    };
    probe_->rectOf = [self](PosSlipElement e) -> std::optional<QRectF> {
        return self ? self->probeRectOf(e) : std::nullopt;
    };
    probe_->dotsPerPixel = [self]() { return self ? self->probeDotsPerPixel() : 1.0; };
}

std::optional<PosSlipElement> PosDesignPicture::probeElementAt(QPointF global) const {
    const PosRenderedPiece* piece = pieceShown();
    if (!piece || piece->layouts.isEmpty() || !isVisible() || width() <= 0) return std::nullopt;
    const QPointF pos = picturePoint(mapFromGlobal(global));
    const auto transforms = liveTransforms();
    const auto inside = [](const QRectF& r, QPointF p) {
        return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
    };
    // The live line is tested first and at its transformed place, which may lie outside the
    // bitmap. The last cell of the element in each layout stands for it.
    if (const auto live = splitElement()) {
        for (int i = 0; i < piece->layouts.size(); ++i) {
            const auto& cells = piece->layouts[i].cells;
            for (qsizetype c = cells.size() - 1; c >= 0; --c) {
                if (PosSlipSpec::elementOfDesign(cells[c].cell.element) != *live) continue;
                if (inside(drawnRect(cells[c], i, transforms), pos)) return live;
                break;
            }
        }
    }
    const QRectF box(0, 0, inputs_.width, piece->bitmap.height * scaleK());
    if (!inside(box, pos)) return std::nullopt;
    std::optional<PosSlipElement> answer;
    const auto live = splitElement();
    tapped(pos, [&](int x, int y, const PosDesignLayout& layout) {
        // Searched from the back, so among overlapping cells the later one answers. The live
        // element is passed over because its laid-out cell marks where it was rendered, not where
        // it is now.
        for (qsizetype c = layout.cells.size() - 1; c >= 0; --c) {
            const PosLaidCell& lc = layout.cells[c];
            if (lc.cell.element == PosDesignElement::empty) continue;
            const PosDotRect& a = lc.frame;
            if (y < a.top || y >= a.bottom) continue;
            if (!((x >= a.left && x < a.right) || (lc.extent && x >= lc.extent->first && x < lc.extent->second)))
                continue;
            const auto e = PosSlipSpec::elementOfDesign(lc.cell.element);
            if (!e || e == live) continue;
            answer = e;
            return;
        }
    });
    return answer;
}

// Measures the element on the first slip, with that slip's transform, and takes the last matching
// cell as probeElementAt does. Nothing is returned while the widget is hidden or has no layout.
std::optional<QRectF> PosDesignPicture::probeRectOf(PosSlipElement e) const {
    const PosRenderedPiece* piece = pieceShown();
    if (!piece || piece->layouts.isEmpty() || !isVisible() || width() <= 0) return std::nullopt;
    const auto& cells = piece->layout().cells;
    for (qsizetype c = cells.size() - 1; c >= 0; --c) {
        if (PosSlipSpec::elementOfDesign(cells[c].cell.element) != e) continue;
        const QRectF r = drawnRect(cells[c], 0, liveTransforms()).translated(kFrame, kFrame);
        return globalOf(r);
    }
    return std::nullopt;
}

// Dots per pixel as seen on screen, with the view scale included: 576 dots over a width of 288 at
// view scale 1.5 is 576 / 432, about 1.33. Without a usable width it falls back to the unscaled
// ratio, then to 1.
double PosDesignPicture::probeDotsPerPixel() const {
    const double w = inputs_.width * viewScale();
    if (w > 0) return paperDots() / w;
    const double k = scaleK();
    return k > 0 ? 1 / k : 1;
}

} // namespace qm
