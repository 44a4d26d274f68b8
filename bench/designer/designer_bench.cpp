// The slip designer's picture of an 80 mm row of three slips (the code boxed,
// the plan turned): one whole render with its decode into an image, beside the
// limit of 50 ms; and one gesture update (the working settings, the preview's
// inputs and its cut-out transforms, no render), beside the limit of 1 ms, also
// with the repaint of the preview.
#include "core/utils/clock.h"
#include "features/slip/widgets/pos_design_picture.h"
#include "features/slip/viewmodel/pos_designer_history.h"
#include "features/slip/engine/pos_slip_fonts.h"
#include "features/slip/api/print_utils.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace qm;
using E = PosSlipElement;

const QString kShop = QStringLiteral("Corner Cafe");
const QString kPlan = QStringLiteral("1 Day");
const QString kCode = QStringLiteral("AB12CD34");

// Every benchmark here starts from this one slip, so the render and gesture figures describe the
// same design.
PosSlipSpec designedSlip() {
    PosSlipSpec::Fields f;
    f.paper = PosPaper::mm80;
    f.perRow = 3;
    f.showDate = true;
    f.angles = {{E::plan, 90}};
    PosBox box;
    box.top = box.right = box.bottom = box.left = PosLineStyle::thin;
    f.boxes = {{E::code, box}};
    return PosSlipSpec(f).forPlanProfile(QStringLiteral("1d-1000"));
}

// Makes one content per sample code. The serials are wrapped as optionals because slipContents
// takes them so, and the date comes from the clock at the time of the call.
QList<PosSlipContent> contentsOf(const PosSlipSpec& spec) {
    QList<std::optional<int>> serials;
    for (int s : spec.sampleSerials()) serials.append(s);
    return PrintUtils::slipContents(spec, spec.sampleCodes(kCode), PrintUtils::formatSlipDate(Clock::system().now()),
                                    kPlan, 100, serials, kShop);
}

// The standard renderer with its worker switched off, so that LiveGesture can have its cut-outs
// ready after pumping events, before timing starts.
PosPictureRenderer inlineRenderer() {
    PosPictureRenderer r = PosPictureRenderer::standard();
    r.onWorker = false;
    return r;
}

void BM_WholeRenderWithDecode(benchmark::State& state) {
    // The spec and contents are prepared outside the loop, so only the render and the decode are
    // timed.
    const PosSlipSpec spec = designedSlip();
    const QList<PosSlipContent> contents = contentsOf(spec);
    const PosPictureRenderer r = PosPictureRenderer::standard();
    for (auto _ : state) {
        const PosRenderedPiece piece = r.whole(spec, contents);
        const QImage image = PosDesignPicture::decode(piece.bitmap);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["limit_ms"] = 50;
}
// Wall time is used because CPU time would leave out work done on other threads.
BENCHMARK(BM_WholeRenderWithDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// A drag-and-turn of the code over a preview whose cut-outs are ready.
struct LiveGesture {
    PosDesignerHistory history{designedSlip(), Clock::system()};
    PosDesignPicture picture{
        {designedSlip(), kShop, kPlan, kCode, 420, std::nullopt, false}, nullptr, inlineRenderer()};
    int step = 0;

    LiveGesture() {
        // The order matters: the picture gets its size and handles its events with nothing
        // selected, then the gesture starts, and only then do the inputs name the code as the
        // selected element, which calls for the cut-outs.
        picture.resize(picture.naturalSize().toSize());
        QCoreApplication::processEvents();
        history.select(E::code);
        history.gestureStart(E::code);
        picture.setInputs({history.spec(), kShop, kPlan, kCode, 420, E::code, false});
        QCoreApplication::processEvents();
        // Only a warning: the benchmark still runs, but its figures would then include renders.
        if (!picture.hasSplit()) std::fprintf(stderr, "no cut-outs: the gesture would render\n");
    }
    void update() {
        // Alternates between two poses: step 0 passes 1.1, 3 and the point (2, 1); step 1 passes
        // 0.9, -3 and (-2, -1). No update repeats the one before it.
        const double sign = (step++ % 2) ? -1 : 1;
        history.gestureUpdate({1.0 + 0.1 * sign, 3 * sign, QPointF(2 * sign, 1 * sign), true});
        picture.setInputs({history.spec(), kShop, kPlan, kCode, 420, E::code, false});
        benchmark::DoNotOptimize(picture.liveTransforms());
    }
};

void BM_GestureUpdate(benchmark::State& state) {
    LiveGesture g;
    for (auto _ : state) g.update();
    // Read after the last update; a value above 0 means the updates left renders waiting, which a
    // gesture should not need.
    state.counters["renders_left"] = g.picture.pendingRenders();
    // In milliseconds, while the times are printed in microseconds, so compare them with 1000.
    state.counters["limit_ms"] = 1;
}
BENCHMARK(BM_GestureUpdate)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GestureUpdateWithRepaint(benchmark::State& state) {
    LiveGesture g;
    // Allocated once, outside the timing, in the premultiplied format that Qt's raster painter
    // handles well.
    QImage frame(g.picture.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        g.update();
        // The painter lives for one iteration, so its setup and end are part of the repaint time.
        QPainter p(&frame);
        g.picture.render(&p);
    }
    state.counters["limit_ms"] = 1;
}
BENCHMARK(BM_GestureUpdateWithRepaint)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Fonts need the application object, and loading them here keeps that cost out of the first
    // measured render.
    PosSlipFonts::ensureLoaded();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
