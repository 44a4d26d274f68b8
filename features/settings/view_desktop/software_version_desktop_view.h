#pragma once

// The "Software Version" page: the running version, the published one and
// the download button, and the log folder.

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;
class QStackedWidget;

namespace qm {

class SoftwareVersionViewModel;

class SoftwareVersionDesktopView : public QWidget {
    Q_OBJECT
public:
    // `openLogFolder` says whether the folder could be opened.
    SoftwareVersionDesktopView(SoftwareVersionViewModel& vm, std::function<bool()> openLogFolder,
                               QWidget* parent = nullptr);

private:
    void update();

    SoftwareVersionViewModel* vm_;
    std::function<bool()> openLogFolder_;
    QToolButton* refresh_;
    QLabel* version_;
    QWidget* checking_;
    QWidget* unavailable_;
    QWidget* available_;
    QLabel* availableText_;
    QWidget* upToDate_;
    QLabel* unavailableText_;
};

} // namespace qm
