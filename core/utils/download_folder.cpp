#include "core/utils/download_folder.h"

#include <QDir>

namespace qm {

QChar filePathSeparator() {
#ifdef Q_OS_WIN
    return QLatin1Char('\\');
#else
    return QLatin1Char('/');
#endif
}

QString voucherDownloadsFolder() {
    QString home = qEnvironmentVariable("USERPROFILE");
    if (home.isEmpty()) home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) home = QDir::currentPath();
    const QChar sep = filePathSeparator();
    while (home.size() > 1 && (home.endsWith(sep) || home.endsWith(QLatin1Char('/')))) home.chop(1);
    return home + sep + QStringLiteral("Downloads") + sep + QStringLiteral("Quillmeade_Vouchers");
}

} // namespace qm
