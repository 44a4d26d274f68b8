#pragma once

// The panel of one router flag's switch, as the tracking panels show it: a
// refresh button in the title bar, a card with the router's name, the state
// line and the switch, the remote-access hint, and the panel's own lines under
// the card.

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace qm {

class RouterFlagViewModel;

class TrackingSwitchPanel : public QWidget {
    Q_OBJECT
public:
    // The texts of the state line, by catalogue key.
    struct StateKeys {
        const char* loading;
        const char* loadFailed;
        const char* on;
        const char* off;
    };

    // `prefix` begins the object names ("st" gives "stSwitch", "stState", ...).
    TrackingSwitchPanel(RouterFlagViewModel& flag, const QString& prefix, const QString& title, StateKeys keys,
                        QWidget* parent = nullptr);

    // Reads the flag again (first after the panel's first frame, then from the refresh button).
    virtual void refresh() = 0;
    // The switch turned by the user to `wanted`.
    virtual void changeTo(bool wanted) = 0;

protected:
    void showEvent(QShowEvent* e) override;
    // The diagnostics button was pressed.
    virtual void openDiagnostics() = 0;

    // A red wrapping line under the card (and under the lines added before it).
    QLabel* addErrorLine(const QString& objectName);
    // A widget under the card (and under the lines added before it).
    void addBelow(QWidget* w);
    // Shows the flag's state; `loaded`: whether the flag was read (the switch may show).
    void showFlag(bool loaded);

    QLabel* icon() const { return icon_; }
    RouterFlagViewModel& flag() const { return flag_; }

private:
    RouterFlagViewModel& flag_;
    StateKeys keys_;
    bool started_ = false;
    QVBoxLayout* column_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QLabel* routerName_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* state_ = nullptr;
    QWidget* spinner_ = nullptr;
    QCheckBox* switch_ = nullptr;
    QWidget* blocked_ = nullptr;
};

} // namespace qm
