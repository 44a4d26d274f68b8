#pragma once

// The member's voucher allowance against the cost of the batch being
// prepared: blue while it covers the cost, red with the shortfall otherwise.

#include <QWidget>

#include <functional>

class QLabel;

namespace qm {

class VoucherCreditLine : public QWidget {
    Q_OBJECT
public:
    explicit VoucherCreditLine(QWidget* parent = nullptr);

    // Digit grouping of the current locale, no decimals.
    static QString fmt(qint64 value);

    void setValues(qint64 balance, qint64 cost, std::function<void()> onTap = {});
    bool isShort() const { return balance_ < cost_; }
    QString text() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    qint64 balance_ = 0;
    qint64 cost_ = 0;
    std::function<void()> onTap_;
    QLabel* icon_;
    QLabel* label_;
    QLabel* chevron_;
};

} // namespace qm
