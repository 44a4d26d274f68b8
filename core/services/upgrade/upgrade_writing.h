#pragma once

// The presses of Upgrade and Repair under way across the app's diagnostics
// models: the registry hands out one register, whose copies share one count,
// so a second press or the sale-tracking switch waits while one writes.

#include <QString>

#include <memory>

namespace qm {

class UpgradeWriting {
public:
    UpgradeWriting() : running_(std::make_shared<int>(0)) {}

    bool any() const { return *running_ > 0; }
    // What a change refused while another runs says.
    static QString busyRefusal() {
        return QStringLiteral("An upgrade or an Undo is still running. Try again when it has finished.");
    }
    void begin() { ++*running_; }
    void end() {
        if (*running_ > 0) --*running_;
    }

private:
    std::shared_ptr<int> running_;
};

} // namespace qm
