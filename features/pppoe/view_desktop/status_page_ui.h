#pragma once

// The subscriber status page's confirm dialog ("statusPageDialog": the field
// "statusPageContact", its error "statusPageContactError", the buttons
// "statusPageCancel" and "statusPageConfirm") and the sticker PDF.

#include <QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;

namespace qm {

class VoucherCardSettings;

enum class StatusPageDialogKind { turnOn, editContact, turnOff };

class StatusPageDialog : public QDialog {
    Q_OBJECT
public:
    StatusPageDialog(StatusPageDialogKind kind, QString gateway, std::optional<QString> contact, int width,
                     QWidget* parent);

    // The answer once accepted: the trimmed contact, or empty for turning off.
    const QString& answer() const { return answer_; }
    bool asks() const { return kind_ != StatusPageDialogKind::turnOff; }
    bool missing() const { return missing_; }

private:
    void confirm();
    void showMissing();

    StatusPageDialogKind kind_;
    QLineEdit* contact_ = nullptr;
    QLabel* error_ = nullptr;
    bool missing_ = false;
    QString answer_;
};

// None when cancelled or closed; empty for a confirmed turn-off; else the trimmed contact.
QCoro::Task<std::optional<QString>> showStatusPageDialog(QWidget* context, QString gateway,
                                                         std::optional<QString> contact, StatusPageDialogKind kind,
                                                         int width = 460);

// Writes the sticker of the gateway's status page into the folder and gives its path.
QCoro::Task<QString> writeStatusSticker(QString gateway, QString folder, bool sheet);

// The folder for the sticker: the voucher PDF folder when one is chosen, else the Downloads default.
QString statusStickerFolder(const QString& pdfFolder);
// The same from the card settings the create-voucher screen chooses the folder in (none: the default).
QString statusStickerFolder(const VoucherCardSettings* cards);

} // namespace qm
