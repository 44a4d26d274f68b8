#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

namespace qm {

// Writes `bytes` to folder + sep + base + ext, or, when that file exists, to
// base + "_1", "_2", ... + ext: the first name that can be created exclusively,
// so two writers never share a file. The folder is made with its parents when
// missing. Gives the path written; throws AppException when the folder cannot
// be made or the file cannot be written.
QString saveUnderFreeName(const QString& folder, const QString& base, const QString& ext, const QByteArray& bytes,
                          QChar sep);

} // namespace qm
