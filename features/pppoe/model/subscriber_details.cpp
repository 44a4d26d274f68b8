#include "features/pppoe/model/subscriber_details.h"

namespace qm {

namespace subscriber_details_detail {
namespace {

QVariant textOrNull(const std::optional<QString>& v) {
    return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::QString));
}

std::optional<QString> optionalText(const QVariant& v) {
    if (v.isNull()) return std::nullopt;
    return v.toString();
}

} // namespace
} // namespace subscriber_details_detail

QVariantMap SubscriberDetails::toDb(const QString& routerId, const QDateTime& now) const {
    using subscriber_details_detail::textOrNull;
    return QVariantMap{
        {QStringLiteral("router_id"), routerId},
        {QStringLiteral("username"), username},
        {QStringLiteral("full_name"), textOrNull(fullName)},
        {QStringLiteral("phone"), textOrNull(phone)},
        {QStringLiteral("address"), textOrNull(address)},
        {QStringLiteral("updated_at"), updatedAt.value_or(now).toMSecsSinceEpoch()},
        {QStringLiteral("synced"), 0},
    };
}

SubscriberDetails SubscriberDetails::fromDb(const QVariantMap& row) {
    using subscriber_details_detail::optionalText;
    SubscriberDetails d;
    d.username = row.value(QStringLiteral("username")).toString();
    d.fullName = optionalText(row.value(QStringLiteral("full_name")));
    d.phone = optionalText(row.value(QStringLiteral("phone")));
    d.address = optionalText(row.value(QStringLiteral("address")));
    const QVariant at = row.value(QStringLiteral("updated_at"));
    if (!at.isNull()) d.updatedAt = QDateTime::fromMSecsSinceEpoch(at.toLongLong());
    return d;
}

QVariantMap SubscriberDetails::toFirestore(const QDateTime& now) const {
    auto orNull = [](const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); };
    return QVariantMap{
        {QStringLiteral("username"), username},
        {QStringLiteral("fullName"), orNull(fullName)},
        {QStringLiteral("phone"), orNull(phone)},
        {QStringLiteral("address"), orNull(address)},
        {QStringLiteral("updatedAt"), updatedAt.value_or(now)},
    };
}

SubscriberDetails SubscriberDetails::fromFirestore(const QVariantMap& data) {
    auto text = [&data](const char* key) -> std::optional<QString> {
        const QVariant v = data.value(QString::fromLatin1(key));
        if (v.typeId() != QMetaType::QString) return std::nullopt;
        return v.toString();
    };
    SubscriberDetails d;
    d.username = text("username").value_or(QString());
    d.fullName = text("fullName");
    d.phone = text("phone");
    d.address = text("address");
    const QVariant at = data.value(QStringLiteral("updatedAt"));
    if (at.typeId() == QMetaType::QDateTime) d.updatedAt = at.toDateTime();
    return d;
}

QString pppoeDocumentName(const QString& username) {
    QString name = username;
    name.replace(QLatin1Char('%'), QLatin1String("%25"));
    name.replace(QLatin1Char('/'), QLatin1String("%2F"));
    return name;
}

std::optional<QString> SubscriberDetails::docId() const {
    const QString id = pppoeDocumentName(username);
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..")) return std::nullopt;
    return id;
}

} // namespace qm
