#include "features/users/view_desktop/expired_users_flow.h"

#include "features/users/model/auto_delete_labels.h"
#include "features/users/widgets/users_view_kit.h"
#include "features/users/viewmodel/expired_users_view_model.h"
#include "l10n/app_localizations.h"

namespace qm {

DestructiveConfirm autoDeleteEnableQuestion(const ExpiredUsersViewModel& model, int contentWidth) {
    const QString body =
        model.isForced()
            ? usersText("expiredEnableForced")
            : usersText("expiredEnableKeep",
                        {autoDeleteIntervalLabel(AppLocalizations::current(), atLeastMinimum(model.keep()))});
    return {QStringLiteral("expiredEnable"), usersText("expiredEnableTitle"), body,
            usersText("expiredCancel"),      usersText("expiredYesEnable"),   contentWidth};
}

DestructiveConfirm forcedModeQuestion(int contentWidth) {
    return {QStringLiteral("expiredForcedConfirm"), usersText("expiredForced"),
            usersText("expiredEnableForced"),       usersText("expiredCancel"),
            usersText("expiredYesEnable"),          contentWidth};
}

bool choiceKeepsMethod(const AutoDeleteChoice& choice, AutoDeleteMode mode, AutoDeleteInterval keep) {
    if (choice.mode != mode) return false;
    return mode == AutoDeleteMode::forced || choice.interval == keep;
}

QString choiceOutcomeText(bool ok, const AutoDeleteChoice& choice, const ExpiredUsersViewModel& model,
                          AutoDeleteInterval keep) {
    if (!ok) return model.keepError().value_or(usersText("expiredSaveFailed"));
    if (choice.mode == AutoDeleteMode::forced) return usersText("expiredNowForced");
    return usersText("expiredNowKeep", {autoDeleteIntervalLabel(AppLocalizations::current(),
                                                                atLeastMinimum(choice.interval.value_or(keep)))});
}

} // namespace qm
