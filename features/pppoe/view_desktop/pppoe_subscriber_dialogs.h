#pragma once

// The dialogs the subscribers page opens on one subscriber: add or edit, and
// the payment with its preview.

#include "features/pppoe/model/pppoe_records.h"

#include <QDialog>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qm {

class PppoePlanViewModel;
class PppoeSubscriberViewModel;

// "<plan name> — <price> / <cycle label>".
QString pppoePlanEntry(const PppoePlan& plan);

// Adds a subscriber (none given) or edits one; accepted once saved.
class PppoeSubscriberDialog : public QDialog {
    Q_OBJECT
public:
    PppoeSubscriberDialog(PppoeSubscriberViewModel& subscribers, PppoePlanViewModel& plans,
                          std::optional<PppoeSubscriber> subscriber, QWidget* parent = nullptr);

    std::optional<QString> formError() const;

private:
    void rebuild();
    QCoro::Task<> save();

    PppoeSubscriberViewModel& subscribers_;
    std::optional<PppoeSubscriber> subscriber_;
    QList<PppoePlan> sellable_;
    QLineEdit* username_;
    QLineEdit* password_;
    QComboBox* plan_ = nullptr;
    QLineEdit* name_;
    QLineEdit* phone_;
    QLineEdit* address_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* save_;
    bool saving_ = false;
};

// The payment: the plan to pay for and what it will do. Accepted with chosen().
class PppoeRenewDialog : public QDialog {
    Q_OBJECT
public:
    PppoeRenewDialog(PppoeSubscriberViewModel& subscribers, PppoePlanViewModel& plans, PppoeSubscriber subscriber,
                     PppoePlan current, QWidget* parent = nullptr);

    const PppoePlan& chosen() const { return chosen_; }
    // The preview lines as shown.
    QString preview() const;

private:
    void rebuild();

    PppoeSubscriberViewModel& subscribers_;
    PppoeSubscriber subscriber_;
    PppoePlan current_;
    PppoePlan chosen_;
    QList<PppoePlan> choices_;
    QComboBox* plan_;
    QLabel* preview_;
    QLabel* moving_;
};

} // namespace qm
