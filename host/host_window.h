#pragma once

#include <QMainWindow>

namespace qm::host {

// The main window: title "Quillmeade", at (10, 10), 1280 x 720, never smaller
// than 960 x 640. It stays hidden until the module's first frame.
class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Quillmeade";
    static constexpr int kX = 10, kY = 10, kWidth = 1280, kHeight = 720;
    static constexpr int kMinWidth = 960, kMinHeight = 640;

    HostWindow();
    // The area the module fills.
    QWidget* view() const { return view_; }
    // Shows the window at the first frame (once).
    void showFirstFrame();
    // Restores a minimised window and brings it to the front.
    void bringToFront();
    bool firstFrameShown() const { return shown_; }

signals:
    void firstFrameExposed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchFirstExpose();
    void signalFirstExpose();
    QWidget* view_;
    bool shown_ = false;
    bool exposedSignalled_ = false;
};

} // namespace qm::host
