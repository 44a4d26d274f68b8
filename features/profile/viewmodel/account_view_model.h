#pragma once

// The account panel's state: the device's shop and its name, followed live,
// and the full logout that clears the device.

#include "features/profile/viewmodel/my_shops_view_model.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace qm {

class MemberSession;

class AccountViewModel : public QObject {
    Q_OBJECT
public:
    static const QString kDefaultShopName;

    AccountViewModel(MemberSession& auth, DocumentsProvider documents, QObject* parent = nullptr);
    ~AccountViewModel() override;

    // The device's shop ("" while none is chosen) and its name.
    const QString& shopId() const { return shopId_; }
    const QString& shopName() const { return shopName_; }

    // Clears the preferences store, signs out and goes to "/login"; each step
    // after the first only while `page` is shown.
    static QCoro::Task<> fullLogout(QPointer<QObject> page, MemberSession* auth, std::function<void(QString)> navigate);

signals:
    void changed();

private:
    void followShop();

    MemberSession& auth_;
    DocumentsProvider documents_;
    std::unique_ptr<cloud::ListenerRegistration> listener_;
    QString shopId_;
    QString shopName_;
};

} // namespace qm
