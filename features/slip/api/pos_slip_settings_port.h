#pragma once

#include "features/slip/api/pos_slip_spec.h"

#include <QCoroTask>

namespace qm {

class PreferencesStore;

// The shop's slip settings and cut-after-each flag as the slip-format choice
// reads and writes them. The print view model answers it; a failed save is
// logged and also reaches the caller, which then shows what the store holds.
class PosSlipSettingsPort {
public:
    struct Slip {
        PosSlipSpec spec;
        bool cutAfterEach = false;
    };
    virtual ~PosSlipSettingsPort() = default;
    // Never fails: an unreadable store gives the default settings and no cut.
    virtual QCoro::Task<Slip> slip() = 0;
    // Throw the store's failure after logging it.
    virtual QCoro::Task<> saveSlip(PosSlipSpec spec) = 0;
    virtual QCoro::Task<> saveCut(bool cut) = 0;
};

// The port over a preferences store, with the slip engine's keys.
class PrefsPosSlipSettings : public PosSlipSettingsPort {
public:
    explicit PrefsPosSlipSettings(PreferencesStore& store) : store_(store) {}
    QCoro::Task<Slip> slip() override;
    QCoro::Task<> saveSlip(PosSlipSpec spec) override;
    QCoro::Task<> saveCut(bool cut) override;

private:
    PreferencesStore& store_;
};

} // namespace qm
