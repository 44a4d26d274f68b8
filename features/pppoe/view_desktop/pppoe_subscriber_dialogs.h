#pragma once

// The dialogs the subscribers page opens on one subscriber: add or edit, the
// payment with its preview, and the subscriber's details with its password.

#include "features/pppoe/model/pppoe_records.h"

#include <QDialog>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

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

// A password shown as dots until asked, with a copy button.
class PppoePasswordRow : public QWidget {
    Q_OBJECT
public:
    // `copy` puts a text on the clipboard.
    PppoePasswordRow(const QString& password, std::function<void(const QString&)> copy, QWidget* parent = nullptr);

    bool shown() const { return shown_; }
    // The value as it reads now.
    QString valueText() const;

private:
    void rebuild();

    QString password_;
    std::function<void(const QString&)> copy_;
    bool shown_ = false;
    QLabel* value_ = nullptr;
    QToolButton* toggle_ = nullptr;
};

// One subscriber as the view model knows it now, rebuilt on every change;
// "Edit" hands it back to the page. Only the subscriber of the router it was
// opened on is shown: after a switch, a namesake on the new router is not it.
class PppoeDetailDialog : public QDialog {
    Q_OBJECT
public:
    PppoeDetailDialog(PppoeSubscriberViewModel& subscribers, const PppoeSubscriber& subscriber,
                      std::function<void(const PppoeSubscriber&)> onEdit, std::function<void(const QString&)> copy = {},
                      QWidget* parent = nullptr);

    // The label and value of each row, in order.
    QList<QPair<QString, QString>> rows() const;
    void setEditHandler(std::function<void(const PppoeSubscriber&)> onEdit) { onEdit_ = std::move(onEdit); }

private:
    void rebuild();

    PppoeSubscriberViewModel& subscribers_;
    QString username_;
    QString routerId_;
    std::function<void(const PppoeSubscriber&)> onEdit_;
    std::function<void(const QString&)> copy_;
    QWidget* body_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QList<QPair<QString, QString>> rows_;
};

} // namespace qm
