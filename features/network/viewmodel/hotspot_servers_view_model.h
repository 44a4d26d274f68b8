#pragma once

// The extra hotspots of the selected router: each a VLAN of its own on
// QM_Bridge with a /22 network, pool, DHCP server, hotspot profile and server.
// Lists them, creates one and removes what a failed creation made, deletes one
// after moving its ports back to the main hotspot, and moves ports onto one;
// the router work is the hotspot servers service's, each use case on the router
// it started on. App-wide; when another router is selected it forgets the list
// and reads the new router's once its channel is open.

#include "core/services/router/bound_router.h"
#include "features/network/service/hotspot_port_roles.h"

#include <QCoroTask>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace qm {

class AppLocalizations;
class SelectedRouter;

enum class HotspotServerRefusal { emptyName, reservedDnsName, dnsNameTaken };

// What the screens' flows ask the user; an empty answer stops the flow.
struct HotspotServerAsks {
    // The new hotspot's name.
    std::function<QCoro::Task<std::optional<QString>>()> name;
    // The ports to move onto `server`, from those offered.
    std::function<QCoro::Task<std::optional<QStringList>>(QString server,
                                                          QList<QPair<QString, HotspotPortRole>> offered)>
        ports;
    // Whether `server` is to be deleted.
    std::function<QCoro::Task<bool>(QString server)> confirmDelete;
};

// The line a flow ends with, shown as a failure or not.
struct HotspotFlowNote {
    QString text;
    bool failed = false;
};

// What the details of one hotspot show: its record, and its assigned ports
// once they are read.
struct HotspotServerDetails {
    QVariantMap record;
    std::function<QStringList()> ports;
};

class HotspotServersViewModel : public QObject {
    Q_OBJECT
public:
    // `roles` may be null (no LAN management): deletion then moves no ports and
    // assignment finds no role. `mainPortalDnsName` gives the setting.
    HotspotServersViewModel(SelectedRouter& router, HotspotPortRoles* roles, std::function<QString()> mainPortalDnsName,
                            QObject* parent = nullptr);
    ~HotspotServersViewModel() override;

    bool isLoading() const { return isLoading_; }
    bool isCreating() const { return isCreating_; }
    bool isDeleting() const { return isDeleting_; }
    bool busy() const { return isLoading_ || isCreating_ || isDeleting_; }
    bool hasVlanLayout() const { return hasVlanLayout_; }
    const QList<QVariantMap>& servers() const { return servers_; }
    const std::optional<QString>& readError() const { return readError_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<HotspotServerRefusal>& refusal() const { return refusal_; }
    const std::optional<QString>& failedStep() const { return failedStep_; }
    bool rollbackIncomplete() const { return rollbackIncomplete_; }
    // The text of a creation or deletion that another router's selection
    // stopped: the stop, and what stays on the router it worked on.
    const std::optional<QString>& stopNote() const { return stopNote_; }
    // After a clean-up that did not take: "Left on <router>: <parts>.", read back from it.
    const std::optional<QString>& leftNote() const { return leftNote_; }
    const std::optional<QVariantMap>& lastCreated() const { return lastCreated_; }
    const QStringList& movedBack() const { return movedBack_; }
    const QString& attemptedDnsName() const { return attemptedDnsName_; }
    const QString& attemptedInterface() const { return attemptedInterface_; }
    QString mainPortalDnsName() const { return mainPortalDnsName_ ? mainPortalDnsName_() : QString(); }

    QCoro::Task<> fetchServers();
    QCoro::Task<bool> createHotspotServer(QString name);
    QCoro::Task<bool> deleteHotspotServer(QString name);
    QCoro::Task<bool> assignPorts(QString name, QStringList ports);
    QCoro::Task<> refreshPorts();

    // The screens' flows; none when there is nothing to say at the end.
    // A new hotspot, then its ports at once.
    QCoro::Task<std::optional<HotspotFlowNote>> create(HotspotServerAsks asks);
    QCoro::Task<std::optional<HotspotFlowNote>> assignPortsTo(QString name, HotspotServerAsks asks);
    QCoro::Task<std::optional<HotspotFlowNote>> remove(QString name, HotspotServerAsks asks);
    // None when `name` is not in the list.
    std::optional<HotspotServerDetails> detailsOf(const QString& name) const;

    QList<QPair<QString, HotspotPortRole>> assignablePorts() const;
    QStringList portsOn(int vlanId) const;
    std::optional<HotspotPortRole> roleFor(const QString& name) const;

signals:
    void changed();

private:
    // Drops the outcome of the last create or delete.
    void clearOutcome();
    // Refuses a change asked on a list read from another router than `handle`'s, or on a rented port's VLAN.
    bool refusedTarget(const std::optional<BoundRouter>& handle, const QString& name);
    // A flow's failure: its text, or "hsSomethingWrong" when it has none.
    std::optional<HotspotFlowNote> flowFailure(const std::optional<QString>& text) const;
    // The end of a flow whose question was answered after another router than
    // `asked`'s was selected: the answer was given on that router's list.
    std::optional<HotspotFlowNote> stoppedWhileAsked(const BoundRouter& asked);
    // Another router is selected: what was read is forgotten.
    void onSwitched();
    // Reads the list now when the selected router's channel is open, else once it is.
    void reload();
    void log(const QString& line) const;

    SelectedRouter& router_;
    HotspotPortRoles* roles_;
    std::function<QString()> mainPortalDnsName_;
    bool isLoading_ = true;
    bool isCreating_ = false;
    bool isDeleting_ = false;
    bool hasVlanLayout_ = false;
    QList<QVariantMap> servers_;
    std::optional<QString> readError_;
    std::optional<QString> error_;
    std::optional<HotspotServerRefusal> refusal_;
    std::optional<QString> failedStep_;
    bool rollbackIncomplete_ = false;
    std::optional<QVariantMap> lastCreated_;
    QStringList movedBack_;
    QString attemptedDnsName_;
    QString attemptedInterface_;
    std::optional<QString> stopNote_;
    std::optional<QString> leftNote_;
    // The router the list was read from.
    std::optional<QString> listRouter_;
    // Counts the switches: what a use case started before one brings no list back.
    quint64 generation_ = 0;
    bool reloadPending_ = false;
};

// The text for the view model's last outcome in the active language, or none.
std::optional<QString> hotspotRefusalText(const AppLocalizations& l10n, const HotspotServersViewModel& model);

} // namespace qm
