/*
 * Declares a QWidget that works on a VoucherCheckViewModel it holds by reference, so the model has
 * to outlive the panel. Forward declarations are enough for the view model and the Qt widgets,
 * because they appear here just as pointers and references.
 */
#pragma once

// The "Check Voucher" panel: one code looked up on the router, its state,
// usage and limits, and the actions on it.

#include "features/users/model/voucher_info.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace qm {

class VoucherCheckViewModel;

class VoucherCheckDesktopView : public QWidget {
    Q_OBJECT
public:
    explicit VoucherCheckDesktopView(VoucherCheckViewModel& model, QWidget* parent = nullptr);
    ~VoucherCheckDesktopView() override;

    QLineEdit* codeField() const { return code_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void buildUi();
    void rebuild();
    QWidget* buildDetail(const VoucherInfo& info);
    void lookupField();
    void clearAll();
    QCoro::Task<> kickFlow();
    QCoro::Task<> deleteFlow();
    QCoro::Task<> clearMacFlow();
    QCoro::Task<> editMacFlow();
    QCoro::Task<> extendFlow();
    QCoro::Task<> resetFlow();
    void toastResult(const std::optional<QString>& result, const QString& success);

    // A reference member cannot be pointed elsewhere, so one panel stays with one view model for
    // its whole life.
    VoucherCheckViewModel& model_;
    QLineEdit* code_ = nullptr;
    QPushButton* search_ = nullptr;
    QPushButton* clear_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QWidget* loadingView_ = nullptr;
    QWidget* errorView_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* promptView_ = nullptr;
    QScrollArea* detailScroll_ = nullptr;
    // Not owned, and null until set: it may be read just as long as the VoucherInfo it points to
    // exists.
    const VoucherInfo* shownInfo_ = nullptr;
    bool wideLayout_ = false;
};

} // namespace qm
