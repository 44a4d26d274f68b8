#pragma once

// The dashboard's "Router health" panel: the poller's last reading (meters
// for CPU, memory and disk; uptime and version) beside the selected router's
// identity fields, with a reload button.

#include "core/desktop/dash/dash_pieces.h"

#include <QPointer>

class QToolButton;

namespace qm {

class RouterHealthPoller;
class SelectedRouter;

class RouterHealthPanel : public DashPanel {
    Q_OBJECT
public:
    static constexpr int kWideBody = 720;
    RouterHealthPanel(RouterHealthPoller& poller, SelectedRouter* routers, QWidget* parent = nullptr);

    void rebuild();
    QToolButton* reloadButton() const { return reload_; }
    // The box's height; it grows past it when its figures and labels need
    // more (Myanmar lines stand taller), so that it never scrolls.
    void setBaseHeight(int height);
    int baseHeight() const { return baseHeight_; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void updateHeader();
    void buildBody();
    QWidget* makeBody(bool wide);
    void fitHeight();

    RouterHealthPoller& poller_;
    QPointer<SelectedRouter> routers_;
    QToolButton* reload_;
    QWidget* busy_;
    std::optional<bool> builtWide_;
    bool bodyPending_ = false;
    int baseHeight_ = 0;
};

} // namespace qm
