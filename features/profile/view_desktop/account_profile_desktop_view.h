#pragma once

#include "features/profile/viewmodel/account_view_model.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qm {

class MemberSession;

// The full-logout confirmation: Cancel (or dismissing) changes nothing.
class FullLogoutDialog : public QDialog {
    Q_OBJECT
public:
    explicit FullLogoutDialog(QWidget* parent = nullptr);
};

// Who is signed in and for which shop the device works: copyable identifiers,
// the password-reset e-mail and the full logout that clears the device.
class AccountProfileDesktopView : public QWidget {
    Q_OBJECT
public:
    // The width of the panel's snack bars.
    static constexpr int kSnackWidth = 420;
    static const QString kDefaultShopName;

    AccountProfileDesktopView(MemberSession& auth, std::function<void(QString)> navigate,
                              DocumentsProvider documents = {}, QWidget* parent = nullptr);
    ~AccountProfileDesktopView() override;

    const QString& shopId() const;
    QString shopName() const;
    QString email() const;

    // Clears the preferences store, signs out and goes to "/login" (each step
    // after the first only while the page is shown).
    static QCoro::Task<> fullLogout(QPointer<QWidget> page, MemberSession* auth, std::function<void(QString)> navigate);

private:
    void render();
    void copy(const QString& value);
    void snack(const QString& text);
    QCoro::Task<> confirmFullLogout();

    MemberSession& auth_;
    std::function<void(QString)> navigate_;
    AccountViewModel* account_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
};

} // namespace qm
