#pragma once

#include <QWidget>

#include <functional>

namespace qm {

class WatchTowerBoard;
class WatchTowerViewModel;

// The narrow Watch Tower screen: the findings with a 5-line fold, a sheet to confirm.
class WatchTowerView : public QWidget {
    Q_OBJECT
public:
    WatchTowerView(WatchTowerViewModel& vm, std::function<void()> openDiagnose, std::function<void()> back,
                   QWidget* parent = nullptr);
    WatchTowerBoard* board() const { return board_; }

private:
    WatchTowerBoard* board_;
};

} // namespace qm
