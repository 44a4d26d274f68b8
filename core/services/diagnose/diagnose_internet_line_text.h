#pragma once

// The sentences about internet lines that overlap the application's networks:
// the Internet line row of Diagnose, the overlap dialogs of the add-router and
// VLAN flows, and the note of the dashboard's entry upgrade.

#include "core/scripts/uplink_overlap.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qm {

class AppLocalizations;

// One line per overlap with its consequence, and the advice on the modem:
// after the only line, or as a last line of its own. Empty for no overlap.
QStringList uplinkOverlapLines(const AppLocalizations& l10n, const QList<UplinkOverlap>& overlaps,
                               const QString& suggestedRange);

// "The internet line ether1 overlaps the hotspot network: open Diagnose."
QString uplinkOverlapNote(const AppLocalizations& l10n, const QList<UplinkOverlap>& overlaps, bool mayChange);

// The kind's name in the sentences ("hotspot network").
QString uplinkKindName(const AppLocalizations& l10n, QmNetworkKind kind);

} // namespace qm
