#pragma once

// The hotspot servers desktop panel: the extra hotspots of the selected router
// in a table, with Refresh, create, details, delete and port assignment. It shows the view
// model's last read and reads again only on Refresh or after an operation.

#include <QCoroTask>
#include <QVariantMap>
#include <QWidget>

#include <optional>

class QPushButton;
class QToolButton;

namespace qm {

class HotspotServersViewModel;
struct HotspotFlowNote;
template <typename T>
class DesktopTable;

// One server record as the panel shows it.
struct HotspotServerRow {
    QString name;
    QString vlanId;
    QString address;
    QString dnsName;
    QString profile;
    QString poolRange;
    bool builtIn = false;

    static HotspotServerRow fromMap(const QVariantMap& record);
    QString gatewayOnly() const { return address.section(QLatin1Char('/'), 0, 0); }
};

class HotspotServersDesktopView : public QWidget {
    Q_OBJECT
public:
    explicit HotspotServersDesktopView(HotspotServersViewModel& vm, QWidget* parent = nullptr);
    ~HotspotServersDesktopView() override;

    void startCreate();
    void startDelete(const HotspotServerRow& row);
    void startDetails(const HotspotServerRow& row);
    void startAssign(const QString& name);
    DesktopTable<HotspotServerRow>* table() const { return table_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void rebuild();
    QCoro::Task<> create();
    QCoro::Task<> confirmDelete(HotspotServerRow row);
    QCoro::Task<> assignPorts(QString name);
    // Runs a flow of the view model and shows its last line.
    QCoro::Task<> runFlow(QCoro::Task<std::optional<HotspotFlowNote>> flow);
    void toast(const QString& text);

    HotspotServersViewModel& vm_;
    QWidget* body_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* veil_ = nullptr;
    QToolButton* refresh_ = nullptr;
    DesktopTable<HotspotServerRow>* table_ = nullptr;
};

} // namespace qm
