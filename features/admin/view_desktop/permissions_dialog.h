#pragma once

// The permissions dialog: the member's permissions by group, the virtual
// vouchers screen, and the member's plans on the stored router.

#include "core/services/membership/shop_permission.h"
#include "features/admin/view_desktop/admin_screen_hooks.h"
#include "l10n/app_localizations.h"

#include <QCoroTask>
#include <QDialog>
#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace qm {

class AdminUsersViewModel;

QString permissionLabel(const AppLocalizations& l10n, ShopPermission permission);

// The plan access section over an editor; redraws when the editor notifies.
class PlanAccessSectionDesktop : public QWidget {
    Q_OBJECT
public:
    PlanAccessSectionDesktop(PlanAccessEditor& editor, QWidget* parent = nullptr);
    void setSectionEnabled(bool enabled);

private:
    void rebuild();
    PlanAccessEditor& editor_;
    bool enabled_ = true;
    QVBoxLayout* body_;
};

class PermissionsDialog : public QDialog {
    Q_OBJECT
public:
    PermissionsDialog(ShopPermissionSet permissions, bool isAdmin, QString uid, const QString& name,
                      AdminUsersViewModel& vm, AdminScreenHooks hooks, QWidget* parent = nullptr);
    ~PermissionsDialog() override;
    bool saved() const { return saved_; }
    PlanAccessEditor* planEditor() const { return editor_.get(); }

private:
    void refresh();
    QCoro::Task<> save(bool reset);

    std::vector<ShopPermission> selection_; // insertion order
    bool isAdmin_;
    QString uid_;
    AdminUsersViewModel& vm_;
    std::optional<QString> chosenIn_; // the shop the dialog was opened over
    AdminScreenHooks hooks_;
    bool initiallyHidden_;
    bool visible_;
    bool saving_ = false;
    bool saved_ = false;
    QSet<QString> initiallyBlocked_;
    // The member's document the dialog was opened on, with what it has written since.
    std::optional<QVariantMap> opened_;
    std::unique_ptr<PlanAccessEditor> editor_;
    PlanAccessSectionDesktop* section_ = nullptr;
    std::vector<std::pair<ShopPermission, QCheckBox*>> switches_;
    QCheckBox* virtual_;
    std::vector<QPushButton*> buttons_;
};

// True only when the dialog saved.
QCoro::Task<bool> showPermissionsDialogDesktop(QWidget* context, ShopPermissionSet permissions, bool isAdmin,
                                               QString uid, QString name, AdminUsersViewModel* vm,
                                               AdminScreenHooks hooks);
QCoro::Task<bool> confirmNoPlansDesktop(QWidget* context);

} // namespace qm
