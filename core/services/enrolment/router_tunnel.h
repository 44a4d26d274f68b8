#pragma once

#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor.h"
#include "core/services/relay/enrolment_settings.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace qm {

// The router's end of the tunnel to the relay: the WireGuard interface
// "quillmeade" with the router's private key, the router's tunnel address on it,
// the relay as its peer, and the masquerade rule for traffic leaving through it.
class RouterTunnel {
public:
    static constexpr const char* kInterface = "quillmeade";
    static constexpr const char* kNatComment = "quillmeade-nat";
    static constexpr const char* kStaleScheduler = "wireguard-keepalive";
    static constexpr int kListenPort = 51820;
    static constexpr int kKeepalive = 25;

    // The router's part of a tunnel's state: its key and the cloud's address.
    struct Record {
        QString privateKey;
        QString allowedIp;
        QStringList secrets; // hidden in failure texts (the router password)
    };

    RouterTunnel(RouterCommandFn commands, EnrolmentSettings settings);

    // The address the router carries for a cloud-assigned tunnel address: the
    // /32 becomes /21. Only a /32 host of 10.0.0.0/21 other than the relay's
    // 10.0.0.1 (and the network and broadcast addresses) counts; none otherwise.
    static std::optional<QString> routerSideAddress(const QString& allowedIp);
    // Whether a NAT row is the tunnel's rule (its comment, or srcnat masquerade out of the tunnel).
    static bool isTunnelNatRow(const RouterRow& row);
    // (disabled, live) over the tunnel's NAT rows.
    static std::pair<int, int> natCounts(const RouterRows& rows);
    static QString neverEnrolledText();

    // Findings about the tunnel's router end; empty when complete. Reads fail to the caller.
    QCoro::Task<QStringList> check(Record record, CheckReads* reads = nullptr);
    // Rebuilds what the check finds missing or off; none when nothing was wrong or it ran through.
    QCoro::Task<std::optional<QString>> repair(Record record);
    // The tunnel as enrolment builds it: the key synced, one right address,
    // the relay's peer, a live NAT rule, the stale keep-alive scheduler gone. Throws.
    QCoro::Task<> build(Record record, QString routerAddress);

    // The tunnel NAT rows switched on, or -1 when the table reads empty.
    QCoro::Task<int> enableDisabledNat();

private:
    struct Part;
    // One pass of build; `again` after a lost or late reply, when a key the
    // interface already holds is not written a second time.
    QCoro::Task<> buildOnce(Record record, QString routerAddress, bool again);
    QCoro::Task<std::optional<qint64>> count(const Part& part, bool disabled, CheckReads* reads);
    QCoro::Task<int> enableDisabled(const Part& part);
    QCoro::Task<> removeWrongAddresses(QString routerAddress, bool addWhenMissing);
    QList<Part> parts(const QString& routerAddress) const;
    QStringList peerAdd() const;
    QStringList natAdd() const;

    RouterCommandFn commands_;
    EnrolmentSettings settings_;
};

} // namespace qm
