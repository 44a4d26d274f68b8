/*
 * Reads and writes the slip settings through PosSlipPrefs over one store reference, and settles
 * what a failure does in each direction. A failed read is logged and becomes the default slip, so
 * slip() still has something to return. A failed save is logged and thrown again, so the caller
 * learns that it did not finish.
 */
#include "features/slip/api/pos_slip_settings_port.h"

#include "core/services/prefs/preferences_store.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "features/slip/api/pos_slip_prefs.h"

#include <QLoggingCategory>

#include <exception>

namespace qm {

namespace pos_slip_settings_detail {
namespace {

Q_LOGGING_CATEGORY(lcPrint, "qm.print")

} // namespace
} // namespace pos_slip_settings_detail

using namespace pos_slip_settings_detail;

QCoro::Task<PosSlipSettingsPort::Slip> PrefsPosSlipSettings::slip() {
    try {
        // Both reads finish before anything is returned, so when the second one throws, the spec
        // already read is dropped too and the result is default throughout.
        Slip out{PosSlipPrefs::specFrom(store_, PosSlipSpec()), PosSlipPrefs::cutAfterEachFrom(store_)};
        co_return out;
    } catch (const std::exception&) {
        // Unreadable settings print the default slip.
        qCDebug(lcPrint).noquote() << "Slip settings not read, printing the default: " +
                                          failureText(std::current_exception());
    }
    co_return Slip{};
}

QCoro::Task<> PrefsPosSlipSettings::saveSlip(PosSlipSpec spec) {
    try {
        co_await PosSlipPrefs::saveSpec(store_, std::move(spec));
    } catch (const std::exception&) {
        // Logged here, then passed on to the caller.
        qCDebug(lcPrint).noquote() << "Slip settings not saved: " + failureText(std::current_exception());
        throw;
    }
}

QCoro::Task<> PrefsPosSlipSettings::saveCut(bool cut) {
    try {
        co_await PosSlipPrefs::saveCutAfterEach(store_, cut);
    } catch (const std::exception&) {
        // Logged here, then passed on to the caller.
        qCDebug(lcPrint).noquote() << "Cut setting not saved: " + failureText(std::current_exception());
        throw;
    }
}

} // namespace qm
