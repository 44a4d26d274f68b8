#pragma once

// The narrow "System Diagnostics" screen: one scrolling page with a status
// card of every checked area, the notices, Upgrade & Repair, the pools fix
// and the undo of the last upgrade, over the one app-wide diagnostics model.

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace qm {

class AppLocalizations;
class DiagnoseViewModel;
struct DiagnoseFindings;
struct DiagnoseRowContext;

// One row of the status card.
struct DiagnoseStatusRow {
    enum class Link { none, fixPools, openRentedPorts };
    bool healthy = false;
    QString title;
    bool neutral = false;
    std::optional<QString> neutralLabel;
    bool warning = false;
    std::optional<QString> info;
    std::optional<QString> detail;
    // What the last press's writes left on this row, part of the detail.
    std::optional<QString> note;
    Link link = Link::none;

    bool amber() const { return warning && !neutral; }
    // The detail of an amber or unhealthy row; on any other row only its note.
    std::optional<QString> shownDetail() const;
};

// The card's rows in their order; the model's other state as the check table reads it.
std::vector<DiagnoseStatusRow> diagnoseStatusRows(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                                  const DiagnoseRowContext& context);

class DiagnoseView : public QWidget {
    Q_OBJECT
public:
    // `openRentedPorts` opens the rented-ports screen over this one.
    DiagnoseView(std::shared_ptr<DiagnoseViewModel> vm, std::function<void()> back,
                 std::function<void()> openRentedPorts = {}, QWidget* parent = nullptr);

    QCoro::Task<> press();
    QCoro::Task<> fixPools();
    QCoro::Task<> undo();

protected:
    void showEvent(QShowEvent* e) override;

private:
    static QCoro::Task<> firstRun(std::shared_ptr<DiagnoseViewModel> vm);
    void rebuild();
    QWidget* statusCard();
    QWidget* footer();

    std::shared_ptr<DiagnoseViewModel> vm_;
    std::function<void()> back_;
    std::function<void()> openRentedPorts_;
    bool started_ = false;
    QVBoxLayout* body_;
    QScrollArea* scroll_ = nullptr;
};

} // namespace qm
