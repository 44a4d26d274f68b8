#pragma once

// What became of the sale that goes with a voucher extension or a rental.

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

} // namespace qm
