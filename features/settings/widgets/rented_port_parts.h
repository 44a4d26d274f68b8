#pragma once

// What the narrow and desktop Rented ports screens share: the notice box, the
// empty state, the actions a card offers and the texts of a card's facts.

#include "features/settings/viewmodel/rented_ports_view_model.h"

#include <QList>
#include <QString>

class QLabel;
class QWidget;

namespace qm {

class AppLocalizations;

// An info icon and the text in a bordered box: red for an error, orange otherwise.
QWidget* rentedNotice(const QString& text, bool error, const QString& key);
// "No rented ports yet" and what a rented port gets.
QWidget* rentedEmptyState(const QString& key);

// In this order.
enum class RentedPortAction { repair, edit, renew, block, unblock, stop };
QList<RentedPortAction> rentedPortActionsOf(const RentedPortCard& card);
QString rentedPortActionLabel(const AppLocalizations& l10n, RentedPortAction action);
QString rentedPortActionIcon(RentedPortAction action);
// The key word of a desktop card button: "rpRepair", "rpEdit", ...
QString rentedPortActionKey(RentedPortAction action);

// "<used> of <cap>", "<used> used · No data limit" or "No data limit".
QString rentedDataLine(const AppLocalizations& l10n, const RentedPortCard& card);
// "No time limit", "Ends <end> · Paused (clock not set)" or "<left> left · Ends <end>".
QString rentedTimeLine(const AppLocalizations& l10n, const RentedPortCard& card);
QString rentedSpeedLine(const AppLocalizations& l10n, const RentedPortCard& card);
// "VLAN 3005", then " · " and the devices when counted.
QString rentedVlanLine(const AppLocalizations& l10n, const RentedPortCard& card);
// The renewal's lines: data back to 0 (with the new end), the period, the cap.
QStringList rentedRenewLines(const AppLocalizations& l10n, const RentedPortCard& card, const RentRenewPlan& plan);
// One line of a limit input: "No limit", or "5 GB · 2d · ↓ 10 Mbps  ↑ ∞".
QString rentLimitLine(const AppLocalizations& l10n, const RentLimitInput& input);
// The rental input the limit dialog's form stands for (a data amount left as
// shown keeps the limit's own fields, so an MB limit stays in MB).
RentLimitInput rentInputOfForm(const PortLimitForm& form, const std::optional<PortLimit>& limit);
// The success text of an action on a port.
QString rentedDoneText(const AppLocalizations& l10n, RentedPortAction action, const QString& port);

} // namespace qm
