#pragma once

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QScrollArea;

namespace qm {

class DesktopWorkspaceController;

// The strip of the open windows in opening order; a tap brings a window back.
class DesktopTaskbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 38;
    explicit DesktopTaskbar(DesktopWorkspaceController* controller, QWidget* parent = nullptr);
    void sync();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QPointer<DesktopWorkspaceController> controller_;
    QScrollArea* scroll_;
    QWidget* row_;
    QHBoxLayout* rowLayout_;
};

} // namespace qm
