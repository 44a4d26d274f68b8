#pragma once

// The desktop Rented ports panel ("rentedPorts"): one card per rented port with
// its network, data, time and speed, its state and its actions; the desktop
// rent flow and the edit-limit dialog. Every notification of the view model
// rebuilds it, at the same place in the list and with the same keyboard focus;
// every action is a view-model operation.

#include "features/lan/widgets/rented_port_parts.h"

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QGridLayout;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace qm {

class RentedPortsViewModel;

// The desktop rent flow for a port (none: picked in the dialog); true when a port was rented.
QCoro::Task<bool> showRentPortDesktopFlow(QWidget* context, RentedPortsViewModel* viewModel,
                                          std::optional<QString> port);
// The edit-limit dialog of one rented port; true when the limit was saved.
QCoro::Task<bool> showRentLimitDesktopDialog(QWidget* context, RentedPortsViewModel* viewModel, QString port);

class RentedPortsDesktopView : public QWidget {
    Q_OBJECT
public:
    explicit RentedPortsDesktopView(RentedPortsViewModel& viewModel, QWidget* parent = nullptr);

    // One card action, with its question where it has one, and its toast.
    QCoro::Task<> run(QString port, RentedPortAction action);
    int columns() const { return columns_; }
    const std::optional<QString>& highlighted() const { return highlighted_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QCoro::Task<> open();
    QCoro::Task<> rent(std::optional<QString> port);
    void rebuild();
    void followFocus();
    QWidget* card(const RentedPortCard& card);
    QCoro::Task<bool> confirm(QString title, QString key, QStringList lines, QString label, bool danger,
                              QWidget* extra);

    RentedPortsViewModel& vm_;
    QToolButton* refresh_ = nullptr;
    QPushButton* rentButton_ = nullptr;
    QVBoxLayout* content_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QMap<QString, QPointer<QWidget>> cards_;
    std::optional<QString> highlighted_;
    bool followPending_ = false;
    int columns_ = 1;
};

} // namespace qm
