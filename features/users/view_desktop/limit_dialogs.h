#pragma once

// The extend and reset dialogs: each edits its form in place and closes with
// it on confirmation, with nothing on cancel.

#include "core/services/sales/sales_port.h"
#include "features/users/model/limit_forms.h"

#include <QCoroTask>
#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace qm {

// One option row: a radio mark, its label and an optional grey second line.
class LimitChoice : public QWidget {
    Q_OBJECT
public:
    LimitChoice(const QString& key, const QString& label, QWidget* parent = nullptr);
    void setSelected(bool on);
    bool selected() const { return selected_; }
    void setSecondLine(const QString& text);
    QString secondLine() const;
    std::function<void()> onTap;

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    QLabel* mark_;
    QLabel* second_;
    bool selected_ = false;
};

// A field that takes digits only and hands over the whole number it reads (0 when empty).
class LimitNumberField : public QWidget {
    Q_OBJECT
public:
    LimitNumberField(const QString& key, const QString& label, const QString& suffix = {}, QWidget* parent = nullptr);
    QLineEdit* edit() const { return edit_; }
    std::function<void(qint64)> onNumber;

private:
    QLineEdit* edit_;
};

class ExtendDesktopDialog : public QDialog {
    Q_OBJECT
public:
    ExtendDesktopDialog(ExtendForm form, std::optional<QString> plansError, SaleTracking tracking,
                        QWidget* parent = nullptr);
    const ExtendForm& form() const { return form_; }

private:
    void refresh();

    ExtendForm form_;
    SaleTracking tracking_;
    QList<QPair<std::optional<QString>, LimitChoice*>> choices_;
    QWidget* customBox_ = nullptr;
    QVBoxLayout* previewBox_ = nullptr;
    QLabel* nothing_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* mbToggle_ = nullptr;
    QPushButton* gbToggle_ = nullptr;
};

class ResetUsageDesktopDialog : public QDialog {
    Q_OBJECT
public:
    explicit ResetUsageDesktopDialog(ResetForm form, QWidget* parent = nullptr);
    const ResetForm& form() const { return form_; }

    // The two pickers of "Pick date and time" (a date, then an hour and minute);
    // none when cancelled. Replaceable for tests.
    std::function<QCoro::Task<std::optional<QDate>>(QWidget*, QDate)> pickDate;
    std::function<QCoro::Task<std::optional<QTime>>(QWidget*, QTime)> pickTime;

private:
    void refresh();
    QCoro::Task<> pick();

    ResetForm form_;
    QList<QPair<ResetExpiryOption, LimitChoice*>> expiryChoices_;
    QList<QPair<ResetDataOption, LimitChoice*>> dataChoices_;
    QWidget* amountBox_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* mbToggle_ = nullptr;
    QPushButton* gbToggle_ = nullptr;
};

QCoro::Task<std::optional<ExtendForm>> showExtendDesktop(QWidget* context, ExtendForm form,
                                                         std::optional<QString> plansError, SaleTracking tracking);
QCoro::Task<std::optional<ResetForm>> showResetUsageDesktop(QWidget* context, ResetForm form);

} // namespace qm
