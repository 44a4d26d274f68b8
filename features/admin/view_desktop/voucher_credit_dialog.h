#pragma once

// A member's voucher allowance: the ledger list (VoucherCreditHistory), the
// desktop allowance dialog and the narrow layout's allowance sheet. Both keep
// a local copy of the balance, written through the members service.

#include "core/services/credit/voucher_credit_service.h"

#include <QCoroTask>
#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace qm {

class AdminUsersViewModel;

// The ledger rows, a spinner while none are given, a retry after a failure.
class VoucherCreditHistory : public QWidget {
    Q_OBJECT
public:
    explicit VoucherCreditHistory(QWidget* parent = nullptr);
    void setEntries(const std::optional<std::vector<CreditLogEntry>>& entries, std::function<void()> retry);

private:
    QVBoxLayout* box_;
};

class VoucherCreditDialog : public QDialog {
    Q_OBJECT
public:
    enum class Form { dialog, sheet };
    VoucherCreditDialog(Form form, std::optional<qint64> balance, bool isAdmin, QString uid, const QString& name,
                        AdminUsersViewModel& vm, bool editable, QWidget* parent = nullptr);
    // Closed with "Close" after at least one change.
    bool closedChanged() const { return closedChanged_; }
    const std::optional<qint64>& balance() const { return balance_; }

private:
    enum class Change { set, add, subtract, clear };
    std::optional<qint64> amount() const;
    void refresh();
    QCoro::Task<> write(Change change);
    QCoro::Task<> loadHistory();

    Form form_;
    bool isAdmin_;
    QString uid_;
    QString name_;
    AdminUsersViewModel& vm_;
    std::optional<QString> chosenIn_; // the shop the dialog was opened over
    bool editable_;
    std::optional<qint64> balance_;
    bool busy_ = false;
    bool changed_ = false;
    bool closedChanged_ = false;
    std::optional<std::vector<CreditLogEntry>> history_;
    bool historyFailed_ = false;
    QLabel* balanceLabel_;
    QLineEdit* amountField_ = nullptr;
    QPushButton* set_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* subtract_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* close_;
    VoucherCreditHistory* historyView_;
};

// True only when closed with "Close" after a written change.
QCoro::Task<bool> showVoucherCreditDialogDesktop(QWidget* context, std::optional<qint64> balance, bool isAdmin,
                                                 QString uid, QString name, AdminUsersViewModel* vm,
                                                 bool editable = true);
QCoro::Task<bool> showVoucherCreditSheet(QWidget* context, std::optional<qint64> balance, bool isAdmin, QString uid,
                                         QString name, AdminUsersViewModel* vm, bool editable = true);

} // namespace qm
