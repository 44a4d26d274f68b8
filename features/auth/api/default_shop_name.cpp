#include "features/auth/api/default_shop_name.h"

#include "l10n/app_localizations.h"

#include <QRegularExpression>

namespace qm {

QString defaultShopName(int minute) { return QStringLiteral("New Shop ") + QString::number(minute); }

QString shownShopName(const AppLocalizations& l10n, const QString& name) {
    static const QRegularExpression kDefault(QStringLiteral("^New Shop ([1-5]?[0-9])$"));
    const auto match = kDefault.match(name.trimmed());
    if (!match.hasMatch()) return name;
    return l10n.format("authDefaultShopName", {match.captured(1)});
}

} // namespace qm
