#include "core/scripts/plans/plan_name_of.h"

#include <QRegularExpression>

namespace qm {

QString planNameOf(const QString& profileName) {
    static const QRegularExpression terms(QStringLiteral("^\\d+(:\\d+)+$"));
    const qsizetype cut = profileName.lastIndexOf(QLatin1Char('_'));
    if (cut <= 0 || !terms.match(profileName.mid(cut + 1)).hasMatch()) return profileName;
    return profileName.left(cut);
}

} // namespace qm
