#pragma once

// The "Active Users" panel: the selected router's hotspot sessions with their
// port, device, seller and traffic, filters by text, port and seller, and the
// ways to end sessions.

#include "features/users/model/active_user.h"

#include <QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace qm {

class ActiveUsersViewModel;
class Timer;
template <typename T>
class DesktopTable;

class ActiveUsersDesktopView : public QWidget {
    Q_OBJECT
public:
    explicit ActiveUsersDesktopView(ActiveUsersViewModel& model, QWidget* parent = nullptr);
    ~ActiveUsersDesktopView() override;

    QLineEdit* filterField() const { return filter_; }
    // The rows shown now: the view model's sessions that pass the filter text.
    QList<ActiveUser> rows() const;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void buildUi();
    void rebuild();
    void rebuildChips();
    void onFilterChanged();
    std::optional<ActiveUser> selected() const;
    void copyCode(const QString& code);
    QCoro::Task<> kickFlow(ActiveUser session, bool remove);
    QCoro::Task<> kickAllFlow(bool remove);
    QCoro::Task<> sellerMenu();
    QCoro::Task<> editPortName(QString port);
    void report(const QString& success);

    ActiveUsersViewModel& model_;
    QLineEdit* filter_ = nullptr;
    QPushButton* seller_ = nullptr;
    QWidget* chips_ = nullptr;
    QHBoxLayout* chipRow_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* kickAll_ = nullptr;
    QPushButton* kickRemoveAll_ = nullptr;
    QToolButton* kick_ = nullptr;
    QToolButton* kickRemove_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QWidget* progressBar_ = nullptr;
    QLabel* progress_ = nullptr;
    QWidget* errorBar_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* ownershipBar_ = nullptr;
    QStackedWidget* content_ = nullptr;
    DesktopTable<ActiveUser>* table_ = nullptr;
    std::optional<QString> selectedId_;
    std::unique_ptr<Timer> filterTimer_;
    bool started_ = false;
    bool sellersLoading_ = false;
};

} // namespace qm
