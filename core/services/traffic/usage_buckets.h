#pragma once

// The hourly and daily usage documents as the relay's recorders add to them.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace qm {

// `add` into `into`: numbers add up, maps add up key by key, texts and flags are taken as they are.
QVariantMap addedUsage(QVariantMap into, const QVariantMap& add);

// A bucket document (`keyField` "hour" or "day") with `sample` and `extras` added to what is
// stored; "rebooted" once any sample of it was.
QVariantMap usageBucketOf(const std::optional<QVariantMap>& stored, const QString& keyField, const QString& key,
                          const QVariantMap& sample, bool rebooted, const QVariantMap& extras = {});

// The part of a span between two counter readings that falls into one shop hour.
struct UsagePiece {
    QString day;  // its day key
    QString hour; // its hour key
    std::int64_t rx = 0;
    std::int64_t tx = 0;
    std::int64_t seconds = 0;
};

// The span from `from` to `to` cut at the shop hours it crosses, its bytes
// shared out by the time spent in each (the pieces add up to `rx` and `tx`);
// one piece in the hour of `from` when the span is empty.
QList<UsagePiece> usagePiecesOf(const QDateTime& from, const QDateTime& to, std::int64_t rx, std::int64_t tx);

} // namespace qm
