/*
 * Keeps the router's end of the WireGuard tunnel in order by sending RouterOS sentences through
 * the command function given to the constructor. The tunnel is treated as four parts, interface,
 * address, peer and NAT rule, with the interface first because the others name it. Enrolment uses
 * build, which writes what is lacking and goes over the tunnel again after a lost reply. Otherwise
 * check reads and reports, and repair acts on its findings. No state is kept between calls: each
 * pass decides from what the router answers.
 */
#include "core/services/enrolment/router_tunnel.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/lost_reply.h"
#include "core/scripts/quillmeade_subnets.h"
#include "core/services/enrolment/enrolment_log.h"
#include "core/services/enrolment/router_readiness.h"
#include "core/services/enrolment/wireguard_keys.h"
#include "core/utils/redact.h"

namespace qm {

// One part of the tunnel as the router stores it; name starts the finding texts and picks the
// branch in repair. The query words must leave exactly one result on the RouterOS query stack,
// because count and enableDisabled add one more condition and a single ?#& to join the two.
struct RouterTunnel::Part {
    QString name;
    QString menu;
    QStringList query;
};

namespace router_tunnel_detail {
namespace {

const QString kIf = QString::fromLatin1(RouterTunnel::kInterface);
constexpr auto kTunnelDeadline = CommandExecutorService::kDefaultDeadline;

// Whether the tunnel interface holds the key pair of `privateKey`.
QCoro::Task<bool> holdsKey(RouterCommandFn commands, QString privateKey) {
    // Only the public key is read; it is compared with the one derived from the stored private
    // key.
    const QStringList read{QStringLiteral("/interface/wireguard/print"), QStringLiteral("?name=") + kIf,
                           QStringLiteral("=.proplist=public-key")};
    const RouterRows rows = co_await commands(read, kTunnelDeadline);
    const QString publicKey = WireGuardUtil::generatePublicKey(privateKey);
    // An empty derived key counts as not held, whatever the row says, and so does an absent
    // interface.
    co_return !publicKey.isEmpty() && !rows.isEmpty() &&
        rowText(rows.first(), QStringLiteral("public-key")) == publicKey;
}

} // namespace
} // namespace router_tunnel_detail

using namespace router_tunnel_detail;

RouterTunnel::RouterTunnel(RouterCommandFn commands, EnrolmentSettings settings)
    : commands_(std::move(commands)), settings_(std::move(settings)) {}

std::optional<QString> RouterTunnel::routerSideAddress(const QString& allowedIp) {
    const QString v = allowedIp.trimmed();
    if (!v.endsWith(QLatin1String("/32"))) return std::nullopt;
    const QString host = v.chopped(3);
    const auto n = ipv4Numbers(host);
    if (!n || (*n)[0] != 10 || (*n)[1] != 0 || (*n)[2] > 7) return std::nullopt;
    const int offset = (*n)[2] * 256 + (*n)[3];
    if (offset == 0 || offset == 1 || offset == 8 * 256 - 1) return std::nullopt;
    return host + QStringLiteral("/21");
}

QString RouterTunnel::neverEnrolledText() {
    return QStringLiteral("This router never finished enrolling — no tunnel address was assigned. Remove it and add it "
                          "again.");
}

// The comment alone is enough, whatever the rule does. Without it chain, action and out-interface
// must all fit, so a rule whose comment was edited is still recognised and not added twice.
bool RouterTunnel::isTunnelNatRow(const RouterRow& row) {
    if (rowText(row, QStringLiteral("comment")) == QLatin1String(kNatComment)) return true;
    return rowText(row, QStringLiteral("chain")) == QLatin1String("srcnat") &&
           rowText(row, QStringLiteral("action")) == QLatin1String("masquerade") &&
           rowText(row, QStringLiteral("out-interface")) == kIf;
}

// Disabled is tested first, so a row both disabled and invalid counts as disabled. An enabled but
// invalid row counts in neither number: one disabled, one invalid and one working row give {1, 1}.
std::pair<int, int> RouterTunnel::natCounts(const RouterRows& rows) {
    int disabled = 0, live = 0;
    for (const RouterRow& r : rows) {
        if (!isTunnelNatRow(r)) continue;
        if (readiness::routerTrue(rowText(r, QStringLiteral("disabled"))))
            ++disabled;
        else if (!readiness::routerTrue(rowText(r, QStringLiteral("invalid"))))
            ++live;
    }
    return {disabled, live};
}

// Callers walk this list in order, so the interface must stay first: the other parts refer to it
// by name. Where a query has two conditions, its own ?#& folds them into one result.
QList<RouterTunnel::Part> RouterTunnel::parts(const QString& routerAddress) const {
    return {
        {QStringLiteral("interface"), QStringLiteral("/interface/wireguard"), {QStringLiteral("?name=") + kIf}},
        {QStringLiteral("address"),
         QStringLiteral("/ip/address"),
         {QStringLiteral("?interface=") + kIf, QStringLiteral("?address=") + routerAddress, QStringLiteral("?#&")}},
        {QStringLiteral("peer"),
         QStringLiteral("/interface/wireguard/peers"),
         {QStringLiteral("?interface=") + kIf, QStringLiteral("?public-key=") + settings_.relayTunnelPublicKey,
          QStringLiteral("?#&")}},
        {QStringLiteral("nat"),
         QStringLiteral("/ip/firewall/nat"),
         {QStringLiteral("?comment=") + QLatin1String(kNatComment)}},
    };
}

// For the interface the sentence ends in ?name=quillmeade, ?disabled=no, ?#& and =count-only=, so
// the router answers with a number instead of rows. A result of none is not the same as 0, and
// callers treat the two differently.
QCoro::Task<std::optional<qint64>> RouterTunnel::count(const Part& part, bool disabled, CheckReads* reads) {
    QStringList w{part.menu + QStringLiteral("/print")};
    w << part.query << (disabled ? QStringLiteral("?disabled=yes") : QStringLiteral("?disabled=no"))
      << QStringLiteral("?#&") << QStringLiteral("=count-only=");
    RouterRows rows;
    if (reads)
        rows = co_await reads->run(w);
    else
        rows = co_await commands_(w, kTunnelDeadline);
    co_return CommandExecutorService::countFrom(rows);
}

// Gives at most one finding per part: its name, a blank, then "missing" or "disabled". A record
// whose address does not convert is still checked, with allowedIp as it stands.
QCoro::Task<QStringList> RouterTunnel::check(Record record, CheckReads* reads) {
    QStringList findings;
    const QString address = routerSideAddress(record.allowedIp).value_or(record.allowedIp);
    const QList<Part> all = parts(address);
    for (const Part& part : all) {
        if (part.name == QLatin1String("nat")) {
            // The whole table is read because isTunnelNatRow also accepts rules without the
            // comment, which a query by comment would pass over.
            const QStringList natPrint{QStringLiteral("/ip/firewall/nat/print")};
            RouterRows rows;
            if (reads)
                rows = co_await reads->shared(natPrint);
            else
                rows = co_await commands_(natPrint, kTunnelDeadline);
            // An empty answer is taken as a table that could not be read, not as a lost rule, so
            // it gives no finding.
            if (rows.isEmpty()) continue;
            const auto [disabled, live] = natCounts(rows);
            if (live > 0) continue;
            // An enabled but invalid rule ends here as "nat missing"; enableDisabledNat can still
            // revive it without adding a second one.
            findings << (disabled >= 1 ? QStringLiteral("nat disabled") : QStringLiteral("nat missing"));
            continue;
        }
        const auto enabled = co_await count(part, false, reads);
        // Only a definite 0 leads on to the second query. A count that could not be read does not
        // set off a repair by itself.
        if (!enabled || *enabled > 0) continue;
        const auto disabled = co_await count(part, true, reads);
        findings << part.name + (disabled && *disabled >= 1 ? QStringLiteral(" disabled") : QStringLiteral(" missing"));
    }
    co_return findings;
}

// Switches the part's disabled rows on one by one and returns how many commands were sent. On 0
// repair adds the part anew; 0 also stands for a count that could not be read.
QCoro::Task<int> RouterTunnel::enableDisabled(const Part& part) {
    const auto n = co_await count(part, true, nullptr);
    if (!n || *n == 0) co_return 0;
    QStringList list{part.menu + QStringLiteral("/print")};
    list << part.query << QStringLiteral("?disabled=yes") << QStringLiteral("?#&") << QStringLiteral("=.proplist=.id");
    const RouterRows rows = co_await commands_(list, kTunnelDeadline);
    int sent = 0;
    for (const RouterRow& r : rows) {
        const QString id = rowText(r, QStringLiteral(".id"));
        if (id.isEmpty()) continue;
        const QStringList set{part.menu + QStringLiteral("/set"), QStringLiteral("=.id=") + id,
                              QStringLiteral("=disabled=no")};
        co_await commands_(set, kTunnelDeadline);
        ++sent;
    }
    co_return sent;
}

// Revives existing rules so that no duplicate has to be added. Above 0, that many rows were set; 0
// means there was nothing to revive and the caller may add the rule; on -1 callers add nothing.
QCoro::Task<int> RouterTunnel::enableDisabledNat() {
    const QStringList print{QStringLiteral("/ip/firewall/nat/print")};
    const RouterRows rows = co_await commands_(print, kTunnelDeadline);
    if (rows.isEmpty()) co_return -1;
    int sent = 0;
    for (const RouterRow& r : rows) {
        if (!isTunnelNatRow(r)) continue;
        const bool invalid = readiness::routerTrue(rowText(r, QStringLiteral("invalid")));
        const bool disabled = readiness::routerTrue(rowText(r, QStringLiteral("disabled")));
        const QString id = rowText(r, QStringLiteral(".id"));
        if ((!invalid && !disabled) || id.isEmpty()) continue;
        QStringList set{QStringLiteral("/ip/firewall/nat/set"), QStringLiteral("=.id=") + id};
        // An invalid row is pointed at the tunnel interface again and enabled by the same command;
        // a row that is only disabled keeps its out-interface.
        if (invalid) set << QStringLiteral("=out-interface=") + kIf;
        set << QStringLiteral("=disabled=no");
        co_await commands_(set, kTunnelDeadline);
        ++sent;
    }
    co_return sent;
}

QStringList RouterTunnel::peerAdd() const {
    return {QStringLiteral("/interface/wireguard/peers/add"),
            QStringLiteral("=interface=") + kIf,
            QStringLiteral("=public-key=") + settings_.relayTunnelPublicKey,
            QStringLiteral("=allowed-address=0.0.0.0/0"),
            QStringLiteral("=endpoint-address=") + settings_.relayTunnelEndpoint,
            QStringLiteral("=endpoint-port=%1").arg(kListenPort),
            QStringLiteral("=persistent-keepalive=%1").arg(kKeepalive)};
}

// Carries both marks isTunnelNatRow looks for, the comment and the masquerade out of the tunnel.
// Change these words and that test together, or the rule is added again and again.
QStringList RouterTunnel::natAdd() const {
    return {QStringLiteral("/ip/firewall/nat/add"), QStringLiteral("=chain=srcnat"),
            QStringLiteral("=out-interface=") + kIf, QStringLiteral("=action=masquerade"),
            QStringLiteral("=comment=") + QLatin1String(kNatComment)};
}

QCoro::Task<> RouterTunnel::removeWrongAddresses(QString routerAddress, bool addWhenMissing) {
    const QStringList print{QStringLiteral("/ip/address/print"), QStringLiteral("?interface=") + kIf,
                            QStringLiteral("=.proplist=.id,address")};
    const RouterRows rows = co_await commands_(print, kTunnelDeadline);
    bool kept = false;
    for (const RouterRow& r : rows) {
        const QString a = rowText(r, QStringLiteral("address"));
        if (a == routerAddress) {
            kept = true;
            qCDebug(lcEnrolment).noquote() << QStringLiteral("✅ Correct IP (%1) already exists.").arg(a);
            continue;
        }
        qCDebug(lcEnrolment).noquote() << QStringLiteral("⚠️ Removing old/wrong IP: ") + a;
        const QStringList remove{QStringLiteral("/ip/address/remove"),
                                 QStringLiteral("=.id=") + rowText(r, QStringLiteral(".id"))};
        co_await commands_(remove, kTunnelDeadline);
    }
    if (!kept && addWhenMissing) {
        qCDebug(lcEnrolment).noquote() << QStringLiteral("➕ Adding Address: ") + routerAddress;
        const QStringList add{QStringLiteral("/ip/address/add"), QStringLiteral("=interface=") + kIf,
                              QStringLiteral("=address=") + routerAddress};
        co_await commands_(add, kTunnelDeadline);
    }
}

QCoro::Task<> RouterTunnel::build(Record record, QString routerAddress) {
    // Carried out of the handler because co_await is not allowed inside a catch block.
    std::exception_ptr failed;
    try {
        co_await buildOnce(record, routerAddress, false);
    } catch (...) {
        failed = std::current_exception();
    }
    if (!failed) co_return;
    // A failure that cannot have left a write on the router goes to the caller unchanged. The
    // second pass is not caught, so there are two passes at most.
    if (!writeMayHaveLanded(failed)) std::rethrow_exception(failed);
    // A reply lost or late: each part is read again (every write follows its
    // read), so only what the router still lacks is written.
    qCDebug(lcEnrolment).noquote() << "[WireGuard] a reply was lost; reading the tunnel again:"
                                   << redactSecrets(exceptionText(failed),
                                                    record.secrets + QStringList{record.privateKey});
    co_await buildOnce(std::move(record), std::move(routerAddress), true);
}

QCoro::Task<> RouterTunnel::buildOnce(Record record, QString routerAddress, bool again) {
    const QStringList ifPrint{QStringLiteral("/interface/wireguard/print"), QStringLiteral("?name=") + kIf};
    const RouterRows ifs = co_await commands_(ifPrint, kTunnelDeadline);
    // An existing interface is kept and only its key is replaced; its listen port stays as it was.
    if (!ifs.isEmpty()) {
        bool held = false;
        if (again) held = co_await holdsKey(commands_, record.privateKey);
        if (!held) {
            qCDebug(lcEnrolment).noquote() << "Interface exists. Syncing Key...";
            const QStringList set{QStringLiteral("/interface/wireguard/set"), QStringLiteral("=.id=") + kIf,
                                  QStringLiteral("=private-key=") + record.privateKey};
            co_await commands_(set, kTunnelDeadline);
        }
    } else {
        const QStringList add{QStringLiteral("/interface/wireguard/add"), QStringLiteral("=name=") + kIf,
                              QStringLiteral("=listen-port=%1").arg(kListenPort),
                              QStringLiteral("=private-key=") + record.privateKey};
        co_await commands_(add, kTunnelDeadline);
    }
    co_await removeWrongAddresses(routerAddress, true);

    const QStringList peerPrint{QStringLiteral("/interface/wireguard/peers/print"), QStringLiteral("?interface=") + kIf,
                                QStringLiteral("?public-key=") + settings_.relayTunnelPublicKey};
    const RouterRows peers = co_await commands_(peerPrint, kTunnelDeadline);
    // A peer with the relay's key is left as it stands, its endpoint included.
    if (!peers.isEmpty()) {
        qCDebug(lcEnrolment).noquote() << "Peer exists. Skipping.";
    } else {
        const QStringList add = peerAdd();
        co_await commands_(add, kTunnelDeadline);
    }

    const QStringList natPrint{QStringLiteral("/ip/firewall/nat/print")};
    const RouterRows nat = co_await commands_(natPrint, kTunnelDeadline);
    // Without a live rule, disabled or invalid ones are revived first. Only the answer 0 leads to
    // an add; -1 leaves NAT untouched in this pass.
    if (natCounts(nat).second == 0) {
        const int enabled = co_await enableDisabledNat();
        if (enabled == 0) {
            const QStringList add = natAdd();
            co_await commands_(add, kTunnelDeadline);
        }
    }

    const QStringList countStale{QStringLiteral("/system/scheduler/print"),
                                 QStringLiteral("?name=") + QLatin1String(kStaleScheduler),
                                 QStringLiteral("=count-only=")};
    const RouterRows staleRows = co_await commands_(countStale, kTunnelDeadline);
    const auto stale = CommandExecutorService::countFrom(staleRows);
    // Removal is tried unless the count is a clear 0. If it fails, build still succeeds, whereas a
    // failure of the count read above ends the pass.
    if (!stale || *stale > 0) {
        try {
            const QStringList remove{QStringLiteral("/system/scheduler/remove"),
                                     QStringLiteral("=numbers=") + QLatin1String(kStaleScheduler)};
            co_await commands_(remove, kTunnelDeadline);
        } catch (const std::exception& e) {
            qCDebug(lcEnrolment).noquote() << "[WireGuard] no stale keepalive scheduler to remove:" << e.what();
        }
    }
}

// Returns none when the tunnel was whole or has been mended, otherwise a readable reason. A blank
// key or an address that does not convert ends it before any command is sent.
QCoro::Task<std::optional<QString>> RouterTunnel::repair(Record record) {
    if (record.privateKey.trimmed().isEmpty())
        co_return QStringLiteral("This router has no WireGuard key stored. Remove it and add it again so the server "
                                 "can issue one.");
    const auto address = routerSideAddress(record.allowedIp);
    if (!address) co_return neverEnrolledText();
    QStringList known = record.secrets;
    known << record.privateKey;
    std::exception_ptr failed;
    try {
        const QStringList findings = co_await check(record);
        if (findings.isEmpty()) co_return std::nullopt;
        qCDebug(lcEnrolment).noquote() << "[WireGuard] repairing:" << findings.join(QStringLiteral(", "));
        bool addedInterface = false;
        const QList<Part> all = parts(*address);
        for (const Part& part : all) {
            bool found = false;
            // "peer missing" and "peer disabled" both start with "peer ", so either one selects
            // the part; whether to enable or add is decided afresh below.
            for (const QString& f : findings)
                if (f.startsWith(part.name + QLatin1Char(' '))) found = true;
            if (!found) continue;
            int enabled = 0;
            if (part.name == QLatin1String("nat"))
                enabled = co_await enableDisabledNat();
            else
                enabled = co_await enableDisabled(part);
            // Revived rows are enough, so nothing is added beside them. The -1 of an empty NAT
            // table stops here too.
            if (enabled != 0) {
                if (enabled < 1)
                    qCDebug(lcEnrolment).noquote() << QStringLiteral("[WireGuard] ") + part.name +
                                                          QStringLiteral(": table unreadable, nothing added");
                else
                    qCDebug(lcEnrolment).noquote()
                        << QStringLiteral("[WireGuard] %1: enabled %2").arg(part.name).arg(enabled);
                continue;
            }
            if (part.name == QLatin1String("interface")) {
                const QStringList add{QStringLiteral("/interface/wireguard/add"), QStringLiteral("=name=") + kIf,
                                      QStringLiteral("=listen-port=%1").arg(kListenPort),
                                      QStringLiteral("=private-key=") + record.privateKey};
                co_await commands_(add, kTunnelDeadline);
                addedInterface = true;
            } else if (part.name == QLatin1String("address")) {
                co_await removeWrongAddresses(*address, true);
            } else if (part.name == QLatin1String("peer")) {
                const QStringList add = peerAdd();
                co_await commands_(add, kTunnelDeadline);
            } else {
                const QStringList add = natAdd();
                co_await commands_(add, kTunnelDeadline);
            }
        }
        // A new interface received the key with its add. An existing one gets it written even when
        // another part was at fault, because check does not compare keys.
        if (!addedInterface) {
            const QStringList set{QStringLiteral("/interface/wireguard/set"), QStringLiteral("=.id=") + kIf,
                                  QStringLiteral("=private-key=") + record.privateKey};
            co_await commands_(set, kTunnelDeadline);
        }
        co_return std::nullopt;
    } catch (...) {
        failed = std::current_exception();
    }
    const QString text = redactSecrets(exceptionText(failed), known);
    // A write whose reply was lost or late may have landed: a tunnel the check
    // finds whole, with the stored key on its interface, was rebuilt.
    if (writeMayHaveLanded(failed)) {
        // Stays false when the read-back fails, finds a gap or meets another key, and then the
        // first failure is reported.
        bool whole = false;
        try {
            const QStringList left = co_await check(record);
            if (left.isEmpty()) whole = co_await router_tunnel_detail::holdsKey(commands_, record.privateKey);
        } catch (...) {
            // Not read back: the write's own failure stands.
        }
        if (whole) {
            qCDebug(lcEnrolment).noquote() << "[WireGuard] repaired; a reply was lost on the way:" << text;
            co_return std::nullopt;
        }
    }
    qCDebug(lcEnrolment).noquote() << "[WireGuard] repair failed:" << text;
    co_return QStringLiteral("Could not rebuild the tunnel: ") + text;
}

} // namespace qm
