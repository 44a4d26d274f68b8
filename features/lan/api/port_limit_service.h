#pragma once

// The router side of port limits: reads the rules, counters, queues, script
// and scheduler that enforce them, judges them, and builds the sentences that
// write, change, repair and remove a limit. Holds only the channel it is made
// over; make one per task.

#include "core/routeros/command_executor.h"
#include "core/routeros/menus/router_menu.h"
#include "core/utils/outcome.h"
#include "features/lan/model/port_limit.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

namespace qm {

class CheckReads;
class Clock;
class CommandExecutorService;

using Sentences = QList<QStringList>;

struct PortLimitReading {
    RouterRows filterRules;
    RouterRows mangleRules;
    RouterRows queues;
    RouterRows scripts;
    RouterRows schedulers;
    QString clockDate;
    QString clockTime;
};

struct PortLimitAudit {
    PortLimitPartState scriptState = PortLimitPartState::missing;
    PortLimitPartState schedulerState = PortLimitPartState::missing;
    QString scriptId;
    QString schedulerId;
    QList<PortLimit> limits;
    std::optional<std::int64_t> clockNum;
    std::optional<QString> firstFilterId;
    std::optional<QString> firstMangleId;
    std::optional<QString> error;
    // Each state rule's comment as read, by the rule's id.
    QMap<QString, QString> stateComments;

    std::optional<PortLimit> limitOn(const QString& interface) const;
    // Some limit has data or an end: only such limits need the script.
    bool needsCheck() const;
    bool scriptStale() const;
    bool schedulerStale() const;
    bool needsInstall() const;
    QStringList toFix() const;
    QString toString() const;
};

// How a whole limit is written: `block` switches its drop rules on or off
// (none keeps an existing limit's state), the check group goes first or last.
struct PortLimitWriteOptions {
    std::optional<bool> block = std::nullopt;
    bool checkFirst = false;
    bool resetCounters = false;
};

class PortLimitService {
public:
    static constexpr std::chrono::milliseconds kDeadline{12'000};
    // A write the router's pass (or another write) made step aside is tried
    // again after this, up to kStepAsideTries runs in all.
    static constexpr std::chrono::milliseconds kStepAsideGap{2'000};
    static constexpr int kStepAsideTries = 8;

    // `clock` times the waits between tries; Clock::system() when null.
    explicit PortLimitService(CommandExecutorService& channel, Clock* clock = nullptr);

    // Never fails: a read failure is the audit's error.
    QCoro::Task<PortLimitAudit> audit(CheckReads* reads = nullptr);
    static PortLimitAudit evaluate(const PortLimitReading& reading);
    // Writes what is missing or wrong; never fails, a refused sentence is one failure.
    QCoro::Task<PortLimitInstallResult> install();

    // Whether a state comment written by the sentences keeps the bytes used.
    // `keep` takes "-used" from the state rule read just before the comment is
    // written, so bytes the router's pass booked since the audit stay booked.
    enum class UsedBytes { keep, write };
    struct SendOptions {
        UsedBytes used = UsedBytes::write;
        // The state comment the sentences were built from, as read: the state
        // rule is written only while it still holds it ("-used:" aside), else
        // the send fails with isPortLimitChangedFailure's words and nothing
        // of that write is changed.
        std::optional<QString> readComment = std::nullopt;
        // What the texts call the limit (the port); the interface when empty.
        QString name = QString();
    };
    // In order, 12 s each; the first failure stops the rest. A sentence whose
    // reply was lost is read back, and counts as sent when the router holds it.
    // The writes of a state rule, with the counter resets and twin sets that
    // stand beside them, go as one script on the router that never runs beside
    // the router's pass: while the pass runs it is tried again, up to
    // kStepAsideTries runs; then nothing of it was written and the failure
    // says so. The pass script's own sentences go before such a script, so a
    // router holding an older pass has the one that steps aside first.
    QCoro::Task<Outcome<void>> send(Sentences sentences, SendOptions options);
    QCoro::Task<Outcome<void>> send(Sentences sentences, UsedBytes used = UsedBytes::write);

    // The script and scheduler sentences; `need` defaults to needsCheck.
    static Sentences checkWords(const PortLimitAudit& audit, std::optional<bool> need = std::nullopt);
    static Sentences repairWords(const PortLimitAudit& audit, const PortLimit& limit);
    static Sentences limitWords(const PortLimitAudit& audit, const QString& interface, const PortLimitStamp& stamp,
                                const RateLimit& rate, PortLimitWriteOptions options = PortLimitWriteOptions());
    static Sentences queueWords(const QStringList& queueIds, const QString& interface, const QString& rateText);
    static Sentences removeWords(const PortLimit& limit);
    static Sentences resetCounterWords(const PortLimit& limit);
    static QStringList twinWords(const PortLimitAudit& audit, const QString& interface, const QStringList& twinIds,
                                 bool on);
    static QStringList counterWords(const PortLimitAudit& audit, const QString& interface, PortLimitDirection direction,
                                    const QStringList& ids);
    static MenuAttributes dropBody(const QString& interface, bool out);
    static MenuAttributes counterBody(const QString& interface, PortLimitDirection direction);
    // Another interface's limit has data or an end.
    static bool needOthers(const PortLimitAudit& audit, const QString& interface);

    // The changes of a rented port's limit.
    static Sentences blockWords(const PortLimitAudit& audit, const QString& interface);
    static Sentences unblockWords(const PortLimitAudit& audit, const PortLimit& limit);
    static Sentences renewWords(const PortLimitAudit& audit, const PortLimit& limit, std::int64_t now,
                                std::int64_t until);
    static Sentences editWords(const PortLimitAudit& audit, const QString& interface, const PortLimitStamp& stamp,
                               const RateLimit& rate);
    static Sentences resetWords(const PortLimitAudit& audit, const PortLimit& limit);
    static Sentences extendWords(const PortLimitAudit& audit, const PortLimit& limit, const PortLimitStamp& stamp);
    static Sentences switchWords(const PortLimit& limit, bool on, const QString& comment);
    // Whether the drop rules must be on for a stamp; none when it cannot be told.
    static std::optional<bool> blocksNow(const PortLimitStamp& stamp, bool dropOn, std::optional<std::int64_t> now,
                                         std::int64_t counted = 0);

private:
    QCoro::Task<PortLimitReading> readTables(CheckReads* reads);
    QCoro::Task<RouterRows> counted(QStringList words);
    QCoro::Task<QStringList> withFreshUsed(QStringList sentence);
    // Whether a write is on the router as it was sent: a removed row gone, a
    // set or added row holding its fields; none when that cannot be told.
    QCoro::Task<std::optional<bool>> landed(QStringList sentence);

    QCoro::Task<Outcome<void>> sendWrite(Sentences group, SendOptions options);

    CommandExecutorService& channel_;
    Clock& clock_;
};

// Whether a failure's text is a write script's refusal because the state rule
// changed since it was read (nothing was written).
bool isPortLimitChangedFailure(const QString& failureText);

} // namespace qm
