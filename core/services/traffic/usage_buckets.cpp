#include "core/services/traffic/usage_buckets.h"

namespace qm {

QVariantMap addedUsage(QVariantMap into, const QVariantMap& add) {
    for (auto it = add.cbegin(); it != add.cend(); ++it) {
        const QVariant& v = it.value();
        if (v.typeId() == QMetaType::QVariantMap)
            into.insert(it.key(), addedUsage(into.value(it.key()).toMap(), v.toMap()));
        else if (v.typeId() == QMetaType::Bool || v.typeId() == QMetaType::QString)
            into.insert(it.key(), v);
        else
            into.insert(it.key(), QVariant::fromValue<qint64>(into.value(it.key()).toLongLong() + v.toLongLong()));
    }
    return into;
}

QVariantMap usageBucketOf(const std::optional<QVariantMap>& stored, const QString& keyField, const QString& key,
                          const QVariantMap& sample, bool rebooted, const QVariantMap& extras) {
    const QVariantMap before = stored.value_or(QVariantMap());
    QVariantMap out = addedUsage(addedUsage(before, sample), extras);
    out.insert(keyField, key);
    out.insert(QStringLiteral("rebooted"), before.value(QStringLiteral("rebooted")).toBool() || rebooted);
    return out;
}

} // namespace qm
