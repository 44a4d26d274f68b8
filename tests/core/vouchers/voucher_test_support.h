#pragma once

#include "core/scripts/voucher_marker.h"
#include "tests/support/qt_printers.h"
#include "core/vouchers/voucher_bucket.h"
#include "l10n/app_localizations.h"

#include <QDateTime>
#include <QString>

#include <ostream>


namespace qm::voucher_test {

// A naive router or shop time.
inline QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

inline const AppLocalizations& en() { return AppLocalizations::lookup(QStringLiteral("en")); }
inline const AppLocalizations& my() { return AppLocalizations::lookup(QStringLiteral("my")); }

// The batch marker of batch 1765000000000, and the same with a 14-digit end.
inline QString mail() { return batchMarkerEmail(QStringLiteral("1765000000000")); }
inline QString mailEnding(const QString& stamp) {
    return QStringLiteral("batch_1765000000000-e") + stamp + QLatin1Char('@') + QLatin1String(kVoucherMarkerDomain);
}

} // namespace qm::voucher_test
