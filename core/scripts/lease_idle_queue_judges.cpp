#include "core/scripts/lease_idle_queue_judges.h"

#include "core/scripts/router_row_read.h"
#include "core/routeros/command_executor.h"

namespace qm {

namespace {

constexpr const char* kLeaseScript = R"ROS(# qm-ls-v1
# Quillmeade: a phone that takes a new address ends its old hotspot session.
:do {
  :if ($leaseBound = "1") do={
    :local qmIp $leaseActIP
    :local qmMac $leaseActMAC
    :if (([:len $qmIp] > 0) && ([:len $qmMac] > 0)) do={
      :foreach qmS in=[/ip hotspot active find where mac-address=$qmMac] do={
        :do {
          :if ([:tostr [/ip hotspot active get $qmS address]] != $qmIp) do={ /ip hotspot active remove $qmS }
        } on-error={}
      }
    }
  }
} on-error={}
)ROS";

} // namespace

const QString& leaseScriptSource() {
    static const QString kSource = QString::fromUtf8(kLeaseScript);
    return kSource;
}

QString leaseScriptQuoted() {
    QString s = leaseScriptSource();
    s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    s.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    s.replace(QLatin1Char('$'), QStringLiteral("\\$"));
    s.remove(QLatin1Char('\r'));
    s.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return s;
}

LeaseScriptState judgeLeaseScript(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return LeaseScriptState::empty;
    QString first = t;
    first.remove(QLatin1Char('\r'));
    const qsizetype nl = first.indexOf(QLatin1Char('\n'));
    if (nl >= 0) first = first.left(nl);
    first = first.trimmed();
    if (first == QLatin1String("# qm-ls-v1")) return LeaseScriptState::current;
    if (first.startsWith(QLatin1String("# qm-ls-"))) return LeaseScriptState::olderStamp;
    if (t.contains(QLatin1String("leaseActMAC")) && t.contains(QLatin1String("/ip hotspot active")))
        return LeaseScriptState::ownerHand;
    return LeaseScriptState::foreign;
}

QString CustomerQueueReading::describe() const { return limit.isEmpty() ? kind : kind + QLatin1Char(' ') + limit; }

QSet<QString> hotspotInterfacesOf(const QList<QVariantMap>& hotspotServers) {
    QSet<QString> out;
    for (const QVariantMap& row : hotspotServers) {
        const QString i = rowField(row, QStringLiteral("interface"));
        if (!i.isEmpty()) out.insert(i);
    }
    return out;
}

QList<LeaseScriptServer> hotspotDhcpServers(const QList<QVariantMap>& dhcpServers,
                                            const QList<QVariantMap>& hotspotServers) {
    const QSet<QString> interfaces = hotspotInterfacesOf(hotspotServers);
    QList<LeaseScriptServer> out;
    for (const QVariantMap& row : dhcpServers) {
        if (!interfaces.contains(rowField(row, QStringLiteral("interface")))) continue;
        out.append(LeaseScriptServer{rowField(row, QStringLiteral(".id")), rowField(row, QStringLiteral("name")),
                                     rowText(row, QStringLiteral("lease-script"))});
    }
    return out;
}

QList<HotspotIdleServer> judgeHotspotServers(const QList<QVariantMap>& hotspotServers) {
    QList<HotspotIdleServer> out;
    for (const QVariantMap& row : hotspotServers) {
        const QString name = rowField(row, QStringLiteral("name"));
        if (name != QLatin1String("hotspot1") && !name.startsWith(QLatin1String("hs-"))) continue;
        out.append(HotspotIdleServer{rowField(row, QStringLiteral(".id")), name,
                                     rowField(row, QStringLiteral("idle-timeout"))});
    }
    return out;
}

CustomerQueueReading judgeDefaultSmall(const QList<QVariantMap>& queueTypes) {
    for (const QVariantMap& row : queueTypes) {
        if (rowField(row, QStringLiteral("name")) != QLatin1String("default-small")) continue;
        CustomerQueueReading r;
        r.id = rowField(row, QStringLiteral(".id"));
        r.kind = rowField(row, QStringLiteral("kind"));
        if (r.kind == QLatin1String("pfifo"))
            r.limit = rowField(row, QStringLiteral("pfifo-limit"));
        else if (r.kind == QLatin1String("bfifo"))
            r.limit = rowField(row, QStringLiteral("bfifo-limit"));
        if (r.kind == QLatin1String("sfq"))
            r.state = CustomerQueueState::sfq;
        else if (r.kind == QLatin1String("pfifo") && r.limit == QLatin1String("10"))
            r.state = CustomerQueueState::routerDefault;
        else
            r.state = CustomerQueueState::ownerChoice;
        return r;
    }
    return {};
}

} // namespace qm
