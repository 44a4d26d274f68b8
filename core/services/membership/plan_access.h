#pragma once

// Plan access (hotspot plans a member may not sell, per router) and the
// voucher allowance, read from the member document, with the scope objects
// that hold one member's. The session fills the app's; UI thread only.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <optional>
#include <set>

namespace qm {

// Router id -> plan names that may not be sold there.
using BlockedPlans = std::map<QString, std::set<QString>>;

BlockedPlans parseBlockedPlans(const QVariant& value);
// Empty for the owner and admins; else the stored blocks (kept for banned and disabled members).
BlockedPlans resolveBlockedPlans(bool banned, bool owner, const QVariant& stored, const QString& role);

class PlanAccess {
public:
    static bool allows(const BlockedPlans& blocked, bool unrestricted, const QString& planName,
                       const QString& routerId);
    // `allows` for the plan name of a hotspot profile name (its encoded terms cut off).
    static bool allowsProfile(const BlockedPlans& blocked, bool unrestricted, const QString& profileName,
                              const QString& routerId);
};

class PlanAccessScope {
public:
    BlockedPlans blocked{};
    void reset() { blocked = {}; }
};

// "Your account cannot create or print vouchers for the plan "<plan>" on this router. Ask a shop admin."
QString planAccessDenied(const QString& planName);

// The distinct plan names an admin can block, in first-seen order ("default" left out).
QStringList planNamesForAccess(const QStringList& profileNames);

// The allowance in a stored value: integers as they are, reals rounded half
// away from zero, decimal or 0x-hexadecimal texts; none otherwise; negatives give 0.
std::optional<qint64> parseStoredCredit(const QVariant& value);
// 0 for banned and disabled members, none (no limit) for the owner and admins.
std::optional<qint64> resolveVoucherCredit(bool banned, bool owner, const QString& role, const QVariant& stored);

class VoucherCreditScope {
public:
    std::optional<qint64> credit{};
    bool isLimited() const { return credit.has_value(); }
    void reset() { credit.reset(); }
};

// count x unit price, or 0 when either is below 1.
qint64 batchCost(qint64 count, qint64 unitPrice);

} // namespace qm
