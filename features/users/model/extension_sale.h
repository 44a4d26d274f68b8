#pragma once

// The sale that goes with a voucher extension, as the look-up reports it.

#include <QString>

#include <optional>

namespace qm {

// In this order.
enum class ExtensionSaleState { recorded, trackingOff, failed };

struct ExtensionSale {
    ExtensionSaleState state = ExtensionSaleState::failed;
    std::optional<QString> detail;

    static ExtensionSale recorded() { return {ExtensionSaleState::recorded, std::nullopt}; }
    static ExtensionSale trackingOff() { return {ExtensionSaleState::trackingOff, std::nullopt}; }
    static ExtensionSale failed(QString detail) { return {ExtensionSaleState::failed, std::move(detail)}; }
    bool operator==(const ExtensionSale&) const = default;
};

struct ExtensionSaleRequest {
    QString routerId;
    QString shopId;
    QString extendsCode;
    QString planName;
};

// The outcome of an extension: a message (none for success) and its sale.
struct ExtendResult {
    std::optional<QString> message;
    ExtensionSale sale;
};

// The plan name a custom extension is sold under; its seventh field after the
// last "_" is the price: "Custom extend_<MB>:1:0:<days>:<hours>:0:<price>".
QString customPlanName(qint64 dataMb, qint64 days, qint64 hours, qint64 price);

} // namespace qm
