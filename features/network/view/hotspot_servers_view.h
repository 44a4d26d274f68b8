#pragma once

// The narrow hotspot servers screen: one tile per hotspot VLAN with details,
// port assignment, delete (not on built-in ones) and a floating add button; results show as snack bars.

#include <QCoroTask>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QToolButton;

namespace qm {

class HotspotServersViewModel;
struct HotspotFlowNote;

class HotspotServersView : public QWidget {
    Q_OBJECT
public:
    HotspotServersView(HotspotServersViewModel& vm, std::function<void()> leave, QWidget* parent = nullptr);
    ~HotspotServersView() override;

    void startCreate();
    void startDelete(const QString& name);
    void startDetails(const QString& name);
    void startAssign(const QString& name);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void rebuild();
    QWidget* tile(const QVariantMap& record);
    QCoro::Task<> create();
    QCoro::Task<> remove(QString name);
    QCoro::Task<> assignPorts(QString name);
    // Runs a flow of the view model and shows its last line.
    QCoro::Task<> runFlow(QCoro::Task<std::optional<HotspotFlowNote>> flow);
    void snack(const QString& text, bool failed);

    HotspotServersViewModel& vm_;
    std::function<void()> leave_;
    QWidget* body_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* veil_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QPushButton* add_ = nullptr;
};

} // namespace qm
