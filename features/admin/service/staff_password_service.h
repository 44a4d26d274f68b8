#pragma once

// The client of the cloud function "setStaffPassword" in the request form of
// callable HTTPS functions: one POST of {"data":{"shopId","uid","newPassword"}}
// with the signed-in account's ID token as a bearer token, 15 seconds in all.

#include "core/utils/clock.h"
#include "features/admin/model/staff_password.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

namespace qm {

class StaffPasswordService {
public:
    using TokenSource = std::function<QCoro::Task<QString>()>;
    static constexpr std::chrono::milliseconds kTimeout{15000};

    // `baseAddress`: where the project's HTTPS functions live (one trailing "/" dropped).
    StaffPasswordService(QString baseAddress, TokenSource idToken, Clock& clock = Clock::system());

    // Completes when the function confirmed the change; else throws
    // StaffPasswordException (or passes another failure on).
    QCoro::Task<> setPassword(QString newPassword, QString shopId, QString uid);

    // The request body, members in their fixed order.
    static QByteArray requestBody(const QString& shopId, const QString& uid, const QString& newPassword);
    // Judges an answer: returns on success, else throws StaffPasswordException.
    static void judgeAnswer(int status, const QByteArray& body);

    const QString& baseAddress() const { return base_; }

private:
    QString base_;
    TokenSource idToken_;
    Clock& clock_;
};

} // namespace qm
