#pragma once

// The confirmation before a plan and its vouchers are deleted: counting the
// vouchers, then the warning for the count. Both plan screens show it.

#include "features/plans/viewmodel/profile_view_model.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;

namespace qm {

class PlanDeleteDialog : public QDialog {
    Q_OBJECT
public:
    PlanDeleteDialog(QString displayName, QWidget* parent);
    // Counting has ended (with a number or without one).
    void countingEnded(std::optional<qint64> count);
    bool counting() const { return counting_; }

private:
    QString displayName_;
    bool counting_ = true;
    QWidget* progress_;
    QLabel* text_;
    QPushButton* delete_;
};

// The delete of both plan screens: asks over `over` while the plan's vouchers are counted, then deletes the
// plan with its vouchers. None when the user said no or `over` is gone.
QCoro::Task<std::optional<PlanDeleteResult>> confirmPlanDelete(QPointer<QWidget> over, ProfileViewModel* plans,
                                                               Profile plan);
// What a delete of `displayName` gave: "… deleted" with the voucher count, or its failure.
QString planDeleteOutcomeText(const PlanDeleteResult& result, const QString& displayName);

} // namespace qm
