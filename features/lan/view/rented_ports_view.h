#pragma once

// The narrow Rented ports screen ("/rented-ports"): one card per rented port,
// the actions sheet of a card, and the four-step rent flow as a page on top.
// Every notification of the view model rebuilds it.

#include "core/services/router/bound_router.h"
#include "features/lan/widgets/rented_port_parts.h"

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedWidget;
class QToolButton;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace qm {

class RentedPortsViewModel;
class RentPriceField;
class RentLimitFields;

// The phone rent flow: pick, limit and price, summary, confirm.
class RentPortFlowView : public QWidget {
    Q_OBJECT
public:
    enum class Phase { asking, running, done, failed };
    RentPortFlowView(RentedPortsViewModel& viewModel, std::optional<QString> port, std::function<void()> close,
                     QWidget* parent = nullptr);

    int step() const { return step_; }
    Phase phase() const { return phase_; }
    const std::optional<QString>& chosen() const { return chosen_; }
    // The system back action: one step back, the page closed on the first, nothing while running.
    void back();

private:
    QCoro::Task<> start();
    QCoro::Task<> rent();
    void rebuild();
    void header(QVBoxLayout* col);
    void body(QVBoxLayout* col);
    void bottom(QVBoxLayout* col);
    std::optional<RentPortChoice> choice() const;
    bool canNext() const;

    RentedPortsViewModel& vm_;
    std::optional<QString> given_;
    std::function<void()> close_;
    int step_ = 0;
    std::optional<QString> chosen_;
    // The router the choices were read from: the rent goes there only.
    std::optional<BoundRouter> shown_;
    RentLimitInput input_;
    Phase phase_ = Phase::asking;
    std::optional<QString> failure_;
    RentPriceField* price_ = nullptr;
    RentLimitFields* fields_ = nullptr;
    QWidget* page_ = nullptr;
    QVBoxLayout* outer_ = nullptr;
};

class RentedPortsView : public QWidget {
    Q_OBJECT
public:
    explicit RentedPortsView(RentedPortsViewModel& viewModel, QWidget* parent = nullptr);

    // The rent flow as a page on top; closing it comes back to the list.
    void openFlow(std::optional<QString> port);
    RentPortFlowView* flow() const { return flow_; }
    // The actions sheet of a card, then the chosen action.
    QCoro::Task<> showActions(QString port);
    // `shown`: the handle the card was read with (none: the list's now).
    QCoro::Task<> runAction(QString port, RentedPortAction action, std::optional<BoundRouter> shown = std::nullopt);
    const std::optional<QString>& highlighted() const { return highlighted_; }

private:
    QCoro::Task<> start();
    void rebuild();
    void followFocus();
    QWidget* card(const RentedPortCard& card);
    void snack(const QString& text, const QColor& colour, const QString& tone);
    QCoro::Task<bool> sheet(QString title, QStringList lines, QString confirm, bool danger, QWidget* extra,
                            QString key);

    RentedPortsViewModel& vm_;
    QStackedWidget* stack_ = nullptr;
    QWidget* list_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QPushButton* rentButton_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* content_ = nullptr;
    QPointer<RentPortFlowView> flow_;
    QMap<QString, QPointer<QWidget>> cards_;
    std::optional<QString> highlighted_;
    bool scrolling_ = false;
    bool firstReadDone_ = false;
};

} // namespace qm
