#pragma once

#include <QWidget>

class QStackedWidget;

namespace qm {

// The application object: theme, title and language around the route outlet.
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

private:
    void rebuild();
    QStackedWidget* outlet_;
    int rebuilds_ = 0;
};

} // namespace qm
