#pragma once

// What the narrow create-voucher screen and the desktop panel build on: the
// opening steps on first show, the refresh on every change of the models, the
// plans the member may create, the resellers and the widgets both keep.

#include "features/create/widgets/create_form_parts.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace qm {

class VoucherCreditLine;

class CreateScreenBase : public QWidget {
public:
    ~CreateScreenBase() override;

    // The opening steps (run after the first frame).
    virtual QCoro::Task<> open() = 0;

protected:
    // `tag` names the opening steps' failures in the log.
    CreateScreenBase(QString tag, QWidget* parent);
    // The screen's own deps, before anything reads them.
    void bind(const CreateViewDeps& deps) { deps_ = &deps; }
    // Refreshes now and on every change of the create view model and the plans.
    void follow();
    virtual void refresh() = 0;
    void showEvent(QShowEvent* event) override;

    // The reseller's hint line ("cvResellerHint") and the credit line under the reseller box.
    void addCreditLines(QVBoxLayout* col);
    QStringList creatable() const;
    std::optional<QString> fullNameOf(const QString& plan) const;

    std::optional<BatchReseller> reseller_;
    QList<BatchReseller> resellers_;
    QComboBox* server_ = nullptr;
    QLineEdit* length_ = nullptr;
    std::unique_ptr<CreateCodeFields> code_;
    QVBoxLayout* rowsBox_ = nullptr;
    QPushButton* addPlan_ = nullptr;
    QLabel* total_ = nullptr;
    QLabel* hint_ = nullptr;
    VoucherCreditLine* credit_ = nullptr;
    QPushButton* create_ = nullptr;
    // Set once the opening steps ran (or were run directly).
    bool opened_ = false;

private:
    const CreateViewDeps* deps_ = nullptr;
    QString tag_;
};

} // namespace qm
