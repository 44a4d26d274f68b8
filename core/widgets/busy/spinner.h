#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace qm {

// The one progress spinner of the screens: an indeterminate ring that turns
// while it is shown.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size = 22, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return color_; }
    // A spinner centred in a holder that fills its space (loading states).
    static QWidget* centred(const QString& objectName, int size = 28, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    QVariantAnimation* turn_;
    QColor color_;
    qreal angle_ = 0;
};

} // namespace qm
