#include "features/profile/model/my_shops_trace.h"

#include <QVariantList>

namespace qm {

namespace {
QString myShopsTraceFlag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
} // namespace

QString myShopsTraceLine(const QString& uid, const ShopDocs& docs) {
    QString line = QStringLiteral("MYSHOPS uid=") + uid + QStringLiteral(" docs=") + QString::number(docs.size()) +
                   QLatin1Char(' ');
    QStringList parts;
    for (const auto& [id, data] : docs) {
        const bool ownerSet = data.contains(QStringLiteral("owner_id"));
        const QVariant owner = data.value(QStringLiteral("owner_id"));
        const bool isOwner = ownerSet && owner.typeId() == QMetaType::QString && owner.toString() == uid;
        const bool allowedSet = data.contains(QStringLiteral("allowed_users"));
        const QVariant allowed = data.value(QStringLiteral("allowed_users"));
        const bool isList = allowed.typeId() == QMetaType::QVariantList || allowed.typeId() == QMetaType::QStringList;
        const QVariantList list = isList ? allowed.toList() : QVariantList();
        const bool member = isList && list.contains(QVariant(uid));
        parts << id + QStringLiteral("(owner=") + myShopsTraceFlag(isOwner) + QStringLiteral(" member=") +
                     myShopsTraceFlag(member) + QStringLiteral(" ownerField=") +
                     (ownerSet ? QStringLiteral("set") : QStringLiteral("absent")) + QStringLiteral(" allowedField=") +
                     (allowedSet ? QString::number(list.size()) : QStringLiteral("absent")) + QLatin1Char(')');
    }
    return line + parts.join(QLatin1Char(' '));
}

QString shopNameOr(const QVariantMap& shop, const QString& fallback) {
    const QVariant v = shop.value(QStringLiteral("name"));
    if (v.isNull() || !v.isValid()) return fallback;
    return v.toString();
}

QString shopStatusOf(const QVariantMap& shop) {
    const QVariant v = shop.value(QStringLiteral("status"));
    if (v.isNull() || !v.isValid()) return QStringLiteral("active");
    return v.toString();
}

bool shopStatusIsActive(const QString& status) {
    return status.compare(QStringLiteral("active"), Qt::CaseInsensitive) == 0;
}

QString shownShopId(const ShopDocs& docs, const QString& selected) {
    if (docs.isEmpty()) return {};
    for (const auto& d : docs) {
        if (!selected.isEmpty() && d.first == selected) return selected;
    }
    return docs.front().first;
}

} // namespace qm
