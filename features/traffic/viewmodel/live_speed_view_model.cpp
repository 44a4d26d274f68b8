/*
 * Polls a router's interface counters and turns the growth between consecutive readings into
 * speeds, laid out in groups. start() launches a reading and arms the timer; each tick() keeps its
 * reading in sample_, compares it with the one before and announces the result with changed().
 * After a good reading tick() also fetches the WAN names and the bridge layout, until
 * topologyLoaded_ is set. run_ ties a suspended reading to the run that began it, and busy_ keeps
 * readings of one run from overlapping.
 */
#include "features/traffic/viewmodel/live_speed_view_model.h"

#include "core/routeros/menus/interface_menus.h"
#include "core/services/traffic/traffic_log.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"

#include <QPointer>

#include <algorithm>

namespace qm {

namespace live_speed_detail {
namespace {

QStringList only(const MenuSentences& menu, QStringList properties) {
    return menu.printWords(MenuQuery{}.only(std::move(properties)));
}

// A set gives its values in no fixed order; sorting keeps the log line the same for the same
// names.
QString joined(QStringList names) {
    std::sort(names.begin(), names.end());
    return names.join(QStringLiteral(", "));
}

} // namespace
} // namespace live_speed_detail

LiveSpeedViewModel::LiveSpeedViewModel(OnScreen onScreen, Execute execute, std::chrono::milliseconds period,
                                       Clock& clock, QObject* parent)
    : QObject(parent), onScreen_(std::move(onScreen)), execute_(std::move(execute)), period_(period), clock_(clock) {}

// Defined here because the header only forward-declares Timer, and unique_ptr needs the full type
// to destroy it.
LiveSpeedViewModel::~LiveSpeedViewModel() = default;

QStringList LiveSpeedViewModel::countersWords() {
    return live_speed_detail::only(Interfaces::sentences(),
                                   {"name", "type", "running", "dynamic", "rx-byte", "tx-byte"});
}
QStringList LiveSpeedViewModel::interfaceListsWords() {
    return live_speed_detail::only(InterfaceLists::sentences(), {"name"});
}
QStringList LiveSpeedViewModel::listMembersWords() {
    return live_speed_detail::only(InterfaceListMembers::sentences(), {"list", "interface", "disabled"});
}
QStringList LiveSpeedViewModel::bridgePortsWords() {
    return live_speed_detail::only(BridgePorts::sentences(), {"interface", "bridge", "pvid"});
}
QStringList LiveSpeedViewModel::vlanInterfacesWords() {
    return live_speed_detail::only(VlanInterfaces::sentences(), {"name", "vlan-id", "interface"});
}
QStringList LiveSpeedViewModel::bridgeVlansWords() {
    return live_speed_detail::only(BridgeVlans::sentences(),
                                   {"bridge", "vlan-ids", "tagged", "untagged", "current-tagged", "current-untagged"});
}

// The first reading goes out at once, not one period later. Speeds need two readings, so speeds_
// is still empty after the first.
void LiveSpeedViewModel::start() {
    if (running_ || disposed_) return;
    running_ = true;
    ++run_;
    error_.reset();
    emit changed();
    detach(tick(), QStringLiteral("[Traffic] live"));
    arm();
}

// Each firing arms the next wait before it launches its reading, so a slow reply does not push the
// next firing back; tick() turns away a firing that finds busy_ set. Once running_ is false the
// callback arms nothing more.
void LiveSpeedViewModel::arm() {
    timer_ = clock_.createTimer();
    QPointer<LiveSpeedViewModel> self(this);
    timer_->start(period_, [self] {
        if (!self || !self->running_) return;
        self->arm();
        detach(self->tick(), QStringLiteral("[Traffic] live"));
    });
}

// Clearing busy_ lets the next start() read at once even while an old reply is awaited; the old
// tick() finds run_ changed and leaves busy_ alone. The layout is kept, so a plain restart does
// not repeat a layout read already begun.
void LiveSpeedViewModel::stop() {
    timer_.reset();
    running_ = false;
    busy_ = false;
    ++run_;
    sample_.reset();
    speeds_.clear();
    groups_.clear();
    emit changed();
}

void LiveSpeedViewModel::retry() {
    stop();
    topologyLoaded_ = false;
    start();
}

// Final, unlike stop(): start() refuses from now on, and no changed() is emitted.
void LiveSpeedViewModel::dispose() {
    disposed_ = true;
    timer_.reset();
    running_ = false;
    ++run_;
}

// Takes effect when speeds are next computed; those already held stay as they are.
void LiveSpeedViewModel::setWanNames(const QStringList& names) { wanNames_ = QSet<QString>(names.begin(), names.end()); }

QCoro::Task<> LiveSpeedViewModel::tick() {
    if (busy_ || !running_) co_return;
    // Without an onScreen_ callback the page counts as visible. A hidden page sends nothing to the
    // router, but the gap is remembered.
    if (onScreen_ && !onScreen_()) {
        skippedTick_ = true;
        co_return;
    }
    busy_ = true;
    const quint64 run = run_;
    QPointer<LiveSpeedViewModel> self(this);
    try {
        const RouterRows rows = co_await execute_(countersWords());
        if (!self || self->run_ != run || !self->running_) co_return;
        LiveSample next{clock_.now(), parseInterfaceRows(rows)};
        if (!sample_) {
            QStringList kept;
            for (const auto& [name, c] : next.counters) kept.append(name + QLatin1Char('(') + c.type + QLatin1Char(')'));
            qCDebug(lcTraffic).noquote() << "[Traffic] live: " + QString::number(rows.size()) + " row(s) -> " +
                                                QString::number(next.counters.size()) + " kept: " +
                                                kept.join(QStringLiteral(", "));
        }
        // After a hidden spell the old sample is not compared: growth over ten minutes off screen
        // would come out as a ten-minute average, not the current speed. The new reading becomes
        // the baseline for the following one.
        const std::optional<LiveSample> previous = skippedTick_ ? std::nullopt : sample_;
        skippedTick_ = false;
        sample_ = next;
        if (previous) {
            // The QM_WAN members win once they have been read, even as an empty set; wanNames_
            // serves only while that optional is unset.
            speeds_ = computeSpeeds(*previous, next, qmWanMembers_ ? *qmWanMembers_ : wanNames_);
            groups_ = layoutSpeeds(speeds_, topology_);
        }
        error_.reset();
        emit changed();
    } catch (...) {
        if (!self || self->run_ != run) co_return;
        const QString text = failureText(std::current_exception());
        qCDebug(lcTraffic).noquote() << "[Traffic] live tick failed: " + text;
        // One failed reading ends the polling and clears the figures; it takes start() or retry()
        // to resume.
        timer_.reset();
        running_ = false;
        busy_ = false;
        sample_.reset();
        speeds_.clear();
        groups_.clear();
        error_ = text;
        if (!disposed_) emit changed();
        co_return;
    }
    // Runs after the first figures are announced, so the layout reads do not delay them. run_ is
    // checked after both waits because a run started meanwhile owns busy_ by then.
    if (!topologyLoaded_) {
        co_await loadQmWan();
        if (!self || self->run_ != run) co_return;
        co_await loadTopology();
        if (!self || self->run_ != run) co_return;
    }
    busy_ = false;
}

// Turns a failed command into an empty reply, so one refused menu does not end the layout load.
// words is taken by value because the coroutine still needs it after the caller's temporary is
// gone.
QCoro::Task<RouterRows> LiveSpeedViewModel::print(QStringList words) {
    const QString command = words.value(0);
    try {
        co_return co_await execute_(words);
    } catch (...) {
        qCDebug(lcTraffic).noquote() << "[Traffic] " + command + " failed; grouping without it: " +
                                            failureText(std::current_exception());
    }
    co_return RouterRows();
}

QCoro::Task<> LiveSpeedViewModel::loadQmWan() {
    QPointer<LiveSpeedViewModel> self(this);
    try {
        const RouterRows lists = co_await print(interfaceListsWords());
        if (!self || lists.isEmpty()) co_return;
        const RouterRows members = co_await print(listMembersWords());
        if (!self || members.isEmpty()) co_return;
        qmWanMembers_ = qmWanMembersOf(lists, members);
        qCDebug(lcTraffic).noquote() << "[Traffic] WAN tags: " +
                                            (qmWanMembers_ ? QStringLiteral("QM_WAN ") +
                                                                 live_speed_detail::joined(qmWanMembers_->values())
                                                           : QStringLiteral("no QM_WAN list; the sampler's uplinks"));
    } catch (...) {
        qCDebug(lcTraffic).noquote() << "[Traffic] QM_WAN read failed; the sampler's uplinks: " +
                                            failureText(std::current_exception());
    }
}

QCoro::Task<> LiveSpeedViewModel::loadTopology() {
    QPointer<LiveSpeedViewModel> self(this);
    try {
        // Set before the reads, so a layout that fails is not asked for again at every tick;
        // retry() clears it.
        topologyLoaded_ = true;
        const RouterRows ports = co_await print(bridgePortsWords());
        if (!self) co_return;
        if (ports.isEmpty()) {
            qCDebug(lcTraffic).noquote() << "[Traffic] topology: no bridge ports; flat list";
            qCDebug(lcTraffic).noquote() << "[Traffic] topology wifi: none in the reading";
            co_return;
        }
        const RouterRows vlans = co_await print(vlanInterfacesWords());
        if (!self) co_return;
        PortTopology topology = parseTopology(ports, vlans);
        RouterRows table;
        // The first parse tells whether the VLAN table matters; only then is a third read spent
        // and the layout parsed afresh with it.
        if (topology.wantsBridgeVlanTable()) {
            table = co_await print(bridgeVlansWords());
            if (!self) co_return;
            topology = parseTopology(ports, vlans, table);
        }
        topology_ = topology;
        // With no speeds yet there is nothing to arrange; tick() applies topology_ when it next
        // computes some.
        if (!speeds_.isEmpty()) groups_ = layoutSpeeds(speeds_, topology_);
        QStringList heads;
        for (const auto& [head, members] : topology_.groupsByHead())
            heads.append(head + QStringLiteral(": ") + members.join(QStringLiteral(", ")));
        qCDebug(lcTraffic).noquote() << "[Traffic] topology: " + QString::number(ports.size()) + " bridge port(s), " +
                                            QString::number(vlans.size()) + " vlan interface(s), " +
                                            QString::number(table.size()) + " bridge-vlan row(s) -> " +
                                            heads.join(QStringLiteral(" | "));
        logWifi();
        if (!disposed_) emit changed();
    } catch (...) {
        qCDebug(lcTraffic).noquote() << "[Traffic] topology failed; flat list: " + failureText(std::current_exception());
    }
}

void LiveSpeedViewModel::logWifi() const {
    QStringList items;
    if (sample_) {
        for (const auto& [name, c] : sample_->counters) {
            // Compared trimmed and in lower case, two of the names by prefix: "WLAN" and "wifi-x"
            // count, "ether" is passed over.
            const QString t = c.type.trimmed().toLower();
            if (t != QLatin1String("wireless") && !t.startsWith(QLatin1String("wlan")) &&
                !t.startsWith(QLatin1String("wifi")))
                continue;
            const QString bridge = topology_.bridgeOf.value(name);
            const QString head = topology_.groupFor(name);
            items.append(name + QLatin1Char('(') + c.type + QStringLiteral(") bridge=") +
                         (bridge.isEmpty() ? QStringLiteral("none") : bridge) + QStringLiteral(" pvid=") +
                         (topology_.pvidOf.contains(name) ? QString::number(topology_.pvidOf.value(name))
                                                          : QStringLiteral("-")) +
                         QStringLiteral(" under=") + (head.isEmpty() ? QStringLiteral("own row") : head));
        }
    }
    qCDebug(lcTraffic).noquote() << "[Traffic] topology wifi: " +
                                        (items.isEmpty() ? QStringLiteral("none in the reading")
                                                         : items.join(QStringLiteral("; ")));
}

} // namespace qm
