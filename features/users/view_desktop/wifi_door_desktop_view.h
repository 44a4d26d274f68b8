#pragma once

// The "WiFi Door" panel: a customer's phone is looked up by the address it
// shows, then let in with a fresh voucher of the chosen plan; saved phones
// fill the name in again next time.

#include "features/users/model/wifi_door_contact.h"

#include <QCoroTask>
#include <QWidget>

#include <optional>

class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace qm {

class PlanChoice;
class WifiDoorViewModel;
template <typename T>
class DesktopTable;

class WifiDoorDesktopView : public QWidget {
    Q_OBJECT
public:
    WifiDoorDesktopView(WifiDoorViewModel& model, PlanChoice& plans, QWidget* parent = nullptr);

    const std::optional<QString>& deviceMac() const { return deviceMac_; }

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void rebuild();
    void rebuildPlans();
    QCoro::Task<> lookUp();
    QCoro::Task<> openFlow();
    QCoro::Task<> removeFlow(WifiDoorContact contact);

    WifiDoorViewModel& model_;
    PlanChoice& plans_;
    QBoxLayout* panels_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QLineEdit* ip_ = nullptr;
    QPushButton* lookUp_ = nullptr;
    QLabel* device_ = nullptr;
    QLabel* random_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* server_ = nullptr;
    QComboBox* plan_ = nullptr;
    QLineEdit* staticIp_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* open_ = nullptr;
    QStackedWidget* contacts_ = nullptr;
    DesktopTable<WifiDoorContact>* table_ = nullptr;
    std::optional<QString> deviceMac_;
    bool isRandom_ = false;
    bool lookingUp_ = false;
    bool started_ = false;
    bool fillingPlans_ = false;
};

} // namespace qm
