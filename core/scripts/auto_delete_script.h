#pragma once

#include "core/utils/auto_delete_interval.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace qm {

enum class AutoDeleteMode { keep, forced };

inline constexpr std::int64_t kAutoDeleteForcedKeepSeconds = 5400;

// A planned change of an installed auto-delete script.
struct AutoDeleteMigration {
    AutoDeleteMode mode = AutoDeleteMode::forced;
    std::optional<std::int64_t> keepSeconds; // carried over, only for keep
    std::optional<std::int64_t> foundKeep;   // found in the old text
    bool operator==(const AutoDeleteMigration&) const = default;
};

// The script text of a mode; `interval` is used only for keep.
QString autoDeleteScriptSource(AutoDeleteMode mode, const AutoDeleteInterval& interval);
const QString& autoDeleteForcedScriptSource();
QString autoDeleteScriptSourceFor(const AutoDeleteInterval& interval);
// ":local keep <seconds>" and a line break.
QString autoDeleteKeepLine(std::int64_t seconds);
QString autoDeleteVersionFor(AutoDeleteMode mode);

AutoDeleteMode autoDeleteModeOf(const std::optional<QString>& version, const std::optional<QString>& source);
std::optional<std::int64_t> autoDeleteKeepOf(const QString& source);
bool autoDeleteIsForcedSource(const QString& source);
std::optional<AutoDeleteMigration> autoDeleteMigrationOf(const std::optional<QString>& version,
                                                         const std::optional<QString>& source);
AutoDeleteMode autoDeleteModeToWrite(const std::optional<QString>& version, const std::optional<QString>& source);

// The router time number (year to second as 14 digits) of a date-time's fields.
std::int64_t autoDeleteNowNum(const QDateTime& dateTime);
// The 14 digits of the "-xd:" stamp, or none.
std::optional<QString> autoDeleteStampOf(const QString& comment);
// The stamp's fields as a UTC date-time, or none.
std::optional<QDateTime> autoDeleteStampTime(const QString& comment);
// The comment without its "-xd:" token (and one blank before it), trimmed.
QString withoutAutoDeleteStamp(const QString& comment);

} // namespace qm
