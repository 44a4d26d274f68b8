#pragma once

#include "features/slip/api/pos_slip_spec.h"

#include <QCoroTask>

namespace qm {

class PreferencesStore;

// The POS slip settings in the preferences store, one "pos_" key per setting.
class PosSlipPrefs {
public:
    // Writes every setting, one awaited write or removal at a time; a failed
    // write ends the save with its failure (the keys before it stay written).
    static QCoro::Task<> saveSpec(PreferencesStore& store, PosSlipSpec spec);
    // The settings read over a base. Keys read as a flag, a number or a text
    // fail the whole read (AppException) when they hold another type; the
    // others read leniently and fall back to their defaults.
    static PosSlipSpec specFrom(const PreferencesStore& store, const PosSlipSpec& base);
    static QCoro::Task<> saveCutAfterEach(PreferencesStore& store, bool cut);
    static bool cutAfterEachFrom(const PreferencesStore& store);
};

} // namespace qm
