#pragma once

// The LAN side of the router: bridge VLAN filtering (a bridge port whose pvid
// no static bridge VLAN row of its bridge claims shows a dynamic row for it,
// which refuses changes), and a seeded VLAN layout for tests and the program.

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

namespace qm::sim {

class RouterSimServer;
class SimRouter;

// Defines the bridge menus and keeps their dynamic VLAN rows; once per router.
void installLanBridge(SimRouter& router);

// The VLAN layout: QM_Bridge with vlan_hotspot (10, in QM_HOTSPOT), vlan_pppoe
// (20) and vlan_mgmt (30) and their static bridge VLAN rows, ether1 outside it
// and `ports` ether ports (ether2 ...), each on the bridge with pvid `pvid`.
void seedVlanLayout(SimRouter& router, int ports = 4, int pvid = 10);

// The VLAN ids a vlan-ids text names ("10,20,3000-3005").
QList<int> simVlanIdsOf(const QString& text);

// "/system backup save" and "load" on the server's router: a save keeps the
// whole state under the file's name (a "/file" row of type backup, its
// password with it); a load with the same password brings that state back
// (the files stay as they are) and restarts the router, down for `down`; a
// wrong password or a missing file is refused.
void installBackups(RouterSimServer& server, std::chrono::milliseconds down = std::chrono::seconds(20));

// The computer's cable: its API sessions come in through one LAN port. While
// that port is off `vlan` (its pvid, or not on a bridge), the server takes no
// connections and its sessions drop (just after the reply of the sentence that
// moved it); once the port is back, the server listens on its port again.
class SimLanLink : public QObject {
    Q_OBJECT
public:
    SimLanLink(RouterSimServer& server, QString port, int vlan, QObject* parent = nullptr);
    ~SimLanLink() override;
    bool up() const { return up_; }

private:
    void check();

    RouterSimServer& server_;
    QString port_;
    int vlan_;
    quint16 listenPort_;
    int filter_ = 0;
    bool up_ = true;
};

} // namespace qm::sim
