#pragma once

// The stamps a voucher (a hotspot user) carries on the router, and their
// rewrite for an extension or a usage reset.
//
// Comment: a bare word before first use ("new", "printed", "virtual", empty or
// one blank); after it, stamps separated by single blanks:
//   "-at:YYYY-MM-DD HH:MM:SS"  activation       "-et:YYYY-MM-DD HH:MM:SS"  end
//   "-dl:<MB>" data limit (0 = none)            "-ut:<seconds>" uptime limit
//   "-xd:<14 digits>" seen expired by the auto-delete script
// E-mail: "batch_<id>@<marker domain>", or "batch_<id>-e<YYYYMMDDHHMMSS>@<domain>"
// once an uptime plan's expiry window has started.
// Date-times are naive router wall-clock times (core/utils/shop_time.h).

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

inline constexpr const char* kActivationMarker = "-at:";
inline constexpr const char* kEndMarker = "-et:";
inline constexpr const char* kDataLimitMarker = "-dl:";
inline constexpr const char* kUptimeLimitMarker = "-ut:";

struct VoucherStamps {
    std::optional<QDateTime> activation;
    std::optional<QDateTime> end;
    std::optional<QDateTime> emailEnd;
    std::optional<qint64> dataLimitMb;
    std::optional<qint64> uptimeLimitSeconds;
    bool started = false;

    static VoucherStamps parse(const QString& comment, const QString& email);
};

// The "-at:" / "-et:" date-time, or none when absent or not a real date.
std::optional<QDateTime> atStampOf(const QString& comment);
std::optional<QDateTime> etStampOf(const QString& comment);
// The 14-digit end before "@" and the marker domain at the end of the e-mail.
std::optional<QDateTime> emailEndOf(const QString& email);

// The text after the first `marker` up to the next " -" or the end, or none.
std::optional<QString> stampValueOf(const QString& comment, const QString& marker);

// True while the voucher has not been used, by the on-login script's rule: a
// bare word reads as unused; a comment that carries any of "-et:", "-dl:" or
// "-ut:" reads as used; any other comment is used when the e-mail has "-e".
bool isFirstLoginAhead(const QString& comment, const QString& email);

// A plan's terms as an extension or a reset needs them.
struct PlanTerms {
    bool timePlan = false;
    qint64 windowSeconds = 0; // validity of a time plan, expiry window of an uptime plan
    qint64 uptimeSeconds = 0;
    qint64 dataMb = 0;
    std::optional<qint64> price;
    bool decoded = false;

    static PlanTerms of(const QString& fullPlanName);
    bool operator==(const PlanTerms&) const = default;
};

struct DataAdd {
    bool unlimited = false;
    qint64 mbToAdd = 0;
};

struct ExtendEdit {
    std::optional<QDateTime> activationToKeep; // derived activation of a comment without "-at:"
    QDateTime routerNow;
    qint64 endSecondsToAdd = 0;
    qint64 uptimeSecondsToAdd = 0;
    DataAdd data;
};

// The reset form's choice of data limit: keep it, or a new limit in MB (0 = none).
struct DataChoice {
    bool keep = true;
    qint64 dataMb = 0;
};

// The reset form's choice of end: a new router date-time, or none to keep it.
struct ExpiryChoice {
    std::optional<QDateTime> newEnd;
};

struct ResetEdit {
    ExpiryChoice expiry;
    DataChoice data;
    PlanTerms terms;
};

struct VoucherRewrite {
    QString comment;
    QString email;
    bool emailChanged = false;
    std::optional<qint64> limitBytes;
    std::optional<qint64> uptimeSeconds;

    // "/ip/hotspot/user/set" for the user's row id; always ends "=disabled=no".
    QStringList setWords(const QString& id) const;
};

VoucherRewrite rewriteVoucherLimits(const QString& comment, const QString& email, const ExtendEdit& edit);
VoucherRewrite rewriteVoucherLimits(const QString& comment, const QString& email, const ResetEdit& edit);

// The wall-clock time `seconds` later, without zones or daylight saving.
QDateTime addRouterSeconds(const QDateTime& time, qint64 seconds);
// "YYYY-MM-DD HH:MM:SS" and "YYYYMMDDHHMMSS".
QString etText(const QDateTime& time);
QString emailStampText(const QDateTime& time);

// The comment with `marker` set to `value` (appended when absent), or removed
// with its blank when `value` is none. "-at:" and "-et:" values are 19 long.
QString withStampValue(const QString& comment, const QString& marker, const std::optional<QString>& value);
// The e-mail with its 14-digit end replaced, or "-e" and the end put before "@".
QString withEmailEndStamp(const QString& email, const QDateTime& end);

} // namespace qm
