#pragma once

// The full router row of one voucher code, as the inventory's detail dialog
// shows it.

#include "core/routeros/command_executor.h"

#include <QString>

#include <optional>

namespace qm {

struct VoucherDetail {
    QString comment;
    QString macAddress;
    QString address;
    QString server;
    std::optional<qint64> limitBytesTotal;
    std::optional<qint64> bytesIn;
    std::optional<qint64> bytesOut;
    QString limitUptime;
    QString uptime;

    // Absent texts are ""; absent, empty or non-numeric counters are none.
    static VoucherDetail fromRow(const RouterRow& row);

    // Bytes for the inventory: "—" for none, "0 B" below 1, else divided by 1024
    // up to four times with one decimal below 100 ("512 B", "1.5 KB", "150 KB",
    // "2048 TB").
    static QString formatBytes(std::optional<qint64> bytes);

    bool operator==(const VoucherDetail&) const = default;
};

} // namespace qm
