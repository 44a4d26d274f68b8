#include "core/utils/free_file_name.h"

#include "core/utils/app_exception.h"
#include "core/utils/private_file.h"

#include <QDir>
#include <QFile>

namespace qm {

QString saveUnderFreeName(const QString& folder, const QString& base, const QString& ext, const QByteArray& bytes,
                          QChar sep) {
    if (!makePrivateFolder(folder)) throw AppException(QStringLiteral("Could not create the folder ") + folder);
    QString prefix = folder;
    if (!prefix.endsWith(sep) && !prefix.endsWith(QLatin1Char('/'))) prefix += sep;
    for (int n = 0; n < 1'000'000; ++n) {
        const QString path = prefix + base + (n == 0 ? QString() : QLatin1Char('_') + QString::number(n)) + ext;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.exists()) continue;
            throw AppException(QStringLiteral("Could not write ") + path + QStringLiteral(": ") + file.errorString());
        }
        // Sheets hold voucher codes: the user's alone, before anything is written.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            const QString error = file.errorString();
            file.close();
            file.remove();
            throw AppException(QStringLiteral("Could not write ") + path + QStringLiteral(": ") + error);
        }
        file.close();
        return path;
    }
    throw AppException(QStringLiteral("No free file name for ") + prefix + base + ext);
}

} // namespace qm
