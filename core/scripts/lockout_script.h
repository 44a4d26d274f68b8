#pragma once

#include "core/scripts/rent_network.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace qm {

inline constexpr const char* kLockoutScriptName = "QM-lockout";
inline constexpr const char* kLockoutScriptComment = "qm-lk-v8";
inline constexpr const char* kLockoutLogBuffer = "qmlkv1";
inline constexpr const char* kLockoutRecordList = "qm-lk-state";
inline constexpr const char* kLockoutLockList = "qm-locked";
inline constexpr const char* kLockoutLoginRuleComment = "QM lockout login [qm-lk-v5]";
inline constexpr const char* kLockoutHttpsRuleComment = "QM lockout login https [qm-lk-v5]";

// One device's lockout record, shared by the script and the application.
struct LockoutState {
    std::int64_t strikes = 0;
    std::int64_t lockouts = 0;
    std::int64_t until = 0;
    std::int64_t last = 0;

    // A record ("qm-lk-v6 ...") or an old binding comment ("QM lockout [qm-lk-v..."), or none.
    static std::optional<LockoutState> parse(const QString& comment);
    QString toRecord(const QString& mac) const;
    // The old binding comment form, version 1; also the text form.
    QString toComment() const;
    QString toString() const { return toComment(); }

    struct Changes {
        std::optional<std::int64_t> strikes = std::nullopt;
        std::optional<std::int64_t> lockouts = std::nullopt;
        std::optional<std::int64_t> until = std::nullopt;
        std::optional<std::int64_t> last = std::nullopt;
    };
    LockoutState copyWith(const Changes& changes) const;
    bool operator==(const LockoutState&) const = default;
};

std::optional<LockoutState> lockoutUnlocked(const QString& comment);
QDateTime lockoutTimeOf(std::int64_t seconds);
bool isLockoutBindingComment(const QString& comment);
bool isLockoutRecordComment(const QString& comment);
QString lockoutRecordAddress(const QString& mac);
QString lockoutListComment(const QString& mac);
bool lockoutScriptKeepsRecords(const QString& scriptComment);

// The raw rule that drops plain-HTTP login posts of locked devices.
RowBody lockoutLoginDropRule();
// The raw rule that drops the HTTPS (and direct hotspot-port) logins of locked
// devices, whose posts cannot be told apart inside TLS.
RowBody lockoutHttpsDropRule();

// The scheduled script "QM-lockout", generation qm-lk-v8.
const QString& lockoutScriptSource();

} // namespace qm
