#pragma once

// What the selected router has of the PPPoE service and the controls that set
// it up: Enable PPPoE, the expiry check, port moves and the status page.

#include "features/pppoe/viewmodel/pppoe_setup_view_model.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace qm {

class SwitchBox;
template <typename T>
class DesktopTable;

// The status-page dialog and the stickers, lent by the feature that has them.
struct PppoeSetupHooks {
    // Whether the member holds "pppoe.manage".
    std::function<bool()> mayManage;
    // Asks for the status page's switch: the contact entered (on), "" (off), none when cancelled.
    enum class StatusPageAsk { turnOn, turnOff, editContact };
    std::function<QCoro::Task<std::optional<QString>>(QWidget*, QString gateway, std::optional<QString> contact,
                                                      StatusPageAsk kind)>
        askStatusPage;
    // Writes a sticker (a sheet or one) and gives the saved file's path.
    std::function<QCoro::Task<QString>(QString gateway, bool sheet)> writeSticker;
    // Opens a saved file; false when it could not.
    std::function<bool(const QString& path)> openFile;
};

class PppoeSetupDesktopView : public QWidget {
    Q_OBJECT
public:
    static inline const QString kDefaultGateway = QStringLiteral("10.20.20.254");

    PppoeSetupDesktopView(PppoeSetupViewModel& setup, PppoeSetupHooks hooks, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void rebuildChecks();
    void rebuildPorts();
    void fitPortsTable();
    void placePortSwitches();
    QString gateway() const;
    QCoro::Task<> enable();
    QCoro::Task<> runCheck();
    QCoro::Task<> movePort(PortStatus port, bool toPppoe);
    QCoro::Task<> switchStatusPage(bool on);
    QCoro::Task<> editContact();
    QCoro::Task<> sticker(bool sheet);

    PppoeSetupViewModel& vm_;
    PppoeSetupHooks hooks_;
    QToolButton* refresh_;
    QLabel* error_;
    QLabel* replaced_;
    QWidget* progress_;
    QLabel* step_;
    QBoxLayout* columns_;
    QLabel* pill_;
    QVBoxLayout* checks_;
    QPushButton* mainButton_;
    QLabel* statusSubtitle_;
    QLabel* statusText_;
    QWidget* statusSpinner_;
    SwitchBox* statusSwitch_;
    QLabel* contact_;
    QLabel* statusError_;
    QWidget* statusButtons_;
    QPushButton* editContact_;
    DesktopTable<PortStatus>* portsTable_;
    bool opened_ = false;
};

} // namespace qm
