#pragma once

#include "features/slip/api/pos_slip_spec.h"

#include <QCoroTask>
#include <QWidget>

#include <optional>

namespace qm {

// One separator style's row at a width in characters, in a 150 x 22 white box,
// scaled down as a whole when wider.
class PosSeparatorSwatch : public QWidget {
    Q_OBJECT
public:
    PosSeparatorSwatch(PosSeparatorStyle style, int width, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    // The factor the row is drawn at (1 when it fits).
    double drawScale() const;
    QSize sizeHint() const override { return {150, 22}; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString text_;
};

// "Choose separator style": one option per style; completes with the chosen
// style, or nothing when dismissed.
QCoro::Task<std::optional<PosSeparatorStyle>> showPosSeparatorPicker(QWidget* parent, int width,
                                                                     PosSeparatorStyle current);

} // namespace qm
