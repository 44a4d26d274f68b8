#pragma once

#include <QWidget>

class QStackedWidget;

namespace qm {

class ScreenScaling;

// The application object: theme, screen scaling, title and language around the route outlet.
class MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(QWidget* parent = nullptr);
    static constexpr const char* kTitle = "Quill Meade";

    // Where the current route's page is shown.
    QStackedWidget* outlet() const { return outlet_; }
    // How many times the app was rebuilt for a language change.
    int rebuilds() const { return rebuilds_; }
    // The start picture, pre-loaded once per run after the first frame.
    static constexpr const char* kStartPicture = "assets/images/qm.jpg";
    static bool startPicturePreloaded();
    // The screen scaling of the phone-style screens, following the window's size.
    ScreenScaling& scaling() const { return *scaling_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void rebuild();
    QStackedWidget* outlet_;
    ScreenScaling* scaling_;
    int rebuilds_ = 0;
};

} // namespace qm
