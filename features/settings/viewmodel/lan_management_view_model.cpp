/*
 * Reads the router's VLANs, hotspot list, bridge rows and interfaces into a cached picture of the
 * role each LAN port has, and rewrites the bridge rows when a port gets another role. fetchLanData
 * fills the cache; the role writes take row ids from it, change the router and read again. Work
 * runs in coroutines, and the view model may be destroyed or a newer read may start during an
 * await, so a QPointer and a read number are checked before members are used again. Failures of
 * reads and role changes end in errorText_, while setPortName throws to its caller.
 */
#include "features/settings/viewmodel/lan_management_view_model.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/scripts/port_labels.h"
#include "core/scripts/rent_network.h"
#include "core/services/router/interface_comment_service.h"
#include "core/services/router/router_session.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "features/settings/service/rented_network_service.h"
#include "features/settings/viewmodel/lan_management_detail.h"

#include <QPointer>

#include <algorithm>

namespace qm {

namespace lan_management_detail {
namespace {

const QString kBridge = QString::fromLatin1(kLanBridge);
// For ports that carry one untagged VLAN: frames tagged with a VLAN id are refused on entry, so a
// connected device cannot pick another VLAN.
const QString kAccessOnly = QStringLiteral("admit-only-untagged-and-priority-tagged");
// For trunk ports: untagged frames are refused on entry.
const QString kTaggedOnly = QStringLiteral("admit-only-vlan-tagged");

// Gives a fixed order, which QSet does not, and a separate copy. The copy matters because callers
// await inside their loops while a read or ensureStaticVlanRow may change the set.
QList<int> sortedIds(const QSet<int>& ids) {
    QList<int> out(ids.begin(), ids.end());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace
} // namespace lan_management_detail

// The channel callback watches the session through a QPointer and gives null once it is gone. The
// clock is a plain pointer, so it must outlive the view model that keeps a reference to it.
LanManagementDeps LanManagementDeps::of(RouterSession& session, std::function<bool(ShopPermission)> can) {
    LanManagementDeps deps;
    deps.clock = &session.clock();
    QPointer<RouterSession> guard(&session);
    deps.channel = [guard]() -> std::shared_ptr<CommandExecutorService> { return guard ? guard->channel() : nullptr; };
    deps.can = std::move(can);
    return deps;
}

// deps_ is declared before clock_ and therefore set first; clock_ has to read deps_, since the
// parameter has already been moved from.
LanManagementViewModel::LanManagementViewModel(LanManagementDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::system()) {
    // Nobody awaits this read. It catches its own failures and stops when the view model is
    // destroyed, and isLoading_ starts as true so the first state is right before any signal is
    // seen.
    detach(fetchLanData(), QStringLiteral("LanManagementViewModel"));
}

LanManagementViewModel::~LanManagementViewModel() = default;

// A missing callback counts as no permission.
bool LanManagementViewModel::canAdminRouter() const { return deps_.can && deps_.can(ShopPermission::routerAdmin); }

void LanManagementViewModel::requireAdmin() const {
    if (!canAdminRouter()) throw AppException(shopPermissionDenied(ShopPermission::routerAdmin));
}

std::shared_ptr<CommandExecutorService> LanManagementViewModel::channel() const {
    return deps_.channel ? deps_.channel() : nullptr;
}

// The channel is asked for on each call and held until the reply arrives. No member is used after
// the await, so callers do their own check of self.
QCoro::Task<RouterRows> LanManagementViewModel::execute(QStringList words) {
    std::shared_ptr<CommandExecutorService> ch = channel();
    if (!ch) throw AppException(QStringLiteral("No executor available. Select a router first."));
    RouterRows rows = co_await ch->execute(std::move(words));
    co_return rows;
}

// The count first; rows only when there may be some.
QCoro::Task<RouterRows> LanManagementViewModel::list(QStringList words) {
    // Keeps the command and the "?" filters and drops the rest. A print with "?list=QM_HOTSPOT"
    // and a property list is counted with the command, that filter and "=count-only=".
    QStringList count{words.value(0)};
    for (const QString& w : words.mid(1))
        if (w.startsWith(QLatin1Char('?'))) count << w;
    count << QStringLiteral("=count-only=");
    QPointer<LanManagementViewModel> self(this);
    const RouterRows counted = co_await execute(count);
    lan_management_detail::alive(self);
    // Only a definite zero skips the print; a count that cannot be read still leads to the full
    // request.
    if (CommandExecutorService::countFrom(counted) == std::optional<qint64>(0)) co_return RouterRows{};
    RouterRows rows = co_await execute(std::move(words));
    co_return rows;
}

// An unreadable count is taken as "there", so callers keep the id they have instead of adding the
// port a second time.
QCoro::Task<bool> LanManagementViewModel::exists(QString bridgePortId) {
    const QStringList words =
        BridgePorts::sentences().countWords(MenuQuery{}.where(QStringLiteral(".id"), bridgePortId));
    const RouterRows rows = co_await execute(words);
    const std::optional<qint64> count = CommandExecutorService::countFrom(rows);
    co_return !count || *count > 0;
}

// Reads in sequence, because later steps need earlier results: VLANs give the role options, and
// these with the bridge port rows give each interface its role. Fields are stored as the steps
// finish, so a failure partway leaves the later ones at their previous values.
QCoro::Task<> LanManagementViewModel::fetchLanData(bool isSilentRefresh) {
    using namespace lan_management_detail;
    QPointer<LanManagementViewModel> self(this);
    // Numbers the reads so the latest wins. If read 4 is waiting when read 5 starts, 4 finds 5 in
    // readGeneration_ at its next check and returns without storing, notifying or lowering
    // isLoading_.
    const quint64 generation = ++readGeneration_;
    if (!isSilentRefresh) isLoading_ = true;
    errorText_.reset();
    if (!isSilentRefresh) notify();
    // Tests self first, so one call covers both a destroyed view model and an outdated read.
    const auto current = [self, generation] { return self && self->readGeneration_ == generation; };
    try {
        const QStringList words1 = VlanInterfaces::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("vlan-id"), QStringLiteral("interface")}));
        const RouterRows vlanRows = co_await list(words1);
        if (!current()) co_return;
        RouterRows kept;
        // VLANs on other interfaces are left out; the layout counts as present only if at least
        // one sits on the LAN bridge.
        for (const RouterRow& row : vlanRows)
            if (rowText(row, QStringLiteral("interface")) == kBridge) kept.append(row);
        hasVlanLayout_ = !kept.isEmpty();
        if (kept.isEmpty()) {
            ports_.clear();
            roleOptions_.clear();
            portRoles_.clear();
        } else {
            const QStringList words2 = InterfaceListMembers::sentences().printWords(
                MenuQuery{}
                    .where(QStringLiteral("list"), QStringLiteral("QM_HOTSPOT"))
                    .only({QStringLiteral("interface")}));
            const RouterRows members = co_await list(words2);
            if (!current()) co_return;
            QSet<QString> hotspot;
            for (const RouterRow& row : members) hotspot.insert(rowText(row, QStringLiteral("interface")));
            rentVlanNames_.clear();
            rentedPorts_.clear();
            // rentVlanNames_ is filled by this call, which is why it is emptied just before.
            // portRoleOf needs both results further down.
            roleOptions_ = portRoleOptionsOf(kept, hotspot, rentVlanNames_);

            staticVlanRowIds_.clear();
            bridgeVlanIds_.clear();
            const QStringList words3 = BridgeVlans::sentences().printWords(
                MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("vlan-ids"), QStringLiteral("tagged"),
                                  QStringLiteral("untagged"), QStringLiteral("bridge"), QStringLiteral("dynamic")}));
            const RouterRows bridgeVlans = co_await list(words3);
            if (!current()) co_return;
            for (const RouterRow& row : bridgeVlans) {
                bool single = false;
                // Conversion fails for a row covering several VLANs, such as "10,20" or "10-20",
                // and the row is skipped: changing its members would affect all of them at once.
                const int id = rowText(row, QStringLiteral("vlan-ids")).toInt(&single);
                const QString rowId = rowText(row, QStringLiteral(".id"));
                if (rowText(row, QStringLiteral("bridge")) != kBridge || !single || rowId.isEmpty()) continue;
                bridgeVlanIds_.insert(id);
                // Dynamic rows belong to the router and cannot be edited, so their VLAN is noted
                // without a row id. If VLAN 20 has only a dynamic row, member creates a static one
                // when a port is to be added.
                if (rowText(row, QStringLiteral("dynamic")) != QLatin1String("true"))
                    staticVlanRowIds_.insert(id, rowId);
            }

            const QStringList words4 = BridgePorts::sentences().printWords(
                MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("interface"), QStringLiteral("bridge"),
                                  QStringLiteral("pvid"), QStringLiteral("frame-types")}));
            const RouterRows bridgePorts = co_await list(words4);
            if (!current()) co_return;
            QMap<QString, QString> portIds;
            QHash<QString, LanBridgePort> onBridge;
            for (const RouterRow& row : bridgePorts) {
                const QString name = rowText(row, QStringLiteral("interface"));
                const QString id = rowText(row, QStringLiteral(".id"));
                if (name.isEmpty() || id.isEmpty()) continue;
                portIds.insert(name, id);
                onBridge.insert(name, {id, portVlanIdOf(rowText(row, QStringLiteral("pvid"))),
                                       rowText(row, QStringLiteral("frame-types"))});
            }
            bridgePortIds_ = portIds;

            const QStringList words5 = Interfaces::sentences().printWords(
                MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("type"), QStringLiteral("running"),
                                  QStringLiteral("comment")}));
            const RouterRows interfaces = co_await list(words5);
            if (!current()) co_return;
            RouterRows ports;
            QMap<QString, PortRoleOption> roles;
            for (const RouterRow& row : interfaces) {
                const QString name = rowText(row, QStringLiteral("name"));
                const QString type = rowText(row, QStringLiteral("type")).toLower();
                // Keeps Ethernet and wireless ports; bridges, VLANs and other virtual interfaces
                // are not offered as LAN ports.
                if (name.isEmpty() ||
                    (type != QLatin1String("ether") && type != QLatin1String("wlan") && type != QLatin1String("wifi")))
                    continue;
                ports.append(row);
                // Filled by portRoleOf when the port turns out to be rented. An interface without
                // a bridge port row is passed as nullopt.
                std::optional<int> rentVlan;
                const auto found = onBridge.constFind(name);
                roles.insert(
                    name,
                    portRoleOf(name, found == onBridge.constEnd() ? std::nullopt : std::optional<LanBridgePort>(*found),
                               roleOptions_, rentVlanNames_, rentVlan));
                if (rentVlan) rentedPorts_.insert(name, *rentVlan);
            }
            // Rows and roles are replaced with no await between them, so readers never see one
            // without the other.
            ports_ = ports;
            portRoles_ = roles;
            // Must come after rentedPorts_ is filled, since readLimits skips the router when that
            // map is empty.
            co_await readLimits();
            if (!current()) co_return;
        }
    } catch (...) {
        // The error of an outdated read is dropped, so it cannot overwrite what the newer read
        // reports.
        if (!current()) co_return;
        errorText_ = textForm(std::current_exception());
        logLine(QStringLiteral("read failed: ") + *errorText_);
    }
    // Lowered by silent reads as well, because a silent read may have replaced a visible one that
    // raised it.
    isLoading_ = false;
    notify();
}

// Finds the editable row of a VLAN or adds it, then searches again because the add's reply is not
// used for the id. Both caches are updated at once, so the next member call finds the row without
// a full read. Gives nullopt when no row is found even then.
QCoro::Task<std::optional<QString>> LanManagementViewModel::ensureStaticVlanRow(int vlanId) {
    using namespace lan_management_detail;
    QPointer<LanManagementViewModel> self(this);
    const QStringList find =
        BridgeVlans::sentences().printWords(MenuQuery{}
                                                .where(QStringLiteral("vlan-ids"), QString::number(vlanId))
                                                .where(QStringLiteral("bridge"), kBridge)
                                                .where(QStringLiteral("dynamic"), QStringLiteral("no"))
                                                .only({QStringLiteral(".id")}));
    RouterRows rows = co_await list(find);
    alive(self);
    if (rows.isEmpty()) {
        // The bridge itself is a tagged member, which lets the router's own VLAN interfaces on it
        // take part in that VLAN.
        const QStringList add =
            BridgeVlans::sentences().addWords({{QStringLiteral("bridge"), kBridge},
                                               {QStringLiteral("vlan-ids"), QString::number(vlanId)},
                                               {QStringLiteral("tagged"), kBridge}});
        co_await execute(add);
        alive(self);
        rows = co_await list(find);
        alive(self);
    }
    const QString id = rows.isEmpty() ? QString() : rowText(rows.first(), QStringLiteral(".id"));
    if (id.isEmpty()) co_return std::nullopt;
    staticVlanRowIds_.insert(vlanId, id);
    bridgeVlanIds_.insert(vlanId);
    co_return id;
}

// Adds or removes one port in the tagged or untagged list of a VLAN. A set replaces the whole
// list, so the current one is read first: adding ether4 to "ether2,ether3" writes
// "ether2,ether3,ether4".
QCoro::Task<> LanManagementViewModel::member(int vlanId, QString port, bool add, bool tagged) {
    using namespace lan_management_detail;
    QPointer<LanManagementViewModel> self(this);
    QString rowId = staticVlanRowIds_.value(vlanId);
    if (rowId.isEmpty()) {
        // Without a static row there is no editable list to remove the port from, so no row is
        // created for a removal.
        if (!add) co_return;
        const std::optional<QString> made = co_await ensureStaticVlanRow(vlanId);
        alive(self);
        if (!made) co_return;
        rowId = *made;
    }
    const QString field = tagged ? QStringLiteral("tagged") : QStringLiteral("untagged");
    const QStringList words6 = BridgeVlans::sentences().printWords(
        MenuQuery{}.where(QStringLiteral(".id"), rowId).only({QStringLiteral(".id"), field}));
    const RouterRows rows = co_await list(words6);
    alive(self);
    if (rows.isEmpty()) co_return;
    const QStringList before = memberListOf(rowText(rows.first(), field));
    QStringList members = before;
    if (add) {
        if (!members.contains(port)) members << port;
    } else {
        members.removeAll(port);
    }
    // Keeps the bridge in each tagged list that is written, on removal too: taking ether5 out of
    // "ether5" leaves the bridge name, not an empty list.
    if (tagged && !members.contains(kBridge)) members << kBridge;
    // An unchanged list is not sent, which matters for clearFromAllVlans, where most ports are in
    // few of the rows.
    if (members == before) co_return;
    const QStringList words7 = BridgeVlans::sentences().setWords(rowId, {{field, members.join(QLatin1Char(','))}});
    co_await execute(words7);
}

// Goes through both lists of each known VLAN, since the cache does not record where a port is a
// member. A VLAN with only a dynamic row costs no router call.
QCoro::Task<> LanManagementViewModel::clearFromAllVlans(QString port) {
    QPointer<LanManagementViewModel> self(this);
    for (const int id : lan_management_detail::sortedIds(bridgeVlanIds_)) {
        co_await member(id, port, false, false);
        lan_management_detail::alive(self);
        co_await member(id, port, false, true);
        lan_management_detail::alive(self);
    }
}

// Wraps a role change in the saving state and turns its outcome into a bool plus errorText_.
// Rented roles take their own path through setRented, which catches its errors itself; other roles
// go through writeRole, which throws.
QCoro::Task<bool> LanManagementViewModel::setRole(QString port, PortRoleOption role) {
    using namespace lan_management_detail;
    QPointer<LanManagementViewModel> self(this);
    isSaving_ = true;
    errorText_.reset();
    notify();
    if (role.isRented()) {
        const bool rented = co_await setRented(port);
        if (!self) co_return false;
        isSaving_ = false;
        notify();
        co_return rented;
    }
    std::exception_ptr failure;
    try {
        co_await writeRole(port, role);
    } catch (...) {
        // Stored instead of handled on the spot, so that self is tested before a member is
        // written.
        failure = std::current_exception();
    }
    if (!self) co_return false;
    isSaving_ = false;
    if (failure) {
        errorText_ = textForm(failure);
        logLine(QStringLiteral("set ") + port + QStringLiteral(" failed: ") + *errorText_);
    }
    notify();
    co_return !failure;
}

// Brings the router to the wanted role in a fixed order: end a rent, make sure of the bridge port
// row, clear old VLAN memberships, add the new ones, set pvid and frame types, read again. VLAN 20
// gives an untagged membership in 20 and pvid 20; a trunk over 10 and 20 gives tagged memberships
// in both and pvid 1.
QCoro::Task<> LanManagementViewModel::writeRole(QString port, PortRoleOption role) {
    using namespace lan_management_detail;
    QPointer<LanManagementViewModel> self(this);
    // Comes before the id lookup, because takeRented reads the layout again and may change the
    // cached ids.
    if (rentLeaving(port, role)) {
        co_await takeRented(port);
        alive(self);
    }
    QString id = bridgePortIds_.value(port);
    if (!id.isEmpty()) {
        // Clearing an id whose row is gone sends the code below down the add path instead of
        // changing a missing row.
        const bool there = co_await exists(id);
        alive(self);
        if (!there) id.clear();
    }
    if (role.vlanId == PortRoleOption::kNotUsedId) {
        if (!id.isEmpty()) {
            // Memberships are cleared before the row is removed, so the port's name does not
            // linger in the VLAN lists.
            co_await clearFromAllVlans(port);
            alive(self);
            co_await execute(BridgePorts::sentences().removeWords(id));
            alive(self);
        }
        co_await fetchLanData(true);
        co_return;
    }
    if (id.isEmpty()) {
        const QStringList words8 = BridgePorts::sentences().addWords(
            {{QStringLiteral("interface"), port}, {QStringLiteral("bridge"), kBridge}});
        co_await execute(words8);
        alive(self);
        // Needed to learn the new row's id. A failed read does not throw, but it leaves the id
        // empty, and the check below then stops the change.
        co_await fetchLanData(true);
        alive(self);
        id = bridgePortIds_.value(port);
        if (id.isEmpty())
            throw AppException(QStringLiteral("Could not add ") + port + QStringLiteral(" to ") + kBridge +
                               QLatin1Char('.'));
    }
    // Without this, a move from VLAN 10 to 20 would leave the port untagged in both.
    co_await clearFromAllVlans(port);
    alive(self);
    if (role.vlanId == PortRoleOption::kTrunkId) {
        // Covers VLANs known only from dynamic rows too; member gives those a static row.
        for (const int vlan : sortedIds(bridgeVlanIds_)) {
            co_await member(vlan, port, true, true);
            alive(self);
        }
        const QStringList words9 = BridgePorts::sentences().setWords(
            id, {{QStringLiteral("pvid"), QStringLiteral("1")}, {QStringLiteral("frame-types"), kTaggedOnly}});
        co_await execute(words9);
    } else {
        co_await member(role.vlanId, port, true, false);
        alive(self);
        const QStringList words10 = BridgePorts::sentences().setWords(
            id, {{QStringLiteral("pvid"), QString::number(role.vlanId)}, {QStringLiteral("frame-types"), kAccessOnly}});
        co_await execute(words10);
    }
    alive(self);
    co_await fetchLanData(true);
}

// A port that is not listed and a port with an empty comment both give nullopt.
std::optional<QString> LanManagementViewModel::commentOf(const QString& port) const {
    for (const RouterRow& row : ports_) {
        if (rowText(row, QStringLiteral("name")) != port) continue;
        const QString comment = rowText(row, QStringLiteral("comment"));
        return comment.isEmpty() ? std::nullopt : std::optional<QString>(comment);
    }
    return std::nullopt;
}

// Writes the comment and then patches the cached rows, with no new read. It leaves isSaving_ and
// errorText_ alone; the caller gets the exception.
QCoro::Task<> LanManagementViewModel::setPortName(QString port, QString name) {
    std::shared_ptr<CommandExecutorService> ch = channel();
    if (!ch) throw AppException(lan_management_detail::noRouterText());
    QPointer<LanManagementViewModel> self(this);
    std::function<bool(ShopPermission)> can = deps_.can;
    // Captures a copy of the callback, not the view model, so it stays usable if the view model
    // goes away during the write. Any permission other than routerAdmin is refused, as is a
    // missing callback.
    PermissionCheck check = [can](const QString& permission) {
        return permission == wire(ShopPermission::routerAdmin) && can && can(ShopPermission::routerAdmin);
    };
    co_await InterfaceCommentService::setComment(routerCommandsOf(*ch), port, name, check);
    if (!self) co_return;
    // The cache gets the name in its cleaned form, so commentOf returns the new name from here on.
    const QString cleaned = cleanPortComment(name);
    RouterRows next;
    for (RouterRow row : ports_) {
        if (rowText(row, QStringLiteral("name")) == port) row.insert(QStringLiteral("comment"), cleaned);
        next.append(row);
    }
    ports_ = next;
    notify();
}

} // namespace qm
