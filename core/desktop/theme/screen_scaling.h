#pragma once

// The screen scaling of the phone-style screens: the application lays them out
// for the 360 x 690 design size and scales their texts to the display they
// see. The application object owns one ScreenScaling and gives it its window's
// size at every resize; while a phone frame is open the display is 420 pixels
// wide and as high as the window. ScaledTexts applies the text factor to the
// fonts of a widget tree.

#include "core/desktop/theme/desktop_theme.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QSizeF>

class QWidget;

namespace qm {

class ScreenScaling : public QObject {
    Q_OBJECT
public:
    // The display a phone frame gives the views inside it.
    static constexpr double kPhoneDisplayWidth = 420.0;

    explicit ScreenScaling(QObject* parent = nullptr);

    // The application window's size, as last laid out.
    void setWindowSize(const QSizeF& size);
    QSizeF windowSize() const { return window_; }
    // A phone frame opens or closes; while any is open the display is 420 wide.
    void phoneFrameOpened();
    void phoneFrameClosed();
    int phoneFrames() const { return frames_; }
    // The display the scaled screens see, and its scale against the design size.
    QSizeF display() const;
    ScreenScale scale() const { return ScreenScale::forSize(display().width(), display().height()); }
    double textFactor() const { return scale().textFactor(); }

    // The facility of the application that shows `w`: the one held by `w` or
    // an ancestor, else the one of a top-level window; none outside the application.
    static ScreenScaling* of(const QWidget* w);

signals:
    // The display, and so the scale, changed.
    void changed();

private:
    void tell(const QSizeF& before);
    QSizeF window_;
    int frames_ = 0;
};

// Scales the fonts of a widget tree by a factor: each widget keeps the font
// its screen gave it as its base and shows it scaled, also a widget added or
// given a new font later; a widget without a size of its own takes its
// parent's base size. A factor of 1 gives the bases back.
class ScaledTexts : public QObject {
    Q_OBJECT
public:
    explicit ScaledTexts(QWidget* root);
    ~ScaledTexts() override;

    void setFactor(double factor);
    double factor() const { return factor_; }
    // A font with its size times the factor (pixel or point size, whichever it has).
    static QFont scaledFont(const QFont& base, double factor);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void adopt(QWidget* w);
    void apply(QWidget* w);
    // The parent whose font this tree scaled, which lends `w` its size.
    const QWidget* fontLender(const QWidget* w) const;
    static void setSizeOf(QFont& font, const QFont& sizeFrom);

    QPointer<QWidget> root_;
    double factor_ = 1.0;
    bool applying_ = false;
};

} // namespace qm
