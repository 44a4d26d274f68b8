#pragma once

// A hotspot user row read as a voucher: its bucket, its batch marker and its
// raw stamps.

#include "core/routeros/command_executor.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QVariant>

#include <optional>

namespace qm {

enum class VoucherBucket { activated, newly, printed, virtual_, expired, other };

// "batch_<id>@<marker domain>", the e-mail of a new batch's users.
QString batchMarkerEmail(const QString& batchId);
// The batch id of a marker in either form, or none.
std::optional<QString> batchIdFromEmail(const QString& email);
// "yes" and "true" are disabled; anything else, a missing value too, is not.
bool disabledFromRow(const std::optional<QVariant>& value);
// Disabled first, then any stamp, then the bare word; else other.
VoucherBucket bucketOfRow(const QString& comment, bool disabled);

// One copy of each text that repeats from row to row (profiles, comments,
// batch markers): the rows read through one of these share their texts.
class SharedRowTexts {
public:
    // `text` becomes the copy held for its value (the first one seen).
    void share(QString& text);

private:
    QSet<QString> texts_;
};

struct BucketVoucher {
    QString name;
    QString profile;
    QString comment;
    bool disabled = false;
    std::optional<QDateTime> created; // local time of the batch id
    std::optional<QString> batchId;
    QString email;

    // None when the row has no name. With `shared`, the texts that repeat
    // between rows are the ones it holds.
    static std::optional<BucketVoucher> fromRow(const RouterRow& row, SharedRowTexts* shared = nullptr);
    // The batch id as milliseconds when it lies in 1e12..4e12, as local time.
    static std::optional<QDateTime> createdFromEmail(const QString& email);

    // The display part of the profile, "(unknown)" without one.
    QString plan() const;
    VoucherBucket bucket() const;
    std::optional<QDateTime> activatedAt() const;
    // The trimmed value after the first `tag` up to the next " -", or none.
    std::optional<QString> marker(const QString& tag) const;
    std::optional<QString> endsAt() const;
    std::optional<QString> dataLimitMarker() const;
    std::optional<QString> uptimeLimitMarker() const;
};

} // namespace qm
