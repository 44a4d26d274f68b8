/*
 * Reads one router row into typed fields and formats byte counts for display. Texts are taken as
 * they come, while counters are parsed so that a missing one stays distinct from 0. That
 * difference reaches formatBytes, which shows a dash for the one and "0 B" for the other.
 */
#include "features/vouchers/model/voucher_detail.h"

namespace qm {

namespace voucher_detail_detail {
namespace {

std::optional<qint64> wholeNumber(const RouterRow& row, const QString& key) {
    const QString text = rowText(row, key).trimmed();
    if (text.isEmpty()) return std::nullopt;
    bool ok = false;
    // The result is also 0 on failure, so only `ok` tells a real 0 from "12.5" or a number too
    // large for 64 bits.
    const qint64 v = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

} // namespace
} // namespace voucher_detail_detail

VoucherDetail VoucherDetail::fromRow(const RouterRow& row) {
    VoucherDetail d;
    d.comment = rowText(row, QStringLiteral("comment"));
    d.macAddress = rowText(row, QStringLiteral("mac-address"));
    d.address = rowText(row, QStringLiteral("address"));
    d.server = rowText(row, QStringLiteral("server"));
    d.limitBytesTotal = voucher_detail_detail::wholeNumber(row, QStringLiteral("limit-bytes-total"));
    d.bytesIn = voucher_detail_detail::wholeNumber(row, QStringLiteral("bytes-in"));
    d.bytesOut = voucher_detail_detail::wholeNumber(row, QStringLiteral("bytes-out"));
    d.limitUptime = rowText(row, QStringLiteral("limit-uptime"));
    d.uptime = rowText(row, QStringLiteral("uptime"));
    return d;
}

QString VoucherDetail::formatBytes(std::optional<qint64> bytes) {
    if (!bytes) return QStringLiteral("—");
    // Negative counts end here as well.
    if (*bytes < 1) return QStringLiteral("0 B");
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(*bytes);
    int step = 0;
    // Stops at TB, the last unit in the table, so larger values keep growing in TB. 1536 takes one
    // step and gives "1.5 KB".
    while (value >= 1024 && step < 4) {
        value /= 1024;
        ++step;
    }
    const QString unit = QString::fromLatin1(units[step]);
    // Below 1024 the whole number is printed, without a decimal.
    if (step == 0) return QString::number(*bytes) + QLatin1Char(' ') + unit;
    return QString::number(value, 'f', value < 100 ? 1 : 0) + QLatin1Char(' ') + unit;
}

} // namespace qm
