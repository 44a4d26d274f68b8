#pragma once

// When a voucher was created, when it was activated and when it ends, from its
// stamps and its plan, and the texts that show them.

#include <QDateTime>
#include <QString>

#include <optional>

namespace qm {

class AppLocalizations;

// A time plan's validity window as its name gives it (fields 2 to 5).
struct PlanWindow {
    qint64 months = 0;
    qint64 days = 0;
    qint64 hours = 0;
    qint64 minutes = 0;

    // The window of a time plan with a non-zero window, else none.
    static std::optional<PlanWindow> ofTimePlan(const QString& fullPlanName);
    // The calendar carries: 31 January + 1 month is 3 March (2 March in a leap year).
    QDateTime addTo(const QDateTime& time) const;
    // The calendar fields less the window, carried back the same way.
    QDateTime subtractFrom(const QDateTime& time) const;
    bool operator==(const PlanWindow&) const = default;
};

// The activation that ends exactly at `end` under `window`, when exactly one
// day near the plain subtraction does (a month window leaves a few candidates).
std::optional<QDateTime> derivedActivation(const QDateTime& end, const PlanWindow& window);

enum class VoucherEndKind { endsAt, endedAt, useLeft, window };

struct VoucherEnd {
    std::optional<PlanWindow> window;
    VoucherEndKind kind = VoucherEndKind::endsAt;
    std::optional<QDateTime> time;
    std::optional<qint64> secondsLeft;
    bool online = false;
};

struct VoucherTimes {
    std::optional<QDateTime> created;   // shop time
    std::optional<QDateTime> activated; // router time
    std::optional<VoucherEnd> end;

    // `now` is shop time (myanmarNow() when none is given).
    static VoucherTimes of(const QString& comment, bool disabled, const QString& email, const QString& fullPlanName,
                           std::optional<qint64> usedSeconds, std::optional<QDateTime> created = std::nullopt,
                           bool online = false, std::optional<QDateTime> now = std::nullopt);
};

// "5 Mar 09:07".
QString voucherTimeText(const QDateTime& time);
// "1 month 2 days 3 h 4 min" (parts above 0).
QString voucherWindowText(const AppLocalizations& l10n, const PlanWindow& window);
// "2 h 5 min", "1 day 1 h", "0 min".
QString voucherSpanText(const AppLocalizations& l10n, qint64 seconds);
// "Ends 5 Mar 09:07", "about 4 h of use left", "7 days from first login", ...
QString voucherEndText(const AppLocalizations& l10n, const VoucherEnd& end);
// The end for a table cell: "2026-03-05 09:07", "Ended 2026-03-05 09:07", or the sentence.
QString voucherEndValue(const AppLocalizations& l10n, const VoucherEnd& end);

} // namespace qm
