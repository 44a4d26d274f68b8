#pragma once

#include "core/services/ssh/ssh_host_key_pin.h"

#include <QCoroTask>
#include <QString>

class QWidget;

namespace qm {

// Tells that a router answered with another SSH key than the one kept for it
// and shows both fingerprints. A member who administers routers (mayTrust) may
// trust the new key; others are told to ask an administrator. True when the
// new key was trusted. The dialog is named "hostKeyChangedDialog", its labels
// "hostKeyKept" and "hostKeyNew", its buttons "hostKeyTrust" and "hostKeyClose".
QCoro::Task<bool> askTrustNewHostKey(QWidget* context, QString routerName, SshHostKeyChange change, bool mayTrust);

} // namespace qm
