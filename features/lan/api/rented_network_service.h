#pragma once

// The router side of a rented LAN port's own network: reads the tables such
// networks live in, judges them, plans a new one, builds the sentences that
// create, remove and repair them, arms the one-shot restore scheduler and
// checks that the router's source NAT covers them. Holds only the channel it
// is made over; make one per task.

#include "core/routeros/command_executor.h"
#include "core/scripts/rent_network.h"
#include "core/utils/outcome.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <optional>

namespace qm {

class CheckReads;
class CommandExecutorService;

// One snapshot of the tables rented networks live in.
struct RentReading {
    RouterRows vlans;
    RouterRows bridgeVlans;
    RouterRows bridgePorts;
    RouterRows addresses;
    RouterRows routes;
    RouterRows pools;
    RouterRows dhcpServers;
    RouterRows dhcpNetworks;
    RouterRows filters;
    RouterRows privateList;
    RouterRows schedulers;
    QString clockDate;
    QString clockTime;

    // The rows of a part's menu; none for any other menu.
    const RouterRows& table(const QString& menu) const;
};

// One rented network found on the router.
struct RentedPort {
    QString port;
    int vlanId = 0;
    std::optional<RentSubnet> subnet;
    // The first row of each part found.
    std::map<RentPart, RouterRow> rows;
    QList<RentPart> missing;
    QList<RentPart> wrong;
    bool misordered = false;

    bool healthy() const { return missing.isEmpty() && wrong.isEmpty() && !misordered; }
};

// A row to be removed; the port is empty for a shared row.
struct RentLeftover {
    QString id;
    QString menu;
    QString port;
    bool operator==(const RentLeftover&) const = default;
};

struct RentAudit {
    QList<RentedPort> ports;
    QList<RentLeftover> leftovers;
    QStringList privateMissing;
    std::optional<QString> placeBefore;
    std::optional<QString> firstForeign;
    std::optional<QString> error;

    bool needsRepair() const;
    // "ether5 (dhcp-net, order)", "QM_RENT_PRIVATE", "leftovers".
    QStringList toFix() const;
    std::optional<RentedPort> portOf(const QString& port) const;
    QString toString() const;
};

struct RentRepairResult {
    std::optional<QString> error;
    QStringList failures;
    int written = 0;
};

// The rows the NAT coverage check reads.
struct RentNatTables {
    RouterRows nat;
    RouterRows routes;
    RouterRows members;
    RouterRows addresses;

    // The internet lines, in route order, without duplicates.
    QStringList uplinks() const;
};

// Whether an enabled source NAT rule translates the whole /28 on its way out
// of an internet line.
bool rentNatCovers(const RentNatTables& tables, const RentSubnet& subnet, const QString& rentInterface);

class RentedNetworkService {
public:
    static constexpr std::chrono::milliseconds kDeadline{12'000};

    explicit RentedNetworkService(CommandExecutorService& channel);

    struct ReadOptions {
        bool forAudit = false;
        CheckReads* reads = nullptr;
        bool whenRented = false;
    };
    QCoro::Task<Outcome<RentReading>> read(ReadOptions options);
    QCoro::Task<Outcome<RentReading>> read() { return read(ReadOptions{}); }
    static RentAudit evaluate(const RentReading& reading);
    // Never fails: a read failure is the audit's error.
    QCoro::Task<RentAudit> audit(CheckReads* reads = nullptr);

    static std::optional<RentPlan> planFor(const RentReading& reading, const QString& port);
    // The refusal of a port whose network names another port's would take
    // ("ether 5" beside "ether_5"), naming both; none when the names are its own.
    static std::optional<QString> nameClashOf(const RentReading& reading, const QString& port);
    static QList<QStringList> createWords(const RentAudit& audit, const RentPlan& plan,
                                          const QStringList& missingPrivate);
    // Reverse build order, but the VLAN interface last, then the shared private list.
    static QList<QStringList> removeWords(const RentReading& reading, const QString& port);
    static QStringList privateMissingOf(const RentReading& reading);
    static QString untaggedOf(const RentReading& reading, int vlanId);

    // The sentence that adds the restore scheduler 300 s after the router's
    // clock; none when the clock cannot be read.
    static std::optional<QStringList> armWords(const RentReading& reading, const QString& port, int oldVlan,
                                               const QString& oldUntagged);
    static QStringList disarmWords(const QString& port);
    static QString restoreSource(const QString& port, int oldVlan, const QString& oldUntagged);

    static QList<QStringList> repairWords(const RentAudit& audit, const RentReading* reading = nullptr);
    static QList<QStringList> repairPortWords(const RentAudit& audit, const QString& port, const RentReading& reading);
    // Never fails: sends every repair sentence, a refused one is a failure.
    QCoro::Task<RentRepairResult> repair();

    QCoro::Task<Outcome<std::optional<qint64>>> boundLeases(QString port);
    // In order; the first failure stops the rest.
    QCoro::Task<Outcome<void>> send(QList<QStringList> sentences);

    static bool bodyMatches(const RentedPort& port, RentPart part, const RouterRow& row);

    QCoro::Task<Outcome<RentNatTables>> readNat(std::optional<RouterRows> addresses = std::nullopt,
                                                CheckReads* reads = nullptr);
    // The rented ports whose /28 no source NAT rule covers, in audit order.
    QCoro::Task<Outcome<QStringList>> natUncovered(RentAudit audit, CheckReads* reads = nullptr);

private:
    enum class CheckRead { shared, run };
    QCoro::Task<RouterRows> counted(QStringList words, CheckReads* reads, CheckRead how);
    QCoro::Task<RouterRows> direct(QStringList words, CheckReads* reads);

    CommandExecutorService& channel_;
};

} // namespace qm
