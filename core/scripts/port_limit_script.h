#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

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
inline constexpr const char* kPortLimitScriptVersion = "qm-pl-v5";

// The name every write script of a limit starts with; each run adds "-" and a
// mark of its own, so two writes never share a script.
inline constexpr const char* kPortLimitMergeScriptName = "qm-pl-merge";
// The label a write script's refusals start with.
inline constexpr const char* kPortLimitMergeLabel = "Quillmeade port limit write";
// The words a write script stops with when the state rule no longer holds
// what the write was made from ("-used:" aside).
inline constexpr const char* kPortLimitChangedWords = "the limit changed since it was read";

// What one write script changes, in one run that never runs beside the pass
// nor beside another write script: the counters it resets, the other filter
// rules it sets (the twins), then the state rule.
struct PortLimitMergeWrite {
    QString ruleId;
    QString interface;
    // The new state comment, and the state rule's other fields.
    QString comment;
    QList<QPair<QString, QString>> fields;
    // "-used:" as the rule holds it when the script runs (the bytes the pass
    // booked since the program's read), else as written.
    bool keepUsed = true;
    // The state comment the write was made from: the script writes nothing
    // when the rule holds another ("-used:" aside).
    std::optional<QString> readComment;
    QStringList counterResets;
    QList<QPair<QString, QList<QPair<QString, QString>>>> filterSets;
};

// A state comment without its "-used:" field.
QString portLimitCommentWithoutUsed(const QString& comment);

// The write script. Every value is quoted; a field key that is not the
// program's own (lower-case letters and "-") gives no script. The script fails
// with "no such item" when a rule is gone, with the step-aside words while the
// pass or another write runs, and with kPortLimitChangedWords when the state
// rule changed; each before it changes anything.
QString portLimitMergeScript(const PortLimitMergeWrite& write);

// The scheduled script: the run guard, its header and the clock reading, then the pass.
const QString& portLimitScriptSource();
// The per-limit pass alone.
const QString& portLimitPass();

} // namespace qm
