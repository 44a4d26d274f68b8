#pragma once

// One page of a card sheet on screen: the page at its paper's aspect with a
// grid of cells, the first `filled` of them showing the card and the rest
// empty, so the panel shows how much of a page the typed batch fills.

#include "features/vouchers/api/voucher_card_preview.h"

#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>

namespace qm {

class CardSheetPreview : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        // The card every filled cell shows (its size gives the cells' aspect).
        VoucherCardPreview::Inputs card;
        int columns = 4;
        int rows = 11;
        QString paper = QStringLiteral("A4");
        qint64 filled = 0;
    };

    static constexpr int kMaxCells = 400;

    explicit CardSheetPreview(QWidget* parent = nullptr);

    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return inputs_; }

    // Cards across (at least one), cells on the page (0..400), cells with a card.
    int across() const;
    int cellCount() const;
    int cardCount() const;
    // The cells in widget coordinates, in order.
    QList<QRectF> cellRects() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double pageAspect() const;
    // The page at its aspect, as large as fits, centred.
    QRectF pageRect() const;

    Inputs inputs_;
    VoucherCardPreview* card_ = nullptr;
    QImage cardImage_;
    QSize cardImageFor_;
};

} // namespace qm
