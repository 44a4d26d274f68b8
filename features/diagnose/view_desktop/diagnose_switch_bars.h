#pragma once

// The two router switches under the check table: "Block router sharing" and
// "Wrong-code lockout". Each shows the selected router's flag, a spinner
// while its write runs, and tells in a toast what did not happen.

#include <QWidget>

#include <memory>

class QLabel;
class QHBoxLayout;

namespace qm {

class DiagnoseSwitches;
class RouterFlagSwitches;
class SelectedRouter;
class Spinner;
class SwitchBox;

class DiagnoseSwitchBar : public QWidget {
    Q_OBJECT
public:
    enum class Kind { sharing, lockout };
    // `flags` tells whether a write runs; `switches` makes the change.
    DiagnoseSwitchBar(Kind kind, SelectedRouter& routers, RouterFlagSwitches* flags,
                      std::shared_ptr<DiagnoseSwitches> switches, QWidget* parent = nullptr);

    SwitchBox* toggle() const { return toggle_; }
    Spinner* spinner() const { return spinner_; }

private:
    void refresh();
    void change(bool value);

    Kind kind_;
    SelectedRouter& routers_;
    RouterFlagSwitches* flags_;
    std::shared_ptr<DiagnoseSwitches> switches_;
    SwitchBox* toggle_;
    Spinner* spinner_;
};

} // namespace qm
