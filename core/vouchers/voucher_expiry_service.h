#pragma once

// Reads whether the router holds a one-off voucher expiry and when it fires,
// with the router clock, and puts the expiry script back in its current form.
// Every call uses a 12 s deadline and turns failures into its result.

#include "core/routeros/check_reads.h"
#include "core/vouchers/router_date.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace qm {

class CommandExecutorService;

struct VoucherExpiry {
    bool scheduled = false;               // a scheduler of the expiry's name exists
    std::optional<QDateTime> routerNow;   // the router clock (naive)
    std::optional<QDateTime> scheduledAt; // its start date and time, when readable
    std::optional<RouterDateFormat> dateFormat;
    std::optional<QString> error; // set only when the reading failed
};

class VoucherExpiryService {
public:
    static constexpr std::chrono::milliseconds kDeadline{12'000};

    // The channel must outlive the calls.
    explicit VoucherExpiryService(CommandExecutorService& channel);
    explicit VoucherExpiryService(RouterCommandFn channel);

    // Never throws.
    QCoro::Task<VoucherExpiry> read();
    // None on success, else "The router refused the script: " and the short
    // failure text. The scheduler is not touched. Never throws.
    QCoro::Task<std::optional<QString>> reinstallScript();

private:
    RouterCommandFn channel_;
};

} // namespace qm
