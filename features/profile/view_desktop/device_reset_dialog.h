#pragma once

#include <QCoroTask>
#include <QDialog>

#include <functional>

namespace qm {

class MemberSession;

// "Reset this device?": Cancel (or dismissing) changes nothing; Reset accepts.
class DeviceResetDialog : public QDialog {
    Q_OBJECT
public:
    explicit DeviceResetDialog(QWidget* parent = nullptr);
};

// Shows the confirmation over `page`; when it is accepted while the page is
// still shown, runs the reset (sign-out, then the wipe, then `leave` while the
// page is still shown). The reset goes on to the wipe even when the page
// closes meanwhile.
QCoro::Task<> confirmDeviceResetDesktop(QWidget* page, MemberSession* auth, std::function<void()> leave);

} // namespace qm
