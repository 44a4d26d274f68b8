#pragma once

#include <QWidget>

namespace qm {

// Shows its content centred in a 420-pixel column over the full height; views
// inside it see a 420-pixel display (breakpointOf gives compact).
class DesktopPhoneFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;
    explicit DesktopPhoneFrame(QWidget* content, QWidget* parent = nullptr);
    ~DesktopPhoneFrame() override;

    QWidget* content() const { return content_; }
    // Phone frames alive in the process.
    static int liveCount();

private:
    QWidget* content_;
};

} // namespace qm
