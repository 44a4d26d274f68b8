#include "core/vouchers/voucher_bucket.h"

#include "core/scripts/voucher_marker.h"
#include "core/vouchers/voucher_stamps.h"

namespace qm {

namespace voucher_bucket_detail {
// The batch id as milliseconds when it lies in 1e12..4e12, as local time.
std::optional<QDateTime> createdFromId(const std::optional<QString>& id);
} // namespace voucher_bucket_detail

QString batchMarkerEmail(const QString& batchId) {
    return QLatin1String(kVoucherBatchMarker) + batchId + QLatin1Char('@') + QLatin1String(kVoucherMarkerDomain);
}

std::optional<QString> batchIdFromEmail(const QString& email) {
    const qsizetype marker = email.indexOf(QLatin1String(kVoucherBatchMarker));
    if (marker < 0) return std::nullopt;
    const qsizetype start = marker + 6;
    const qsizetype expiry = email.indexOf(QLatin1String("-e"), start);
    qsizetype end = expiry < 0 ? email.size() : expiry;
    const qsizetype at = email.indexOf(QLatin1Char('@'), start);
    if (at >= 0 && at < end) end = at;
    if (end <= start) return std::nullopt;
    const QString id = email.mid(start, end - start);
    for (const QChar c : id)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    return id;
}

bool disabledFromRow(const std::optional<QVariant>& value) {
    const QString text = value ? value->toString() : QStringLiteral("no");
    return text == QLatin1String("yes") || text == QLatin1String("true");
}

VoucherBucket bucketOfRow(const QString& comment, bool disabled) {
    if (disabled) return VoucherBucket::expired;
    for (const char* marker : {kEndMarker, kDataLimitMarker, kUptimeLimitMarker, kActivationMarker})
        if (comment.contains(QLatin1String(marker))) return VoucherBucket::activated;
    const QString word = comment.trimmed();
    if (word == QLatin1String("new")) return VoucherBucket::newly;
    if (word == QLatin1String("printed")) return VoucherBucket::printed;
    if (word == QLatin1String("virtual")) return VoucherBucket::virtual_;
    return VoucherBucket::other;
}

void SharedRowTexts::share(QString& text) {
    if (text.isEmpty()) return;
    const auto it = texts_.constFind(text);
    if (it == texts_.constEnd())
        texts_.insert(text);
    else
        text = *it;
}

std::optional<BucketVoucher> BucketVoucher::fromRow(const RouterRow& row, SharedRowTexts* shared) {
    BucketVoucher v;
    v.name = rowText(row, QStringLiteral("name"));
    if (v.name.isEmpty()) return std::nullopt;
    v.email = rowText(row, QStringLiteral("email"));
    v.profile = rowText(row, QStringLiteral("profile"));
    v.comment = rowText(row, QStringLiteral("comment"));
    const QString disabledKey = QStringLiteral("disabled");
    v.disabled =
        disabledFromRow(row.contains(disabledKey) ? std::optional<QVariant>(rowText(row, disabledKey)) : std::nullopt);
    v.batchId = batchIdFromEmail(v.email);
    v.created = voucher_bucket_detail::createdFromId(v.batchId);
    if (shared) {
        shared->share(v.profile);
        shared->share(v.comment);
        shared->share(v.email);
        if (v.batchId) shared->share(*v.batchId);
    }
    return v;
}

std::optional<QDateTime> BucketVoucher::createdFromEmail(const QString& email) {
    return voucher_bucket_detail::createdFromId(batchIdFromEmail(email));
}

namespace voucher_bucket_detail {

std::optional<QDateTime> createdFromId(const std::optional<QString>& id) {
    if (!id) return std::nullopt;
    bool ok = false;
    const qint64 ms = id->toLongLong(&ok);
    if (!ok || ms < 1'000'000'000'000LL || ms > 4'000'000'000'000LL) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(ms);
}

} // namespace voucher_bucket_detail

QString BucketVoucher::plan() const {
    if (profile.isEmpty()) return QStringLiteral("(unknown)");
    const qsizetype cut = profile.indexOf(QLatin1Char('_'));
    return cut < 0 ? profile : profile.left(cut);
}

VoucherBucket BucketVoucher::bucket() const { return bucketOfRow(comment, disabled); }

std::optional<QDateTime> BucketVoucher::activatedAt() const { return atStampOf(comment); }

std::optional<QString> BucketVoucher::marker(const QString& tag) const {
    const auto value = stampValueOf(comment, tag);
    if (!value) return std::nullopt;
    const QString v = value->trimmed();
    return v.isEmpty() ? std::nullopt : std::optional<QString>(v);
}

std::optional<QString> BucketVoucher::endsAt() const { return marker(QLatin1String(kEndMarker)); }
std::optional<QString> BucketVoucher::dataLimitMarker() const { return marker(QLatin1String(kDataLimitMarker)); }
std::optional<QString> BucketVoucher::uptimeLimitMarker() const { return marker(QLatin1String(kUptimeLimitMarker)); }

} // namespace qm
