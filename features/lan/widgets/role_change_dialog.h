#pragma once

// The confirmation of a port's role change ("roleChangeDialog"), one body in
// two shells. The body: the title, the transition "roleChangeTransition", the
// warning "roleChangeWarning", the red "roleChangeRentGoes" when renting ends
// and the orange "roleChangeRentNat" when the NAT may not cover a rented port.
// The desktop shell adds the cable warning and a filled confirm button; the
// narrow shell has rounded corners and text buttons. Both answer with
// "roleChangeCancel" and "roleChangeConfirm" (red when the port leaves Free).

#include "features/lan/api/port_roles.h"

#include <QWidget>

class QDialog;

namespace qm {

// "If this computer reaches the router through <port>, moving it will cut ..."
class DesktopCableWarning : public QWidget {
    Q_OBJECT
public:
    explicit DesktopCableWarning(const QString& port, QWidget* parent = nullptr);
};

enum class RoleChangeShell { desktop, narrow };

struct RoleChangeQuestion {
    PortRoleChange change;
    bool rentLeaving = false;  // the port is rented now and will not be
    bool natUncovered = false; // the router's NAT may not cover the rented port
};

// The dialog, not yet shown; it deletes itself on close and is accepted by
// the confirm button only. Made before any co_await: a question passed as a
// temporary into a coroutine call is destroyed twice by GCC 12.
QDialog* makeRoleChangeDialog(QWidget* parent, const RoleChangeQuestion& question, RoleChangeShell shell);

} // namespace qm
