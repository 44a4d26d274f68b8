#pragma once

// The full-screen PDF layout dialog of the narrow create-voucher screen: paper,
// columns and rows with a live picture of the first sheet, the card designer,
// the file name and the folder. "Generate PDF" stores the choices in the
// create-voucher view model; closing the dialog stores nothing.

#include "features/vouchers/api/voucher_card_spec.h"
#include "features/vouchers/api/customize_voucher_dialog.h"

#include <QCoroTask>
#include <QDateTime>
#include <QDialog>
#include <QStringList>

#include <functional>
#include <optional>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qm {

class CreateVoucherViewModel;

struct PdfSettingsInputs {
    CreateVoucherViewModel* vm = nullptr;
    // The selected plan, then the plans of the extra rows.
    QStringList plans;
    QString shopName;
    // The codes of the batch (the sheet preview fills that many cells).
    qint64 totalCodes = 1;
    // The screen's code-length text (for the sample code).
    QString codeLengthText;
    // The local time the dialog opens (for the default file name).
    QDateTime openedAt;
    // Seams; the file dialogs and the card designer when unset. Empty text: cancelled.
    std::function<QString(QWidget*, QString)> pickFolder;
    std::function<QString(QWidget*)> pickLogo;
    std::function<std::optional<VoucherCardSpec>(QWidget*, CustomizeVoucherInputs)> customize;
    // The red snack bar of the screen.
    std::function<void(QString)> failure;
};

// The sample code of the previews: the length text's number (6 when none) held
// within 1 to 32.
QString pdfSampleCode(const QString& codeLengthText);

// The default file name: the base name of the stamp and the plans, with ".pdf".
QString defaultPdfFileName(const QDateTime& openedAt, const QStringList& plans);

class PdfSettingsDialog : public QDialog {
    Q_OBJECT
public:
    static const QStringList& paperSizes();

    explicit PdfSettingsDialog(PdfSettingsInputs inputs, QWidget* parent = nullptr);

    bool generated() const { return generated_; }
    void generate();
    QCoro::Task<> openDesigner();
    // Picks a logo and hands it to the card settings; whether one was set.
    QCoro::Task<bool> pickPdfLogo();

    // What the preview shows.
    int previewColumns() const { return previewColumns_; }
    int previewRows() const { return previewRows_; }
    int cellCount() const { return cells_; }
    int cardCount() const { return cards_; }
    QSize previewBox() const;
    QString heading() const;
    QString unprintableText() const;
    const VoucherCardSpec& design() const { return design_; }

private:
    void rebuildPreview();
    void refreshWarning();
    QString firstPlan() const;

    PdfSettingsInputs in_;
    VoucherCardSpec design_;
    QString paper_;
    int previewColumns_ = 4;
    int previewRows_ = 11;
    int cells_ = 0;
    int cards_ = 0;
    bool generated_ = false;

    QComboBox* paperBox_ = nullptr;
    QLineEdit* columns_ = nullptr;
    QLineEdit* rows_ = nullptr;
    QLabel* heading_ = nullptr;
    QWidget* sheet_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QWidget* warning_ = nullptr;
    QLabel* warningText_ = nullptr;
    QLineEdit* fileName_ = nullptr;
    QLineEdit* folder_ = nullptr;
};

// Opens the dialog; true when "Generate PDF" was pressed.
QCoro::Task<bool> showPdfSettingsDialog(QWidget* context, PdfSettingsInputs inputs);

} // namespace qm
