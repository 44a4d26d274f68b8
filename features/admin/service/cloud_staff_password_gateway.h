#pragma once

// Staff passwords and reset e-mails through the cloud layer: the function
// setStaffPassword over HTTPS when a functions address is set, else the
// cloud backend's own function.

#include "core/utils/clock.h"
#include "features/admin/service/members_service.h"
#include "platform/cloud/cloud.h"

namespace qm {

class CloudStaffPasswordGateway final : public StaffPasswordGateway {
public:
    explicit CloudStaffPasswordGateway(cloud::Cloud& cloud, QString functionsBaseAddress = {},
                                       Clock& clock = Clock::system())
        : cloud_(cloud), base_(std::move(functionsBaseAddress)), clock_(clock) {}
    QCoro::Task<> setPassword(QString password, QString shopId, QString uid) override;
    QCoro::Task<> sendResetEmail(QString address) override;

private:
    cloud::Cloud& cloud_;
    QString base_;
    Clock& clock_;
};

} // namespace qm
