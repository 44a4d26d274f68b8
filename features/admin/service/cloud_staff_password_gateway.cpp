#include "features/admin/service/cloud_staff_password_gateway.h"

#include "features/admin/service/staff_password_service.h"

namespace qm {

QCoro::Task<> CloudStaffPasswordGateway::setPassword(QString password, QString shopId, QString uid) {
    if (!base_.isEmpty()) {
        cloud::Accounts* accounts = &cloud_.accounts();
        StaffPasswordService service(
            base_, [accounts]() -> QCoro::Task<QString> { return accounts->idToken(); }, clock_);
        co_await service.setPassword(password, shopId, uid);
        co_return;
    }
    try {
        co_await cloud_.functions().setStaffPassword(shopId, uid, password);
    } catch (const cloud::FunctionException& e) {
        throw StaffPasswordException(e.reason(), e.message());
    }
}

QCoro::Task<> CloudStaffPasswordGateway::sendResetEmail(QString address) {
    co_await cloud_.accounts().sendPasswordResetEmail(address);
}

} // namespace qm
