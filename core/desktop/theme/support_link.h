#pragma once

#include <QString>
#include <QUrl>

namespace qm {

// The maker's support chat (settings of the build).
inline QString supportTelegramHandle() { return QStringLiteral("@quillmeade_support"); }
inline QUrl supportTelegramUrl() { return QUrl(QStringLiteral("https://t.me/quillmeade_support")); }

} // namespace qm
