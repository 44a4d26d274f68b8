#pragma once

#include "features/slip/api/pos_slip_settings_port.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace qm {

// The slip-format choice under the printer row: the stored slip settings and
// the cut flag, read once, changed only by its own saves. A save that fails is
// reported and the choice goes back to what the store holds.
class PosSlipChoiceViewModel : public QObject {
    Q_OBJECT
public:
    explicit PosSlipChoiceViewModel(PosSlipSettingsPort& port, QObject* parent = nullptr);

    // Reads the settings once; later calls do nothing.
    void load();
    bool loaded() const { return spec_.has_value(); }
    const std::optional<PosSlipSpec>& spec() const { return spec_; }
    bool cutAfterEach() const { return cut_; }

    // A different format keeps every other setting.
    void chooseFormat(PosSlipFormat format);
    // The designer's result, saved with the custom format.
    void saveDesigned(const PosSlipSpec& designed);
    void setCut(bool cut);

    // "(each row)" follows the cut label.
    bool cutsEachRow() const;
    // The preview's width in the room the panel has.
    static double previewWidth(const PosSlipSpec& spec, double room);

signals:
    void changed();
    // The toast text of a failed save.
    void saveFailed(const QString& message);

private:
    void saveSpec(const PosSlipSpec& spec);
    QCoro::Task<> loadTask();
    QCoro::Task<> saveSpecTask(PosSlipSpec spec, quint64 generation);
    QCoro::Task<> saveCutTask(bool cut, quint64 generation);
    QCoro::Task<> reloadAfterFailure(QString message, quint64 generation);

    PosSlipSettingsPort& port_;
    std::optional<PosSlipSpec> spec_;
    bool cut_ = false;
    bool loadStarted_ = false;
    quint64 generation_ = 0;
};

} // namespace qm
