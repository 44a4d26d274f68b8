#pragma once

// The selected router's resellers: a table by name with their discount
// terms, and one dialog to add or edit a reseller.

#include "core/services/sales/reseller.h"

#include <QWidget>

#include <optional>

class QComboBox;
class QDialog;
class QLineEdit;
class QProgressBar;
class QStackedWidget;
class QToolButton;

namespace qm {

class ResellerViewModel;
class DesktopTableView;

class ResellersDesktopView : public QWidget {
    Q_OBJECT
public:
    explicit ResellersDesktopView(ResellerViewModel& viewModel, QWidget* parent = nullptr);
    ~ResellersDesktopView() override;

    // The add (no reseller) or edit dialog; it stores on Save, on the router
    // of the list shown when it opened. Open until closed.
    QDialog* openEditor(const std::optional<Reseller>& reseller = std::nullopt);
    // The delete confirmation; it deletes on "Delete", on the router of the
    // list shown when it opened. Open until closed.
    QDialog* askDelete(const Reseller& reseller);
    DesktopTableView* table() const;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void rebuild();
    void save(const std::optional<Reseller>& given, ResellerDiscountType type, const QString& routerId);

    ResellerViewModel& vm_;
    bool started_ = false;
    QToolButton* addButton_ = nullptr;
    QToolButton* refreshButton_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* tableHolder_ = nullptr;
    // The dialog's fields, made with the screen and filled anew at each opening.
    QLineEdit* name_ = nullptr;
    QLineEdit* percentage_ = nullptr;
    QLineEdit* buy_ = nullptr;
    QLineEdit* free_ = nullptr;
};

} // namespace qm
