#pragma once

// The forms of the extend and reset dialogs and the number and time texts
// of the limit forms. The dialogs set the fields; every getter is computed
// anew from them and the voucher as looked up.

#include "core/services/sales/sales_port.h"
#include "core/vouchers/voucher_stamps.h"
#include "features/users/model/extension_sale.h"
#include "features/users/model/voucher_info.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

class AppLocalizations;

struct ExtendForm {
    VoucherInfo info;
    QDateTime routerNow;
    QStringList plans;
    VoucherStamps stamps;
    std::optional<QString> plan; // none: custom
    qint64 days = 0;
    qint64 hours = 0;
    qint64 dataAmount = 0;
    bool dataInGb = false;
    qint64 customPrice = 0;

    ExtendForm(VoucherInfo info, QStringList plans, QDateTime routerNow);

    QString planName() const;
    ExtendEdit edit() const;
    VoucherStamps after() const;
    bool addsSomething() const;
    qint64 price() const;
    bool ready() const;
    QStringList previewLines(const AppLocalizations& l10n, SaleTracking tracking) const;
    // The plan's window or uptime, its data and its price, joined by " · ".
    static QString planLine(const AppLocalizations& l10n, const QString& planName);
};

// In this order.
enum class ResetExpiryOption { full, pick, keep };
enum class ResetDataOption { plan, custom, unlimited, keep };

struct ResetForm {
    VoucherInfo info;
    std::optional<QDateTime> routerNow;
    PlanTerms terms;
    VoucherStamps stamps;
    std::optional<ResetExpiryOption> expiryOption;
    std::optional<ResetDataOption> dataOption;
    std::optional<QDateTime> pickedExpiry;
    qint64 dataAmount = 0;
    bool dataInGb = false;

    ResetForm(VoucherInfo info, std::optional<QDateTime> routerNow);

    DataChoice data() const;
    ExpiryChoice expiry() const;
    std::optional<QDateTime> fullExpiry() const;
    // The voucher's end: its end stamp, else its e-mail expiry.
    std::optional<QDateTime> currentEnd() const;
    QList<ResetDataOption> dataOptions() const;
    QList<ResetExpiryOption> expiryOptions() const;
    bool showExpiry() const;
    bool ready() const;
    QString eraseLine(const AppLocalizations& l10n) const;
};

// "1,500 Ks", "2,048 MB" (English digits and separators).
QString limitPrice(qint64 kyat);
QString limitMb(qint64 mb);
// "512 B", "1.5 KB", "10 KB": one decimal below 10 once divided.
QString limitBytes(qint64 bytes);
// "1 d 1 h", "1 h 30 m", "45 s", "0 s".
QString limitDuration(qint64 seconds);
// "5 Mar, 2:05 PM", in English whatever the language.
QString limitTime(const QDateTime& time);

QString extendOutcomeText(const AppLocalizations& l10n, const QString& code, const ExtendResult& result);

} // namespace qm
