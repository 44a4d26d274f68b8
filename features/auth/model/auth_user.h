#pragma once

#include "core/utils/app_exception.h"

#include <QString>
#include <QVariantMap>

namespace qm {

// The signed-in member as the application sees it.
struct AuthUser {
    QString uid;
    QString name;
    QString email;

    // From a member document: "User" when it has no name.
    static AuthUser fromMap(const QVariantMap& data);
    bool operator==(const AuthUser&) const = default;
};

// A sign-in or sign-up failure; its text is the message as it stands. A lost
// connection is of kind `unavailable`.
class AuthException : public AppException {
public:
    explicit AuthException(QString message, FailureKind kind = FailureKind::general)
        : AppException(std::move(message), kind) {}
};

} // namespace qm
