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

private:
    void rebuild();
    QStackedWidget* outlet_;
    int rebuilds_ = 0;
};

} // namespace qm
