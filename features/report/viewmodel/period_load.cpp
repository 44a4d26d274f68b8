#include "features/report/viewmodel/period_load.h"

namespace qm {

QString salesLoadFailureText(const QString& failure, const QString& otherwise) {
    if (failure.contains(QLatin1String("index")))
        return QStringLiteral("A Firestore index is still building. Try again shortly.");
    return otherwise;
}

} // namespace qm
