#pragma once

// One voucher card on screen, laid out as the card sheet PDF lays it out and
// scaled to the space it is given; the border style swatch; the QR painter.

#include "features/vouchers/api/voucher_card_spec.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

class QPainter;

namespace qm {

class VoucherCardPreview : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        VoucherCardSpec spec;
        QString code;
        QString shopDisplayName;
        QString planName;
        double cardWidth = 133.5;
        double cardHeight = 70.0;
        // Only while the design shows its logo.
        std::optional<QByteArray> logoBytes;
    };

    explicit VoucherCardPreview(QWidget* parent = nullptr);
    VoucherCardPreview(Inputs inputs, QWidget* parent);

    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return inputs_; }
    // The card drawn at `scale` device pixels per point.
    QImage render(double scale) const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The key picture drawn before the code ("assets/images/key.png").
    static const QImage& keyGlyph();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Inputs inputs_;
    QImage logo_;
};

// Paints a style's white face and lines at a scale.
class VoucherCardBorderPainter {
public:
    VoucherCardBorderPainter(VoucherBorderStyle style, double scale) : style_(style), scale_(scale) {}
    void paint(QPainter& painter, const QSizeF& size) const;
    bool shouldRepaint(const VoucherCardBorderPainter& old) const {
        return old.style_ != style_ || old.scale_ != scale_;
    }

private:
    VoucherBorderStyle style_;
    double scale_;
};

// The QR symbol of a text (level L, no quiet zone), dark modules only.
class VoucherQrPainter {
public:
    explicit VoucherQrPainter(QString qrText) : text_(std::move(qrText)) {}
    void paint(QPainter& painter, const QSizeF& size) const;
    bool shouldRepaint(const VoucherQrPainter& old) const { return old.text_ != text_; }

private:
    QString text_;
};

// An 84 x 44 sample of a border style (the border painter at scale 2).
class BorderStyleSwatch : public QWidget {
    Q_OBJECT
public:
    explicit BorderStyleSwatch(VoucherBorderStyle style, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {84, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VoucherBorderStyle style_;
};

} // namespace qm
