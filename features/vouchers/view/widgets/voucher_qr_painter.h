#pragma once

#include <QSizeF>
#include <QString>

class QPainter;

namespace qm {

// The QR symbol of a text (level L, no quiet zone) in black, filling the square
// it is given; nothing when the text cannot be encoded.
class VoucherQrPainter {
public:
    explicit VoucherQrPainter(QString qrText) : text_(std::move(qrText)) {}
    void paint(QPainter& painter, const QSizeF& size) const;
    bool shouldRepaint(const VoucherQrPainter& old) const { return old.text_ != text_; }

private:
    QString text_;
};

} // namespace qm
