#pragma once

#include <QPointer>
#include <QWidget>

namespace qm {

class ScaledTexts;
class ScreenScaling;

// Shows its content centred in a 420-pixel column over the full height; views
// inside it see a 420-pixel display (breakpointOf gives compact), and once the
// frame is shown in the application the screen scaling is that of a 420-wide
// display: the content's texts scale by its text factor.
class DesktopPhoneFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;
    explicit DesktopPhoneFrame(QWidget* content, QWidget* parent = nullptr);
    ~DesktopPhoneFrame() override;

    QWidget* content() const { return content_; }
    // Phone frames alive in the process.
    static int liveCount();
    // The screen scaling the frame has joined (none outside the application).
    ScreenScaling* scaling() const;

protected:
    bool event(QEvent* e) override;

private:
    void joinScaling();
    void scaleTexts();

    QWidget* content_;
    QPointer<ScreenScaling> scaling_;
    ScaledTexts* texts_ = nullptr;
};

} // namespace qm
