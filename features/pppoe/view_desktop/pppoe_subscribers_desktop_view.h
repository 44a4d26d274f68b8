#pragma once

// The PPPoE subscribers of the selected router: search, bucket and order, the
// table, and the actions on the picked subscriber. Every change goes through
// the subscriber view model; each outcome is told in a toast.

#include "core/desktop/table/desktop_table.h"
#include "features/pppoe/model/pppoe_records.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace qm {

class PppoePlanViewModel;
class PppoeSubscriberViewModel;

namespace pppoe_page {
class ErrorStrip;
}

class PppoeSubscribersDesktopView : public QWidget {
    Q_OBJECT
public:
    enum class SubAction { pay, pauseResume, suspend, disconnect, edit, remove, resetData };

    // `mayResetUsage`: whether the signed-in member stands as a shop admin (the owner too).
    PppoeSubscribersDesktopView(PppoeSubscriberViewModel& subscribers, PppoePlanViewModel& plans,
                                std::function<bool()> mayResetUsage, QWidget* parent = nullptr);

    // The Status and Due cells' texts.
    static QString statusText(const PppoeSubscriber& s, const QDate& today);
    static QString dueText(const PppoeSubscriber& s, const QDate& today);

    void runAction(SubAction action, const PppoeSubscriber& subscriber);
    // Where the detail dialog's copy button puts the password (the system clipboard when unset).
    void setCopyText(std::function<void(const QString&)> copy) { copyText_ = std::move(copy); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void rebuildToolbar();
    void rebuildActionBar();
    std::optional<PppoeSubscriber> live() const;
    void report(bool ok);
    QCoro::Task<> add();
    QCoro::Task<> openDetail(PppoeSubscriber s);
    QCoro::Task<> edit(PppoeSubscriber s);
    QCoro::Task<> remove(PppoeSubscriber s);
    QCoro::Task<> resetData(PppoeSubscriber s);
    QCoro::Task<> disconnect(PppoeSubscriber s);
    QCoro::Task<> renew(PppoeSubscriber s);
    QCoro::Task<> simple(SubAction action, PppoeSubscriber s);

    PppoeSubscriberViewModel& vm_;
    PppoePlanViewModel& plans_;
    std::function<bool()> mayResetUsage_;
    std::function<void(const QString&)> copyText_;
    // The picked row's user name and the router it was read from.
    std::optional<std::pair<QString, QString>> selected_;
    QLineEdit* search_;
    QComboBox* bucket_;
    QComboBox* sort_;
    QWidget* busy_;
    pppoe_page::ErrorStrip* banner_;
    DesktopTable<PppoeSubscriber>* table_;
    QWidget* bar_;
    QLabel* barTitle_;
    QPushButton* pay_;
    QPushButton* pause_;
    QPushButton* suspend_;
    QPushButton* reset_;
    QPushButton* disconnect_;
    QToolButton* edit_;
    QToolButton* delete_;
    bool opened_ = false;
    bool building_ = false;
};

} // namespace qm
