#pragma once

// What the wide and the narrow expired-voucher screens ask and say alike
// around auto-delete.

#include "features/users/model/expired_user.h"
#include "features/vouchers/widgets/voucher_widgets.h"

#include <QString>

namespace qm {

class ExpiredUsersViewModel;

// The question before auto-delete is switched on ("expiredEnable").
DestructiveConfirm autoDeleteEnableQuestion(const ExpiredUsersViewModel& model, int contentWidth);
// The question before forced mode is chosen ("expiredForcedConfirm").
DestructiveConfirm forcedModeQuestion(int contentWidth);
// Whether a choice of the method dialog leaves the cleanup as it is (`mode` and `keep` from before it opened).
bool choiceKeepsMethod(const AutoDeleteChoice& choice, AutoDeleteMode mode, AutoDeleteInterval keep);
// The message after a method choice was applied (`ok`) or refused.
QString choiceOutcomeText(bool ok, const AutoDeleteChoice& choice, const ExpiredUsersViewModel& model,
                          AutoDeleteInterval keep);

} // namespace qm
