#pragma once

// The "Advanced Users" panel (hand-made hotspot users) and the "VVIP Users"
// panel (IP bindings by MAC), with their edit dialogs.

#include "features/users/model/advanced_user.h"
#include "features/users/model/vvip_user.h"

#include <QCoroTask>
#include <QDialog>
#include <QWidget>

#include <optional>

class QComboBox;
class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace qm {

class AdvancedUserViewmodel;
class VvipViewModel;
template <typename T>
class DesktopTable;

// The frame both panels share: the add and refresh buttons, the stack of the
// spinner and the table, and the first read when first shown.
class AccountListPanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void showEvent(QShowEvent* e) override;
    // The read of the first show.
    virtual QCoro::Task<> load() = 0;
    // The buttons enabled as told; the spinner while the first rows load.
    void showState(bool mayAdd, bool loading, bool empty);

    QToolButton* add_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QStackedWidget* content_ = nullptr;

private:
    bool started_ = false;
};

// The add and edit dialog of a hand-made user.
class AdvancedUserDialog : public QDialog {
    Q_OBJECT
public:
    AdvancedUserDialog(const std::optional<AdvancedUser>& user, const QStringList& profiles, QWidget* parent = nullptr);
    QString name() const;
    QString password() const;
    QString profile() const;

private:
    QLineEdit* name_ = nullptr;
    QLineEdit* password_ = nullptr;
    QComboBox* profile_ = nullptr;
};

class AdvancedUsersDesktopView : public AccountListPanel {
    Q_OBJECT
public:
    explicit AdvancedUsersDesktopView(AdvancedUserViewmodel& model, QWidget* parent = nullptr);

protected:
    QCoro::Task<> load() override;

private:
    void rebuild();
    QCoro::Task<> editFlow(std::optional<AdvancedUser> user);
    QCoro::Task<> deleteFlow(AdvancedUser user);

    AdvancedUserViewmodel& model_;
    DesktopTable<AdvancedUser>* table_ = nullptr;
};

// What the VVIP edit dialog gives back, as typed.
struct VvipDraft {
    QString name;
    QString mac;
    QString comment;
    BindingType type = BindingType::bypassed;
};

class VvipEditDialog : public QDialog {
    Q_OBJECT
public:
    VvipEditDialog(const std::optional<VvipUser>& user, QWidget* parent = nullptr);
    VvipDraft draft() const;

private:
    QLineEdit* name_ = nullptr;
    QLineEdit* mac_ = nullptr;
    QComboBox* type_ = nullptr;
    QLineEdit* comment_ = nullptr;
};

class VvipDesktopView : public AccountListPanel {
    Q_OBJECT
public:
    explicit VvipDesktopView(VvipViewModel& model, QWidget* parent = nullptr);

protected:
    QCoro::Task<> load() override;

private:
    void rebuild();
    QCoro::Task<> editFlow(std::optional<VvipUser> user);
    QCoro::Task<> removeFlow(VvipUser user);

    VvipViewModel& model_;
    DesktopTable<VvipUser>* table_ = nullptr;
};

QString bindingTypeLabel(BindingType type);

} // namespace qm
