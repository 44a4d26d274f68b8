#include "app/routes/gate_redirect.h"

#include <QStringList>

namespace qm {

std::optional<QString> gateRedirect(const QString& location, bool hasRouter, bool signedIn) {
    static const QStringList authPages = {QStringLiteral("/login"), QStringLiteral("/signup"),
                                          QStringLiteral("/forgot-password")};
    static const QStringList routerSetupPages = {
        QStringLiteral("/router-init"), QStringLiteral("/router-create"), QStringLiteral("/router-select"),
        QStringLiteral("/router-basic-config"), QStringLiteral("/router-add-form")};
    if (signedIn) {
        if (authPages.contains(location))
            return hasRouter ? QStringLiteral("/dashboard") : QStringLiteral("/router-select");
        if (!hasRouter && !routerSetupPages.contains(location)) return QStringLiteral("/router-init");
        return std::nullopt;
    }
    if (!authPages.contains(location)) return QStringLiteral("/signup");
    return std::nullopt;
}

} // namespace qm
