#pragma once

#include <QCheckBox>
#include <QString>

namespace qm {

// An on/off switch: a rounded track with a round knob, on the right when on,
// then the text. It is a check box in everything but its look, so code and
// tests that read or click a check box work with it unchanged.
class SwitchBox : public QCheckBox {
    Q_OBJECT
public:
    explicit SwitchBox(QWidget* parent = nullptr);
    explicit SwitchBox(const QString& text, QWidget* parent = nullptr);

    static constexpr int kTrackWidth = 36;
    static constexpr int kTrackHeight = 20;

    // Where the track is drawn, in the box's own coordinates.
    QRect trackRect() const;
    // Where the knob is drawn: at the track's right end when on.
    QRect knobRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    bool hitButton(const QPoint& pos) const override;
};

} // namespace qm
