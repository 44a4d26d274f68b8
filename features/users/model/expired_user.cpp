/*
 * Converts a hotspot user row to a plain record and back under the same four keys, and derives its
 * deletion time from the stamp in the comment.
 */
#include "features/users/model/expired_user.h"

namespace qm {

ExpiredUser ExpiredUser::fromJson(const RouterRow& row) {
    return {rowText(row, QStringLiteral(".id")), rowText(row, QStringLiteral("name")),
            rowText(row, QStringLiteral("comment")), rowText(row, QStringLiteral("email"))};
}

QVariantMap ExpiredUser::toJson() const {
    return {{QStringLiteral(".id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("comment"), comment},
            {QStringLiteral("email"), email}};
}

// A stamp of 5 March 10:00 with a keep of 86,400 seconds gives 6 March 10:00.
std::optional<QDateTime> ExpiredUser::deleteAfter(const AutoDeleteInterval& keep) const {
    const auto at = stampedAt();
    if (!at) return std::nullopt;
    return at->addSecs(keep.seconds());
}

} // namespace qm
