#pragma once

// The PPPoE plans of the selected router: the profiles in a table, a name
// filter, and the add, edit and delete of managed plans through the plan dialog.

#include "core/desktop/table/desktop_table.h"
#include "features/pppoe/model/pppoe_records.h"

#include <QDialog>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace qm {

class PppoePlanViewModel;

namespace pppoe_page {
class ErrorStrip;
}

// Adds a plan (none given) or edits one; accepted once the router took it.
class PppoePlanDialog : public QDialog {
    Q_OBJECT
public:
    PppoePlanDialog(PppoePlanViewModel& plans, std::optional<PppoePlan> plan, QDate today, QWidget* parent = nullptr);

    // The form's first problem, or none.
    std::optional<QString> formError() const;
    QPushButton* saveButton() const { return save_; }

private:
    void rebuild();
    std::optional<BillingCycle> cycle() const;
    qint64 priceValue() const;
    qint64 dataLimitMb() const;
    QCoro::Task<> save();

    PppoePlanViewModel& plans_;
    std::optional<PppoePlan> plan_;
    QDate today_;
    QLineEdit* name_;
    QLineEdit* download_;
    QLineEdit* upload_;
    QLineEdit* data_;
    QComboBox* dataUnit_;
    QLineEdit* price_;
    QLineEdit* count_;
    QComboBox* unit_;
    QLabel* due_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* save_;
    bool saving_ = false;
};

class PppoePlansDesktopView : public QWidget {
    Q_OBJECT
public:
    // `today`: the local date the dialog's due line is judged on.
    PppoePlansDesktopView(PppoePlanViewModel& plans, std::function<QDate()> today, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QList<PppoePlan> rows() const;
    void add();
    void edit(const PppoePlan& plan);
    void remove(const PppoePlan& plan);
    QCoro::Task<> openDialog(std::optional<PppoePlan> plan);
    QCoro::Task<> runDelete(PppoePlan plan);

    PppoePlanViewModel& plans_;
    std::function<QDate()> today_;
    std::optional<PppoePlan> selected_;
    QToolButton* add_;
    QToolButton* edit_;
    QToolButton* delete_;
    QToolButton* refresh_;
    QLineEdit* filter_;
    QWidget* busy_;
    pppoe_page::ErrorStrip* errorStrip_;
    DesktopTable<PppoePlan>* table_;
    bool opened_ = false;
};

} // namespace qm
