#pragma once

// The sale form of the plans' on-login scripts as other features use it:
// whether it is wanted, and switching the selected router's plans to it.

#include <QCoroTask>

#include <optional>

namespace qm {

class PlanSaleForm {
public:
    virtual ~PlanSaleForm() = default;

    // Whether the sale form is wanted; none when it is not known.
    virtual QCoro::Task<std::optional<bool>> salePushFlag() = 0;
    // Rewrites the selected router's plan scripts in that form; the count rewritten.
    virtual QCoro::Task<int> applySalePushForm(bool salePush) = 0;
};

} // namespace qm
