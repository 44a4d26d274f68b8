/*
 * Lists, creates and deletes the hotspot networks that sit on VLAN interfaces of one router
 * bridge, and moves router ports between them. fetchServers joins rows from five router menus into
 * servers_ and notes in listRouter_ which router they describe. createHotspotServer and
 * deleteHotspotServer send the router commands and then read the list again; rollBack undoes a
 * creation that stopped half way. create, assignPortsTo and remove put questions to the user
 * around these and turn the outcome into a note. Failures travel in refusal_, error_, failedStep_
 * and rollbackIncomplete_, which a creation or deletion resets at its start and hotspotRefusalText
 * reads afterwards.
 */
#include "features/settings/viewmodel/hotspot_servers_view_model.h"

#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/router_error_text.h"
#include "core/scripts/lease_idle_queue_judges.h"
#include "core/scripts/rent_network.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/settings/hotspot_servers/hotspot_server_names.h"
#include "features/settings/settings_log.h"
#include "l10n/app_localizations.h"

#include <QHash>
#include <QPointer>

#include <algorithm>

namespace qm {

namespace hotspot_servers_view_model_detail {
namespace {

// Built on first use and kept for the life of the program, so the returned reference can be held
// across suspensions.
const QString& bridge() {
    static const QString name = QStringLiteral("QM_Bridge");
    return name;
}

// "vlan_hs_" is 8 characters long, so vlan_hs_cafe gives cafe. A name without that prefix comes
// back whole, and the pool and profile names derived from it then contain the full interface name.
QString suffixOf(const QString& name) { return name.startsWith(QLatin1String("vlan_hs_")) ? name.mid(8) : name; }

// Log text for the equality conditions alone, for example "?list=LAN ?interface=vlan_hs_cafe". The
// list of wanted properties is not included.
QString queryText(const MenuQuery& query) {
    QStringList words;
    for (const auto& [key, value] : query.equal) words << QLatin1Char('?') + key + QLatin1Char('=') + value;
    return words.join(QLatin1Char(' '));
}

// Ends the recursion of the overload below once no key and value pairs are left.
MenuQuery where(MenuQuery q) { return q; }

// "?key=value" words, in their order: where("name", n, "interface", i).
template <typename... Rest>
MenuQuery where(MenuQuery q, const char* key, QString value, Rest... rest) {
    // Each round takes one pair off the front and passes the rest on, so the conditions keep the
    // order of the arguments. A key without a value matches no overload and does not compile.
    q.where(QString::fromLatin1(key), std::move(value));
    return where(std::move(q), rest...);
}

// Entry point for callers: starts from an empty query. The pairs after the first must alternate in
// the same way, a character literal for the key and a QString for the value.
template <typename... Rest>
MenuQuery where(const char* key, QString value, Rest... rest) {
    return where(MenuQuery{}, key, std::move(value), rest...);
}

// Call it from inside a catch block: elsewhere std::current_exception() is null and there is no
// failure to describe.
QString errorNow() { return failureText(std::current_exception()); }

// The hotspot server on one interface.
struct ServerOn {
    QString name;
    QString profile;
    QString pool;
};

} // namespace
} // namespace hotspot_servers_view_model_detail

namespace hsd = hotspot_servers_view_model_detail;

// roles may be null; the methods that work with ports test roles_ first and then report no ports
// or no role.
HotspotServersViewModel::HotspotServersViewModel(RouterViewModel& router, HotspotPortRoles* roles,
                                                 std::function<QString()> mainPortalDnsName, QObject* parent)
    : QObject(parent), router_(router), roles_(roles), mainPortalDnsName_(std::move(mainPortalDnsName)) {
    // Set before the signal is connected, so a changed signal that does not alter the selection is
    // not mistaken for a switch and does not start a second read.
    watchedRouter_ = selectedRouterId();
    connect(&router_, &RouterViewModel::changed, this, [this] { onRouterChanged(); });
    detach(fetchServers(), QStringLiteral("HOTSPOT SERVERS"));
}

HotspotServersViewModel::~HotspotServersViewModel() = default;

void HotspotServersViewModel::log(const QString& line) const {
    qCDebug(lcSettings).noquote() << QStringLiteral("[HotspotServers] ") + line;
}

// Gives the ID rather than the router object, so that the value can be kept across suspensions and
// compared later. No selection is nullopt, and two such values compare equal.
std::optional<QString> HotspotServersViewModel::selectedRouterId() const {
    const auto& r = router_.selectedRouter();
    return r ? std::optional<QString>(r->id) : std::nullopt;
}

// The router view model signals every kind of change through the same signal; comparing IDs lets
// through just the ones where the selection is a different router, or went from or to none.
void HotspotServersViewModel::onRouterChanged() {
    const std::optional<QString> now = selectedRouterId();
    if (now == watchedRouter_) return;
    watchedRouter_ = now;
    // Another router: its list is read afresh (a read already running covers it when it started for this one).
    detach(fetchServers(), QStringLiteral("HOTSPOT SERVERS"));
}

// Asks for the number of matching rows first and prints them only if there may be some. A count of
// 0 returns an empty list without a print; a reply that holds no readable count falls through to
// the print. Failures are thrown to the caller.
QCoro::Task<RouterRows> HotspotServersViewModel::list(MenuSentences menu, MenuQuery query) {
    // The count takes over the conditions but not the list of wanted properties, which matters to
    // the print alone.
    MenuQuery counted;
    counted.equal = query.equal;
    const RouterRows count = co_await router_.executeCommands(menu.countWords(counted));
    const std::optional<qint64> n = CommandExecutorService::countFrom(count);
    if (n && *n == 0) co_return RouterRows{};
    co_return co_await router_.executeCommands(menu.printWords(query));
}

// Looks up the IDs of the matching rows, then removes them one by one. No match counts as success,
// so it can be repeated. Exceptions end here as false, which lets rollBack and deleteHotspotServer
// go on with their next menu; rows removed before the failure stay removed.
QCoro::Task<bool> HotspotServersViewModel::removeWhere(MenuSentences menu, MenuQuery query) {
    try {
        MenuQuery ids = query;
        ids.only(QStringList{QStringLiteral(".id")});
        const RouterRows rows = co_await list(menu, ids);
        for (const RouterRow& row : rows)
            co_await router_.executeCommands(menu.removeWords(rowText(row, QStringLiteral(".id"))));
        co_return true;
    } catch (...) {
        log(QStringLiteral("remove ") + menu.path() + QLatin1Char(' ') + hsd::queryText(query) +
            QStringLiteral(" failed: ") + hsd::errorNow());
    }
    co_return false;
}

// Collects the menu path of a failed removal instead of stopping, so a deletion clears as much as
// it can and names the rest at the end.
QCoro::Task<> HotspotServersViewModel::removeNoting(QStringList* failed, MenuSentences menu, MenuQuery query) {
    // Taken before menu is moved into removeWhere on the next line.
    const QString path = menu.path();
    if (!co_await removeWhere(std::move(menu), std::move(query))) failed->append(path);
}

// Reads the VLAN interfaces first and the four other menus only if some VLAN sits on the bridge.
// It clears readError_ but leaves error_ alone, so the error of a creation or deletion survives
// the read that follows it.
QCoro::Task<> HotspotServersViewModel::fetchServers() {
    isLoading_ = true;
    readError_.reset();
    emit changed();
    // Noted before the first suspension: the selection can change while the replies are under way,
    // and the list must be labelled with the router the read began on.
    const std::optional<QString> forRouter = selectedRouterId();
    try {
        const MenuQuery vlanQuery =
            MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("vlan-id"), QStringLiteral("interface")});
        const RouterRows vlanRows = co_await list(VlanInterfaces::sentences(), vlanQuery);
        RouterRows onBridge;
        for (const RouterRow& r : vlanRows)
            if (rowText(r, QStringLiteral("interface")) == hsd::bridge()) onBridge.append(r);
        // Counts any VLAN on the bridge, including the two that are left out of the list further
        // down. createHotspotServer refuses to run while this is false.
        hasVlanLayout_ = !onBridge.isEmpty();
        if (onBridge.isEmpty()) {
            servers_.clear();
        } else {
            const MenuQuery addressQuery = MenuQuery{}.only({QStringLiteral("address"), QStringLiteral("interface")});
            const RouterRows addressRows = co_await list(IpAddresses::sentences(), addressQuery);
            const MenuQuery serverQuery = MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("interface"),
                                                            QStringLiteral("profile"), QStringLiteral("address-pool")});
            const RouterRows serverRows = co_await list(HotspotServers::sentences(), serverQuery);
            const MenuQuery profileQuery = MenuQuery{}.only(
                {QStringLiteral("name"), QStringLiteral("dns-name"), QStringLiteral("html-directory")});
            const RouterRows profileRows = co_await list(HotspotServerProfiles::sentences(), profileQuery);
            const MenuQuery poolQuery = MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("ranges")});
            const RouterRows poolRows = co_await list(IpPools::sentences(), poolQuery);
            // The rows are indexed by interface or by name so that each VLAN finds its parts with
            // one lookup. insert replaces an earlier entry: with two addresses on one interface,
            // the row read last is the one shown.
            QHash<QString, QString> addressBy;
            for (const RouterRow& r : addressRows) {
                const QString iface = rowText(r, QStringLiteral("interface"));
                if (!iface.isEmpty()) addressBy.insert(iface, rowText(r, QStringLiteral("address")));
            }
            QHash<QString, hsd::ServerOn> serverBy;
            for (const RouterRow& r : serverRows) {
                const QString iface = rowText(r, QStringLiteral("interface"));
                if (iface.isEmpty()) continue;
                serverBy.insert(iface, {rowText(r, QStringLiteral("name")), rowText(r, QStringLiteral("profile")),
                                        rowText(r, QStringLiteral("address-pool"))});
            }
            QHash<QString, QString> dnsBy;
            for (const RouterRow& r : profileRows) {
                const QString name = rowText(r, QStringLiteral("name"));
                if (!name.isEmpty()) dnsBy.insert(name, rowText(r, QStringLiteral("dns-name")));
            }
            QHash<QString, QString> rangesBy;
            for (const RouterRow& r : poolRows) {
                const QString name = rowText(r, QStringLiteral("name"));
                if (!name.isEmpty()) rangesBy.insert(name, rowText(r, QStringLiteral("ranges")));
            }
            QList<QVariantMap> records;
            for (const RouterRow& r : onBridge) {
                const QString name = rowText(r, QStringLiteral("name"));
                // These two share the bridge but are not listed as hotspots.
                if (name == QLatin1String("vlan_pppoe") || name == QLatin1String("vlan_mgmt")) continue;
                const QString suffix = hsd::suffixOf(name);
                // A VLAN without a hotspot server yields an empty ServerOn, and the names are then
                // derived as createHotspotServer would form them: vlan_hs_cafe falls back to
                // hsprof-cafe and hs-pool-cafe. DNS name and range can thus still be found when
                // just the server row is gone.
                const hsd::ServerOn hs = serverBy.value(name);
                const QString profile = hs.profile.isEmpty() ? QStringLiteral("hsprof-") + suffix : hs.profile;
                const QString pool = hs.pool.isEmpty() ? QStringLiteral("hs-pool-") + suffix : hs.pool;
                records.append(QVariantMap{{QStringLiteral("name"), name},
                                           {QStringLiteral("vlan-id"), rowText(r, QStringLiteral("vlan-id"))},
                                           {QStringLiteral("address"), addressBy.value(name)},
                                           {QStringLiteral("dns-name"), dnsBy.value(profile)},
                                           {QStringLiteral("profile"), profile},
                                           {QStringLiteral("server"), hs.name},
                                           {QStringLiteral("pool"), pool},
                                           {QStringLiteral("pool-range"), rangesBy.value(pool)},
                                           {QStringLiteral("built-in"), isBaseLayoutVlan(name)}});
            }
            // Built-in entries come first, then names in ascending order. The flag decides alone
            // when it differs, so a built-in VLAN precedes vlan_hs_a whatever it is called.
            std::stable_sort(records.begin(), records.end(), [](const QVariantMap& a, const QVariantMap& b) {
                const bool ab = a.value(QStringLiteral("built-in")).toBool();
                const bool bb = b.value(QStringLiteral("built-in")).toBool();
                if (ab != bb) return ab;
                return a.value(QStringLiteral("name")).toString() < b.value(QStringLiteral("name")).toString();
            });
            // Replaced in one go after all the reads have succeeded, so a read that fails half way
            // leaves the earlier records in place.
            servers_ = records;
        }
        // refusedTarget compares this with the current selection before it lets a change through.
        listRouter_ = forRouter;
    } catch (...) {
        // A read of the router left behind: the read of the new one owns the list.
        if (isRouterSwitched(std::current_exception())) {
            log(QStringLiteral("read of the router left behind stopped"));
            co_return;
        }
        readError_ = QStringLiteral("Could not read VLANs: ") + hsd::errorNow();
        log(*readError_);
        listRouter_ = forRouter;
    }
    isLoading_ = false;
    emit changed();
}

// Shared gate for deletion and port assignment. True means the target was refused, with error_ set
// and changed already emitted, so the caller just returns false.
bool HotspotServersViewModel::refusedTarget(const QString& name) {
    if (isRentInterfaceName(name)) {
        error_ = name + QStringLiteral(" belongs to a rented port: use Rented ports.");
        emit changed();
        return true;
    }
    // The name was picked from a list of another router, where the same interface name may stand
    // for something else. Acting on it could change the wrong network.
    if (listRouter_ != selectedRouterId()) {
        error_ = QStringLiteral("The hotspot list is from another router. It is being read again.");
        emit changed();
        // A read already running will bring the list up to date, so a second one is not started
        // beside it.
        if (!isLoading_) detach(fetchServers(), QStringLiteral("HOTSPOT SERVERS"));
        return true;
    }
    return false;
}

// Checks the name, picks a free VLAN ID and network from what the router holds, then adds the rows
// step by step. A reason the user can correct goes into refusal_, other failures into error_.
// False means no new hotspot is in place, apart from leftovers that rollbackIncomplete_ reports;
// true means the list has been read again and lastCreated_ describes the result.
QCoro::Task<bool> HotspotServersViewModel::createHotspotServer(QString name) {
    const QString n = sanitiseHotspotName(name);
    const QString d = hotspotDnsNameFor(n);
    refusal_.reset();
    error_.reset();
    failedStep_.reset();
    rollbackIncomplete_ = false;
    // Stored before the checks, because the text for a taken DNS name quotes it after this method
    // has returned.
    attemptedDnsName_ = d;
    if (n.isEmpty() || d.isEmpty()) {
        refusal_ = HotspotServerRefusal::emptyName;
        emit changed();
        co_return false;
    }
    // The portal's name is trimmed and lower-cased but d is compared as it is, so the match relies
    // on hotspotDnsNameFor returning lower case. The comparison with existing profiles below
    // relies on the same.
    if (d == mainPortalDnsName().trimmed().toLower()) {
        refusal_ = HotspotServerRefusal::reservedDnsName;
        emit changed();
        co_return false;
    }
    if (!hasVlanLayout_) {
        error_ = QStringLiteral("Migrate to the VLAN layout first.");
        emit changed();
        co_return false;
    }
    isCreating_ = true;
    lastCreated_.reset();
    emit changed();
    // Lives outside the try block because the rollback runs after the catch and needs it there.
    QList<Undo> undo;
    try {
        const MenuQuery profileQuery =
            MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("dns-name"), QStringLiteral("html-directory")});
        const RouterRows profiles = co_await list(HotspotServerProfiles::sentences(), profileQuery);
        for (const RouterRow& p : profiles) {
            if (rowText(p, QStringLiteral("dns-name")).trimmed().toLower() == d) {
                refusal_ = HotspotServerRefusal::dnsNameTaken;
                isCreating_ = false;
                emit changed();
                co_return false;
            }
        }
        // Taken from the profiles already on the router. Without one, the html-directory attribute
        // is left out and the router applies its own default.
        const std::optional<QString> theme = hotspotThemeDirectoryFrom(profiles);
        const QString iface = QStringLiteral("vlan_hs_") + n;
        // Kept in a member because rollBack looks for this very interface when it judges whether
        // anything was left behind.
        attemptedInterface_ = iface;
        const MenuQuery vlanIds = MenuQuery{}.only({QStringLiteral("vlan-id")});
        // Covers the VLAN interfaces of the whole router, not just those on the bridge, so the
        // next ID also takes account of VLANs on other parents. The addresses below are likewise
        // read for all interfaces.
        const RouterRows vlanRows = co_await list(VlanInterfaces::sentences(), vlanIds);
        const int vlanId = nextHotspotVlanId(vlanRows);
        const MenuQuery addressQuery = MenuQuery{}.only({QStringLiteral("address")});
        const RouterRows addressRows = co_await list(IpAddresses::sentences(), addressQuery);
        const std::optional<int> octet = nextHotspotSecondOctet(addressRows);
        if (!octet) {
            error_ = QStringLiteral("No free network is left for another hotspot.");
            isCreating_ = false;
            emit changed();
            co_return false;
        }
        // The gateway, network and pool ranges come from the same octet and are written below with
        // /22, a block of 1024 addresses. The prefix appears in the address, in the DHCP network
        // and in lastCreated_, so a change of size must reach all three and HotspotNetwork.
        const HotspotNetwork net = HotspotNetwork::forOctet(*octet);
        const QString v = QString::number(vlanId);
        const QString pool = QStringLiteral("hs-pool-") + n;
        const QString profile = QStringLiteral("hsprof-") + n;
        MenuAttributes profileAttributes{
            {QStringLiteral("name"), profile},
            {QStringLiteral("hotspot-address"), net.gateway},
            {QStringLiteral("dns-name"), d},
            {QStringLiteral("login-by"), QStringLiteral("cookie,https,http-pap,http-chap,mac-cookie")}};
        if (theme) profileAttributes.append({QStringLiteral("html-directory"), *theme});
        // One command together with the query that finds its row again. With mayFail set, a
        // refused command is skipped instead of ending the creation.
        struct Step {
            QStringList words;
            Undo undo;
            bool mayFail = false;
        };
        // The order follows the references between rows: the DHCP server names the interface and
        // the pool, and the hotspot server names the interface, the pool and the profile, so these
        // must exist first. With n as cafe the rows are vlan_hs_cafe, hs-pool-cafe, dhcp-cafe,
        // hsprof-cafe and hs-cafe. Only the two interface list memberships may fail.
        const std::vector<Step> steps{
            {BridgeVlans::sentences().addWords({{QStringLiteral("bridge"), hsd::bridge()},
                                                {QStringLiteral("vlan-ids"), v},
                                                {QStringLiteral("tagged"), hsd::bridge()}}),
             {BridgeVlans::sentences(),
              hsd::where("vlan-ids", v, "bridge", hsd::bridge(), "dynamic", QStringLiteral("no"))}},
            {VlanInterfaces::sentences().addWords({{QStringLiteral("name"), iface},
                                                   {QStringLiteral("interface"), hsd::bridge()},
                                                   {QStringLiteral("vlan-id"), v}}),
             {VlanInterfaces::sentences(), hsd::where("name", iface)}},
            {InterfaceListMembers::sentences().addWords(
                 {{QStringLiteral("list"), QStringLiteral("LAN")}, {QStringLiteral("interface"), iface}}),
             {InterfaceListMembers::sentences(), hsd::where("list", QStringLiteral("LAN"), "interface", iface)},
             true},
            {InterfaceListMembers::sentences().addWords(
                 {{QStringLiteral("list"), QStringLiteral("QM_HOTSPOT")}, {QStringLiteral("interface"), iface}}),
             {InterfaceListMembers::sentences(), hsd::where("list", QStringLiteral("QM_HOTSPOT"), "interface", iface)},
             true},
            {IpAddresses::sentences().addWords({{QStringLiteral("address"), net.gateway + QStringLiteral("/22")},
                                                {QStringLiteral("interface"), iface},
                                                {QStringLiteral("network"), net.network}}),
             {IpAddresses::sentences(), hsd::where("interface", iface)}},
            {IpPools::sentences().addWords(
                 {{QStringLiteral("name"), pool}, {QStringLiteral("ranges"), net.poolRanges}}),
             {IpPools::sentences(), hsd::where("name", pool)}},
            {DhcpNetworks::sentences().addWords({{QStringLiteral("address"), net.network + QStringLiteral("/22")},
                                                 {QStringLiteral("gateway"), net.gateway},
                                                 {QStringLiteral("dns-server"), net.gateway}}),
             {DhcpNetworks::sentences(), hsd::where("gateway", net.gateway)}},
            {DhcpServers::sentences().addWords({{QStringLiteral("name"), QStringLiteral("dhcp-") + n},
                                                {QStringLiteral("interface"), iface},
                                                {QStringLiteral("address-pool"), pool},
                                                {QStringLiteral("disabled"), QStringLiteral("no")},
                                                {QStringLiteral("lease-script"), leaseScriptSource()}}),
             {DhcpServers::sentences(), hsd::where("name", QStringLiteral("dhcp-") + n)}},
            {HotspotServerProfiles::sentences().addWords(profileAttributes),
             {HotspotServerProfiles::sentences(), hsd::where("name", profile)}},
            {HotspotServers::sentences().addWords({{QStringLiteral("name"), QStringLiteral("hs-") + n},
                                                   {QStringLiteral("interface"), iface},
                                                   {QStringLiteral("address-pool"), pool},
                                                   {QStringLiteral("profile"), profile},
                                                   {QStringLiteral("idle-timeout"), QStringLiteral("5m")},
                                                   {QStringLiteral("disabled"), QStringLiteral("no")}}),
             {HotspotServers::sentences(), hsd::where("name", QStringLiteral("hs-") + n)}},
        };
        for (const Step& step : steps) {
            // Set before the command is sent, so after an exception it names the step that broke.
            // It stays empty when one of the reads above fails, and hotspotRefusalText then says
            // nothing about a rollback.
            failedStep_ = step.words.first();
            try {
                co_await router_.executeCommands(step.words);
            } catch (...) {
                if (!step.mayFail) throw;
                continue;
            }
            // Recorded only after the command succeeded. If an add is refused because a row of
            // that name already exists, the rollback must not delete that older row.
            undo.append(step.undo);
        }
        lastCreated_ = QVariantMap{{QStringLiteral("name"), iface},
                                   {QStringLiteral("vlan-id"), v},
                                   {QStringLiteral("address"), net.gateway + QStringLiteral("/22")},
                                   {QStringLiteral("dns-name"), d}};
        // The loop leaves the last step's menu in here; without the reset a successful creation
        // would look as if it had failed there.
        failedStep_.reset();
    } catch (...) {
        error_ = hsd::errorNow();
        log(QStringLiteral("create failed at ") + failedStep_.value_or(QString()) + QStringLiteral(": ") + *error_);
    }
    // C++ does not allow co_await inside a catch block, so the handler stores the error and the
    // rollback waits until here. rollBack reads the list again itself, hence no fetchServers in
    // this branch.
    if (error_) {
        co_await rollBack(undo);
        isCreating_ = false;
        emit changed();
        co_return false;
    }
    co_await fetchServers();
    isCreating_ = false;
    emit changed();
    co_return true;
}

// Removes the recorded rows and then checks the result on the router. The entries are passed by
// value so that the coroutine owns them while it is suspended.
QCoro::Task<> HotspotServersViewModel::rollBack(QList<Undo> entries) {
    bool madeInterface = false;
    for (const Undo& u : entries)
        madeInterface = madeInterface || u.menu.path() == QLatin1String(VlanInterfaces::kPath);
    // Newest first, so the hotspot server goes before the profile and pool it names, and the VLAN
    // interface goes after the rows that refer to it. A failed removal is noted and the remaining
    // ones are still tried.
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (!co_await removeWhere(it->menu, it->query)) {
            rollbackIncomplete_ = true;
            log(QStringLiteral("rollback of ") + it->menu.path() + QStringLiteral(" failed: the removal did not take"));
        }
    }
    // Judged by the VLAN interface, and only one this creation made.
    if (madeInterface) {
        // A removal can be reported as done and the interface still be there, so the router is
        // asked once more. Being unable to ask counts as incomplete too, since nothing then shows
        // that the interface is gone.
        try {
            const MenuQuery vlanQuery = MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("interface")});
            const RouterRows rows = co_await list(VlanInterfaces::sentences(), vlanQuery);
            for (const RouterRow& r : rows)
                if (rowText(r, QStringLiteral("interface")) == hsd::bridge() &&
                    rowText(r, QStringLiteral("name")) == attemptedInterface_)
                    rollbackIncomplete_ = true;
        } catch (...) {
            rollbackIncomplete_ = true;
        }
    }
    co_await fetchServers();
}

// Moves the ports away first, then removes the parts from the hotspot server down to the bridge
// VLAN row. A port that cannot be moved ends it before anything is deleted; a part that cannot be
// removed is noted and the rest still goes. True requires that no removal failed.
QCoro::Task<bool> HotspotServersViewModel::deleteHotspotServer(QString name) {
    refusal_.reset();
    error_.reset();
    failedStep_.reset();
    rollbackIncomplete_ = false;
    if (isBaseLayoutVlan(name)) {
        error_ = name + QStringLiteral(" is part of the base layout and cannot be removed.");
        emit changed();
        co_return false;
    }
    if (refusedTarget(name)) co_return false;
    isDeleting_ = true;
    movedBack_.clear();
    emit changed();
    // Gives back the short name used at creation: vlan_hs_cafe becomes cafe, which leads to
    // hsprof-cafe and hs-pool-cafe below.
    const QString s = hsd::suffixOf(name);
    QStringList failed;
    try {
        MenuQuery vlanQuery = hsd::where("name", name);
        vlanQuery.only({QStringLiteral(".id"), QStringLiteral("vlan-id")});
        const RouterRows vlan = co_await list(VlanInterfaces::sentences(), vlanQuery);
        // Read now because the VLAN interface that holds the ID is removed before the bridge VLAN
        // row that is looked up by it. Without such an interface there are no ports to move and
        // the bridge VLAN step is skipped.
        const std::optional<QString> t =
            vlan.isEmpty() ? std::nullopt : std::optional<QString>(rowText(vlan.first(), QStringLiteral("vlan-id")));
        bool parsed = false;
        const int v = t ? t->toInt(&parsed) : 0;
        if (t && parsed && roles_) {
            // portsOn works from the state held by roles_, so that state has to be fresh before it
            // decides which ports would be cut off.
            co_await roles_->refresh();
            const QStringList ports = portsOn(v);
            if (!ports.isEmpty()) {
                // The first role marked as the main hotspot receives the ports. Without one the
                // deletion is refused, because the ports would keep a VLAN that is about to
                // vanish.
                std::optional<HotspotPortRole> target;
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
                // One port after the other, stopping at the first failure. Ports moved before it
                // stay on the main hotspot and remain listed in movedBack_.
                for (const QString& port : ports) {
                    if (!co_await roles_->setRole(port, *target)) {
                        error_ = (QStringLiteral("Could not move ") + port +
                                  QStringLiteral(" back to the built-in hotspot, so nothing was deleted. ") +
                                  roles_->errorText().value_or(QString()))
                                     .trimmed();
                        isDeleting_ = false;
                        emit changed();
                        co_return false;
                    }
                    movedBack_.append(port);
                }
            }
        }
        co_await removeNoting(&failed, HotspotServers::sentences(), hsd::where("interface", name));
        // Profile and pool are matched by the names given at creation, not by those in the server
        // row, so a differently named one that the server was pointed to is left alone.
        co_await removeNoting(&failed, HotspotServerProfiles::sentences(),
                              hsd::where("name", QStringLiteral("hsprof-") + s));
        co_await removeNoting(&failed, DhcpServers::sentences(), hsd::where("interface", name));
        MenuQuery addressQuery = hsd::where("interface", name);
        addressQuery.only({QStringLiteral(".id"), QStringLiteral("address")});
        const RouterRows addresses = co_await list(IpAddresses::sentences(), addressQuery);
        // The DHCP network row carries no interface and is found by its gateway, so the address
        // must be read before it is removed. The part before the slash of the first address is
        // used; with no address the DHCP network step is skipped.
        const std::optional<QString> g =
            addresses.isEmpty()
                ? std::nullopt
                : std::optional<QString>(
                      rowText(addresses.first(), QStringLiteral("address")).section(QLatin1Char('/'), 0, 0));
        for (const RouterRow& a : addresses) {
            const QStringList words = IpAddresses::sentences().removeWords(rowText(a, QStringLiteral(".id")));
            // Unlike removeNoting, a failure here is thrown and ends the deletion, so the VLAN
            // interface and the rows after it are kept.
            co_await router_.executeCommands(words);
        }
        if (g) co_await removeNoting(&failed, DhcpNetworks::sentences(), hsd::where("gateway", *g));
        co_await removeNoting(&failed, IpPools::sentences(), hsd::where("name", QStringLiteral("hs-pool-") + s));
        const MenuQuery lanMember = hsd::where("list", QStringLiteral("LAN"), "interface", name);
        co_await removeNoting(&failed, InterfaceListMembers::sentences(), lanMember);
        const MenuQuery hotspotMember = hsd::where("list", QStringLiteral("QM_HOTSPOT"), "interface", name);
        co_await removeNoting(&failed, InterfaceListMembers::sentences(), hotspotMember);
        co_await removeNoting(&failed, VlanInterfaces::sentences(), hsd::where("name", name));
        if (t)
            co_await removeNoting(&failed, BridgeVlans::sentences(),
                                  hsd::where("vlan-ids", *t, "bridge", hsd::bridge(), "dynamic", QStringLiteral("no")));
        // Forget the creation result once its interface has been deleted, or lastCreated_ would
        // describe a network that was taken away.
        if (lastCreated_ && lastCreated_->value(QStringLiteral("name")).toString() == name) lastCreated_.reset();
    } catch (...) {
        error_ = QStringLiteral("Could not remove the hotspot VLAN: ") + hsd::errorNow();
        log(*error_);
        isDeleting_ = false;
        emit changed();
        co_return false;
    }
    co_await fetchServers();
    if (!failed.isEmpty()) {
        // Both interface list memberships belong to the same menu, so its path can have been noted
        // twice.
        failed.removeDuplicates();
        error_ = QStringLiteral("Could not remove everything of ") + name + QStringLiteral(": ") +
                 failed.join(QStringLiteral(", ")) + QStringLiteral(" still hold parts of it. The rest was removed.");
        log(*error_);
    }
    isDeleting_ = false;
    emit changed();
    co_return failed.isEmpty();
}

// Gives each port the role of the named VLAN, in the order received, and stops at the first
// failure without moving earlier ports back. An empty list succeeds at once and leaves an older
// error_ untouched.
QCoro::Task<bool> HotspotServersViewModel::assignPorts(QString name, QStringList ports) {
    if (ports.isEmpty()) co_return true;
    error_.reset();
    emit changed();
    if (refusedTarget(name)) co_return false;
    // Held as a copy, so it stays valid while the setRole calls suspend.
    const std::optional<HotspotPortRole> role = roleFor(name);
    if (!role || !roles_) {
        error_ = QStringLiteral("No role found for ") + name + QStringLiteral(".");
        emit changed();
        co_return false;
    }
    QStringList moved;
    try {
        for (const QString& port : ports) {
            if (!co_await roles_->setRole(port, *role)) {
                const QString e =
                    roles_->errorText().value_or(QStringLiteral("Could not assign ") + port + QStringLiteral("."));
                // Names the ports that did move, since they are not restored: if the third of
                // three fails, the text ends with the first two in brackets.
                error_ = moved.isEmpty() ? e
                                         : e + QStringLiteral(" (") + moved.join(QStringLiteral(", ")) +
                                               QStringLiteral(" already moved.)");
                emit changed();
                co_return false;
            }
            moved << port;
        }
    } catch (...) {
        error_ = hsd::errorNow();
        emit changed();
        co_return false;
    }
    co_await fetchServers();
    emit changed();
    co_return true;
}

// Emits changed even without roles_, so listeners are told in either case.
QCoro::Task<> HotspotServersViewModel::refreshPorts() {
    if (roles_) co_await roles_->refresh();
    emit changed();
}

// Leaves out ports without a name or without a known role. The order is by plain text, which puts
// ether10 before ether2.
QList<QPair<QString, HotspotPortRole>> HotspotServersViewModel::assignablePorts() const {
    QList<QPair<QString, HotspotPortRole>> out;
    if (!roles_) return out;
    for (const auto& [name, role] : roles_->ports())
        if (!name.isEmpty() && role) out.append({name, *role});
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// A negative ID matches nothing; detailsOf passes -1 for a VLAN ID it could not read as a number.
// Sorting makes the result independent of the order in roles_.
QStringList HotspotServersViewModel::portsOn(int vlanId) const {
    QStringList out;
    if (!roles_) return out;
    for (const auto& [name, role] : roles_->ports())
        if (role && vlanId >= 0 && role->vlanId == vlanId) out << name;
    out.sort();
    return out;
}

// Matches on the interface name, the same text as "name" in the records of servers_. Empty if no
// role option points to that interface.
std::optional<HotspotPortRole> HotspotServersViewModel::roleFor(const QString& name) const {
    if (!roles_) return std::nullopt;
    for (const HotspotPortRole& r : roles_->roleOptions())
        if (r.interfaceName == name) return r;
    return std::nullopt;
}

// Gives a result in every case: a missing or empty text is replaced by a general sentence. The
// flag true sets these notes apart from the ones built in assignPortsTo and remove, which pass
// false.
std::optional<HotspotFlowNote> HotspotServersViewModel::flowFailure(const std::optional<QString>& text) const {
    return HotspotFlowNote{text && !text->isEmpty() ? *text : AppLocalizations::current().text("hsSomethingWrong"),
                           true};
}

// Asks for a name, creates the network and goes straight on to the choice of ports. An empty
// result means there is nothing to tell the user, for instance when no name was given.
QCoro::Task<std::optional<HotspotFlowNote>> HotspotServersViewModel::create(HotspotServerAsks asks) {
    // The answer can take any length of time, and this object may be destroyed meanwhile. The
    // pointer lives in the coroutine's own frame and turns null then, so it is tested after each
    // wait before a member is touched.
    QPointer<HotspotServersViewModel> self(this);
    const std::optional<QString> name = co_await asks.name();
    if (!self || !name) co_return std::nullopt;
    const bool made = co_await createHotspotServer(*name);
    if (!self) co_return std::nullopt;
    if (!made) co_return flowFailure(hotspotRefusalText(AppLocalizations::current(), *this));
    if (!lastCreated_) co_return std::nullopt;
    const QString created = lastCreated_->value(QStringLiteral("name")).toString();
    // asks is given away here and must not be used after this line.
    QCoro::Task<std::optional<HotspotFlowNote>> next = assignPortsTo(created, std::move(asks));
    co_return co_await std::move(next);
}

QCoro::Task<std::optional<HotspotFlowNote>> HotspotServersViewModel::assignPortsTo(QString name,
                                                                                   HotspotServerAsks asks) {
    if (name.isEmpty()) co_return std::nullopt;
    QPointer<HotspotServersViewModel> self(this);
    // Runs before the ports are offered, so the choice shows their current roles and not those
    // from before the network was created.
    co_await refreshPorts();
    if (!self) co_return std::nullopt;
    const QList<QPair<QString, HotspotPortRole>> offered = assignablePorts();
    QCoro::Task<std::optional<QStringList>> picking = asks.ports(name, offered);
    const std::optional<QStringList> ports = co_await std::move(picking);
    // No answer and an empty choice both end the flow without a note; the hotspot itself stays as
    // it is.
    if (!self || !ports || ports->isEmpty()) co_return std::nullopt;
    QCoro::Task<bool> moving = assignPorts(name, *ports);
    const bool moved = co_await std::move(moving);
    if (!self) co_return std::nullopt;
    // Uses error_ directly instead of hotspotRefusalText: assignPorts resets error_ but not
    // refusal_ or failedStep_, so an older creation failure could otherwise be shown in its place.
    if (!moved) co_return flowFailure(routerFailureLine(std::nullopt, error_.value_or(QString())));
    co_return HotspotFlowNote{
        AppLocalizations::current().format("hsPortsMoved", {QString::number(ports->size()), name}), false};
}

// Turns down a built-in network before asking, then confirms, deletes and reports the ports that
// were moved. With no ports moved, a successful deletion gives no note.
QCoro::Task<std::optional<HotspotFlowNote>> HotspotServersViewModel::remove(QString name, HotspotServerAsks asks) {
    QPointer<HotspotServersViewModel> self(this);
    const auto& l = AppLocalizations::current();
    for (const QVariantMap& r : servers_)
        if (r.value(QStringLiteral("name")).toString() == name && r.value(QStringLiteral("built-in")).toBool())
            co_return HotspotFlowNote{l.text("hsOwnHotspot"), false};
    const bool yes = co_await asks.confirmDelete(name);
    if (!self || !yes) co_return std::nullopt;
    const bool removed = co_await deleteHotspotServer(name);
    if (!self) co_return std::nullopt;
    if (!removed) co_return flowFailure(hotspotRefusalText(l, *this));
    if (movedBack_.isEmpty()) co_return std::nullopt;
    co_return HotspotFlowNote{l.format("hsMovedBack", {movedBack_.join(QStringLiteral(", "))}), false};
}

// Returns a copy of the record, so the details stay as they were when a later read replaces
// servers_. The ports are a function instead: it looks at roles_ on each call and follows later
// moves.
std::optional<HotspotServerDetails> HotspotServersViewModel::detailsOf(const QString& name) const {
    QVariantMap record;
    for (const QVariantMap& r : servers_)
        if (r.value(QStringLiteral("name")).toString() == name) record = r;
    if (record.isEmpty()) return std::nullopt;
    bool ok = false;
    const int vlan = record.value(QStringLiteral("vlan-id")).toString().toInt(&ok);
    // The view model is app-wide: it outlives the details dialog.
    std::function<QStringList()> ports = [this, id = ok ? vlan : -1] { return portsOn(id); };
    return HotspotServerDetails{record, std::move(ports)};
}

// The order of the tests matters. A refusal comes first, as nothing had been added by then.
// failedStep_ is filled during creation only, so the sentence about the rollback appears for a
// broken creation and not for a deletion. What remains is the plain error, or nullopt if that
// gives an empty line.
std::optional<QString> hotspotRefusalText(const AppLocalizations& l10n, const HotspotServersViewModel& model) {
    if (model.refusal()) {
        switch (*model.refusal()) {
        case HotspotServerRefusal::emptyName: return l10n.text("hsRefusalEmptyName");
        case HotspotServerRefusal::reservedDnsName:
            return l10n.format("hsRefusalReserved", {model.mainPortalDnsName()});
        case HotspotServerRefusal::dnsNameTaken: return l10n.format("hsRefusalTaken", {model.attemptedDnsName()});
        }
    }
    if (model.failedStep() && model.error())
        return routerFailureLine(model.failedStep(), model.error()) + QLatin1Char('\n') +
               l10n.text(model.rollbackIncomplete() ? "hsRollbackIncomplete" : "hsRollbackDone");
    const QString summary = routerFailureLine(std::nullopt, model.error().value_or(QString()));
    if (summary.isEmpty()) return std::nullopt;
    return summary;
}

} // namespace qm
