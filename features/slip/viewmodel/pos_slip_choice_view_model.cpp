/*
 * Keeps the slip settings and the cut flag in memory and writes each change to the settings port
 * in the background. A change shows at once, before its save ends. If the save fails, the message
 * goes out and the stored values are read back, unless a newer change has been made. Tasks are
 * detached, so they check that the object still exists before touching it after a wait.
 */
#include "features/slip/viewmodel/pos_slip_choice_view_model.h"

#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "l10n/app_localizations.h"

#include <QPointer>

#include <algorithm>
#include <exception>

namespace qm {

PosSlipChoiceViewModel::PosSlipChoiceViewModel(PosSlipSettingsPort& port, QObject* parent)
    : QObject(parent), port_(port) {}

void PosSlipChoiceViewModel::load() {
    if (loadStarted_) return;
    loadStarted_ = true;
    detach(loadTask(), QStringLiteral("PosSlipChoice"));
}

QCoro::Task<> PosSlipChoiceViewModel::loadTask() {
    QPointer<PosSlipChoiceViewModel> self(this);
    const PosSlipSettingsPort::Slip slip = co_await port_.slip();
    // The object may be destroyed while the read is pending, and then no member can be used.
    if (!self) co_return;
    spec_ = slip.spec;
    cut_ = slip.cutAfterEach;
    emit changed();
}

void PosSlipChoiceViewModel::chooseFormat(PosSlipFormat format) {
    // Changes are refused until the settings are loaded, so the loaded values cannot overwrite a
    // choice made earlier.
    if (!spec_ || spec_->format() == format) return;
    saveSpec(spec_->copyWith([format](PosSlipSpec::Fields& f) { f.format = format; }));
}

void PosSlipChoiceViewModel::saveDesigned(const PosSlipSpec& designed) {
    if (!spec_) return;
    saveSpec(designed.copyWith([](PosSlipSpec::Fields& f) { f.format = PosSlipFormat::custom; }));
}

void PosSlipChoiceViewModel::saveSpec(const PosSlipSpec& spec) {
    spec_ = spec;
    // Format and cut changes share this counter. If save 1 fails after change 2 was made, its
    // message still appears but its reload is dropped.
    const quint64 generation = ++generation_;
    emit changed();
    // The task takes the settings by value, since it can outlive the reference passed in here.
    detach(saveSpecTask(spec, generation), QStringLiteral("PosSlipChoice"));
}

void PosSlipChoiceViewModel::setCut(bool cut) {
    if (!spec_) return;
    cut_ = cut;
    const quint64 generation = ++generation_;
    emit changed();
    detach(saveCutTask(cut, generation), QStringLiteral("PosSlipChoice"));
}

QCoro::Task<> PosSlipChoiceViewModel::saveSpecTask(PosSlipSpec spec, quint64 generation) {
    QPointer<PosSlipChoiceViewModel> self(this);
    QString failure;
    try {
        co_await port_.saveSlip(std::move(spec));
    } catch (const std::exception&) {
        // The choice is read back and the failure shown.
        failure = dropExceptionPrefix(failureText(std::current_exception()));
    }
    // Null means that the save went through; an empty but non-null text would still count as a
    // failure.
    if (!self || failure.isNull()) co_return;
    const QString message = AppLocalizations::current().format("posSlipNotSaved", {failure});
    co_await reloadAfterFailure(message, generation);
}

QCoro::Task<> PosSlipChoiceViewModel::saveCutTask(bool cut, quint64 generation) {
    QPointer<PosSlipChoiceViewModel> self(this);
    QString failure;
    try {
        co_await port_.saveCut(cut);
    } catch (const std::exception&) {
        // The choice is read back and the failure shown.
        failure = dropExceptionPrefix(failureText(std::current_exception()));
    }
    if (!self || failure.isNull()) co_return;
    const QString message = AppLocalizations::current().format("posCutNotSaved", {failure});
    co_await reloadAfterFailure(message, generation);
}

QCoro::Task<> PosSlipChoiceViewModel::reloadAfterFailure(QString message, quint64 generation) {
    QPointer<PosSlipChoiceViewModel> self(this);
    emit saveFailed(message);
    // Slots connected directly run inside the emit and may delete this object.
    if (!self) co_return;
    const PosSlipSettingsPort::Slip slip = co_await port_.slip();
    // A newer change of the panel's own speaks for itself.
    if (!self || generation != generation_) co_return;
    spec_ = slip.spec;
    cut_ = slip.cutAfterEach;
    emit changed();
}

bool PosSlipChoiceViewModel::cutsEachRow() const {
    return spec_ && spec_->format() == PosSlipFormat::custom && spec_->perRow() >= 2;
}

double PosSlipChoiceViewModel::previewWidth(const PosSlipSpec& spec, double room) {
    // Formats other than custom are previewed on 58 mm paper, whatever paper the settings hold.
    const PosPaper paper = spec.format() == PosSlipFormat::custom ? spec.paper() : PosPaper::mm58;
    const double natural = PosPapers::printableDots(paper) * 65.0 / 93.0 * 0.8;
    // For 576 printable dots the natural width is about 322, so a room of 300 gives 274.
    return std::max(0.0, std::min(natural, room - 26));
}

} // namespace qm
