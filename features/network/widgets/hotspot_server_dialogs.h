#pragma once

// The dialogs both hotspot servers screens open: the name of a new hotspot,
// the confirmation of a deletion, the details of one hotspot and the notices.

#include "features/network/service/hotspot_port_roles.h"

#include <QCoroTask>
#include <QVariantMap>

#include <functional>
#include <optional>

class QLabel;
class QWidget;

namespace qm {

class HotspotServersViewModel;
struct HotspotServerAsks;

// The questions of the view model's flows as these dialogs, over `owner` while
// it lives. Narrow screens dismiss no dialog outside it and pick ports full width.
HotspotServerAsks hotspotServerAsks(QWidget* owner, bool narrow);
// The details of the listed hotspot `name` (nothing when it is not listed),
// its ports read afresh. A `sheet` stands on the owner's bottom edge without a
// Close button; otherwise a dialog closes with "Close".
QCoro::Task<> showListedHotspot(QWidget* owner, HotspotServersViewModel& vm, QString name, bool sheet);

// What the screen shows in place of the list while it is read, or on a
// router of the old layout; none when the list shows.
QWidget* hotspotStateContent(const HotspotServersViewModel& vm);

// Asks for the new hotspot's name: the trimmed text, or none when cancelled.
QCoro::Task<std::optional<QString>> askHotspotName(QWidget* owner, bool dismissOutside);
// "Delete hotspot server": true only when "Delete" was pressed.
QCoro::Task<bool> confirmHotspotDelete(QWidget* owner, QString name);
// The details of a record; its assigned ports (`ports`) appear once `portsRead` ends.
QCoro::Task<> showHotspotDetails(QWidget* owner, QVariantMap record, QCoro::Task<> portsRead,
                                 std::function<QStringList()> ports, bool sheet);
// The port picker "Assign ports to <name>": the ports on `name` ticked and
// locked, the others toggling; the newly ticked ports sorted by name, or none
// when cancelled. `fullWidth` stretches it across the owner's window.
QCoro::Task<std::optional<QStringList>> pickHotspotPorts(QWidget* owner, QString name,
                                                         QList<QPair<QString, HotspotPortRole>> ports, bool fullWidth);
// The word of a port's current role in the picker.
QString hotspotPortRoleWord(const HotspotPortRole& role);
// An amber or red notice with an information icon.
QWidget* hotspotNotice(const QString& text, bool error, QWidget* parent = nullptr);

} // namespace qm
