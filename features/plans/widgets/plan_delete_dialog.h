#pragma once

// The confirmation before a plan and its vouchers are deleted: counting the
// vouchers, then the warning for the count. Both plan screens show it.

#include <QDialog>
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

} // namespace qm
