#include "features/plans/model/plan_texts.h"

#include "l10n/app_localizations.h"

namespace qm {

QString planFormErrorText(const AppLocalizations& l10n, PlanFormError error, const QString& typedName) {
    switch (error) {
    case PlanFormError::nameRequired: return l10n.text("plansErrNameRequired");
    case PlanFormError::nameTooLong: return l10n.text("plansErrNameTooLong");
    case PlanFormError::nameInvalid:
        if (const auto bad = planNameBadCharacter(typedName)) return l10n.format("plansErrBadChar", {*bad});
        return l10n.text("plansErrNameInvalid");
    case PlanFormError::nameTaken: return l10n.text("plansErrNameTaken");
    case PlanFormError::dataLimitNotWhole: return l10n.text("plansErrDataNotWhole");
    }
    return QString();
}

QString planDeleteWarning(const AppLocalizations& l10n, const QString& displayName, std::optional<qint64> count) {
    if (!count) return l10n.format("plansDeleteUnknown", {displayName});
    if (*count > 0) return l10n.format("plansDeleteSome", {displayName, QString::number(*count)});
    return l10n.format("plansDeleteNone", {displayName});
}

} // namespace qm
