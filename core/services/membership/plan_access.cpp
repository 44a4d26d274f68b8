/*
 * Turns a member's stored values into two limits, the plans blocked per router and the voucher
 * allowance, and answers questions about them. Stored values may have unexpected types or spacing,
 * so parsing passes over what it cannot use rather than failing. Router ids and plan names are
 * trimmed both when parsed and when looked up, which lets the two sides match. Standing is weighed
 * before the stored value, which is not read at all for admins.
 */
#include "core/services/membership/plan_access.h"

#include "core/scripts/plans/plan_name_of.h"
#include "core/services/membership/shop_permission.h"
#include "core/utils/arith.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace qm {

namespace {

bool isList(const QVariant& v) { return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList; }

// Accepts an optional sign with decimal or 0x digits: "-0x10" gives -16, and "010" gives 10, not
// an octal 8. A number outside the qint64 range gives nullopt.
std::optional<qint64> parseIntegerText(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^([+-]?)(0[xX][0-9a-fA-F]+|[0-9]+)$"));
    const auto m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const bool negative = m.captured(1) == QLatin1String("-");
    const QString digits = m.captured(2);
    bool ok = false;
    const qulonglong magnitude = digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                     ? digits.mid(2).toULongLong(&ok, 16)
                                     : digits.toULongLong(&ok, 10);
    if (!ok) return std::nullopt;
    // The negative side reaches one further, to 2^63. That magnitude does not fit qint64, so the
    // minimum is returned directly instead of by negation.
    const qulonglong limit =
        negative ? qulonglong(std::numeric_limits<qint64>::max()) + 1 : qulonglong(std::numeric_limits<qint64>::max());
    if (magnitude > limit) return std::nullopt;
    if (negative) return magnitude == limit ? std::numeric_limits<qint64>::min() : -static_cast<qint64>(magnitude);
    return static_cast<qint64>(magnitude);
}

} // namespace

// Anything but a map gives no blocks, and a router whose list holds no usable name gets no entry.
BlockedPlans parseBlockedPlans(const QVariant& value) {
    BlockedPlans out;
    if (value.typeId() != QMetaType::QVariantMap) return out;
    const auto map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString routerId = it.key().trimmed();
        if (routerId.isEmpty() || !isList(it.value())) continue;
        std::set<QString> plans;
        for (const auto& e : it.value().toList()) {
            if (!e.isValid() || e.isNull()) continue;
            const QString plan = e.toString().trimmed();
            if (!plan.isEmpty()) plans.insert(plan);
        }
        // Adds to the set rather than replacing it, since keys such as "r1" and " r1 " trim to the
        // same router.
        if (!plans.empty()) out[routerId].insert(plans.begin(), plans.end());
    }
    return out;
}

BlockedPlans resolveBlockedPlans(bool banned, bool owner, const QVariant& stored, const QString& role) {
    if (isShopAdmin(banned, owner, role)) return {};
    return parseBlockedPlans(stored);
}

// The map is a block list: a router without an entry allows every plan. Plan names are compared
// with case.
bool PlanAccess::allows(const BlockedPlans& blocked, bool unrestricted, const QString& planName,
                        const QString& routerId) {
    if (unrestricted) return true;
    const auto it = blocked.find(routerId.trimmed());
    if (it != blocked.end() && !it->second.empty()) return it->second.count(planName.trimmed()) == 0;
    return true;
}

bool PlanAccess::allowsProfile(const BlockedPlans& blocked, bool unrestricted, const QString& profileName,
                               const QString& routerId) {
    return allows(blocked, unrestricted, planNameOf(profileName.trimmed()), routerId);
}

QString planAccessDenied(const QString& planName) {
    return QStringLiteral("Your account cannot create or print vouchers for the plan \"") + planName +
           QStringLiteral("\" on this router. Ask a shop admin.");
}

// Duplicates are compared with case, while "default" is dropped in any case.
QStringList planNamesForAccess(const QStringList& profileNames) {
    QStringList out;
    for (const auto& raw : profileNames) {
        const QString plan = planNameOf(raw.trimmed()).trimmed();
        if (plan.isEmpty() || plan.compare(QLatin1String("default"), Qt::CaseInsensitive) == 0) continue;
        if (!out.contains(plan)) out.append(plan);
    }
    return out;
}

// Zero and nullopt differ: zero is a limit with nothing left, while VoucherCreditScope takes
// nullopt as not limited. A stored 2.5 gives 3, and "-5" gives 0.
std::optional<qint64> parseStoredCredit(const QVariant& value) {
    std::optional<qint64> result;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt: result = value.toLongLong(); break;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // The bound lies just under 2^63, about 9.22e18, so the rounded value fits qint64. NaN and
        // infinity stop here as well.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
        result = roundHalfAway(d);
        break;
    }
    case QMetaType::QString: result = parseIntegerText(value.toString().trimmed()); break;
    default: return std::nullopt;
    }
    if (result && *result < 0) result = 0;
    return result;
}

std::optional<qint64> resolveVoucherCredit(bool banned, bool owner, const QString& role, const QVariant& stored) {
    const QString r = role.trimmed().toLower();
    // Tested before the owner, so a banned owner gets 0 and not the unlimited nullopt.
    if (banned || r == QLatin1String("disabled")) return 0;
    if (owner || r == QLatin1String("admin")) return std::nullopt;
    return parseStoredCredit(stored);
}

// 3 vouchers at 500 cost 1500; at a price of -5 they cost 0, not -15.
qint64 batchCost(qint64 count, qint64 unitPrice) {
    if (count < 1 || unitPrice < 1) return 0;
    return count * unitPrice;
}

} // namespace qm
