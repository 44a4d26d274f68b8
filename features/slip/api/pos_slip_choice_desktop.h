#pragma once

#include "features/slip/viewmodel/pos_slip_choice_view_model.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace qm {

class PosSlipPreview;

// The slip-format choice under the printer row of the create-voucher panel:
// the three formats, the designer for the custom one, the cut switch and a live
// preview of one slip. Every change is saved at once.
class PosSlipChoiceDesktop : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString shopName;
        QString planName = QStringLiteral("Plan");
        QString planProfile;
        QString sampleCode;
        bool enabled = true;
    };
    using DesignerOpener = std::function<QCoro::Task<std::optional<PosSlipSpec>>(
        QWidget*, PosSlipSpec, QString planName, QString planProfile, QString sampleCode, QString shopName)>;

    PosSlipChoiceDesktop(PosSlipSettingsPort& port, Inputs inputs, QWidget* parent = nullptr);

    void setInputs(Inputs inputs);
    PosSlipChoiceViewModel& viewModel() { return *vm_; }
    PosSlipPreview* preview() const { return preview_; }
    // The designer; tests put their own in.
    DesignerOpener openDesigner;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void refresh();
    QCoro::Task<> customize();

    PosSlipChoiceViewModel* vm_;
    Inputs inputs_;
    QWidget* content_ = nullptr;
    std::map<PosSlipFormat, QToolButton*> chips_;
    QPushButton* customizeButton_ = nullptr;
    QCheckBox* cut_ = nullptr;
    PosSlipPreview* preview_ = nullptr;
};

} // namespace qm
