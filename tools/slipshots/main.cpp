// slipshots --lang en|my --out DIR
#include "core/desktop/theme/desktop_theme.h"
#include "core/services/prefs/preferences_store.h"
#include "core/utils/clock.h"
#include "features/slip/widgets/pos_separator_picker.h"
#include "features/slip/widgets/pos_slip_preview.h"
#include "features/slip/view_desktop/customize_pos_slip_dialog.h"
#include "features/slip/view_desktop/pos_borders_board.h"
#include "features/slip/api/pos_slip_choice_desktop.h"
#include "features/slip/api/pos_slip_settings_port.h"
#include "l10n/app_localizations.h"
#include "tools/shotkit/shot_kit.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>

using namespace qm;

namespace {

using shots::settle;
using shots::visibleDialog;
using shots::waitFor;

bool shoot(QWidget& w, const QString& file) { return shots::saveGrab(w, file, "slipshots", 400); }

// Also true when `root` has no picture yet, so a wait on it can end before the first render was
// asked for. That is why some callers settle first.
bool picturesDone(QWidget* root) {
    for (auto* p : root->findChildren<PosDesignPicture*>()) {
        if (p->pendingRenders() > 0) return false;
    }
    return true;
}

// The design shared by the picture-mode designer, the borders board and the saved slip: a plan
// turned by 20 and a thin line on all four sides of the code.
PosSlipSpec pictureSpec() {
    PosSlipSpec::Fields f;
    f.showQr = true;
    f.showDate = true;
    f.showDescription = true;
    f.description = QStringLiteral("Enjoy your internet!");
    f.paper = PosPaper::mm80;
    f.angles = {{PosSlipElement::plan, 20}};
    PosBox box;
    box.top = box.right = box.bottom = box.left = PosLineStyle::thin;
    f.boxes = {{PosSlipElement::code, box}};
    return PosSlipSpec(std::move(f));
}

} // namespace

// Takes five pictures in turn, each in a block of its own so that its dialog and data are gone
// before the next. A failed picture sets the exit code to 1 and the run goes on, so the others are
// still written.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    DesktopTheme::apply(app);
    QCommandLineParser parser;
    const shots::ShotOptions options = shots::parseShotOptions(app, parser);
    const QString lang = options.lang;
    const QDir out = options.out;
    // Comes before the first widget, so text fetched while one is built is already in the chosen
    // language.
    LocaleController::instance().setLocale(lang);
    int rc = 0;

    QWidget window;
    window.resize(1280, 860);
    window.show();
    // Used from the picture-mode designer on; the text-mode one keeps the Latin name in both
    // languages.
    const QString shop = lang == QLatin1String("my") ? QString::fromUtf8("မြန်မာ ကော်ဖီ") : QStringLiteral("Corner Cafe");

    // The designer in text mode, the shop name selected.
    {
        PosSlipSpec::Fields f;
        f.showSerial = true;
        f.showDate = true;
        PosDesignerArgs args{PosSlipSpec(f), QStringLiteral("1 Day 2GB"), QStringLiteral("1d-2GB-1000"),
                             QStringLiteral("AB12CD34"), QStringLiteral("Corner Cafe")};
        PosCustomizeSlipDialog d(args, Clock::system(), &window);
        // show() returns at once, where exec() would hold the code here and leave no chance to
        // select and grab.
        d.show();
        waitFor([&] { return picturesDone(&d); });
        d.history().select(PosSlipElement::shopName);
        if (!shoot(d, out.filePath(QStringLiteral("designer-text-%1.png").arg(lang)))) rc = 1;
        d.reject();
    }
    // The designer in picture mode (80 mm, a boxed code, a turned plan), the code selected.
    {
        PosDesignerArgs args{pictureSpec(), QStringLiteral("1 Day 2GB"), QStringLiteral("1d-2GB-1000"),
                             QStringLiteral("AB12CD34"), shop};
        PosCustomizeSlipDialog d(args, Clock::system(), &window);
        d.show();
        // Gives the dialog time to ask for its renders; without it the wait below could find none
        // pending and end too early.
        settle(200);
        waitFor([&] { return picturesDone(&d); });
        d.history().select(PosSlipElement::code);
        // A selection can start new renders, so the settle and the wait are repeated before the
        // grab.
        settle(200);
        waitFor([&] { return picturesDone(&d); });
        if (!shoot(d, out.filePath(QStringLiteral("designer-picture-%1.png").arg(lang)))) rc = 1;
        d.reject();
    }
    // The borders board with the code picked.
    {
        PosBordersArgs args{
            pictureSpec(), QStringLiteral("AB12CD34"), true, QStringLiteral("1 Day 2GB"), QStringLiteral("1d-2GB-1000"),
            shop};
        PosBordersBoard b(args, &window);
        b.show();
        waitFor([&] { return picturesDone(&b); });
        // Picked after the first renders are done; the settle and wait that follow cover those the
        // pick causes.
        b.model().pick(PosBoardTarget::of(PosSlipElement::code), false);
        settle(200);
        waitFor([&] { return picturesDone(&b); });
        if (!shoot(b, out.filePath(QStringLiteral("borders-board-%1.png").arg(lang)))) rc = 1;
        b.reject();
    }
    // The separator picker.
    {
        bool finished = false;
        // The lambda captures nothing and gets pointers as parameters, because parameters are
        // copied into the coroutine while captures would die with this temporary lambda. The
        // coroutine starts at once and stays suspended while the picker is open.
        [](QWidget* parent, bool* flag) -> QCoro::Task<> {
            co_await showPosSeparatorPicker(parent, 32, PosSeparatorStyle::wave);
            *flag = true;
        }(&window, &finished);
        QDialog* picker = nullptr;
        // The condition also stores the dialog it finds, so `picker` is set whenever the wait
        // succeeds.
        if (waitFor([&] { return (picker = visibleDialog(QStringLiteral("posSeparatorPicker"))) != nullptr; })) {
            if (!shoot(*picker, out.filePath(QStringLiteral("separator-picker-%1.png").arg(lang)))) rc = 1;
            picker->reject();
            // Closing the picker resumes the coroutine, which writes to `finished`; that local
            // must still exist then, so the block waits for it.
            waitFor([&] { return finished; });
        } else {
            rc = 1;
        }
    }
    // The slip-format choice on a store with the picture design saved.
    {
        // Declared before the store, so the folder is removed after the store is gone. The user's
        // own preferences stay untouched.
        QTemporaryDir dir;
        PreferencesStore store(dir.filePath(QStringLiteral("prefs.json")));
        PrefsPosSlipSettings port(store);
        bool saved = false;
        [](PrefsPosSlipSettings* p, bool* flag) -> QCoro::Task<> {
            // Changes the paper from 80 mm to 58 mm and keeps the rest of the shared design.
            co_await p->saveSlip(pictureSpec().copyWith([](PosSlipSpec::Fields& f) { f.paper = PosPaper::mm58; }));
            *flag = true;
        }(&port, &saved);
        // The design must be saved before the choice widget is made, so that it loads this one.
        waitFor([&] { return saved; });
        QWidget panel;
        panel.resize(520, 640);
        auto* v = new QVBoxLayout(&panel);
        auto* choice = new PosSlipChoiceDesktop(
            port, {shop, QStringLiteral("1 Day 2GB"), QStringLiteral("1d-2GB-1000"), QStringLiteral("AB12CD34"), true},
            &panel);
        v->addWidget(choice);
        // Takes the spare height, so the choice stays at the top of the panel.
        v->addStretch(1);
        panel.show();
        // Three stages: the saved choice is loaded, its previews get time to start, then their
        // renders end.
        waitFor([&] { return choice->viewModel().loaded(); });
        settle(200);
        waitFor([&] { return picturesDone(&panel); });
        if (!shoot(panel, out.filePath(QStringLiteral("slip-choice-%1.png").arg(lang)))) rc = 1;
    }
    std::fflush(stderr);
    return rc;
}
