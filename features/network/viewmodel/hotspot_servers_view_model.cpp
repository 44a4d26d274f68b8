/*
 * Drives reading, creating, deleting and port moving for the extra hotspots, and turns how each
 * ended into text for the screens. The flows create, assignPortsTo and remove put a question to
 * the user, then run the matching use case, which leaves its outcome in members such as error_,
 * refusal_ and stopNote_. Creating, deleting and assigning bind their router before the first
 * wait. generation_ grows with each switch, so a use case started before one does not refill the
 * list. A change is accepted once listRouter_ matches the router now bound, so a list read has to
 * land first.
 */
#include "features/network/viewmodel/hotspot_servers_view_model.h"

#include "core/routeros/router_error_text.h"
#include "core/scripts/rent_network.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/services/router/selected_router.h"
#include "features/network/model/hotspot_server_names.h"
#include "features/network/service/hotspot_servers_service.h"
#include "features/network/network_log.h"
#include "l10n/app_localizations.h"

#include <QPointer>

#include <algorithm>

namespace qm {

namespace hotspot_servers_view_model_detail {
namespace {

// A creation another router's selection stopped: what it took back on its
// own router, and what stays there.
QString creationStopped(const BoundRouter& router, const QStringList& left, const QStringList& notReadBack) {
    // The parts that stay are not named here; createHotspotServer appends them from
    // leftAfterCleanUp.
    QString text = QStringLiteral("Stopped: another router was selected. The hotspot was not made on ") +
                   router.name() + QLatin1Char('.');
    // The removal is claimed when both lists are empty. A part the router did not answer for may
    // still exist, so one entry in notReadBack is enough to drop the sentence.
    if (left.isEmpty() && notReadBack.isEmpty()) return text + QStringLiteral(" What it had made there was removed.");
    return text;
}

// What a clean-up that did not take read back: the parts still there, and
// those the router did not answer for.
std::optional<QString> leftAfterCleanUp(const BoundRouter& router, const HotspotCreation& made) {
    // For a router named Shop with a pool left and a profile unanswered this gives two lines,
    // "Left on Shop: pool." and the "Not read back" line naming the profile.
    QStringList lines;
    if (!made.leftBehind.isEmpty())
        lines << QStringLiteral("Left on ") + router.name() + QStringLiteral(": ") +
                     made.leftBehind.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (!made.notReadBack.isEmpty())
        lines << QStringLiteral("Not read back, as ") + router.name() +
                     QStringLiteral(" did not answer (they may still be there): ") +
                     made.notReadBack.join(QStringLiteral(", ")) + QLatin1Char('.');
    // None, not an empty text, so that the callers add no blank line to their message.
    if (lines.isEmpty()) return std::nullopt;
    return lines.join(QLatin1Char('\n'));
}

} // namespace
} // namespace hotspot_servers_view_model_detail

namespace hsd = hotspot_servers_view_model_detail;

HotspotServersViewModel::HotspotServersViewModel(SelectedRouter& router, HotspotPortRoles* roles,
                                                 std::function<QString()> mainPortalDnsName, QObject* parent)
    : QObject(parent), router_(router), roles_(roles), mainPortalDnsName_(std::move(mainPortalDnsName)) {
    // The switch forgets the old list at once, while the read of the new one may have to wait for
    // the channel. That is why two signals are followed.
    connect(&router_, &SelectedRouter::switched, this, [this] { onSwitched(); });
    // The new router's channel opens after the switch.
    connect(&router_, &SelectedRouter::changed, this, [this] {
        // reload() works out reloadPending_ afresh, so once the channel is open the flag falls and
        // later changes of the router start no further read.
        if (reloadPending_ && router_.bind()) reload();
    });
    reload();
}

HotspotServersViewModel::~HotspotServersViewModel() = default;

void HotspotServersViewModel::log(const QString& line) const {
    qCDebug(lcNetwork).noquote() << QStringLiteral("[HotspotServers] ") + line;
}

void HotspotServersViewModel::onSwitched() {
    // Has to come before reload(): fetchServers copies generation_ when it starts, and a read
    // begun with the old number would throw its own answer away. isCreating_ and isDeleting_ are
    // left alone, as the use case still running clears them when it ends.
    ++generation_;
    servers_.clear();
    hasVlanLayout_ = false;
    readError_.reset();
    lastCreated_.reset();
    movedBack_.clear();
    // With no router on record, refusedTarget turns changes down until the new router's list has
    // landed.
    listRouter_.reset();
    reload();
    // The waiting branch of reload() emits nothing, so the emptied list is announced here.
    emit changed();
}

void HotspotServersViewModel::reload() {
    // Without a router the read fails at once and says so.
    reloadPending_ = !router_.bind() && router_.selectedId().has_value();
    if (reloadPending_) {
        // Shown as loading although no read runs yet. This also keeps refusedTarget from starting
        // a second read beside the one that is due.
        isLoading_ = true;
        return;
    }
    detach(fetchServers(), QStringLiteral("HOTSPOT SERVERS"));
}

QCoro::Task<> HotspotServersViewModel::fetchServers() {
    // The view model can be destroyed during any wait. The members are touched again only after
    // this pointer has been checked.
    QPointer<HotspotServersViewModel> self(this);
    const quint64 generation = generation_;
    isLoading_ = true;
    readError_.reset();
    emit changed();
    // The id is taken from the same handle the read uses, so listRouter_ names the router that was
    // really asked, even if the selection moves during the wait.
    const std::optional<BoundRouter> handle = router_.bind();
    const std::optional<QString> forRouter = handle ? std::optional<QString>(handle->id()) : std::nullopt;
    const HotspotServerRead read = co_await readHotspotServers(handle.value_or(BoundRouter{}));
    // A read of the router left behind shows nothing.
    if (!self || generation != generation_) co_return;
    // Each part is taken over only when the read delivered it. If the layout was answered but the
    // servers were not, the earlier servers_ stay next to the new readError_.
    if (read.hasVlanLayout) hasVlanLayout_ = *read.hasVlanLayout;
    if (read.servers) servers_ = *read.servers;
    if (read.failure) {
        readError_ = QStringLiteral("Could not read VLANs: ") + read.failure->text;
        log(*readError_);
    }
    // Set after a failed read too: it records which router was asked, not that the list is
    // complete.
    listRouter_ = forRouter;
    isLoading_ = false;
    emit changed();
}

// Returns true when the caller must stop, with error_ already set and announced. The callers do
// this before raising their busy flag, so there is nothing to take back.
bool HotspotServersViewModel::refusedTarget(const std::optional<BoundRouter>& handle, const QString& name) {
    if (isRentInterfaceName(name)) {
        error_ = name + QStringLiteral(" belongs to a rented port: use Rented ports.");
        emit changed();
        return true;
    }
    const std::optional<QString> now = handle ? std::optional<QString>(handle->id()) : std::nullopt;
    // Two cases are refused: the list came from A while B is bound, or a router is selected but
    // its channel is not open. With no router at all both ids are none and the change passes this
    // check.
    if (listRouter_ != now || (!handle && router_.selectedId())) {
        error_ = QStringLiteral("The hotspot list is from another router. It is being read again.");
        emit changed();
        // A read already under way will bring the list, and without a handle the changed signal
        // starts it later, so a new one is begun only outside those cases.
        if (!isLoading_ && handle) detach(fetchServers(), QStringLiteral("HOTSPOT SERVERS"));
        return true;
    }
    return false;
}

// Run at the start of a creation or deletion, because hotspotRefusalText looks at these members in
// a fixed order and an old refusal_ would hide the new error_. lastCreated_ and movedBack_ are
// results, not outcomes, and are cleared by their own use case.
void HotspotServersViewModel::clearOutcome() {
    refusal_.reset();
    error_.reset();
    failedStep_.reset();
    rollbackIncomplete_ = false;
    stopNote_.reset();
    leftNote_.reset();
}

// Checks what needs no router first, then creates through the service and sorts its result into
// the outcome members. Returns true when the hotspot was made, even if another router was selected
// meanwhile; lastCreated_ is then unset, as the hotspot is not on the router shown.
QCoro::Task<bool> HotspotServersViewModel::createHotspotServer(QString name) {
    const QString n = sanitiseHotspotName(name);
    const QString d = hotspotDnsNameFor(n);
    clearOutcome();
    // Stored before the checks so that the refusal texts can quote the name that was tried.
    attemptedDnsName_ = d;
    if (n.isEmpty() || d.isEmpty()) {
        refusal_ = HotspotServerRefusal::emptyName;
        emit changed();
        co_return false;
    }
    // The setting is trimmed and put in lower case first, so " Login.Shop " is compared as
    // "login.shop". An unset setting matches nothing, because d is not empty here.
    if (d == mainPortalDnsName().trimmed().toLower()) {
        refusal_ = HotspotServerRefusal::reservedDnsName;
        emit changed();
        co_return false;
    }
    const std::optional<BoundRouter> handle = router_.bind();
    // There is no existing interface to test yet, so the name is passed empty; the comparison of
    // the routers is what counts here. It comes before the layout check because hasVlanLayout_
    // describes the router the list was read from.
    if (refusedTarget(handle, QString())) co_return false;
    if (!hasVlanLayout_) {
        error_ = QStringLiteral("Migrate to the VLAN layout first.");
        emit changed();
        co_return false;
    }
    QPointer<HotspotServersViewModel> self(this);
    const quint64 generation = generation_;
    const BoundRouter router = handle.value_or(BoundRouter{});
    // Raised after the last early refusal, so none of the returns above has to lower it.
    isCreating_ = true;
    lastCreated_.reset();
    emit changed();
    const HotspotCreation made = co_await createHotspotServerOn(router, n, d);
    if (!self) co_return false;
    // Taken before fetchServers waits below. False means the list on screen is already another
    // router's and must not be touched.
    const bool sameList = generation == generation_;
    // A name "cafe" gives "vlan_hs_cafe". For a DNS name already taken the earlier value stays.
    if (made.result != HotspotCreation::Result::dnsNameTaken) attemptedInterface_ = QStringLiteral("vlan_hs_") + n;
    switch (made.result) {
    case HotspotCreation::Result::dnsNameTaken: refusal_ = HotspotServerRefusal::dnsNameTaken; break;
    case HotspotCreation::Result::noFreeNetwork: error_ = made.error; break;
    case HotspotCreation::Result::made:
        if (sameList) {
            lastCreated_ = made.created;
            // A switch during this read clears lastCreated_ again, which ends the create flow
            // before it asks for ports.
            co_await fetchServers();
            if (!self) co_return false;
        }
        break;
    case HotspotCreation::Result::failed:
        error_ = made.error;
        failedStep_ = made.failedStep;
        rollbackIncomplete_ = made.rollbackIncomplete;
        // Filled before the stop text is built, because that text takes it in as its second part.
        if (made.rollbackIncomplete) leftNote_ = hsd::leftAfterCleanUp(router, made);
        // A stopped creation does not read the list again, since the router it worked on is no
        // longer the one shown. A plain failure does, as parts may have stayed.
        if (made.stopped) {
            QString note = hsd::creationStopped(router, made.leftBehind, made.notReadBack);
            if (leftNote_) note += QLatin1Char('\n') + *leftNote_;
            stopNote_ = note;
            log(note);
            // The shop, on whatever screen it sees now, hears how the creation ended.
            if (made.leftBehind.isEmpty() && made.notReadBack.isEmpty())
                router.tellTakenBack(note);
            else
                router.switchedText();
        } else if (sameList) {
            co_await fetchServers();
            if (!self) co_return false;
        }
        break;
    }
    isCreating_ = false;
    emit changed();
    co_return made.result == HotspotCreation::Result::made;
}

// Works in an order that keeps ports from being stranded: find the VLAN, read the ports, move
// those on it to the main hotspot, then remove the parts. A move that fails ends it before
// anything is removed, and ports already moved stay on the main hotspot, listed in movedBack_.
QCoro::Task<bool> HotspotServersViewModel::deleteHotspotServer(QString name) {
    clearOutcome();
    if (isBaseLayoutVlan(name)) {
        error_ = name + QStringLiteral(" is part of the base layout and cannot be removed.");
        emit changed();
        co_return false;
    }
    const std::optional<BoundRouter> handle = router_.bind();
    if (refusedTarget(handle, name)) co_return false;
    QPointer<HotspotServersViewModel> self(this);
    const quint64 generation = generation_;
    const BoundRouter router = handle.value_or(BoundRouter{});
    isDeleting_ = true;
    // Emptied for each deletion so that remove() reports the ports of this one.
    movedBack_.clear();
    emit changed();
    // Ends the deletion for a failure of the router work, lowering isDeleting_ itself. It holds
    // `router` by reference, which lives in this coroutine's frame and so outlasts the waits. A
    // switch also fills stopNote_, and names the ports that had already moved.
    auto fail = [this, &router](const Failure& failure) {
        if (failure.kind == FailureKind::routerSwitched) {
            QString text = router.switchedText();
            if (!movedBack_.isEmpty())
                text += QLatin1Char(' ') + movedBack_.join(QStringLiteral(", ")) +
                        QStringLiteral(" went back to the built-in hotspot first.");
            error_ = text;
            stopNote_ = text;
        } else {
            error_ = QStringLiteral("Could not remove the hotspot VLAN: ") + failure.text;
        }
        log(*error_);
        isDeleting_ = false;
        emit changed();
    };
    const Outcome<std::optional<QString>> vlan = co_await hotspotVlanIdOf(router, name);
    if (!self) co_return false;
    if (!vlan) {
        fail(vlan.failure());
        co_return false;
    }
    const std::optional<QString> t = vlan.value();
    bool parsed = false;
    // "120" gives 120. With no id, or a text that is no number, the ports are not looked up and
    // the removal goes on with what was read.
    const int v = t ? t->toInt(&parsed) : 0;
    if (t && parsed && roles_) {
        // portsOn() reads what roles_ holds, so it has to be refreshed first or a port moved since
        // then would be missed.
        const bool read = co_await roles_->refresh();
        if (!self) co_return false;
        // Without the ports, those on this VLAN would be left on one that no longer exists.
        if (!read) {
            error_ = (QStringLiteral("Could not read the LAN ports, so nothing was deleted. ") +
                      roles_->errorText().value_or(QString()))
                         .trimmed();
            log(*error_);
            isDeleting_ = false;
            emit changed();
            co_return false;
        }
        const QStringList ports = portsOn(v);
        if (!ports.isEmpty()) {
            std::optional<HotspotPortRole> target;
            // The first role marked as the main hotspot is taken. It is looked for before any
            // move, so a missing one leaves the ports untouched.
            for (const HotspotPortRole& r : roles_->roleOptions())
                if (r.mainHotspot) {
                    target = r;
                    break;
                }
            if (!target) {
                error_ = QStringLiteral("Cannot delete: ") + ports.join(QStringLiteral(", ")) +
                         QStringLiteral(" would be left on a VLAN that no longer exists, and the built-in hotspot "
                                        "VLAN was not found to move them to.");
                isDeleting_ = false;
                emit changed();
                co_return false;
            }
            // `ports` is a copy made before the loop, so the changes setRole brings about do not
            // alter what is walked through.
            for (const QString& port : ports) {
                // The roles were read from this router: none moves once another is selected.
                if (!router.isCurrent()) {
                    fail(Failure{FailureKind::routerSwitched, router.switchedText()});
                    co_return false;
                }
                if (!co_await roles_->setRole(port, *target)) {
                    if (!self) co_return false;
                    error_ = (QStringLiteral("Could not move ") + port +
                              QStringLiteral(" back to the built-in hotspot, so nothing was deleted. ") +
                              roles_->errorText().value_or(QString()))
                                 .trimmed();
                    isDeleting_ = false;
                    emit changed();
                    co_return false;
                }
                if (!self) co_return false;
                // Noted port by port, so that a stop halfway can say exactly which ones have
                // moved.
                movedBack_.append(port);
            }
        }
    }
    const HotspotRemoval removal = co_await removeHotspotParts(router, name, t);
    if (!self) co_return false;
    if (router.routerLeft())
        log(name + QStringLiteral(" was removed from ") + router.name() +
            QStringLiteral(" after another router was selected."));
    // `failure` is a removal that broke off; `failed`, handled further down, names places that
    // still hold parts after the rest was removed.
    if (removal.failure) {
        fail(*removal.failure);
        co_return false;
    }
    // A hotspot that is gone must not stay on offer as the last one created.
    if (lastCreated_ && lastCreated_->value(QStringLiteral("name")).toString() == name) lastCreated_.reset();
    if (generation == generation_) {
        // fetchServers resets readError_ and not error_, so the two kinds of message do not
        // overwrite each other.
        co_await fetchServers();
        if (!self) co_return false;
    }
    QStringList failed = removal.failed;
    if (!failed.isEmpty()) {
        // One place can be named for several parts: "pool, pool, profile" is told as "pool,
        // profile".
        failed.removeDuplicates();
        error_ = QStringLiteral("Could not remove everything of ") + name + QStringLiteral(": ") +
                 failed.join(QStringLiteral(", ")) + QStringLiteral(" still hold parts of it. The rest was removed.");
        log(*error_);
    }
    isDeleting_ = false;
    emit changed();
    co_return failed.isEmpty();
}

// Moves the ports one after another and stops at the first that fails. Ports moved before it are
// not moved back; the error names them, as in "... (ether2 already moved.)" when ether3 fails. An
// empty list counts as done and leaves the last outcome alone.
QCoro::Task<bool> HotspotServersViewModel::assignPorts(QString name, QStringList ports) {
    if (ports.isEmpty()) co_return true;
    error_.reset();
    stopNote_.reset();
    emit changed();
    const std::optional<BoundRouter> handle = router_.bind();
    if (refusedTarget(handle, name)) co_return false;
    // Looked up in the roles read last; assignPortsTo refreshes them before it asks the user.
    const std::optional<HotspotPortRole> role = roleFor(name);
    if (!role || !roles_) {
        error_ = QStringLiteral("No role found for ") + name + QStringLiteral(".");
        emit changed();
        co_return false;
    }
    QPointer<HotspotServersViewModel> self(this);
    const quint64 generation = generation_;
    QStringList moved;
    try {
        for (const QString& port : ports) {
            // The roles were read from this router: none moves once another is selected.
            if (handle) handle->ensureCurrent();
            if (!co_await roles_->setRole(port, *role)) {
                if (!self) co_return false;
                const QString e =
                    roles_->errorText().value_or(QStringLiteral("Could not assign ") + port + QStringLiteral("."));
                error_ = moved.isEmpty() ? e
                                         : e + QStringLiteral(" (") + moved.join(QStringLiteral(", ")) +
                                               QStringLiteral(" already moved.)");
                emit changed();
                co_return false;
            }
            if (!self) co_return false;
            moved << port;
        }
    } catch (...) {
        const QString text = failureText(std::current_exception());
        error_ = moved.isEmpty() ? text
                                 : text + QStringLiteral(" (") + moved.join(QStringLiteral(", ")) +
                                       QStringLiteral(" already moved.)");
        emit changed();
        co_return false;
    }
    // After a switch onSwitched() has already seen to the new router's list.
    if (generation == generation_) {
        co_await fetchServers();
        if (!self) co_return false;
    }
    emit changed();
    co_return true;
}

QCoro::Task<> HotspotServersViewModel::refreshPorts() {
    // Whether the refresh worked is not passed on: the caller goes on with the ports roles_ then
    // holds.
    if (roles_) co_await roles_->refresh();
    emit changed();
}

QList<QPair<QString, HotspotPortRole>> HotspotServersViewModel::assignablePorts() const {
    QList<QPair<QString, HotspotPortRole>> out;
    if (!roles_) return out;
    // A port without a role is left out, as the user is offered each port together with its
    // present role.
    for (const auto& [name, role] : roles_->ports())
        if (!name.isEmpty() && role) out.append({name, *role});
    // Plain text order, so "ether10" comes before "ether2".
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

QStringList HotspotServersViewModel::portsOn(int vlanId) const {
    QStringList out;
    if (!roles_) return out;
    for (const auto& [name, role] : roles_->ports())
        if (role && vlanId >= 0 && role->vlanId == vlanId) out << name;
    out.sort();
    return out;
}

std::optional<HotspotPortRole> HotspotServersViewModel::roleFor(const QString& name) const {
    if (!roles_) return std::nullopt;
    for (const HotspotPortRole& r : roles_->roleOptions())
        if (r.interfaceName == name) return r;
    return std::nullopt;
}

std::optional<HotspotFlowNote> HotspotServersViewModel::flowFailure(const std::optional<QString>& text) const {
    return HotspotFlowNote{text && !text->isEmpty() ? *text : AppLocalizations::current().text("hsSomethingWrong"),
                           true};
}

std::optional<HotspotFlowNote> HotspotServersViewModel::stoppedWhileAsked(const BoundRouter& asked) {
    // Nothing was sent to the router, so what an earlier creation or deletion left behind is
    // cleared, or hotspotRefusalText would show that instead of the stop.
    clearOutcome();
    error_ = asked.switchedText();
    stopNote_ = error_;
    emit changed();
    return flowFailure(error_);
}

QCoro::Task<std::optional<HotspotFlowNote>> HotspotServersViewModel::create(HotspotServerAsks asks) {
    QPointer<HotspotServersViewModel> self(this);
    // The name is asked on this router's list: it may be answered after the shop selected another.
    const std::optional<BoundRouter> asked = router_.bind();
    const std::optional<QString> name = co_await asks.name();
    if (!self || !name) co_return std::nullopt;
    // With no router bound at the question there is nothing to compare; createHotspotServer then
    // makes its own check.
    if (asked && !asked->isCurrent()) co_return stoppedWhileAsked(*asked);
    const bool made = co_await createHotspotServer(*name);
    if (!self) co_return std::nullopt;
    if (!made) co_return flowFailure(hotspotRefusalText(AppLocalizations::current(), *this));
    // Made, but the selection moved: there is no hotspot on the router shown whose ports could be
    // asked for.
    if (!lastCreated_) co_return std::nullopt;
    const QString created = lastCreated_->value(QStringLiteral("name")).toString();
    QCoro::Task<std::optional<HotspotFlowNote>> next = assignPortsTo(created, std::move(asks));
    co_return co_await std::move(next);
}

QCoro::Task<std::optional<HotspotFlowNote>> HotspotServersViewModel::assignPortsTo(QString name,
                                                                                   HotspotServerAsks asks) {
    if (name.isEmpty()) co_return std::nullopt;
    QPointer<HotspotServersViewModel> self(this);
    // Bound before the refresh and the question, so a switch during either is noticed when the
    // answer comes.
    const std::optional<BoundRouter> asked = router_.bind();
    co_await refreshPorts();
    if (!self) co_return std::nullopt;
    const QList<QPair<QString, HotspotPortRole>> offered = assignablePorts();
    QCoro::Task<std::optional<QStringList>> picking = asks.ports(name, offered);
    const std::optional<QStringList> ports = co_await std::move(picking);
    // Closing the question and choosing no port both end the flow without a note; the hotspot
    // itself stays.
    if (!self || !ports || ports->isEmpty()) co_return std::nullopt;
    if (asked && !asked->isCurrent()) co_return stoppedWhileAsked(*asked);
    QCoro::Task<bool> moving = assignPorts(name, *ports);
    const bool moved = co_await std::move(moving);
    if (!self) co_return std::nullopt;
    // Uses error_ directly: assignPorts does not clear refusal_ or failedStep_, so
    // hotspotRefusalText could answer with an earlier creation's outcome.
    if (!moved) co_return flowFailure(routerFailureLine(std::nullopt, error_.value_or(QString())));
    co_return HotspotFlowNote{
        AppLocalizations::current().format("hsPortsMoved", {QString::number(ports->size()), name}), false};
}

QCoro::Task<std::optional<HotspotFlowNote>> HotspotServersViewModel::remove(QString name, HotspotServerAsks asks) {
    QPointer<HotspotServersViewModel> self(this);
    const auto& l = AppLocalizations::current();
    // The built-in hotspot is turned down before the user is asked, with a note that is not marked
    // as a failure.
    for (const QVariantMap& r : servers_)
        if (r.value(QStringLiteral("name")).toString() == name && r.value(QStringLiteral("built-in")).toBool())
            co_return HotspotFlowNote{l.text("hsOwnHotspot"), false};
    const std::optional<BoundRouter> asked = router_.bind();
    const bool yes = co_await asks.confirmDelete(name);
    if (!self || !yes) co_return std::nullopt;
    if (asked && !asked->isCurrent()) co_return stoppedWhileAsked(*asked);
    const bool removed = co_await deleteHotspotServer(name);
    if (!self) co_return std::nullopt;
    if (!removed) co_return flowFailure(hotspotRefusalText(l, *this));
    // Without moved ports a finished deletion has nothing to add; the list already shows it.
    if (movedBack_.isEmpty()) co_return std::nullopt;
    co_return HotspotFlowNote{l.format("hsMovedBack", {movedBack_.join(QStringLiteral(", "))}), false};
}

std::optional<HotspotServerDetails> HotspotServersViewModel::detailsOf(const QString& name) const {
    QVariantMap record;
    for (const QVariantMap& r : servers_)
        if (r.value(QStringLiteral("name")).toString() == name) record = r;
    if (record.isEmpty()) return std::nullopt;
    bool ok = false;
    // A VLAN id that is no number becomes -1 below, for which portsOn() gives no ports.
    const int vlan = record.value(QStringLiteral("vlan-id")).toString().toInt(&ok);
    // The view model is app-wide: it outlives the details dialog.
    std::function<QStringList()> ports = [this, id = ok ? vlan : -1] { return portsOn(id); };
    return HotspotServerDetails{record, std::move(ports)};
}

// The order decides which text wins: a refusal, then a stop, then a failed step with its clean-up,
// then a plain error. A stopped creation can have a failed step as well, so the stop has to be
// looked at first.
std::optional<QString> hotspotRefusalText(const AppLocalizations& l10n, const HotspotServersViewModel& model) {
    if (model.refusal()) {
        switch (*model.refusal()) {
        case HotspotServerRefusal::emptyName: return l10n.text("hsRefusalEmptyName");
        case HotspotServerRefusal::reservedDnsName:
            return l10n.format("hsRefusalReserved", {model.mainPortalDnsName()});
        case HotspotServerRefusal::dnsNameTaken: return l10n.format("hsRefusalTaken", {model.attemptedDnsName()});
        }
    }
    if (model.stopNote()) return *model.stopNote();
    if (model.failedStep() && model.error()) {
        QString text = routerFailureLine(model.failedStep(), model.error()) + QLatin1Char('\n') +
                       l10n.text(model.rollbackIncomplete() ? "hsRollbackIncomplete" : "hsRollbackDone");
        // The parts left are added after a clean-up that did not finish, on a line of their own.
        if (model.rollbackIncomplete() && model.leftNote()) text += QLatin1Char('\n') + *model.leftNote();
        return text;
    }
    const QString summary = routerFailureLine(std::nullopt, model.error().value_or(QString()));
    if (summary.isEmpty()) return std::nullopt;
    return summary;
}

} // namespace qm
