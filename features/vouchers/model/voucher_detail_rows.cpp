/*
 * Builds the lines of the detail dialog in display order. The listed row supplies the first part
 * and the router's record, when there is one, the second. A single helper appends every line and
 * drops empty values, so a field that must stay visible gets a dash instead.
 */
#include "features/vouchers/model/voucher_detail_rows.h"

#include "core/scripts/auto_delete_script.h"
#include "core/vouchers/voucher_stamps.h"
#include "l10n/app_localizations.h"

namespace qm {

QString voucherDetailStatusText(const AppLocalizations& l10n, const BucketVoucher& row) {
    // Comes before the stamps: a disabled voucher reads as expired even if it was activated.
    if (row.disabled) return QStringLiteral("Expired");
    // One marker anywhere in the comment is enough; its value is not checked here.
    for (const char* marker : {kEndMarker, kDataLimitMarker, kUptimeLimitMarker})
        if (row.comment.contains(QLatin1String(marker))) return l10n.text("voucherListBucketActivated");
    if (atStampOf(row.comment)) return l10n.text("voucherListBucketActivated");
    return l10n.text("voucherListNotUsedYet");
}

QString stampSecondsText(const QString& value) {
    const QString trimmed = value.trimmed();
    // Digits are checked by hand because toLongLong would also accept a sign. "-5" or an empty
    // text therefore comes back unchanged.
    bool ok = !trimmed.isEmpty();
    for (const QChar c : trimmed)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) ok = false;
    // A number too large for 64 bits clears `ok` here, and the text is returned as it was, spaces
    // included.
    qint64 s = ok ? trimmed.toLongLong(&ok) : 0;
    if (!ok) return value;
    QString out;
    // Parts that are zero are left out: 5400 gives "1h30m" and 7205 gives "2h5s".
    if (s / 3600 > 0) out += QString::number(s / 3600) + QLatin1Char('h');
    if ((s % 3600) / 60 > 0) out += QString::number((s % 3600) / 60) + QLatin1Char('m');
    // With no hours or minutes the seconds are written even when zero, so 0 gives "0s" and not an
    // empty text.
    if (s % 60 > 0 || out.isEmpty()) out += QString::number(s % 60) + QLatin1Char('s');
    return out;
}

QList<VoucherDetailLine> voucherDetailRows(const AppLocalizations& l10n, const BucketVoucher& row,
                                           const std::optional<VoucherDetail>& detail) {
    QList<VoucherDetailLine> lines;
    const auto add = [&lines](const QString& label, const QString& value) {
        if (!value.isEmpty()) lines.append({label, value});
    };
    add(l10n.text("voucherListDetailPlan"), row.plan());
    add(l10n.text("voucherListDetailStatus"), voucherDetailStatusText(l10n, row));
    add(l10n.text("voucherListDetailEndsAt"), row.endsAt().value_or(QString()));
    if (const auto dl = row.dataLimitMarker())
        add(l10n.text("voucherListDetailDataLimit"), *dl + QStringLiteral(" MB"));
    if (const auto ut = row.uptimeLimitMarker()) add(l10n.text("voucherListDetailUptimeLimit"), stampSecondsText(*ut));
    if (row.created)
        add(l10n.text("voucherListDetailBatchCreated"), row.created->toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    // Without the record the dialog still has the lines of the listed row.
    if (!detail) return lines;
    add(l10n.text("voucherListDetailServer"), detail->server);
    add(l10n.text("voucherListDetailMac"), detail->macAddress);
    add(l10n.text("voucherListDetailLastAddress"), detail->address);
    // A limit of 0 means no limit and is shown as such, while an absent one gives no line. The
    // label is the same as for the stamp above, so both lines can appear.
    if (detail->limitBytesTotal)
        add(l10n.text("voucherListDetailDataLimit"), *detail->limitBytesTotal == 0
                                                         ? l10n.text("voucherListNoLimit")
                                                         : VoucherDetail::formatBytes(detail->limitBytesTotal));
    add(l10n.text("voucherListDetailUptimeLimit"), detail->limitUptime);
    // The dash is for two missing counters; if just one is missing it counts as 0. 1048576 in and
    // 524288 out give "1.5 MB".
    const QString used = (!detail->bytesIn && !detail->bytesOut)
                             ? QStringLiteral("—")
                             : VoucherDetail::formatBytes(detail->bytesIn.value_or(0) + detail->bytesOut.value_or(0));
    add(l10n.text("voucherListDetailDataUsed"), used);
    add(l10n.text("voucherListDetailTimeUsed"), detail->uptime.isEmpty() ? QStringLiteral("—") : detail->uptime);
    // The auto-delete stamp is removed first, so it does not show up as part of the user's
    // comment.
    const QString comment = withoutAutoDeleteStamp(detail->comment);
    add(l10n.text("voucherListDetailComment"), comment.isEmpty() ? QStringLiteral("—") : comment);
    return lines;
}

} // namespace qm
