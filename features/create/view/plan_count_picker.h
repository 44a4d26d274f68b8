#pragma once

// The small dialog that sets one plan and its number of codes in one step, for
// the narrow create-voucher screen's plan tiles.

#include "features/plans/api/plan_limit_pickers.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

class QComboBox;
class QLineEdit;

namespace qm {

// A plan (display name) with its number of codes (at least 1).
struct PlanCount {
    QString plan;
    qint64 count = 0;
    bool operator==(const PlanCount&) const = default;
};

class PlanCountPicker : public PlanLimitDialogShell {
    Q_OBJECT
public:
    PlanCountPicker(const std::optional<QString>& preselected, const QStringList& plans, const QString& title,
                    std::optional<qint64> count, QWidget* parent = nullptr);

    // The pair "Done" gives, none while it is disabled.
    std::optional<PlanCount> value() const;
    const std::optional<PlanCount>& result() const { return result_; }
    QComboBox* planBox() const { return plan_; }
    QLineEdit* countField() const { return count_; }

private:
    void refresh();

    QComboBox* plan_ = nullptr;
    QLineEdit* count_ = nullptr;
    std::optional<PlanCount> result_;
};

// Opens the picker; nothing when it is cancelled or dismissed.
QCoro::Task<std::optional<PlanCount>> showPlanCountPicker(QWidget* context, std::optional<QString> preselected,
                                                          QStringList plans, QString title,
                                                          std::optional<qint64> count = std::nullopt);

} // namespace qm
