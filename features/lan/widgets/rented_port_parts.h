#pragma once

// What the narrow and desktop Rented ports screens share: the notice box, the
// empty state, the look of a card's actions and the texts of a card's facts.

#include "features/lan/viewmodel/rented_ports_view_model.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>

class QLabel;
class QScrollArea;
class QWidget;

namespace qm {

class AppLocalizations;

// An info icon and the text in a bordered box: red for an error, orange otherwise.
QWidget* rentedNotice(const QString& text, bool error, const QString& key);
// "No rented ports yet" and what a rented port gets.
QWidget* rentedEmptyState(const QString& key);
// A card's frame, outlined in the accent colour when highlighted.
QWidget* rentedCardBox(const QString& port, bool highlighted, int radius);
// Runs `tap` on a left click on the card itself or on a part that leaves clicks to it.
void onRentedCardTap(QWidget* card, std::function<void()> tap);
// Runs `pull` when the list is dragged down from its top by 64 pixels or more.
void onRentedListPull(QScrollArea* scroll, std::function<void()> pull);
// Scrolls `scroll` in a quarter of a second to put `card` near its top.
void scrollToRentedCard(QScrollArea* scroll, QWidget* card);
// The question a screen hands to the view model, over its own dialog: `show` gets the question and, when it
// asks a price, the price field to put in it; no answer once the screen is gone.
using RentedAskDialog = std::function<QCoro::Task<bool>(RentedPortAsk ask, QWidget* priceField)>;
std::function<QCoro::Task<std::optional<RentedPortAnswer>>(RentedPortAsk)>
rentedConfirm(QWidget* screen, int priceWidth, RentedAskDialog show);
// The end of both screens' constructors: each change of the view model runs `rebuild`, run once now too,
// and `start` runs once the screen is first shown.
void followRentedPorts(QWidget* screen, RentedPortsViewModel& vm, const std::function<void()>& rebuild,
                       std::function<QCoro::Task<>()> start);

QString rentedPortActionLabel(const AppLocalizations& l10n, RentedPortAction action);
QString rentedPortActionIcon(RentedPortAction action);
// The key word of an action in object names: "rpRepair", "rpEdit", ...
QString rentedPortActionKey(RentedPortAction action);

// "<used> of <cap>", "<used> used · No data limit" or "No data limit".
QString rentedDataLine(const AppLocalizations& l10n, const RentedPortCard& card);
// "No time limit", "Ends <end> · Paused (clock not set)" or "<left> left · Ends <end>".
QString rentedTimeLine(const AppLocalizations& l10n, const RentedPortCard& card);
QString rentedSpeedLine(const AppLocalizations& l10n, const RentedPortCard& card);
// "VLAN 3005", then " · " and the devices when counted.
QString rentedVlanLine(const AppLocalizations& l10n, const RentedPortCard& card);
// One line of a limit input: "No limit", or "5 GB · 2d · ↓ 10 Mbps  ↑ ∞".
QString rentLimitLine(const AppLocalizations& l10n, const RentLimitInput& input);
// The rental input the limit dialog's form stands for (a data amount left as
// shown keeps the limit's own fields, so an MB limit stays in MB).
RentLimitInput rentInputOfForm(const PortLimitForm& form, const std::optional<PortLimit>& limit);

} // namespace qm
