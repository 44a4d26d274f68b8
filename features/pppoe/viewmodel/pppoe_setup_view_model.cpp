/*
 * Reads a router's PPPoE set-up into the fields the page shows and carries out the writes that
 * change it, reporting progress and errors through those fields and changed(). A use case that
 * writes to the router takes one handle and keeps it over its awaits, so its stages address the
 * same router even if the selection moves. readFrom_ names the router the fields were read from,
 * and the refusal helpers compare it with the handle and with what the screen showed before
 * anything is sent. refreshBody() notices a switch through switches_; Enable, the enforcement
 * install and the port move ask the handle's isCurrent().
 */
#include "features/pppoe/viewmodel/pppoe_setup_view_model.h"

#include "core/services/relay/enrolment_settings.h"
#include "core/services/router/selected_router.h"
#include "core/utils/app_exception.h"
#include "core/utils/failure_text.h"
#include "core/utils/outcome_task.h"
#include "features/pppoe/pppoe_log.h"
#include "features/pppoe/service/pppoe_router_reads.h"

#include <QPointer>

namespace qm {

// The state of one shared read, held by refreshing_. It is completed here so that the header needs
// only the forward declaration.
struct PppoeSetupViewModel::Run : pppoe_reads::SharedRun {};

namespace pppoe_setup_detail {
namespace {

void debugLine(const QString& text) { qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoeSetup] ") + text; }

[[noreturn]] void noRouter() {
    throw AppException(QStringLiteral("Exception: ") + pppoe_reads::kNoRouter, FailureKind::unavailable);
}

const QString kNoStatusPageService = QStringLiteral("Exception: the status page service is not available");

} // namespace
} // namespace pppoe_setup_detail

PppoeSetupViewModel::PppoeSetupViewModel(PppoeSetupDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
    // refreshBody() calls ntpServers without testing it, so it must be set from here on. The
    // default looks the setting up at each call, so a later change of the setting is picked up.
    if (!deps_.ntpServers) deps_.ntpServers = [] { return EnrolmentSettings::current().routerNtpServers; };
    if (deps_.selection)
        connect(deps_.selection, &SelectedRouter::switched, this, &PppoeSetupViewModel::routerSwitched);
}

PppoeSetupViewModel::~PppoeSetupViewModel() = default;

// Clears what was read but keeps readFrom_, readName_ and routerNames_, which the refusals need to
// recognise and name the router left behind. statusPageBusy_ is also kept: the status page write
// that set it clears it when it ends.
void PppoeSetupViewModel::routerSwitched() {
    // What runs now is of the old router: its answers are dropped.
    ++switches_;
    // Lets go of the old router's read, so the new router's read does not join it.
    refreshing_.reset();
    busy_ = false;
    error_.reset();
    step_.reset();
    vlanLayout_ = serverRunning_ = suspensionProfile_ = enforcementOk_ = enforcementReplaced_ = false;
    clockSynced_ = false;
    clockNote_.reset();
    routerDate_.reset();
    noticeReady_ = noticeNoProxy_ = false;
    noticeWarning_.reset();
    ports_.clear();
    gatewayAddress_.reset();
    statusPageError_.reset();
    statusPageStoreFailed_ = false;
    notify();
    // Marks a read as owed before asking for it. The mark stays until refreshBody() gets a handle,
    // so a later routerReady() can still start the read if the router has no channel yet.
    awaitingRouter_ = true;
    routerReady();
}

void PppoeSetupViewModel::routerReady() {
    pppoe_reads::startOwedRead(this, awaitingRouter_, deps_.bind, QStringLiteral("PppoeSetupViewModel"));
}

// Without a permission callback the answer is no. Enable, the enforcement run, the port move and
// the status page switch all stop on it.
bool PppoeSetupViewModel::mayManage() const { return deps_.can && deps_.can(ShopPermission::pppoeManage); }

// Before the first read readFrom_ is empty and nothing is refused. After it, a missing handle is
// refused just like a handle on another router.
std::optional<QString> PppoeSetupViewModel::foreignRefusal(const std::optional<BoundRouter>& handle) const {
    if (readFrom_.isEmpty() || (handle && handle->holds(readFrom_))) return std::nullopt;
    return routerSwitchedText(readName_);
}

// Compares ids, not handles: if the screen showed A and the page has since been read from B, the
// press is refused with A's name, or its id when A was never read. An absent or empty shownFor
// skips the check.
std::optional<QString> PppoeSetupViewModel::staleRefusal(const std::optional<QString>& shownFor) const {
    if (!shownFor || shownFor->isEmpty() || *shownFor == readFrom_) return std::nullopt;
    return routerSwitchedText(routerNames_.value(*shownFor, *shownFor));
}

bool PppoeSetupViewModel::statusPageOn() const {
    const auto router = deps_.selectedRouter ? deps_.selectedRouter() : std::nullopt;
    return router && router->statusPage;
}

std::optional<QString> PppoeSetupViewModel::statusPageContact() const {
    const auto router = deps_.selectedRouter ? deps_.selectedRouter() : std::nullopt;
    return router ? router->statusPageContact : std::nullopt;
}

void PppoeSetupViewModel::setStep(const QString& text) {
    step_ = text;
    pppoe_setup_detail::debugLine(text);
    notify();
}

QCoro::Task<> PppoeSetupViewModel::refresh(bool force) {
    co_await pppoe_reads::sharedRefresh(this, &PppoeSetupViewModel::refreshing_, force,
                                        &PppoeSetupViewModel::refreshBody);
}

QCoro::Task<> PppoeSetupViewModel::refreshBody() {
    QPointer<PppoeSetupViewModel> self(this);
    const std::optional<BoundRouter> router = bound();
    if (!router) {
        // awaitingRouter_ is left as it is, so a read owed since a switch stays owed.
        busy_ = false;
        notify();
        co_return;
    }
    awaitingRouter_ = false;
    // Remembers which selection this read is for; routerSwitched() raises the counter, and the
    // answer is then dropped.
    const quint64 mine = switches_;
    busy_ = true;
    error_.reset();
    notify();
    // Without the permission the read puts nothing right on the router.
    const std::optional<QStringList> ntp = mayManage() ? std::optional<QStringList>(deps_.ntpServers()) : std::nullopt;
    const PppoeSetupReading r = co_await pppoe_setup_service::read(*router, ntp);
    if (!self || mine != switches_) co_return;
    // Set only once the answer is known to be of the current selection, together with the fields
    // it describes, because the refusals rely on the two matching.
    readFrom_ = router->id();
    readName_ = router->name();
    routerNames_.insert(readFrom_, readName_);
    // A part the reading lacks keeps its previous value, so a read that fails halfway updates what
    // it got and does not blank the rest.
    if (r.vlanLayout) vlanLayout_ = *r.vlanLayout;
    if (r.serverRunning) serverRunning_ = *r.serverRunning;
    if (r.suspensionProfile) suspensionProfile_ = *r.suspensionProfile;
    if (r.enforcementOk) enforcementOk_ = *r.enforcementOk;
    // Only ever raised here: a later read that finds nothing replaced does not lower it, and only
    // a switch of router does.
    if (r.enforcementReplaced) enforcementReplaced_ = true;
    if (r.clock) {
        clockSynced_ = r.clock->synced;
        clockNote_ = r.clock->note;
        routerDate_ = r.clock->routerDate;
    }
    if (r.ports) ports_ = *r.ports;
    if (r.gateway) gatewayAddress_ = *r.gateway;
    // The notice page is asked about only after a complete read on a router with the VLAN layout;
    // readNoticePage() also wants the server running.
    if (!r.failure && vlanLayout_) {
        co_await readNoticePage(*router);
        if (!self || mine != switches_) co_return;
    }
    if (r.failure) {
        error_ = QStringLiteral("Could not read PPPoE state: ") + r.failure->text;
        pppoe_setup_detail::debugLine(*error_);
    }
    busy_ = false;
    // Also removes the last step text left by enablePppoe(), which ends in this read.
    step_.reset();
    notify();
}

// Checks run from cheapest to most specific before anything is written: permission, the router the
// screen showed, the router the page was read from, then the VLAN layout. The stages then run in
// order on the one handle, and a failed stage skips those after it.
QCoro::Task<bool> PppoeSetupViewModel::enablePppoe(std::optional<QString> shownFor) {
    QPointer<PppoeSetupViewModel> self(this);
    const std::optional<BoundRouter> handle = bound();
    if (!mayManage()) {
        error_ = shopPermissionDenied(ShopPermission::pppoeManage);
        notify();
        co_return false;
    }
    std::optional<QString> refusal = staleRefusal(shownFor);
    if (!refusal) refusal = foreignRefusal(handle);
    if (refusal) {
        error_ = QStringLiteral("Enable failed: ") + *refusal;
        notify();
        co_return false;
    }
    // vlanLayout_ is also false until a read has found the layout, so Enable is refused before the
    // first read too.
    if (!vlanLayout_) {
        error_ =
            QStringLiteral("This router is not on the VLAN layout yet. Run Diagnose → Network Layout → Migrate first.");
        notify();
        co_return false;
    }
    busy_ = true;
    error_.reset();
    notify();
    std::optional<Failure> failure;
    // Reached without a handle only when nothing has been read yet; after a read, foreignRefusal()
    // has already stopped the press.
    if (!handle) {
        failure = failureOf(std::make_exception_ptr(
            AppException(QStringLiteral("Exception: ") + pppoe_reads::kNoRouter, FailureKind::unavailable)));
    } else {
        setStep(QStringLiteral("Creating pools, addresses and the PPPoE server..."));
        const Outcome<void> bootstrap = co_await pppoe_setup_service::runBootstrap(*handle);
        if (!self) co_return false;
        if (!bootstrap) {
            failure = bootstrap.failure();
        } else {
            setStep(QStringLiteral("Installing the enforcement schedule..."));
            const Outcome<void> installed = co_await pppoe_setup_service::installEnforcement(*handle, true);
            if (!self) co_return false;
            if (!installed) failure = installed.failure();
        }
    }
    // Nothing is undone: pressing Enable again completes a partial set-up.
    if (failure) {
        error_ = QStringLiteral("Enable failed: ") + failure->text;
        busy_ = false;
        notify();
        co_return false;
    }
    setStep(QStringLiteral("Setting up the suspension notice page..."));
    // Gives no result on purpose: a router that cannot show the notice page still counts as
    // enabled.
    co_await setUpNotice(*handle);
    if (!self) co_return false;
    // Must come before the refresh, which binds whichever router is selected by then; its
    // serverRunning_ would answer for a different router than the one enabled.
    if (!handle->isCurrent()) {
        // The notice step was cut short by the switch; what Enable wrote stays on that router.
        error_ = handle->switchedText();
        busy_ = false;
        notify();
        co_return false;
    }
    // Forced, because a read already in flight may have started before these writes and would show
    // the state before them.
    co_await refresh(true);
    if (!self) co_return false;
    // The answer is what the new read found, so scripts that ended without failure still give
    // false if the server is not running.
    co_return serverRunning_;
}

// Two stages are needed, the script and then the deny-all rule moved last. The first that fails,
// or a missing service, fills skipped, and noticeReady_ is set only when both went through.
QCoro::Task<> PppoeSetupViewModel::setUpNotice(BoundRouter router) {
    QPointer<PppoeSetupViewModel> self(this);
    const Outcome<void> script = co_await pppoe_setup_service::runNoticeScript(router);
    if (!self) co_return;
    std::optional<QString> skipped;
    if (!script) {
        skipped = script.failure().text;
    } else if (!deps_.statusPage.ensureDenyAllLast) {
        skipped = pppoe_setup_detail::kNoStatusPageService;
    } else {
        Outcome<void> last = co_await outcomeOf(deps_.statusPage.ensureDenyAllLast(router));
        if (!self) co_return;
        if (!last) skipped = last.failure().text;
    }
    if (!skipped) {
        noticeReady_ = true;
        co_return;
    }
    // A router without the web proxy loses only the explanation page.
    noticeReady_ = false;
    noticeWarning_ = QStringLiteral(
        "This RouterOS build does not support the suspension notice page. PPPoE and suspension work normally — "
        "a suspended customer gets no connection, they just do not get an explanation page.");
    // The page gets the same warning whatever went wrong; the actual reason goes only to the log.
    pppoe_setup_detail::debugLine(QStringLiteral("notice page skipped: ") + *skipped);
}

QCoro::Task<bool> PppoeSetupViewModel::runEnforcementNow() {
    QPointer<PppoeSetupViewModel> self(this);
    const std::optional<BoundRouter> handle = bound();
    std::optional<Failure> failure;
    if (!mayManage()) {
        error_ = shopPermissionDenied(ShopPermission::pppoeManage);
        notify();
        co_return false;
    }
    if (const auto refusal = foreignRefusal(handle)) {
        failure = Failure{FailureKind::routerSwitched, *refusal};
    } else if (!handle) {
        failure = failureOf(std::make_exception_ptr(
            AppException(QStringLiteral("Exception: ") + pppoe_reads::kNoRouter, FailureKind::unavailable)));
    } else {
        const QString version = co_await pppoe_setup_service::enforcementScriptVersion(*handle);
        if (!self) co_return false;
        // The script is installed only when the router's version differs from kEnforcementVersion,
        // so a current one is run as it stands. A failed install prevents the run.
        if (version != kEnforcementVersion) {
            const Outcome<void> installed = co_await pppoe_setup_service::installEnforcement(*handle, false);
            if (!self) co_return false;
            if (!installed) {
                // The flag describes the selected router, so it is not raised when the selection
                // moved during the install.
                failure = installed.failure();
            } else if (handle->isCurrent()) {
                enforcementOk_ = true;
                notify();
            }
        }
        if (!failure) {
            const Outcome<void> ran = co_await pppoe_setup_service::runEnforcement(*handle);
            if (!self) co_return false;
            if (!ran) failure = ran.failure();
        }
    }
    if (!failure) co_return true;
    error_ = QStringLiteral("Could not run the enforcement script: ") + failure->text;
    notify();
    co_return false;
}

QCoro::Task<bool> PppoeSetupViewModel::setPortRole(PortStatus port, bool toPppoe) {
    QPointer<PppoeSetupViewModel> self(this);
    if (!mayManage()) {
        error_ = shopPermissionDenied(ShopPermission::pppoeManage);
        notify();
        co_return false;
    }
    busy_ = true;
    error_.reset();
    notify();
    setStep(QStringLiteral("Moving ") + port.interface + QStringLiteral(" to ") +
            (toPppoe ? QStringLiteral("PPPoE") : QStringLiteral("hotspot")) + QStringLiteral("..."));
    const std::optional<BoundRouter> handle = bound();
    // Only a starting value, as each of the three branches below assigns its own outcome.
    Outcome<QList<PortStatus>> moved = Failure{};
    if (!handle) {
        moved = failureOf(std::make_exception_ptr(
            AppException(QStringLiteral("Exception: ") + pppoe_reads::kNoRouter, FailureKind::unavailable)));
    } else if (!handle->holds(port.routerId)) {
        // A port read from another router: nothing is sent.
        moved =
            Failure{FailureKind::routerSwitched, routerSwitchedText(routerNames_.value(port.routerId, port.routerId))};
    } else {
        // Captures the guarded pointer instead of this, since the service may call it while the
        // move is running and the view model is already gone.
        const auto rereading = [self] {
            if (self) self->setStep(QStringLiteral("Re-reading ports..."));
        };
        moved = co_await pppoe_setup_service::movePort(*handle, port, toPppoe, rereading);
        if (!self) co_return false;
    }
    busy_ = false;
    // Nothing is undone: the page shows how far it came.
    if (!moved) {
        error_ = QStringLiteral("Could not change the role of ") + port.interface + QStringLiteral(": ") +
                 moved.failure().text;
    } else {
        // A successful move can only come from the branch with a handle, so using it here is
        // valid. The ports are taken over only while that router is still selected.
        if (handle->isCurrent()) ports_ = moved.value();
        step_.reset();
    }
    notify();
    co_return moved.ok();
}

QCoro::Task<> PppoeSetupViewModel::readNoticePage(BoundRouter router) {
    // While the server is not running there is nothing to ask, and the notice fields stay as they
    // are.
    if (!serverRunning_) co_return;
    QPointer<PppoeSetupViewModel> self(this);
    if (!deps_.statusPage.isolirNotice) {
        pppoe_setup_detail::debugLine(QStringLiteral("notice page not read: ") +
                                      pppoe_setup_detail::kNoStatusPageService);
        co_return;
    }
    Outcome<IsolirNoticeState> state = co_await outcomeOf(deps_.statusPage.isolirNotice(router));
    if (!self) co_return;
    if (!state) {
        // The notice fields keep their values.
        pppoe_setup_detail::debugLine(QStringLiteral("notice page not read: ") + state.failure().text);
        co_return;
    }
    // The two flags exclude each other, and any other state leaves both false. A state read from
    // the router also replaces the warning setUpNotice() may have left.
    noticeReady_ = state.value() == IsolirNoticeState::ready;
    noticeNoProxy_ = state.value() == IsolirNoticeState::noProxy;
    noticeWarning_.reset();
}

QCoro::Task<bool> PppoeSetupViewModel::setStatusPage(bool on, std::optional<QString> contact,
                                                     std::optional<QString> shownFor) {
    QPointer<PppoeSetupViewModel> self(this);
    // The record is taken once; its id is used for the store write at the end, so that write lands
    // on the same router even if the selection moves during the awaits.
    const auto router = deps_.selectedRouter ? deps_.selectedRouter() : std::nullopt;
    // A second press while one is running returns false without an error text, leaving the first
    // one's state alone.
    if (!router || statusPageBusy_) co_return false;
    if (!mayManage()) {
        statusPageError_ = shopPermissionDenied(ShopPermission::pppoeManage);
        notify();
        co_return false;
    }
    std::optional<QString> refusal = staleRefusal(shownFor);
    if (!refusal) refusal = foreignRefusal(bound());
    if (refusal) {
        statusPageError_ = *refusal;
        notify();
        co_return false;
    }
    // Only switching on needs the server; the page can be switched off while PPPoE is down.
    if (on && !serverRunning_) {
        statusPageError_ = QStringLiteral("Enable PPPoE first.");
        notify();
        co_return false;
    }
    statusPageBusy_ = true;
    statusPageError_.reset();
    statusPageStoreFailed_ = false;
    notify();
    const std::optional<BoundRouter> handle = bound();
    if (!handle) {
        // Cleared before the throw, because a flag left set would make later presses return at the
        // busy check.
        statusPageBusy_ = false;
        notify();
        pppoe_setup_detail::noRouter();
    }
    // The switch is of the router the page was read from.
    const BoundRouter ch = *handle;
    bool ok = true;
    try {
        if (on) {
            if (!deps_.statusPage.write)
                throw AppException(pppoe_setup_detail::kNoStatusPageService, FailureKind::unavailable);
            const StatusPageNetwork network = co_await deps_.statusPage.write(ch);
            if (self) gatewayAddress_ = network.gateway;
        } else {
            if (!deps_.statusPage.remove)
                throw AppException(pppoe_setup_detail::kNoStatusPageService, FailureKind::unavailable);
            co_await deps_.statusPage.remove(ch);
        }
    } catch (...) {
        // The switch's end is the page's to show.
        ok = false;
        if (self) statusPageError_ = failureText(std::current_exception());
        qCDebug(lcPppoe).noquote() << QStringLiteral("[StatusPage] router: ") + failureText(std::current_exception());
    }
    if (!self) co_return false;
    // The record is written only after the router accepted the change, so a refused write leaves
    // it untouched. Switching off also records no contact.
    if (ok) {
        try {
            if (!deps_.recordStatusPage)
                throw AppException(QStringLiteral("Exception: the router record cannot be written"),
                                   FailureKind::unavailable);
            co_await deps_.recordStatusPage(router->id, on ? contact : std::nullopt, on);
        } catch (...) {
            // The router took it; only the record is behind.
            ok = false;
            if (self) {
                // Tells this case from a failed router write: the result is false in both, but
                // here the router has already changed.
                statusPageStoreFailed_ = true;
                statusPageError_ = failureText(std::current_exception());
            }
            qCDebug(lcPppoe).noquote() << QStringLiteral("[StatusPage] store: ") +
                                              failureText(std::current_exception());
        }
        if (!self) co_return false;
    }
    statusPageBusy_ = false;
    notify();
    co_return ok;
}

QCoro::Task<bool> PppoeSetupViewModel::saveStatusPageContact(QString contact, std::optional<QString> shownFor) {
    QPointer<PppoeSetupViewModel> self(this);
    const auto router = deps_.selectedRouter ? deps_.selectedRouter() : std::nullopt;
    if (!router || statusPageBusy_) co_return false;
    if (const auto refusal = staleRefusal(shownFor)) {
        statusPageError_ = *refusal;
        notify();
        co_return false;
    }
    // Compares the record's id instead of a handle, because saving the contact writes only the
    // record and needs no channel to the router.
    if (!readFrom_.isEmpty() && readFrom_ != router->id) {
        // The contact shown is of the router the page was read from.
        statusPageError_ = routerSwitchedText(readName_);
        notify();
        co_return false;
    }
    statusPageBusy_ = true;
    statusPageError_.reset();
    notify();
    bool ok = true;
    try {
        if (!deps_.recordStatusPage)
            throw AppException(QStringLiteral("Exception: the router record cannot be written"),
                               FailureKind::unavailable);
        // Passes the switch as the record has it now, so saving a contact does not turn the page
        // on or off.
        co_await deps_.recordStatusPage(router->id, contact, statusPageOn());
    } catch (...) {
        // Shown beside the contact field.
        ok = false;
        if (self) statusPageError_ = failureText(std::current_exception());
    }
    if (!self) co_return false;
    statusPageBusy_ = false;
    notify();
    co_return ok;
}

} // namespace qm
