#include "tools/diagshots/silence_scenes.h"

#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/widgets/toast/app_toast.h"
#include "features/diagnose/view/diagnose_view.h"
#include "features/diagnose/view_desktop/diagnose_desktop_view.h"
#include "features/diagnose/service/diagnose_engine.h"
#include "features/diagnose/viewmodel/diagnose_view_model.h"
#include "tools/routersim/sim_clock.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"
#include "tools/shotkit/restart_at_write.h"
#include "tools/shotkit/shot_kit.h"

#include <QCoroTask>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <chrono>
#include <cstdio>

namespace diagshots {

using namespace qm;
using namespace std::chrono_literals;

namespace {

// Leaves every sentence from the next write on unanswered, the sessions open and silent.
class SilentFromNextWrite {
public:
    explicit SilentFromNextWrite(sim::RouterSimServer& server) {
        watch_ = QObject::connect(&server, &sim::RouterSimServer::sentenceReceived, &server, [&server, this] {
            if (fired_ || server.received().isEmpty()) return;
            const QString command = server.received().last().words.value(0);
            if (!command.endsWith(QLatin1String("/add")) && !command.endsWith(QLatin1String("/set")) &&
                !command.endsWith(QLatin1String("/remove")))
                return;
            fired_ = true;
            sim::SimFault stall;
            stall.kind = sim::SimFault::Kind::Stall;
            stall.times = -1;
            server.addFault(stall);
        });
    }
    ~SilentFromNextWrite() { QObject::disconnect(watch_); }
    bool fired() const { return fired_; }

private:
    QMetaObject::Connection watch_;
    bool fired_ = false;
};

// Whether a press started since it was made, and whether it has ended.
class PressWatch {
public:
    explicit PressWatch(DiagnoseViewModel& model) : model_(model) {
        QObject::connect(&model, &DiagnoseViewModel::changed, &context_, [this] {
            if (model_.pressing()) started_ = true;
        });
    }
    bool ended() const { return started_ && !model_.pressing() && !model_.running(); }

private:
    DiagnoseViewModel& model_;
    QObject context_;
    bool started_ = false;
};

// Presses Upgrade & Repair on `screen`, confirms when asked, and waits for the press to end.
bool press(QWidget& screen, DiagnoseViewModel& model) {
    auto* fix = screen.findChild<QPushButton*>(QStringLiteral("diagFixButton"));
    if (!fix || !fix->isEnabled()) {
        std::fprintf(stderr, "diagshots: no Upgrade & Repair to press\n");
        return false;
    }
    PressWatch watch(model);
    fix->click();
    shots::waitFor([&] { return shots::visibleDialog(QStringLiteral("diagConfirmDialog")) || model.pressing(); }, 5000);
    if (QDialog* d = shots::visibleDialog(QStringLiteral("diagConfirmDialog")))
        if (auto* go = d->findChild<QPushButton*>(QStringLiteral("diagConfirmGo"))) go->click();
    return shots::waitFor([&] { return watch.ended(); }, 240000);
}

// Scrolls the narrow screen to its foot: the notices under the rows.
void toFoot(QWidget& frame) {
    if (auto* page = frame.findChild<QScrollArea*>(QStringLiteral("diagScroll")))
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
}

void toastGone() {
    shots::waitFor([] { return !currentAppToast() || !currentAppToast()->isVisible(); }, 20000);
}

// An automatic restore of the app's armed on the router half an hour ahead of its clock.
void armRestore(sim::SimRouter& router, const sim::SimClock& clock) {
    const QDateTime at = clock.routerTime().addSecs(30 * 60);
    router.addItem(QStringLiteral("/system/scheduler"),
                   {{QStringLiteral("name"), QStringLiteral("qm-restore-ether3")},
                    {QStringLiteral("start-date"), at.date().toString(QStringLiteral("yyyy-MM-dd"))},
                    {QStringLiteral("start-time"), at.time().toString(QStringLiteral("HH:mm:ss"))},
                    {QStringLiteral("interval"), QStringLiteral("0s")},
                    {QStringLiteral("disabled"), QStringLiteral("false")},
                    {QStringLiteral("on-event"), QStringLiteral(":log info restore")}});
}

void removeRestore(sim::SimRouter& router) {
    if (const auto row = router.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"),
                                         QStringLiteral("qm-restore-ether3")))
        router.removeItem(QStringLiteral("/system/scheduler"), row->value(QStringLiteral(".id")));
}

} // namespace

int silenceScenes(SilenceStage& s) {
    int rc = 0;
    DiagnoseViewModel& model = *s.model;
    // A screen's check may outlast the stage's wait on a busy machine: the scene waits on for it.
    auto shown = [&](QWidget& screen) {
        return s.shown(screen) || shots::waitFor([&] { return !model.running() && !model.pressing(); }, 180000);
    };
    auto panelOf = [&] {
        auto panel = std::make_unique<DiagnoseDesktopView>(s.model, s.selection, &s.flags, s.switches);
        panel->resize(1240, 1200);
        return panel;
    };
    auto narrowOf = [&] {
        auto frame = std::make_unique<DesktopPhoneFrame>(new DiagnoseView(s.model, [] {}));
        frame->resize(460, 1500);
        return frame;
    };

    // The hotspot firewall put on by its own writer, then the internet line's
    // list emptied: the firewall audit names the rules open to it.
    if (const std::optional<QString> refused = QCoro::waitFor(model.engine()->refreshFirewallRules())) {
        std::fprintf(stderr, "diagshots: the firewall rules were not written: %s\n", qPrintable(*refused));
        rc = 1;
    }
    for (const sim::SimItem& row : s.router.items(QStringLiteral("/interface/list/member")))
        if (row.value(QStringLiteral("list")) == QLatin1String("QM_WAN"))
            s.router.removeItem(QStringLiteral("/interface/list/member"), row.value(QStringLiteral(".id")));
    {
        auto panel = panelOf();
        if (!shown(*panel)) rc = 1;
        if (!s.save(*panel, "diagnostics-uplink-open")) rc = 1;
    }
    {
        auto frame = narrowOf();
        if (!shown(*frame)) rc = 1;
        if (!s.save(*frame, "diagnose-narrow-uplink-open")) rc = 1;
    }

    // The undo of the last press: the router restarts at its first write and
    // stays away past the reads that would tell what landed.
    if (const std::optional<UpgradeUndoRecord> record = model.undoRecord(); record && model.undoOffered()) {
        auto panel = panelOf();
        if (!shown(*panel)) rc = 1;
        {
            shots::RestartAtWrite restart(s.server, 75s);
            QCoro::waitFor(model.undoLastUpgrade(*record));
            if (!restart.fired()) {
                std::fprintf(stderr, "diagshots: the undo wrote nothing\n");
                rc = 1;
            }
        }
        if (!model.undoResult()) rc = 1;
        if (!s.save(*panel, "diagnostics-undo-unanswered")) rc = 1;
        auto frame = narrowOf();
        if (!shown(*frame)) rc = 1;
        if (!s.save(*frame, "diagnose-narrow-undo-unanswered")) rc = 1;
        toFoot(*frame);
        if (!s.save(*frame, "diagnose-narrow-undo-unanswered-foot")) rc = 1;
        shots::awaitRouterBack(s.server);
    } else {
        std::fprintf(stderr, "diagshots: no undo on offer\n");
        rc = 1;
    }

    // No record store on this computer, and a clock fix that would jump over an armed restore.
    s.model->setUndoSeams(DiagnoseUndoSeams{});
    s.tamper();
    armRestore(s.router, s.routerClock);
    {
        auto panel = panelOf();
        if (!shown(*panel) || !press(*panel, model)) rc = 1;
        toastGone();
        if (!s.save(*panel, "diagnostics-no-way-back")) rc = 1;
    }
    {
        auto frame = narrowOf();
        if (!shown(*frame) || !press(*frame, model)) rc = 1;
        toastGone();
        if (!s.save(*frame, "diagnose-narrow-no-way-back")) rc = 1;
        toFoot(*frame);
        if (!s.save(*frame, "diagnose-narrow-no-way-back-foot")) rc = 1;
    }
    removeRestore(s.router);

    // The router falls silent at the first write of a press: the write's
    // time runs out, and the press stops and says so, in its line and its toast.
    s.tamper();
    {
        auto panel = panelOf();
        if (!shown(*panel)) rc = 1;
        SilentFromNextWrite silent(s.server);
        if (!press(*panel, model) || !silent.fired()) rc = 1;
        if (!s.save(*panel, "diagnostics-stopped-answering")) rc = 1;
        s.server.clearFaults();
        s.server.dropAllConnections();
        toastGone();
    }
    shots::settle(3000);
    return rc;
}

} // namespace diagshots
