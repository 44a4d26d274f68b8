#pragma once

// The hourly and daily usage documents as the relay's recorders add to them.

#include <QString>
#include <QVariantMap>

#include <optional>

namespace qm {

// `add` into `into`: numbers add up, maps add up key by key, texts and flags are taken as they are.
QVariantMap addedUsage(QVariantMap into, const QVariantMap& add);

// A bucket document (`keyField` "hour" or "day") with `sample` and `extras` added to what is
// stored; "rebooted" once any sample of it was.
QVariantMap usageBucketOf(const std::optional<QVariantMap>& stored, const QString& keyField, const QString& key,
                          const QVariantMap& sample, bool rebooted, const QVariantMap& extras = {});

} // namespace qm
