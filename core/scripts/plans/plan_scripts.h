#pragma once

// The temporary scripts of the plan service: the restamp of a plan's unused
// vouchers after an edit, and the delete of a plan's vouchers with their
// sessions and cookies.

#include <QString>

namespace qm {

// The prefix of a restamp script's name; the run's time in milliseconds follows.
inline constexpr const char* kRestampScriptPrefix = "qm_restamp_";
// The name older builds gave every plan-delete script; removed when left behind.
inline constexpr const char* kLegacyPlanDeleteScript = "qm_plan_delete";
// The prefix of a plan-delete script's name; the run's time in milliseconds follows.
inline constexpr const char* kPlanDeleteScriptPrefix = "qm_plan_delete_";

// One line: every user of the plan whose comment is "new", "printed" or
// "virtual" gets the plan's data and uptime limits (0 and 00:00:00 for none).
QString planRestampScript(const QString& fullName);
// One line: ends the sessions and drops the cookies of the plan's users, then
// removes them, logging "Quillmeade: plan delete left <f> voucher(s)" when some stay.
QString planDeleteScript(const QString& fullName);

} // namespace qm
