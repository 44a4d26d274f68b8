#pragma once

// The members service's view of the session: the device's shop and stored
// router, and the signed-in member's "accounts.manage".

#include "features/admin/service/members_service.h"

namespace qm {

class MemberSession;
class SharedPrefs;

class AuthAdminSession final : public AdminSession {
public:
    explicit AuthAdminSession(MemberSession& auth);
    std::optional<QString> shopId() const override;
    QString storedRouterId() const override;
    bool canManageAccounts() const override;
    // The stored router's id and name in `prefs` (empty when none).
    static std::pair<QString, QString> storedRouter(const SharedPrefs& prefs);

private:
    MemberSession& auth_;
    const SharedPrefs& prefs_;
};

// Whether sale tracking is on for a router: its cloud record's "sale_tracking_enabled".
QCoro::Task<bool> readSaleTracking(cloud::DocumentStore& documents, QString routerId);

} // namespace qm
