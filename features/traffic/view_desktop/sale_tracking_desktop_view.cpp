/*
 * Runs the Sale Tracking panel: it shows the state held by the view model, asks before a change
 * and reports how the change ended. changeTo starts runChange, which finds out whether the router
 * is held and goes either through the plain confirmation and setEnabled, or through heldEnd and
 * askHeldSaleSwitch; a change that went through ends in afterChange. The panel or the selected
 * router can change during a wait, so QPointers and router ids are compared before going on. Two
 * optional texts hold the last failure and notice, and rebuild puts them on the screen.
 */
#include "features/traffic/view_desktop/sale_tracking_desktop_view.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/plain_label.h"
#include "features/settings/api/confirm_buttons.h"
#include "features/settings/api/router_flag_view_model.h"
#include "l10n/app_localizations.h"

#include <QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace qm {

namespace sale_tracking_view_detail {
namespace {

QString stText(const char* key) { return AppLocalizations::current().text(key); }

// A dialog with a title, a text and two buttons; its result is QDialog::Accepted on the second,
// which is filled with `yesColour` under light text.
QDialog* twoButtonDialog(QWidget* parent, const QString& objectName, const QString& title, const QString& text,
                         int textWidth, const QString& noText, const QString& noName, const QString& yesText,
                         const QString& yesName, const QColor& yesColour) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    auto* col = new QVBoxLayout(dialog);
    auto* heading = plainLabel(title);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    col->addWidget(heading);
    auto* body = plainLabel(text, QString(), PlainLabelLook{.wrap = true});
    // A width of 0 sets no fixed width, so the layout decides where the text wraps.
    if (textWidth > 0) body->setFixedWidth(textWidth);
    col->addWidget(body);
    addNoYesButtons(dialog, col, noText, noName, yesText, yesName, yesColour);
    return dialog;
}

// A dialog that Escape and the close button do not dismiss.
class UndismissableDialog final : public QDialog {
public:
    using QDialog::QDialog;
    // Escape and the close button both end in reject(), which does nothing here. accept() still
    // closes the dialog, so the code that opened it must call that.
    void reject() override {}
};

// Opens the dialog and waits for its answer; false when it is gone first.
QCoro::Task<bool> answerOf(QPointer<QDialog> dialog) {
    if (!dialog) co_return false;
    dialog->open();
    // open() returns at once and control does not go back to the event loop before this wait, so
    // an answer cannot be missed. The dialog may be destroyed with its parent meanwhile, hence the
    // second check before its result is read.
    co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog) co_return false;
    const bool yes = dialog->result() == QDialog::Accepted;
    dialog->hide();
    dialog->deleteLater();
    co_return yes;
}

} // namespace
} // namespace sale_tracking_view_detail

QCoro::Task<HeldSwitchEnd> askHeldSaleSwitch(QWidget* context, QColor accent, bool wanted,
                                             SaleTrackingViewModel* viewModel) {
    using namespace sale_tracking_view_detail;
    // Both objects are owned elsewhere and may be destroyed during the waits below, so after the
    // first wait only these pointers are used, not the raw parameters.
    QPointer<QWidget> screen(context);
    QPointer<SaleTrackingViewModel> vm(viewModel);
    if (!screen || !vm) co_return HeldSwitchEnd{};
    // The answer belongs to the router the question was asked on.
    const std::optional<RouterFlagViewModel::FlagRouter> asked = vm->flagRouter();
    QPointer<QDialog> ask(twoButtonDialog(context, QStringLiteral("stHeldDialog"),
                                          stText(wanted ? "stConfirmOnTitle" : "stConfirmOffTitle"),
                                          stText("stHeldText"), 420, stText("stCancel"), QStringLiteral("stHeldCancel"),
                                          stText("stHeldUpgrade"), QStringLiteral("stHeldUpgrade"), accent));
    const bool yes = co_await answerOf(ask);
    if (!yes || !screen || !vm) co_return HeldSwitchEnd{};
    // With no router known when the question was asked, `asked` is empty and the comparison is
    // skipped. Otherwise a different id, or none, ends the flow before upgradeAndSwitch is called.
    if (asked && vm->routerId() != asked->id)
        co_return HeldSwitchEnd{.switched = false, .queued = false, .problem = routerSwitchedText(asked->name)};

    QPointer<QDialog> progress(new UndismissableDialog(screen.data()));
    progress->setObjectName(QStringLiteral("stHeldProgress"));
    progress->setModal(true);
    progress->setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* col = new QVBoxLayout(progress.data());
    auto* spin = new Spinner(28);
    spin->setObjectName(QStringLiteral("stHeldSpinner"));
    spin->setColor(accent);
    col->addWidget(spin, 0, Qt::AlignHCenter);
    col->addWidget(plainLabel(stText("stProgressTitle")));
    col->addWidget(plainLabel(stText("stProgressLine")));
    progress->open();

    // Holds either the text upgradeAndSwitch returns or the text made from what it threw; empty
    // means that the switch went through.
    std::optional<QString> problem;
    try {
        problem = co_await vm->upgradeAndSwitch(wanted);
    } catch (...) {
        // The switch's failure is shown as its problem.
        problem = failureText(std::current_exception());
    }
    if (progress) {
        // Closed by accept(), since this dialog ignores reject().
        progress->accept();
        progress->deleteLater();
    }
    HeldSwitchEnd end;
    end.problem = problem;
    end.switched = !problem;
    // A queued switch has `switched` set as well, so a caller must test `queued` to tell the two
    // apart. The view model is checked again because it may be gone after the wait.
    end.queued = !problem && vm && vm->switchTimedOut();
    co_return end;
}

SaleTrackingDesktopView::SaleTrackingDesktopView(SaleTrackingViewModel& viewModel, SaleTrackingPanelHooks hooks,
                                                 QWidget* parent)
    : TrackingSwitchPanel(viewModel, QStringLiteral("st"), AppLocalizations::current().text("stTitle"),
                          {"stLoading", "stLoadFailed", "stOn", "stOff"}, parent),
      vm_(viewModel), hooks_(std::move(hooks)) {
    using namespace sale_tracking_view_detail;
    setObjectName(QStringLiteral("saleTrackingPage"));
    writeFailed_ = addErrorLine(QStringLiteral("stWriteFailed"));
    heldProblem_ = addErrorLine(QStringLiteral("stHeldProblem"));
    // The text and its retry button share one box, so that rebuild shows or hides them together.
    rewriteBox_ = new QWidget;
    auto* rewriteLine = new QHBoxLayout(rewriteBox_);
    rewriteLine->setContentsMargins(DesktopTheme::noMargins);
    rewriteFailed_ = plainLabel(QString(), QStringLiteral("stRewriteFailed"), PlainLabelLook{.wrap = true});
    DesktopTheme::setTextColour(rewriteFailed_, DesktopTheme::error);
    rewriteLine->addWidget(rewriteFailed_, 1);
    auto* again = new QPushButton(stText("stRewriteRetry"));
    again->setObjectName(QStringLiteral("stRewriteRetry"));
    connect(again, &QPushButton::clicked, this,
            [this] { detach(vm_.retryRewrite(), QStringLiteral("SaleTrackingDesktopView")); });
    rewriteLine->addWidget(again);
    addBelow(rewriteBox_);

    connect(&vm_, &RouterFlagViewModel::changed, this, [this] { rebuild(); });
    // The signal covers later changes only, so the first state is drawn here, once the labels that
    // rebuild writes to exist.
    rebuild();
}

void SaleTrackingDesktopView::openDiagnostics() {
    if (hooks_.openDiagnostics) hooks_.openDiagnostics();
}

void SaleTrackingDesktopView::refresh() {
    // Old messages are dropped before the reload, and the rebuild at the end hides them without
    // waiting for either task.
    writeFailure_.reset();
    heldNotice_.reset();
    detach(vm_.load(true), QStringLiteral("SaleTrackingDesktopView"));
    detach(vm_.checkRemoteReady(), QStringLiteral("SaleTrackingDesktopView"));
    rebuild();
}

void SaleTrackingDesktopView::rebuild() {
    using namespace sale_tracking_view_detail;
    // Readiness has three states: unknown, true and false. Only a known false greys the icon, so
    // it keeps the accent colour while there is no answer yet.
    const std::optional<bool> ready = vm_.remoteReady();
    const bool problem = ready.has_value() && !*ready;
    AppIcons::show(icon(), kSaleIcon, kSaleIconSize, problem ? DesktopTheme::neutral : DesktopTheme::accent,
                   QStyle::SP_DialogApplyButton);
    showFlag(vm_.known());
    writeFailed_->setVisible(writeFailure_.has_value());
    // writeFailure_ is shown behind a fixed lead text, whereas heldNotice_ below is shown as it
    // stands, so a text stored there must bring its own lead.
    writeFailed_->setText(stText("stWriteFailed") + writeFailure_.value_or(QString()));
    heldProblem_->setVisible(heldNotice_.has_value());
    heldProblem_->setText(heldNotice_.value_or(QString()));
    rewriteBox_->setVisible(vm_.rewriteError().has_value());
    rewriteFailed_->setText(stText("stRewriteFailed") + vm_.rewriteError().value_or(QString()));
}

void SaleTrackingDesktopView::changeTo(bool wanted) {
    detach(runChange(wanted), QStringLiteral("SaleTrackingDesktopView"));
}

QCoro::Task<> SaleTrackingDesktopView::runChange(bool wanted) {
    using namespace sale_tracking_view_detail;
    // Tested after a wait and before members are used again, since the panel may be destroyed
    // while this coroutine is suspended.
    QPointer<SaleTrackingDesktopView> self(this);
    writeFailure_.reset();
    heldNotice_.reset();
    rebuild();
    // Taken before the first wait, so it still names the router the change was meant for if
    // another is selected later. It becomes an empty string when none was selected.
    const auto id = vm_.routerId();
    const QString routerId = id.value_or(QString());
    const std::optional<RouterFlagViewModel::FlagRouter> asked = vm_.flagRouter();
    const bool heldNow = co_await vm_.isHeld();
    if (!self) co_return;
    // Another router selected while the hold was read: no question, nothing sent.
    if (asked && vm_.routerId() != asked->id) {
        writeFailure_ = routerSwitchedText(asked->name);
        rebuild();
        co_return;
    }
    // A held router gets its own question in heldEnd, so the plain confirmation is left out.
    if (heldNow) {
        co_await heldEnd(wanted, routerId);
        co_return;
    }
    QPointer<QDialog> confirm(
        twoButtonDialog(this, QStringLiteral("stConfirm"), stText(wanted ? "stConfirmOnTitle" : "stConfirmOffTitle"),
                        stText(wanted ? "stConfirmOnText" : "stConfirmOffText"), 0, stText("stCancel"),
                        QStringLiteral("stConfirmNo"), stText(wanted ? "stEnable" : "stDisable"),
                        QStringLiteral("stConfirmYes"), wanted ? DesktopTheme::success : DesktopTheme::error));
    const bool yes = co_await answerOf(confirm);
    if (!yes || !self) co_return;
    // The switch writes nothing without a router or while another write runs: say so.
    if (!vm_.routerId() || vm_.saving()) {
        writeFailure_ = stText(vm_.routerId() ? "stWriteBusy" : "noRouterSelected");
        rebuild();
        co_return;
    }
    // Asked on one router, answered after another was selected: nothing is sent.
    if (asked && vm_.routerId() != asked->id) {
        writeFailure_ = routerSwitchedText(asked->name);
        rebuild();
        co_return;
    }
    co_await vm_.setEnabled(wanted);
    if (!self) co_return;
    // Another router selected while the switch ran: it stopped there, so say so.
    if (asked && vm_.routerId() != asked->id) {
        // Drops the cached flag of the router the change began on, not of the one selected now.
        if (!routerId.isEmpty() && hooks_.invalidateFlag) hooks_.invalidateFlag(routerId);
        writeFailure_ = routerSwitchedText(asked->name);
        rebuild();
        co_return;
    }
    // The hold can also come to light after isHeld said no. The held question is then asked
    // although the plain one was already answered.
    if (vm_.held())
        co_await heldEnd(wanted, routerId);
    else
        co_await afterChange(routerId);
}

QCoro::Task<> SaleTrackingDesktopView::heldEnd(bool wanted, QString routerId) {
    using namespace sale_tracking_view_detail;
    QPointer<SaleTrackingDesktopView> self(this);
    const HeldSwitchEnd end = co_await askHeldSaleSwitch(this, DesktopTheme::accent, wanted, &vm_);
    if (!self) co_return;
    // A problem that comes back with another router selected, or none, goes to the general failure
    // line; with the same router still selected it becomes the held notice, with its lead text
    // added here.
    if (end.problem && vm_.routerId() != routerId)
        writeFailure_ = end.problem;
    else if (end.problem)
        heldNotice_ = stText("stHeldFailed") + *end.problem;
    else if (end.queued)
        heldNotice_ = stText("stHeldQueued");
    rebuild();
    // This runs for a queued switch too. afterChange overwrites writeFailure_ but leaves
    // heldNotice_ alone, so the queued notice stays on the screen.
    if (end.switched) co_await afterChange(routerId);
}

QCoro::Task<> SaleTrackingDesktopView::afterChange(QString routerId) {
    QPointer<SaleTrackingDesktopView> self(this);
    if (!routerId.isEmpty() && hooks_.invalidateFlag) hooks_.invalidateFlag(routerId);
    if (hooks_.refreshOthers) {
        // The local copy keeps the function and what it captured alive in this coroutine, even if
        // the panel and its hooks_ are destroyed during the refresh.
        auto refreshOthers = hooks_.refreshOthers;
        co_await refreshOthers();
    }
    if (!self) co_return;
    // The view model's write error is taken over after the refresh; an empty one hides the failure
    // line.
    writeFailure_ = vm_.writeError();
    rebuild();
}

} // namespace qm
