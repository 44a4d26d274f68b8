#include "features/lan/service/lan_layout_service.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/lost_reply.h"
#include "core/routeros/menus/firewall_menus.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/scripts/port_labels.h"
#include "core/scripts/rent_network.h"
#include "core/scripts/router_artefacts.h"
#include "core/services/membership/shop_permission.h"
#include "core/services/router/interface_comment_service.h"
#include "core/utils/app_exception.h"
#include "core/utils/outcome_task.h"
#include "core/utils/routeros_quote.h"
#include "core/vouchers/router_date.h"
#include "features/lan/api/rented_network_service.h"
#include "features/lan/lan_log.h"
#include "l10n/app_localizations.h"

#include <QRegularExpression>

#include <algorithm>

namespace qm {

namespace lan_layout_detail {
namespace {

const QString kBridge = QString::fromLatin1(kLanBridge);
const QString kAccessOnly = QStringLiteral("admit-only-untagged-and-priority-tagged");
const QString kTaggedOnly = QStringLiteral("admit-only-vlan-tagged");

QList<int> sortedIds(const QSet<int>& ids) {
    QList<int> out(ids.begin(), ids.end());
    std::sort(out.begin(), out.end());
    return out;
}

void throwIfFailed(const Outcome<void>& sent) {
    if (!sent.ok()) throw AppException(sent.failure().text, sent.failure().kind);
}

template <class T>
T valueOrThrow(Outcome<T> outcome) {
    if (!outcome.ok()) throw AppException(outcome.failure().text, outcome.failure().kind);
    return std::move(outcome).value();
}

void requireAdmin(bool admin) {
    if (!admin) throw AppException(shopPermissionDenied(ShopPermission::routerAdmin));
}

// Whether a read layout holds the port on the role.
bool roleHeld(const LanLayout& layout, const QString& port, const PortRoleOption& role) {
    if (role.vlanId == PortRoleOption::kNotUsedId) return !layout.bridgePortIds.contains(port);
    const auto now = layout.portRoles.constFind(port);
    return now != layout.portRoles.constEnd() && now->kind == role.kind && now->vlanId == role.vlanId;
}

QString notAddedText(const QString& port) {
    return QStringLiteral("Could not add ") + port + QStringLiteral(" to ") + kBridge + QLatin1Char('.');
}

bool rentLeaving(const LanLayout& layout, const QString& port, const PortRoleOption& role) {
    const auto it = layout.portRoles.constFind(port);
    return it != layout.portRoles.constEnd() && it->kind == PortRoleKind::rented && !role.isRented();
}

bool listHolds(const QString& list, const QString& port) {
    return list.split(QLatin1Char(','), Qt::SkipEmptyParts).contains(port);
}

// Rented as a layout read holds it: the port on the VLAN of its own rented VLAN interface.
bool heldRented(const RentReading& r, const QString& port) {
    std::optional<int> pvid;
    for (const RouterRow& row : r.bridgePorts)
        if (rowText(row, QStringLiteral("interface")) == port)
            pvid = wholeNumberOf(rowText(row, QStringLiteral("pvid")));
    if (!pvid) return false;
    for (const RouterRow& row : r.vlans)
        if (rowText(row, QStringLiteral("name")) == rentInterfaceName(port) &&
            wholeNumberOf(rowText(row, QStringLiteral("vlan-id"))) == pvid)
            return true;
    return false;
}

// Whether a read holds the port on the VLAN of a Free (management) role.
bool onFreeVlan(const RouterRows& bridgePorts, const QList<PortRoleOption>& options, const QString& port) {
    std::optional<int> pvid;
    for (const RouterRow& row : bridgePorts)
        if (rowText(row, QStringLiteral("interface")) == port && rowText(row, QStringLiteral("bridge")) == kBridge)
            pvid = wholeNumberOf(rowText(row, QStringLiteral("pvid")));
    if (!pvid) return false;
    for (const PortRoleOption& o : options)
        if (o.kind == PortRoleKind::free && o.vlanId == *pvid) return true;
    return false;
}

QString portRestoreName(const QString& port) { return QStringLiteral("qm-port-restore-") + rentSafeName(port); }

// The router-side restore armed before the port the computer comes in on
// changes role: five minutes later the port's pvid and frame types, and the
// static VLAN rows the change touches, go back to what was read now. None
// when the router clock cannot be read.
std::optional<QStringList> managementRestoreWords(const RentReading& r, const QString& port, const PortRoleOption& to) {
    const auto form = routerDateFormatOf(r.clockDate.trimmed().toLower());
    const auto now = parseRouterDateTime(r.clockDate, r.clockTime);
    if (!form || !now) return std::nullopt;
    QString pvid = QStringLiteral("30");
    QString frames = kAccessOnly;
    for (const RouterRow& row : r.bridgePorts) {
        if (rowText(row, QStringLiteral("interface")) != port || rowText(row, QStringLiteral("bridge")) != kBridge)
            continue;
        if (const QString v = rowText(row, QStringLiteral("pvid")); !v.isEmpty()) pvid = v;
        if (const QString v = rowText(row, QStringLiteral("frame-types")); !v.isEmpty()) frames = v;
    }
    static const QRegularExpression idsText(QStringLiteral("^[0-9,-]+$"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression frameWord(QStringLiteral("^[a-z-]+$"));
    if (!digits.match(pvid).hasMatch()) pvid = QStringLiteral("30");
    if (!frameWord.match(frames).hasMatch()) frames = kAccessOnly;
    const QString name = portRestoreName(port);
    QString source = QStringLiteral(":do { /interface bridge port add interface=") + rosQuote(port) +
                     QStringLiteral(" bridge=") + kBridge + QStringLiteral(" } on-error={}\n") +
                     QStringLiteral(":do { /interface bridge port set [find interface=") + rosQuote(port) +
                     QStringLiteral(" bridge=") + kBridge + QStringLiteral("] pvid=") + pvid +
                     QStringLiteral(" frame-types=") + frames + QStringLiteral(" } on-error={}\n");
    for (const RouterRow& row : r.bridgeVlans) {
        const QString ids = rowText(row, QStringLiteral("vlan-ids"));
        const QString dynamic = rowText(row, QStringLiteral("dynamic"));
        if (rowText(row, QStringLiteral("bridge")) != kBridge || dynamic == QLatin1String("true") ||
            dynamic == QLatin1String("yes") || !idsText.match(ids).hasMatch())
            continue;
        const QString tagged = rowText(row, QStringLiteral("tagged"));
        const QString untagged = rowText(row, QStringLiteral("untagged"));
        const bool target = to.vlanId == PortRoleOption::kTrunkId || vlanIdsOf(ids).count(to.vlanId) > 0;
        if (!target && !listHolds(tagged, port) && !listHolds(untagged, port)) continue;
        source += QStringLiteral(":do { /interface bridge vlan set [find vlan-ids=") + ids +
                  QStringLiteral(" bridge=") + kBridge + QStringLiteral(" dynamic=no] tagged=") + rosQuote(tagged) +
                  QStringLiteral(" untagged=") + rosQuote(untagged) + QStringLiteral(" } on-error={}\n");
    }
    source += QStringLiteral(":log warning ") +
              rosQuote(QStringLiteral("Quillmeade: ") + port + QStringLiteral(" put back on its old role")) +
              QStringLiteral("\n") + QStringLiteral(":do { /system scheduler remove [find name=") + rosQuote(name) +
              QStringLiteral("] } on-error={}\n");
    const QDateTime start = now->addSecs(300);
    return Scheduler::sentences().addWords({
        {QStringLiteral("name"), name},
        {QStringLiteral("start-date"), routerDateOf(start, *form)},
        {QStringLiteral("start-time"), start.time().toString(QStringLiteral("HH:mm:ss"))},
        {QStringLiteral("interval"), QStringLiteral("0")},
        {QStringLiteral("on-event"), source},
        {QStringLiteral("policy"), QString::fromLatin1(kRouterScriptPolicy)},
    });
}

QStringList managementRestoreDisarmWords(const QString& port) {
    return Scheduler::sentences().words(QStringLiteral("remove"), {{QStringLiteral("numbers"), portRestoreName(port)}});
}

} // namespace
} // namespace lan_layout_detail

LanLayoutService::LanLayoutService(BoundRouter router) : router_(std::move(router)) {}

// The count first; rows only when there may be some.
QCoro::Task<RouterRows> LanLayoutService::list(QStringList words) {
    QStringList count{words.value(0)};
    for (const QString& w : words.mid(1))
        if (w.startsWith(QLatin1Char('?'))) count << w;
    count << QStringLiteral("=count-only=");
    const RouterRows counted = co_await router_.execute(count);
    if (CommandExecutorService::countFrom(counted) == std::optional<qint64>(0)) co_return RouterRows{};
    RouterRows rows = co_await router_.execute(std::move(words));
    co_return rows;
}

QCoro::Task<bool> LanLayoutService::exists(QString bridgePortId) {
    const QStringList words =
        BridgePorts::sentences().countWords(MenuQuery{}.where(QStringLiteral(".id"), bridgePortId));
    const RouterRows rows = co_await router_.execute(words);
    const std::optional<qint64> count = CommandExecutorService::countFrom(rows);
    co_return !count || *count > 0;
}

QCoro::Task<Outcome<LanLayout>> LanLayoutService::read() {
    LanRead got = co_await readOnto(LanLayout{});
    if (got.failure) co_return *got.failure;
    co_return std::move(got.layout);
}

// Each step replaces its own part of `layout` once its table is read; a
// failed step leaves what the steps before it built.
QCoro::Task<LanRead> LanLayoutService::readOnto(LanLayout layout) {
    using namespace lan_layout_detail;
    try {
        const QStringList words1 = VlanInterfaces::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("vlan-id"), QStringLiteral("interface")}));
        const RouterRows vlanRows = co_await list(words1);
        RouterRows kept;
        for (const RouterRow& row : vlanRows)
            if (rowText(row, QStringLiteral("interface")) == kBridge) kept.append(row);
        layout.hasVlanLayout = !kept.isEmpty();
        if (kept.isEmpty()) {
            layout.ports.clear();
            layout.roleOptions.clear();
            layout.portRoles.clear();
            layout.routerId = router_.id();
            co_return LanRead{std::move(layout), std::nullopt};
        }

        const QStringList words2 = InterfaceListMembers::sentences().printWords(
            MenuQuery{}
                .where(QStringLiteral("list"), QStringLiteral("QM_HOTSPOT"))
                .only({QStringLiteral("interface")}));
        const RouterRows members = co_await list(words2);
        QSet<QString> hotspot;
        for (const RouterRow& row : members) hotspot.insert(rowText(row, QStringLiteral("interface")));
        layout.rentVlanNames.clear();
        layout.rentedPorts.clear();
        layout.roleOptions = portRoleOptionsOf(kept, hotspot, layout.rentVlanNames);

        layout.staticVlanRowIds.clear();
        layout.bridgeVlanIds.clear();
        const QStringList words3 = BridgeVlans::sentences().printWords(
            MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("vlan-ids"), QStringLiteral("tagged"),
                              QStringLiteral("untagged"), QStringLiteral("bridge"), QStringLiteral("dynamic")}));
        const RouterRows bridgeVlans = co_await list(words3);
        for (const RouterRow& row : bridgeVlans) {
            bool single = false;
            const int id = rowText(row, QStringLiteral("vlan-ids")).toInt(&single);
            const QString rowId = rowText(row, QStringLiteral(".id"));
            if (rowText(row, QStringLiteral("bridge")) != kBridge || !single || rowId.isEmpty()) continue;
            layout.bridgeVlanIds.insert(id);
            if (rowText(row, QStringLiteral("dynamic")) != QLatin1String("true"))
                layout.staticVlanRowIds.insert(id, rowId);
        }

        layout.bridgePortIds.clear();
        const QStringList words4 = BridgePorts::sentences().printWords(
            MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("interface"), QStringLiteral("bridge"),
                              QStringLiteral("pvid"), QStringLiteral("frame-types")}));
        const RouterRows bridgePorts = co_await list(words4);
        QHash<QString, LanBridgePort> onBridge;
        for (const RouterRow& row : bridgePorts) {
            const QString name = rowText(row, QStringLiteral("interface"));
            const QString id = rowText(row, QStringLiteral(".id"));
            if (name.isEmpty() || id.isEmpty()) continue;
            layout.bridgePortIds.insert(name, id);
            onBridge.insert(name, {id, portVlanIdOf(rowText(row, QStringLiteral("pvid"))),
                                   rowText(row, QStringLiteral("frame-types"))});
        }

        const QStringList words5 = Interfaces::sentences().printWords(MenuQuery{}.only(
            {QStringLiteral("name"), QStringLiteral("type"), QStringLiteral("running"), QStringLiteral("comment")}));
        const RouterRows interfaces = co_await list(words5);
        layout.ports.clear();
        layout.portRoles.clear();
        for (const RouterRow& row : interfaces) {
            const QString name = rowText(row, QStringLiteral("name"));
            const QString type = rowText(row, QStringLiteral("type")).toLower();
            if (name.isEmpty() ||
                (type != QLatin1String("ether") && type != QLatin1String("wlan") && type != QLatin1String("wifi")))
                continue;
            layout.ports.append(row);
            std::optional<int> rentVlan;
            const auto found = onBridge.constFind(name);
            layout.portRoles.insert(
                name,
                portRoleOf(name, found == onBridge.constEnd() ? std::nullopt : std::optional<LanBridgePort>(*found),
                           layout.roleOptions, layout.rentVlanNames, rentVlan));
            if (rentVlan) layout.rentedPorts.insert(name, *rentVlan);
        }
        LanLayout withAudit = co_await withLimits(std::move(layout));
        withAudit.routerId = router_.id();
        co_return LanRead{std::move(withAudit), std::nullopt};
    } catch (...) {
        co_return LanRead{std::move(layout), failureOf(std::current_exception())};
    }
}

QCoro::Task<LanLayout> LanLayoutService::withLimits(LanLayout layout) {
    layout.limitError.reset();
    if (layout.rentedPorts.isEmpty()) {
        layout.limitAudit = PortLimitAudit{};
        co_return layout;
    }
    PortLimitService limits(router_.channel());
    PortLimitAudit audit = co_await limits.audit();
    if (audit.error) {
        layout.limitAudit.reset();
        layout.limitError = audit.error;
    } else {
        layout.limitAudit = std::move(audit);
    }
    co_return layout;
}

// A read in the middle of a write: a failed one leaves the working copy as it was.
QCoro::Task<> LanLayoutService::reread() {
    Outcome<LanLayout> got = co_await read();
    if (got.ok()) layout_ = std::move(got).value();
}

QCoro::Task<LanWriteEnd> LanLayoutService::finalRead(bool done) {
    Outcome<LanLayout> got = co_await read();
    LanWriteEnd end;
    end.done = done;
    if (got.ok()) {
        layout_ = got.value();
        end.layout = std::move(got).value();
    } else {
        end.readFailure = got.failure();
    }
    co_return end;
}

QCoro::Task<std::optional<QString>> LanLayoutService::ensureStaticVlanRow(int vlanId) {
    using namespace lan_layout_detail;
    const QStringList find =
        BridgeVlans::sentences().printWords(MenuQuery{}
                                                .where(QStringLiteral("vlan-ids"), QString::number(vlanId))
                                                .where(QStringLiteral("bridge"), kBridge)
                                                .where(QStringLiteral("dynamic"), QStringLiteral("no"))
                                                .only({QStringLiteral(".id")}));
    RouterRows rows = co_await list(find);
    if (rows.isEmpty()) {
        const QStringList add =
            BridgeVlans::sentences().addWords({{QStringLiteral("bridge"), kBridge},
                                               {QStringLiteral("vlan-ids"), QString::number(vlanId)},
                                               {QStringLiteral("tagged"), kBridge}});
        co_await router_.execute(add);
        rows = co_await list(find);
    }
    const QString id = rows.isEmpty() ? QString() : rowText(rows.first(), QStringLiteral(".id"));
    if (id.isEmpty()) co_return std::nullopt;
    layout_.staticVlanRowIds.insert(vlanId, id);
    layout_.bridgeVlanIds.insert(vlanId);
    co_return id;
}

QCoro::Task<> LanLayoutService::member(int vlanId, QString port, bool add, bool tagged) {
    using namespace lan_layout_detail;
    QString rowId = layout_.staticVlanRowIds.value(vlanId);
    if (rowId.isEmpty()) {
        if (!add) co_return;
        const std::optional<QString> made = co_await ensureStaticVlanRow(vlanId);
        if (!made) co_return;
        rowId = *made;
    }
    const QString field = tagged ? QStringLiteral("tagged") : QStringLiteral("untagged");
    const QStringList words6 = BridgeVlans::sentences().printWords(
        MenuQuery{}.where(QStringLiteral(".id"), rowId).only({QStringLiteral(".id"), field}));
    const RouterRows rows = co_await list(words6);
    if (rows.isEmpty()) co_return;
    const QStringList before = memberListOf(rowText(rows.first(), field));
    QStringList members = before;
    if (add) {
        if (!members.contains(port)) members << port;
    } else {
        members.removeAll(port);
    }
    if (tagged && !members.contains(kBridge)) members << kBridge;
    if (members == before) co_return;
    const QStringList words7 = BridgeVlans::sentences().setWords(rowId, {{field, members.join(QLatin1Char(','))}});
    co_await router_.execute(words7);
}

QCoro::Task<> LanLayoutService::clearFromAllVlans(QString port) {
    for (const int id : lan_layout_detail::sortedIds(layout_.bridgeVlanIds)) {
        co_await member(id, port, false, false);
        co_await member(id, port, false, true);
    }
}

QCoro::Task<Outcome<LanWriteEnd>> LanLayoutService::setRole(LanLayout shown, QString port, PortRoleOption role,
                                                            bool admin) {
    std::exception_ptr failed;
    // A rent from the management network arms a restore first; it stays armed
    // when a reply of the rent is lost.
    bool restoreArmedFirst = false;
    try {
        // The layout must be this router's own, and the router still the selected one.
        if (shown.routerId != router_.id()) throw AppException(router_.switchedText(), FailureKind::routerSwitched);
        router_.ensureCurrent();
        layout_ = std::move(shown);
        if (role.isRented()) {
            const auto was = layout_.portRoles.constFind(port);
            restoreArmedFirst = was != layout_.portRoles.constEnd() && was->kind == PortRoleKind::free;
            rentSending_ = false;
            LanWriteEnd end = co_await rent(port, admin);
            co_return end;
        }
        LanWriteEnd end = co_await writeRole(port, role, admin);
        co_return end;
    } catch (...) {
        failed = std::current_exception();
    }
    // A rent refused before its first write has nothing to read back.
    if ((role.isRented() && !rentSending_) || !writeMayHaveLanded(failed) || !router_.isCurrent())
        co_return failureOf(failed);
    // A reply lost or late: the router says what landed before the shop is told.
    LanWriteEnd end = co_await finalRead(false);
    bool held = false;
    if (end.layout && role.isRented())
        held = !restoreArmedFirst && end.layout->portRoles.value(port).kind == PortRoleKind::rented;
    else if (end.layout)
        held = lan_layout_detail::roleHeld(*end.layout, port, role);
    if (held) {
        end.done = true;
        co_return end;
    }
    Failure said = failureOf(failed);
    if (end.readFailure)
        said.text += QLatin1Char('\n') + port +
                     QStringLiteral(" may have been changed in part: it was not read back, as ") + router_.name() +
                     QStringLiteral(" did not answer. Read the ports again once it answers.");
    end.readFailure = said;
    co_return end;
}

QCoro::Task<LanWriteEnd> LanLayoutService::writeRole(QString port, PortRoleOption role, bool admin) {
    using namespace lan_layout_detail;
    // Moved onto the management VLAN meanwhile (from another device): the screen does not show it.
    bool freeNow = false;
    if (!rentLeaving(layout_, port, role)) {
        // Rented meanwhile (from another device): moving it would leave its
        // network and limit behind on the router.
        RentedNetworkService rents(router_.channel());
        const RentReading now = valueOrThrow(co_await rents.read({.forAudit = true, .whenRented = true}));
        if (heldRented(now, port))
            throw AppException(port + QStringLiteral(" is rented. Nothing was changed. Read the ports again."),
                               FailureKind::invalidInput);
    }
    if (role.kind != PortRoleKind::free) {
        const QStringList rowWords = BridgePorts::sentences().printWords(
            MenuQuery{}
                .where(QStringLiteral("interface"), port)
                .only({QStringLiteral("interface"), QStringLiteral("bridge"), QStringLiteral("pvid")}));
        const RouterRows rowNow = co_await router_.execute(rowWords);
        freeNow = onFreeVlan(rowNow, layout_.roleOptions, port);
    }
    // The port the computer reaches the router through: a restore is armed on
    // the router first, in case the change cuts the program off.
    bool armed = false;
    const auto was = layout_.portRoles.constFind(port);
    if (freeNow || (was != layout_.portRoles.constEnd() && was->kind == PortRoleKind::free &&
                    !(was->kind == role.kind && was->vlanId == role.vlanId))) {
        requireAdmin(admin);
        RentedNetworkService service(router_.channel());
        const RentReading reading = valueOrThrow(co_await service.read());
        const std::optional<QStringList> arm = managementRestoreWords(reading, port, role);
        if (!arm)
            throw AppException(QStringLiteral("The router clock could not be read, so the 5-minute restore cannot "
                                              "be armed. Nothing was changed."));
        const ArmEnd armEnd = co_await armRestore(*arm, portRestoreName(port));
        if (armEnd.failure) {
            if (armEnd.gone) std::rethrow_exception(armEnd.failure);
            Failure said = failureOf(armEnd.failure);
            said.text += QLatin1Char('\n') + QStringLiteral("Nothing else was sent. If the 5-minute restore reached ") +
                         router_.name() + QStringLiteral(", the router puts ") + port +
                         QStringLiteral(" back on its old role when it fires, and removes it.");
            LanWriteEnd end;
            end.done = false;
            end.readFailure = said;
            co_return end;
        }
        armed = true;
    }
    if (!armed) {
        LanWriteEnd end = co_await writeRoleSentences(port, role, admin);
        co_return end;
    }
    LanWriteEnd end;
    std::exception_ptr writeFailed;
    try {
        end = co_await writeRoleSentences(port, role, admin);
    } catch (...) {
        if (isRouterSwitched(std::current_exception())) throw;
        writeFailed = std::current_exception();
    }
    if (writeFailed) {
        // The router says whether the change is all there; if not, the restore stays armed.
        end = co_await finalRead(false);
        if (!end.layout || !lan_layout_detail::roleHeld(*end.layout, port, role)) {
            Failure said = failureOf(writeFailed);
            said.text += QLatin1Char('\n') + QStringLiteral("The router puts ") + port +
                         QStringLiteral(" back on its old role when its 5-minute restore fires.");
            end.done = false;
            end.readFailure = said;
            co_return end;
        }
        end.done = true;
    }
    // Reached again after the change: the restore is no longer wanted. Not
    // reached: it stays armed and puts the port back when it fires.
    if (end.readFailure) {
        end.done = false;
        co_return end;
    }
    std::exception_ptr disarmFailed;
    try {
        co_await router_.execute(managementRestoreDisarmWords(port));
    } catch (...) {
        if (isRouterSwitched(std::current_exception())) throw;
        disarmFailed = std::current_exception();
    }
    if (!disarmFailed) co_return end;
    // A reply lost after the removal landed: the router says whether the restore is still armed.
    std::optional<bool> stillArmed;
    try {
        const QString restoreName = lan_layout_detail::portRestoreName(port);
        stillArmed = co_await restoreArmed(restoreName);
    } catch (...) {
        if (isRouterSwitched(std::current_exception())) throw;
    }
    if (stillArmed == std::optional<bool>(false)) co_return end;
    end.done = false;
    if (!stillArmed) {
        end.readFailure = Failure{
            FailureKind::general,
            port + QStringLiteral(" was changed, but whether its 5-minute restore was removed was not read back, as ") +
                router_.name() + QStringLiteral(" did not answer: if it is still there, the router puts ") + port +
                QStringLiteral(" back on its old role when it fires.")};
        co_return end;
    }
    end.readFailure =
        Failure{FailureKind::general, port +
                                          QStringLiteral(" was changed, but its 5-minute restore could not be removed: "
                                                         "the router puts ") +
                                          port + QStringLiteral(" back on its old role when it fires.")};
    co_return end;
}

QCoro::Task<bool> LanLayoutService::restoreArmed(QString name) {
    const QStringList words = Scheduler::sentences().printWords(
        MenuQuery().where(QStringLiteral("name"), name).only({QStringLiteral(".id")}));
    const RouterRows rows = co_await router_.execute(words);
    co_return !rows.isEmpty();
}

QCoro::Task<bool> LanLayoutService::removeRestoreIfThere(QString name) {
    try {
        if (co_await restoreArmed(name)) {
            const QStringList disarm =
                Scheduler::sentences().words(QStringLiteral("remove"), {{QStringLiteral("numbers"), name}});
            co_await router_.execute(disarm);
        }
        co_return true;
    } catch (...) {
        // Not reached: a restore left armed puts back the role the port still has, and removes itself.
        if (isRouterSwitched(std::current_exception())) throw;
    }
    co_return false;
}

QCoro::Task<LanLayoutService::ArmEnd> LanLayoutService::armRestore(QStringList arm, QString name) {
    ArmEnd end;
    try {
        co_await router_.execute(arm);
    } catch (...) {
        end.failure = std::current_exception();
    }
    if (end.failure && !isRouterSwitched(end.failure) && writeMayHaveLanded(end.failure))
        end.gone = co_await removeRestoreIfThere(name);
    co_return end;
}

QCoro::Task<LanWriteEnd> LanLayoutService::writeRoleSentences(QString port, PortRoleOption role, bool admin) {
    using namespace lan_layout_detail;
    if (rentLeaving(layout_, port, role)) co_await takeRented(port, admin);
    QString id = layout_.bridgePortIds.value(port);
    if (!id.isEmpty()) {
        const bool there = co_await exists(id);
        if (!there) id.clear();
    }
    if (role.vlanId == PortRoleOption::kNotUsedId) {
        if (!id.isEmpty()) {
            co_await clearFromAllVlans(port);
            co_await router_.execute(BridgePorts::sentences().removeWords(id));
        }
        LanWriteEnd end = co_await finalRead();
        co_return end;
    }
    if (id.isEmpty()) {
        const QStringList words8 = BridgePorts::sentences().addWords(
            {{QStringLiteral("interface"), port}, {QStringLiteral("bridge"), kBridge}});
        co_await router_.execute(words8);
        co_await reread();
        id = layout_.bridgePortIds.value(port);
        if (id.isEmpty()) throw AppException(notAddedText(port));
    }
    co_await clearFromAllVlans(port);
    if (role.vlanId == PortRoleOption::kTrunkId) {
        for (const int vlan : sortedIds(layout_.bridgeVlanIds)) co_await member(vlan, port, true, true);
        const QStringList words9 = BridgePorts::sentences().setWords(
            id, {{QStringLiteral("pvid"), QStringLiteral("1")}, {QStringLiteral("frame-types"), kTaggedOnly}});
        co_await router_.execute(words9);
    } else {
        co_await member(role.vlanId, port, true, false);
        const QStringList words10 = BridgePorts::sentences().setWords(
            id, {{QStringLiteral("pvid"), QString::number(role.vlanId)}, {QStringLiteral("frame-types"), kAccessOnly}});
        co_await router_.execute(words10);
    }
    LanWriteEnd end = co_await finalRead();
    co_return end;
}

QCoro::Task<LanWriteEnd> LanLayoutService::rent(QString port, bool admin) {
    using namespace lan_layout_detail;
    const std::optional<PortRoleOption> from =
        layout_.portRoles.contains(port) ? std::optional<PortRoleOption>(layout_.portRoles.value(port)) : std::nullopt;
    requireAdmin(admin);
    RentedNetworkService service(router_.channel());
    RentReading reading = valueOrThrow(co_await service.read());
    if (const std::optional<QString> clash = RentedNetworkService::nameClashOf(reading, port))
        throw AppException(*clash, FailureKind::invalidInput);
    // Rented meanwhile (from another device): a second network, or a restore
    // armed for it, would undo that rent.
    if (heldRented(reading, port))
        throw AppException(port + QStringLiteral(" is already rented. Nothing was changed."),
                           FailureKind::invalidInput);
    // What an earlier rent of the port left (cut short, or put back by its
    // restore) goes first: its VLAN interface would refuse the new one, and a
    // second row of a part leaves the new network needing repair.
    QList<QStringList> leftover;
    for (const QStringList& s : RentedNetworkService::removeWords(reading, port))
        if (s.value(0) != AddressLists::sentences().command(QStringLiteral("remove"))) leftover << s;
    if (!leftover.isEmpty()) {
        rentSending_ = true;
        throwIfFailed(co_await service.send(leftover));
        reading = valueOrThrow(co_await service.read());
    }
    const std::optional<RentPlan> plan = RentedNetworkService::planFor(reading, port);
    if (!plan) throw AppException(QStringLiteral("No free VLAN id or /28 left for a rented port."));
    bool armed = false;
    if (from && from->kind == PortRoleKind::free) {
        const std::optional<QStringList> arm = RentedNetworkService::armWords(
            reading, port, from->vlanId, RentedNetworkService::untaggedOf(reading, from->vlanId));
        if (!arm)
            throw AppException(QStringLiteral("The router clock could not be read, so the 5-minute restore cannot "
                                              "be armed. Nothing was changed."));
        rentSending_ = true;
        const ArmEnd armEnd = co_await armRestore(*arm, rentRestoreName(port));
        if (armEnd.failure) {
            if (!isRouterSwitched(armEnd.failure) && armEnd.gone) rentSending_ = false;
            std::rethrow_exception(armEnd.failure);
        }
        armed = true;
    }
    rentSending_ = true;
    const Outcome<void> created = co_await service.send(RentedNetworkService::createWords(
        RentedNetworkService::evaluate(reading), *plan, RentedNetworkService::privateMissingOf(reading)));
    if (!created.ok()) {
        // Stopped before the port was touched: the restore is not wanted, and
        // left armed it would move the port back after the shop gives it another role.
        if (armed && created.failure().kind != FailureKind::routerSwitched)
            co_await removeRestoreIfThere(rentRestoreName(port));
        throwIfFailed(created);
    }
    QString id = layout_.bridgePortIds.value(port);
    bool there = false;
    if (!id.isEmpty()) there = co_await exists(id);
    if (!there) {
        const QStringList words1 = BridgePorts::sentences().addWords(
            {{QStringLiteral("interface"), port}, {QStringLiteral("bridge"), kBridge}});
        co_await router_.execute(words1);
    }
    co_await reread();
    id = layout_.bridgePortIds.value(port);
    if (id.isEmpty()) throw AppException(notAddedText(port));
    co_await clearFromAllVlans(port);
    co_await member(plan->vlanId, port, true, false);
    const QStringList words2 = BridgePorts::sentences().setWords(
        id, {{QStringLiteral("pvid"), QString::number(plan->vlanId)}, {QStringLiteral("frame-types"), kAccessOnly}});
    co_await router_.execute(words2);
    // Every write landed, but a failed last read fails the rent: what the
    // router holds is not known. An armed restore stays armed and puts the
    // port back when it fires.
    LanWriteEnd end = co_await finalRead();
    if (end.readFailure) {
        end.done = false;
        co_return end;
    }
    if (!armed) co_return end;
    std::exception_ptr disarmFailed;
    try {
        const QStringList disarm = RentedNetworkService::disarmWords(port);
        co_await router_.execute(disarm);
    } catch (...) {
        disarmFailed = std::current_exception();
    }
    if (!disarmFailed) co_return end;
    // A reply lost after the removal landed: the port stays rented when the restore is gone.
    if (!isRouterSwitched(disarmFailed) && writeMayHaveLanded(disarmFailed)) {
        std::optional<bool> stillArmed;
        try {
            const QString restoreName = rentRestoreName(port);
            stillArmed = co_await restoreArmed(restoreName);
        } catch (...) {
            if (isRouterSwitched(std::current_exception())) throw;
        }
        if (stillArmed == std::optional<bool>(false)) co_return end;
    }
    std::rethrow_exception(disarmFailed);
}

QCoro::Task<> LanLayoutService::takeRented(QString port, bool admin) {
    using namespace lan_layout_detail;
    requireAdmin(admin);
    PortLimitService limits(router_.channel());
    const PortLimitAudit audit = co_await limits.audit();
    if (audit.error) throw AppException(*audit.error);
    if (const std::optional<PortLimit> limit = audit.limitOn(rentInterfaceName(port)))
        throwIfFailed(co_await limits.send(PortLimitService::removeWords(*limit)));
    RentedNetworkService service(router_.channel());
    const RentReading reading = valueOrThrow(co_await service.read());
    throwIfFailed(co_await service.send(RentedNetworkService::removeWords(reading, port)));
    co_await reread();
}

QCoro::Task<bool> LanLayoutService::rentNatUncovered(QString port) {
    RentedNetworkService service(router_.channel());
    const Outcome<RentReading> reading = co_await service.read();
    if (!reading.ok()) throw AppException(reading.failure().text, reading.failure().kind);
    const std::optional<RentPlan> plan = RentedNetworkService::planFor(reading.value(), port);
    if (!plan) co_return false;
    const Outcome<RentNatTables> nat = co_await service.readNat(reading.value().addresses);
    if (!nat.ok()) throw AppException(nat.failure().text, nat.failure().kind);
    co_return !rentNatCovers(nat.value(), plan->subnet, rentInterfaceName(port));
}

QStringList portLimitChangedParts(const PortLimitOpenedOn& opened, const std::optional<PortLimit>& now) {
    const AppLocalizations& l = AppLocalizations::current();
    if (opened.limit.has_value() != now.has_value()) return {l.text(now ? "rpPartAdded" : "rpPartRemoved")};
    if (!now) return {};
    const PortLimit& was = *opened.limit;
    QStringList out;
    if (opened.data && was.stamp.limBytes != now->stamp.limBytes) out << l.text("rpPartData");
    if (opened.time && (was.stamp.untilNum != now->stamp.untilNum || was.stamp.fromNum != now->stamp.fromNum))
        out << l.text("rpPartTime");
    if (opened.speed && (was.maxLimit != now->maxLimit || was.stamp.speedUnits != now->stamp.speedUnits))
        out << l.text("rpPartSpeed");
    return out;
}

QCoro::Task<Outcome<void>> LanLayoutService::writeLimit(QString interface, LimitBuilder build, LimitSend how) {
    // A write refused because the state rule changed since its read is built
    // again from a new read: its own fields go on top of what the router holds.
    constexpr int kRounds = 3;
    try {
        PortLimitService limits(router_.channel(), how.clock);
        const QString shown = how.name.isEmpty() ? interface : how.name;
        bool before = false;
        for (int round = 1; round <= kRounds; ++round) {
            const PortLimitAudit audit = co_await limits.audit();
            router_.ensureCurrent();
            if (audit.error) throw AppException(*audit.error);
            const std::optional<PortLimit> present = audit.limitOn(interface);
            const Sentences sentences = build(audit, interface, present);
            if (how.beforeSend && !before) {
                before = true;
                co_await how.beforeSend(audit, present);
                router_.ensureCurrent();
            }
            if (how.openedOn) {
                const QStringList changed = portLimitChangedParts(*how.openedOn, present);
                if (!changed.isEmpty())
                    throw AppException(AppLocalizations::current().format("rpLimitChangedElsewhere",
                                                                          {shown, changed.join(QStringLiteral(", "))}),
                                       FailureKind::invalidInput);
            }
            PortLimitService::SendOptions options;
            options.used = how.used;
            if (present) options.readComment = audit.stateComments.value(present->ruleId);
            options.name = shown;
            const Outcome<void> sent = co_await limits.send(sentences, options);
            if (sent.ok() || !isPortLimitChangedFailure(sent.failure().text)) co_return sent;
            qCDebug(lcLan).noquote() << QStringLiteral("[LanLayout] ") + shown +
                                            QStringLiteral(": the limit changed on the router while it was written "
                                                           "(round %1); read again")
                                                .arg(round);
        }
        co_return Failure{FailureKind::general, AppLocalizations::current().format("plWriteKeptChanging", {shown})};
    } catch (...) {
        co_return failureOf(std::current_exception());
    }
}

QCoro::Task<> LanLayoutService::setPortName(QString port, QString name, PermissionCheck can) {
    router_.ensureCurrent();
    co_await InterfaceCommentService::setComment(routerCommandsOf(router_.channel()), port, name, can);
}

} // namespace qm
