#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <optional>

namespace qm {

enum class PortLimitDirection { up, down };
QString portLimitDirectionName(PortLimitDirection direction);

// The whole state of one port limit, as written in its state rule's comment.
struct PortLimitStamp {
    std::int64_t limBytes = 0;
    std::int64_t usedBytes = 0;
    std::int64_t untilNum = 0;
    std::int64_t fromNum = 0;
    bool held = false;
    int speedUnits = 0;

    struct Changes {
        std::optional<std::int64_t> limBytes = std::nullopt;
        std::optional<std::int64_t> usedBytes = std::nullopt;
        std::optional<std::int64_t> untilNum = std::nullopt;
        std::optional<std::int64_t> fromNum = std::nullopt;
        std::optional<bool> held = std::nullopt;
    };
    // A new stamp with the given fields replaced; speedUnits is always kept.
    PortLimitStamp copyWith(const Changes& changes) const;
    // Whole seconds from fromNum to untilNum, or none.
    std::optional<std::int64_t> periodSeconds() const;
    QString toString() const;
    bool operator==(const PortLimitStamp&) const = default;
};

std::size_t qHash(const PortLimitStamp& stamp, std::size_t seed = 0);

QString portLimitQueueComment(const QString& interface);
QString portLimitCounterComment(const QString& interface, PortLimitDirection direction);
QString portLimitTwinComment(const QString& interface);
QString portLimitQueueName(const QString& interface);
QString portLimitStateComment(const QString& interface, const PortLimitStamp& stamp);
bool isPortLimitComment(const QString& text);

struct PortLimitComment {
    QString interface;
    PortLimitStamp stamp;
};
std::optional<PortLimitComment> parsePortLimitComment(const QString& text);

// A router time number (14 digits, year to second) as a date-time without zone (UTC).
QDateTime portLimitTimeOf(std::int64_t number);
std::int64_t portLimitAddSeconds(std::int64_t number, std::int64_t seconds);
// The router time number of a date-time's fields.
std::int64_t portLimitNumberOf(const QDateTime& time);

enum class PortLimitDecision { on, off, undecided };
PortLimitDecision portLimitDecide(bool dropOnNow, std::int64_t countedBytes, std::optional<std::int64_t> nowNum,
                                  const PortLimitStamp& stamp);

inline constexpr const char* kPortLimitScriptName = "quillmeade_port_limit";
inline constexpr const char* kPortLimitScriptVersion = "qm-pl-v4";

// The name of the short script that writes a state rule's comment on the router.
inline constexpr const char* kPortLimitMergeScriptName = "qm-pl-merge";
// A short script that sets the state rule `ruleId` of `interface` to `comment`
// and the other fields, keeping the "-used:" the rule holds on the router when
// it runs (the bytes the pass booked since the program's read). It fails with
// "no such item" when the rule is gone. Every value is quoted.
QString portLimitMergeScript(const QString& ruleId, const QString& interface, const QString& comment,
                             const QList<QPair<QString, QString>>& fields);

// The scheduled script: the run guard, its header and the clock reading, then the pass.
const QString& portLimitScriptSource();
// The per-limit pass alone.
const QString& portLimitPass();

} // namespace qm
