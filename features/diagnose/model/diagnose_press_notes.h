#pragma once

// What the last Upgrade & Repair's writers left for the check screens: one
// note per area, none where its write finished.

#include <QString>

#include <optional>

namespace qm {

struct DiagnosePressNotes {
    // What the tunnel repair gave back.
    std::optional<QString> tunnelProblem;
    // "clock moved back 45s; 3 voucher(s) kept their remaining time"
    std::optional<QString> clockFixNote;
    std::optional<QString> watchCountersProblem;
    std::optional<QString> usageCountersProblem;
    std::optional<QString> lockoutProblem;
    std::optional<QString> portLimitProblem;
    std::optional<QString> customerQueuesProblem;
    std::optional<QString> hotspotIdleProblem;
    std::optional<QString> leaseScriptProblem;
    std::optional<QString> subscriberPageProblem;
    std::optional<QString> hotspotPoolsProblem;
};

} // namespace qm
