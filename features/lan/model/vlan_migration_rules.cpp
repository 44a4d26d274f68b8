/*
 * Judges whether a router can be moved to the VLAN layout, plans which ports go where, and checks
 * the ports against that plan once they are on the new bridge. judgeBridges comes first: it either
 * stops with a blocker or leaves a plan in the judgement. judgeRouter needs that plan, completes
 * it with the secondary bridge's address and adds further blockers and warnings.
 * migrationPortProblems compares port and VLAN rows with the plan. The functions work on rows
 * already read and send nothing to the router.
 */
#include "features/lan/model/vlan_migration_rules.h"

#include "core/services/enrolment/router_readiness.h"
#include "core/utils/routeros_quote.h"
#include "core/utils/text_guards.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace qm {

namespace vlan_migration_rules_detail {
namespace {

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// No rows give an empty text, the same as an empty value would, so callers must decide what an
// absent reading means. For the clock it ends in a blocker.
QString first(const RouterRows& rows, const QString& key) {
    return rows.isEmpty() ? QString() : rowText(rows.first(), key);
}

MigrationIssue blocker(QString text) { return {IssueLevel::blocker, std::move(text)}; }
MigrationIssue warning(QString text) { return {IssueLevel::warning, std::move(text)}; }

QStringList namesOf(const RouterRows& rows, const QString& key = QStringLiteral("name")) {
    QStringList out;
    for (const RouterRow& row : rows) out << rowText(row, key);
    return out;
}

// A set is enough because the names are just tested for membership. Spaces and empty pieces are
// dropped, so "ether2, ether3," gives two names.
QSet<QString> splitNames(const QString& text) {
    QSet<QString> out;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QString name = piece.trimmed();
        if (!name.isEmpty()) out.insert(name);
    }
    return out;
}

} // namespace
} // namespace vlan_migration_rules_detail

QString MigrationIssue::toString() const {
    return (level == IssueLevel::blocker ? QStringLiteral("BLOCKER") : QStringLiteral("WARNING")) +
           QStringLiteral(": ") + text;
}

// Compares minutes since midnight with 1425, which is 23:45. "23:44:59" gives 1424 and passes,
// since seconds are ignored, while "23:45:00" gives 1425 and is refused.
bool nearMidnight(const QString& time) {
    static const QRegularExpression form(QStringLiteral("^(\\d\\d):(\\d\\d)"));
    const QRegularExpressionMatch m = form.match(time.trimmed());
    // A time that cannot be read counts as near midnight, so an unknown clock blocks the migration
    // instead of letting it through.
    if (!m.hasMatch()) return true;
    return m.captured(1).toInt() * 60 + m.captured(2).toInt() >= 1425;
}

std::optional<QString> midnightBlockerText(const QString& time) {
    if (!nearMidnight(time)) return std::nullopt;
    return QStringLiteral("Router clock is ") + time +
           QStringLiteral(". The rollback timer cannot be armed safely across midnight \u2014 wait until after 00:10.");
}

std::optional<QString> deviceModeBlockerText(const RouterRow& row) {
    if (readiness::deviceModeAcceptable(row)) return std::nullopt;
    // The flag is tested before the mode because its remedy differs: a flagged router needs
    // checking, and the mode advice below would not fit it. Both spellings of a true value are
    // accepted in any letter case.
    const QString flagged = rowText(row, QStringLiteral("flagged")).toLower();
    if (flagged == QLatin1String("true") || flagged == QLatin1String("yes"))
        return QStringLiteral(
            "RouterOS has flagged this router as possibly tampered with, and a flagged router switches off what "
            "Quillmeade needs. Nothing was changed on it. Have it checked (WinBox: System > Device Mode) before using "
            "it.");
    const QString mode = rowText(row, QStringLiteral("mode"));
    // A row without a mode still gets a readable sentence, with "?" in place of the mode.
    QString text = QStringLiteral("This router is in ") +
                   vlan_migration_rules_detail::quoted(mode.isEmpty() ? QStringLiteral("?") : mode) +
                   QStringLiteral(" device-mode");
    const QStringList off = readiness::deviceModeFeaturesOff(row);
    // The list of features is optional detail, and the advice that follows is given with or
    // without it.
    if (!off.isEmpty()) text += QStringLiteral(", which switches off ") + off.join(QStringLiteral(", "));
    text += QStringLiteral(
        ". Quillmeade needs advanced mode (hotspot, scheduler and fetch), and the rollback that protects the migration "
        "is a scheduler. Change it first (terminal: /system device-mode update mode=advanced hotspot=yes scheduler=yes "
        "fetch=yes - and while it waits, unplug the router's power for 10 seconds and plug it back in, within 5 "
        "minutes; a restart from the terminal does not do it). Unplugging cuts off everyone on the router until it "
        "has started again (about a minute), and someone has to be at the router to do it - pick a quiet moment. Then "
        "run this again.");
    return text;
}

// Each check builds on the one before, so the first failure ends the function. The plan is stored
// in the judgement just before the normal return, which means a stopped judgement has no plan and
// judgeRouter leaves it as it is.
PreflightJudgement judgeBridges(const PreflightReads& reads) {
    using namespace vlan_migration_rules_detail;
    PreflightJudgement j;
    const QStringList bridges = namesOf(reads.bridges);
    // Works on the local judgement by reference and returns a copy of it, so warnings collected
    // before the stop are kept in the result.
    const auto stop = [&j](QString text) {
        j.issues << blocker(std::move(text));
        j.stopped = true;
        return j;
    };
    // Comes before the hotspot checks, so a router that already has the new bridge gets this
    // answer whatever its hotspot looks like. The extra mark lets a caller tell it from other
    // stops.
    if (bridges.contains(QStringLiteral("QM_Bridge"))) {
        j.alreadyMigrated = true;
        return stop(QStringLiteral("This router already has QM_Bridge."));
    }
    if (reads.hotspots.isEmpty())
        return stop(QStringLiteral("No hotspot server found. This does not look like a Quillmeade router."));
    // With several servers there would be no single hotspot bridge to plan around.
    if (reads.hotspots.size() > 1)
        return stop(QStringLiteral("This router has ") + QString::number(reads.hotspots.size()) +
                    QStringLiteral(" hotspot servers. Multi-hotspot migration is not supported yet \u2014 migrate "
                                   "manually or remove the extras."));
    const QString hotspotBridge = rowText(reads.hotspots.first(), QStringLiteral("interface"));
    // An interface name is not enough: it must be among the bridges that were read, because the
    // ports are found below by their bridge's name.
    if (hotspotBridge.isEmpty() || !bridges.contains(hotspotBridge))
        return stop(QStringLiteral("The hotspot is bound to ") + quoted(hotspotBridge) +
                    QStringLiteral(", which is not a bridge. Migration expects a bridge-based layout."));
    // Collects the bridges that are neither the hotspot's nor one of the migration's own names.
    QStringList extra;
    for (const QString& name : bridges)
        if (name != hotspotBridge && name != QLatin1String("QM_Bridge") && name != QLatin1String("QM_Loopback") &&
            !name.isEmpty())
            extra << name;
    VlanMigrationPlan plan;
    plan.hotspotBridge = hotspotBridge;
    // The order of the rows decides. With the hotspot on "lan" and further bridges "staff" and
    // "guest" in that order, "staff" becomes the secondary bridge and "guest" is just named in the
    // warning.
    if (!extra.isEmpty()) plan.secondaryBridge = extra.first();
    if (extra.size() > 1)
        j.issues << warning(QStringLiteral("Found ") + QString::number(extra.size()) +
                            QStringLiteral(" extra bridges (") + extra.join(QStringLiteral(", ")) +
                            QStringLiteral("). Only ") + quoted(extra.first()) +
                            QStringLiteral(" becomes the management VLAN; the rest are left alone and their ports will "
                                           "not be migrated."));
    QStringList movedWireless;
    for (const RouterRow& row : reads.bridgePorts) {
        const QString name = rowText(row, QStringLiteral("interface"));
        const QString bridge = rowText(row, QStringLiteral("bridge"));
        if (name.isEmpty()) continue;
        // Ports of bridges other than these two match neither branch and so stay out of the plan,
        // as the warning above says.
        if (bridge == hotspotBridge) {
            plan.ports << PortPlan{name, bridge, PortRole::hotspot};
        } else if (plan.secondaryBridge && bridge == *plan.secondaryBridge) {
            // A wireless port of the secondary bridge is given the hotspot role so that Wi-Fi
            // clients still meet the portal. Its old bridge stays recorded in the plan, and the
            // name is gathered for the warning below.
            const bool wireless = reads.wireless.contains(name);
            if (wireless) movedWireless << name;
            plan.ports << PortPlan{name, bridge, wireless ? PortRole::hotspot : PortRole::management};
        }
    }
    // The list is filled just in the branch that has a secondary bridge, so reading that optional
    // in the message is valid here.
    if (!movedWireless.isEmpty())
        j.issues << warning(movedWireless.join(QStringLiteral(", ")) + QLatin1Char(' ') +
                            (movedWireless.size() == 1 ? QStringLiteral("is") : QStringLiteral("are")) +
                            QStringLiteral(" bridged to ") + quoted(*plan.secondaryBridge) +
                            QStringLiteral(" but will move to the hotspot VLAN, not the management VLAN. Wi-Fi on the "
                                           "management network would bypass the portal entirely. Use LAN Management "
                                           "afterwards if this router really does use Wi-Fi for staff access."));
    if (plan.ports.isEmpty()) return stop(QStringLiteral("No bridge ports found to migrate."));
    j.plan = plan;
    return j;
}

// Reports the first name that holds a non-ASCII character, looking at the hotspot bridge, then the
// secondary bridge, then the ports in plan order. After one rename, another run may therefore name
// the next.
std::optional<QString> unsendableNameText(const VlanMigrationPlan& plan) {
    const auto refused = [](const QString& what, const QString& name) -> std::optional<QString> {
        const std::optional<QString> c = firstNonAsciiCharacter(name);
        if (!c) return std::nullopt;
        return QStringLiteral("The ") + what + QStringLiteral(" name \"") + name + QStringLiteral("\" holds \"") + *c +
               QStringLiteral("\", which cannot reach the router unchanged: the migration would name another ") + what +
               QStringLiteral(". Rename it using English letters, numbers and symbols only.");
    };
    if (auto text = refused(QStringLiteral("bridge"), plan.hotspotBridge)) return text;
    if (plan.secondaryBridge)
        if (auto text = refused(QStringLiteral("bridge"), *plan.secondaryBridge)) return text;
    for (const PortPlan& port : plan.ports)
        if (auto text = refused(QStringLiteral("port"), port.name)) return text;
    return std::nullopt;
}

// Adds to the judgement and does not return at the first blocker, so the user sees all of these
// findings together. It does not set the stopped mark, so callers have to look at the levels of
// the issues as well.
void judgeRouter(PreflightJudgement& j, const PreflightReads& reads) {
    using namespace vlan_migration_rules_detail;
    // A judgement that was stopped earlier has no plan to complete.
    if (!j.plan) return;
    // A reference, so the address and gateway set below land in the judgement's own plan.
    VlanMigrationPlan& plan = *j.plan;
    const QString address =
        plan.secondaryBridge ? first(reads.secondaryAddresses, QStringLiteral("address")) : QString();
    if (!address.isEmpty()) {
        plan.secondaryAddress = address;
        // The gateway is the address without its prefix length, that is, the part before the
        // slash. A value without a slash is taken whole.
        plan.secondaryGateway = address.section(QLatin1Char('/'), 0, 0);
    }
    // VLAN interfaces and PPPoE servers on either old bridge get in the way, so both names are
    // searched.
    QStringList oldBridges{plan.hotspotBridge};
    if (plan.secondaryBridge) oldBridges << *plan.secondaryBridge;
    QStringList vlans;
    for (const RouterRow& row : reads.vlans) {
        const QString name = rowText(row, QStringLiteral("name"));
        if (!name.isEmpty() && oldBridges.contains(rowText(row, QStringLiteral("interface")))) vlans << name;
    }
    if (!vlans.isEmpty())
        j.issues << blocker(
            QStringLiteral("VLAN interface") + (vlans.size() > 1 ? QStringLiteral("s") : QString()) + QLatin1Char(' ') +
            vlans.join(QStringLiteral(", ")) + QLatin1Char(' ') +
            (vlans.size() > 1 ? QStringLiteral("sit") : QStringLiteral("sits")) + QStringLiteral(" on ") +
            quoted(oldBridges.join(QLatin1Char('/'))) +
            QStringLiteral(". The old bridge cannot be removed while they exist, so the migration would "
                           "abort at the last step and roll back.\n\nRemove them first:  /interface "
                           "vlan remove [find name=") +
            rosQuote(vlans.first()) + QLatin1Char(']'));
    QStringList pppoe;
    for (const RouterRow& row : reads.pppoeServers)
        if (oldBridges.contains(rowText(row, QStringLiteral("interface")))) {
            const QString name = rowText(row, QStringLiteral("service-name"));
            // A server without a service name is listed as "?" so that it still blocks. Skipping
            // it would hide a binding to the old bridge.
            pppoe << (name.isEmpty() ? QStringLiteral("?") : name);
        }
    if (!pppoe.isEmpty())
        j.issues << blocker(
            QStringLiteral("PPPoE server") + (pppoe.size() > 1 ? QStringLiteral("s") : QString()) + QLatin1Char(' ') +
            pppoe.join(QStringLiteral(", ")) +
            QStringLiteral(" still bound to the old bridge. Remove them before migrating \u2014 PPPoE is "
                           "re-enabled afterwards from the PPPoE screen, on its own VLAN."));
    // Leftovers of an earlier run are a warning and not a blocker, because they get replaced. They
    // are looked up by exact name, two among the scripts and one among the schedulers.
    QStringList left;
    const QStringList scripts = namesOf(reads.scripts);
    for (const char* name : {"qm_rollback_exec", "quillmeade_vlan_migrate"})
        if (scripts.contains(QLatin1String(name))) left << QLatin1String(name);
    if (namesOf(reads.schedulers).contains(QStringLiteral("qm_rollback"))) left << QStringLiteral("qm_rollback");
    if (!left.isEmpty())
        j.issues << warning(QStringLiteral("A previous attempt left ") + left.join(QStringLiteral(", ")) +
                            QStringLiteral(" behind. They will be replaced, not duplicated \u2014 but if the last "
                                           "migration ended badly, check the router is in the state you expect before "
                                           "continuing."));
    // A missing clock row gives an empty time, which nearMidnight treats as too late, so this
    // blocks as well.
    if (const auto late = midnightBlockerText(first(reads.clock, QStringLiteral("time")))) j.issues << blocker(*late);
    bool ok = false;
    const qint64 free = first(reads.resource, QStringLiteral("free-hdd-space")).toLongLong(&ok);
    // The limit is 512 KB (512 × 1024 bytes). 300000 free bytes block and are shown as 293 KB. A
    // value that is missing, unreadable or not above zero is not judged, since it says nothing
    // about the real space.
    if (ok && free > 0 && free < 524'288)
        j.issues << blocker(
            QStringLiteral("Only ") + QString::number(std::llround(double(free) / 1024.0)) +
            QStringLiteral(" KB free. The rollback backup needs room \u2014 free space first (Files, old "
                           "themes, logs)."));
    const QString version = first(reads.resource, QStringLiteral("version"));
    const std::optional<int> major = readiness::routerOsMajor(version);
    // A version whose major number cannot be worked out is let through here. Just a known one
    // below 7 blocks.
    if (major && *major < 7)
        j.issues << blocker(QStringLiteral("This router runs RouterOS ") + version +
                            QStringLiteral(". The VLAN layout needs RouterOS 7 - upgrade it first."));
    // No device-mode reading, or an empty one, raises no blocker.
    if (reads.deviceMode && !reads.deviceMode->isEmpty())
        if (const auto text = deviceModeBlockerText(reads.deviceMode->first())) j.issues << blocker(*text);
    if (const auto text = unsendableNameText(plan)) j.issues << blocker(*text);
    if (reads.localChannel)
        j.issues << warning(QStringLiteral(
            "You are connected locally. The hotspot subnet does not change, so the connection usually survives \u2014 "
            "but if it drops, the router finishes on its own and the rollback protects you either way."));
}

// Works in two passes: the first checks that each port row agrees with the bridge VLAN rows, the
// second that each planned port ended up on the VLAN of its role. One port can be reported by
// both. An empty list means that neither pass found a mismatch.
QStringList migrationPortProblems(const VlanMigrationPlan& plan, const RouterRows& ports, const RouterRows& vlans) {
    using namespace vlan_migration_rules_detail;
    QMap<QString, QSet<QString>> untagged;
    for (const RouterRow& row : vlans) {
        const QString ids = rowText(row, QStringLiteral("vlan-ids")).trimmed();
        // Keyed by the whole text of the row's ids, so a pvid finds a row that lists exactly that
        // one id. If two rows carry the same ids, the later one replaces the earlier.
        if (!ids.isEmpty()) untagged[ids] = splitNames(rowText(row, QStringLiteral("untagged")));
    }
    QStringList problems;
    QMap<QString, QString> pvids;
    for (const RouterRow& row : ports) {
        const QString name = rowText(row, QStringLiteral("interface"));
        const QString pvid = rowText(row, QStringLiteral("pvid")).trimmed();
        // Recorded before the skips below, because the second pass has to find tagged-only ports
        // and ports without a pvid too. Otherwise it would report them as not attached.
        pvids[name] = pvid;
        // A port that admits just tagged frames takes in no untagged traffic, so its pvid needs no
        // matching untagged entry.
        if (rowText(row, QStringLiteral("frame-types")) == QLatin1String("admit-only-vlan-tagged")) continue;
        if (name.isEmpty() || pvid.isEmpty()) continue;
        const auto it = untagged.constFind(pvid);
        // The two cases get separate texts because the repair differs: here the whole VLAN row is
        // absent, below the row exists but does not list the port. A port with pvid 20 and no row
        // for 20 lands here.
        if (it == untagged.constEnd())
            problems << name + QStringLiteral(" has pvid ") + pvid +
                            QStringLiteral(", but no bridge VLAN row claims VLAN ") + pvid +
                            QStringLiteral(". The port would link up and pass nothing.");
        else if (!it->contains(name))
            problems << name + QStringLiteral(" has pvid ") + pvid + QStringLiteral(", but is not in VLAN ") + pvid +
                            QStringLiteral("'s untagged list. The port would link up and pass nothing.");
    }
    for (const PortPlan& port : plan.ports) {
        // A trunk carries several VLANs, so there is no single id to compare its pvid with.
        if (port.role == PortRole::trunk) continue;
        const auto it = pvids.constFind(port.name);
        // Made into text because the pvids are kept as the router's text, so the comparison below
        // is between strings.
        const QString vlan = QString::number(portRoleVlanId(port.role));
        if (it == pvids.constEnd())
            problems << port.name +
                            QStringLiteral(" was in the plan but is not a port of QM_Bridge \u2014 it failed "
                                           "to attach. Check /log print for \"port ") +
                            port.name + QStringLiteral(" FAILED\".");
        else if (*it != vlan)
            problems << port.name + QStringLiteral(" should be on VLAN ") + vlan + QStringLiteral(" but has pvid ") +
                            *it + QLatin1Char('.');
    }
    return problems;
}

} // namespace qm
