// The theme editor with a 1 MB photo and a 300 KB logo: the preview page
// rebuilt after a keystroke (limit 20 ms), and the theme uploaded to the
// simulator's SSH side directly and through a jump host (limit 2 s each).
// Each figure is printed with its limit as the counter "limit_ms".
#include "core/services/ssh/ssh_theme_transport.h"
#include "core/utils/clock.h"
#include "features/hotspot_theme/viewmodel/hotspot_theme_view_model.h"
#include "tests/support/sshd_fixture.h"
#include "tests/support/theme_sim_router.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_ssh.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <random>

namespace theme_bench {

// The simulated router is set up with it and the upload session logs in with it, so both must use
// this one constant.
constexpr const char* kPassword = "Rtr-Pass-7";

// A noisy picture encoded to about `target` bytes.
QByteArray picture(int side, const char* format, qsizetype target) {
    // A fixed seed gives the same pixels, and so the same amount of work, on each run.
    std::minstd_rand r(42);
    QImage image(side, side * 2 / 3, QImage::Format_RGB32);
    // Random pixels compress badly, which keeps the encoded file large. The OR sets the top byte,
    // so the generator decides just the colour.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, static_cast<QRgb>(r()) | 0xFF000000u);
    QByteArray out;
    // `target` is a ceiling: quality falls from 95 in steps of 5 and the first encoding that fits
    // is kept. If none fits, the one made at quality 10 is returned although it is larger.
    for (int quality = 95; quality >= 10; quality -= 5) {
        // Emptied so that the size tested below is that of this quality alone, with nothing left
        // of the larger attempt before it.
        out.clear();
        QBuffer b(&out);
        b.open(QIODevice::WriteOnly);
        image.save(&b, format, quality);
        if (out.size() <= target) break;
    }
    return out;
}

qm::HotspotThemeConfig bigTheme() {
    qm::HotspotThemeConfig t;
    t.shopName = QStringLiteral("Lucky Tea");
    t.useBackgroundPhoto = true;
    t.backgroundBytes = picture(1200, "JPG", 1'000'000);
    t.showBusinessLogo = true;
    t.businessLogoBytes = picture(320, "PNG", 300'000);
    return t;
}

void BM_PreviewRebuiltAfterAKeystroke(benchmark::State& state) {
    qm::HotspotThemeDeps d;
    // `openSession` stays unset here because this benchmark edits and previews but does not
    // upload.
    d.clock = &qm::Clock::system();
    qm::HotspotThemeViewModel vm(std::move(d));
    QCoro::waitFor(vm.init());
    // The pictures are made and handed over before the loop, so the timing covers just the edit
    // and the page built from it.
    vm.update(bigTheme());
    int i = 0;
    qsizetype size = 0;
    for (auto _ : state) {
        qm::HotspotThemeChanges c;
        // The number makes each name differ from the last ("Lucky Tea 1", "Lucky Tea 2"), so every
        // pass is a real change and cannot be answered with the previous page.
        c.shopName = QStringLiteral("Lucky Tea ") + QString::number(++i);
        vm.edit(c);
        const std::optional<QString> html = vm.previewHtmlFor(qm::ThemePreviewPage::login);
        size = html ? html->size() : 0;
        benchmark::DoNotOptimize(html);
    }
    // A missing page counts as size 0 and fails here too. The check sits after the loop, so it
    // judges the last pass and costs no measured time.
    if (size < 1'000'000) state.SkipWithError("the pictures are not in the page");
    state.counters["page_kb"] = static_cast<double>(size) / 1024;
    state.counters["limit_ms"] = 20;
}
BENCHMARK(BM_PreviewRebuiltAfterAKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

// The router, server, jump host and seams are declared before the view model because the callbacks
// hold references to them; locals are destroyed in reverse order, so the view model goes first.
void upload(benchmark::State& state, bool viaJump) {
    qm::sim::SimRouter router;
    qm::test::addThemeRouter(router, QString::fromLatin1(kPassword));
    qm::sim::SimSshServer server(router);
    if (!server.listen()) {
        state.SkipWithError("the simulator did not listen");
        return;
    }
    qm::test::LocalSshd jump;
    QString error;
    // The jump host is started for the relayed run alone; the direct run leaves it idle and needs
    // no SSH daemon.
    if (viaJump && !jump.start(&error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    qm::ThemeTransportSeams seams;
    seams.clock = &qm::Clock::system();
    // The port is read when the callback runs, after `listen` has succeeded.
    seams.endpoints = [&server](const QString&) {
        qm::RouterEndpoint e;
        e.host = QStringLiteral("127.0.0.1");
        e.sshPort = server.port();
        return e;
    };
    if (viaJump) {
        seams.relay = [&jump] {
            qm::RelaySshAccount a;
            a.host = QStringLiteral("127.0.0.1");
            a.port = jump.port();
            a.account = jump.user();
            a.hostKey = jump.hostFingerprint();
            return a;
        };
        seams.relayKey = [&jump]() -> QCoro::Task<QString> { co_return jump.clientKey(); };
    }
    qm::HotspotThemeDeps d;
    d.clock = &qm::Clock::system();
    // A coroutine lambda's captures live in the lambda object and not in the coroutine frame, so
    // the stored callback must outlive a running connect. The router argument is ignored: the
    // address is loopback either way, and `viaRelay` alone chooses the path.
    d.openSession = [&seams, viaJump](qm::RouterModel, std::function<void(qm::ThemeUploadStep)> onStep)
        -> QCoro::Task<std::unique_ptr<qm::ThemeUploadTransport>> {
        qm::ThemeTransportRequest q;
        q.viaRelay = viaJump;
        q.routerAddress = QStringLiteral("127.0.0.1");
        q.user = QStringLiteral("admin");
        q.password = QString::fromLatin1(kPassword);
        q.onStep = std::move(onStep);
        std::unique_ptr<qm::ThemeUploadTransport> s = co_await qm::SshThemeTransport::connect(q, seams);
        co_return s;
    };
    qm::HotspotThemeViewModel vm(std::move(d));
    QCoro::waitFor(vm.init());
    vm.update(bigTheme());
    qm::RouterModel target;
    target.id = QStringLiteral("r1");
    target.routerIp = QStringLiteral("127.0.0.1");
    qm::ThemeApplyOptions options;
    options.pinned = target;
    for (auto _ : state) {
        // A range-for over the state does not stop by itself after an error is set, hence the
        // break.
        if (!QCoro::waitFor(vm.applyToRouter(options))) {
            state.SkipWithError(vm.error().value_or(QStringLiteral("failed")).toStdString().c_str());
            break;
        }
    }
    state.counters["limit_ms"] = 2000;
}

// BENCHMARK registers a function taking just the state, so each path gets its own wrapper.
void BM_UploadDirect(benchmark::State& state) { upload(state, false); }
void BM_UploadThroughTheJumpHost(benchmark::State& state) { upload(state, true); }
BENCHMARK(BM_UploadDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UploadThroughTheJumpHost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace theme_bench

int main(int argc, char** argv) {
    // Must come before the application object, which loads its platform plugin while being
    // constructed; offscreen lets the program run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
