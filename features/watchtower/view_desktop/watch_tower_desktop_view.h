#pragma once

#include <QWidget>

namespace qm {

class WatchTowerBoard;
class WatchTowerViewModel;

// The Watch Tower panel window: the findings with an 8-line fold, a dialog to confirm.
class WatchTowerDesktopView : public QWidget {
    Q_OBJECT
public:
    explicit WatchTowerDesktopView(WatchTowerViewModel& vm, QWidget* parent = nullptr);
    WatchTowerBoard* board() const { return board_; }

private:
    WatchTowerBoard* board_;
};

} // namespace qm
