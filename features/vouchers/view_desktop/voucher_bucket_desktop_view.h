#pragma once

// The "Vouchers" panel: the router's hotspot users one bucket at a time, in
// a paged, sortable, selectable table with search, plan filter, sort menu,
// data use, a detail dialog per voucher and a bulk delete.

#include "core/services/membership/membership_scopes.h"
#include "core/vouchers/voucher_bucket.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace qm {

class DesktopTableView;
template <typename T>
class DesktopTable;
class ProgressRing;
class VoucherBucketViewModel;
class VouchersViewModel;

// What the screens ask of the member's standing (that of nobody signed in by default).
struct VoucherScreenAccess {
    std::function<bool(ShopPermission)> can = [](ShopPermission p) { return signedOutStanding().can(p); };
    std::function<bool(ShopScreen)> isHidden = [](ShopScreen s) { return signedOutStanding().isHidden(s); };
    std::function<bool()> isAdmin = [] { return signedOutStanding().shopAdmin; };
};

// The access of the member whose standing `scopes` holds (`scopes` outlives the screen).
inline VoucherScreenAccess voucherScreenAccessOf(const MembershipScopes& scopes) {
    VoucherScreenAccess access;
    access.can = [s = &scopes](ShopPermission p) { return s->can(p); };
    access.isHidden = [s = &scopes](ShopScreen screen) { return s->shop.isHidden(screen); };
    access.isAdmin = [s = &scopes] { return s->shop.shopAdmin; };
    return access;
}

class VoucherBucketDesktopView : public QWidget {
    Q_OBJECT
public:
    VoucherBucketDesktopView(VouchersViewModel& vouchers, VoucherBucketViewModel& bucket,
                             VoucherBucket start = VoucherBucket::virtual_, VoucherScreenAccess access = {},
                             QWidget* parent = nullptr);
    ~VoucherBucketDesktopView() override;

    // The member's standing changed (the session notified).
    void sessionChanged() { rebuild(); }

    int pageSize() const { return pageSize_; }
    DesktopTable<BucketVoucher>* table() const { return table_; }
    // Chooses a bucket chip (as a click does).
    void chooseBucket(VoucherBucket bucket);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void buildUi();
    void rebuild();
    void rebuildTable();
    QCoro::Task<> select(VoucherBucket bucket);
    QCoro::Task<> countAll();
    QCoro::Task<> deleteFlow();
    QCoro::Task<> readUsage(bool automatic);
    void queueAutoUsage();
    void openDetail(const BucketVoucher& row);
    void recreateTable();
    bool staff() const { return !access_.isAdmin(); }

    VouchersViewModel& vouchers_;
    VoucherBucketViewModel& model_;
    VoucherScreenAccess access_;
    VoucherBucket start_;
    int pageSize_ = 20;
    bool switching_ = false;
    bool autoUsageQueued_ = false;
    QString tableIdentity_;

    QStackedWidget* outer_ = nullptr;
    QWidget* hiddenView_ = nullptr;
    QWidget* mainView_ = nullptr;
    QToolButton* countAllButton_ = nullptr;
    QToolButton* refreshButton_ = nullptr;
    QHash<int, QPushButton*> chips_;
    QLineEdit* search_ = nullptr;
    QComboBox* planBox_ = nullptr;
    QToolButton* sortButton_ = nullptr;
    QToolButton* usageButton_ = nullptr;
    ProgressRing* usageRing_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QLabel* countText_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QStackedWidget* bodyStack_ = nullptr;
    QWidget* busyView_ = nullptr;
    QLabel* busyText_ = nullptr;
    QWidget* errorView_ = nullptr;
    QLabel* errorText_ = nullptr;
    QPushButton* tryAgain_ = nullptr;
    QWidget* tableHolder_ = nullptr;
    QVBoxLayout* tableLayout_ = nullptr;
    DesktopTable<BucketVoucher>* table_ = nullptr;
    bool updatingPlans_ = false;
};

// The shown wording of a bucket list's error: the ownership sentinel in the
// member's language, any other text as it stands.
QString bucketErrorText(const QString& error);

} // namespace qm
