#pragma once

// The operator's support account: a member document with this e-mail is
// shown to the shop's owner only, and only the owner may remove it.

#include <QString>
#include <QVariant>

namespace qm::cloud {

inline const QString kSupportAccountEmail = QStringLiteral("support@quillmeade.app");

// Whether a stored value is the support address (text, trimmed, any case).
inline bool isSupportAddress(const QVariant& value) {
    return value.typeId() == QMetaType::QString && value.toString().trimmed().toLower() == kSupportAccountEmail;
}

} // namespace qm::cloud
