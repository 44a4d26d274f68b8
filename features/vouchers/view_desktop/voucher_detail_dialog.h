#pragma once

// The detail of one listed voucher: what its row says and, once read, the
// router's own figures for it.

#include "core/vouchers/voucher_bucket.h"

#include <QDialog>

class QGridLayout;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace qm {

class VoucherBucketViewModel;

class VoucherDetailDialog : public QDialog {
    Q_OBJECT
public:
    VoucherDetailDialog(BucketVoucher row, VoucherBucketViewModel& model, QWidget* parent = nullptr);

    // The label and value texts shown, in order.
    QList<QPair<QString, QString>> shownLines() const;

private:
    void rebuild();

    BucketVoucher row_;
    VoucherBucketViewModel& model_;
    QWidget* linesBox_ = nullptr;
    QGridLayout* lines_ = nullptr;
    QStackedWidget* state_ = nullptr;
    QWidget* reading_ = nullptr;
    QWidget* failed_ = nullptr;
    QLabel* failedText_ = nullptr;
    QLabel* note_ = nullptr;
};

} // namespace qm
