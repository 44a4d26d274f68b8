#pragma once

// The texts of the undo of the last Upgrade & Repair: the offer's row, the
// confirmation, the result and the notes, in the active language.

#include "core/services/enforcement/upgrade_undo_service.h"

#include <QString>
#include <QStringList>

namespace qm {

class AppLocalizations;

// "7 Mar 14:05" for a record begun 2026-03-07 14:05:09; any other time as written.
QString undoWhen(const AppLocalizations& l10n, const UpgradeUndoRecord& record);
QString undoAreaName(const AppLocalizations& l10n, UndoArea area);
QString undoRowText(const AppLocalizations& l10n, const UpgradeUndoRecord& record, bool leavesLockout);
QStringList undoConfirmLines(const AppLocalizations& l10n, const UpgradeUndoRecord& record, bool leavesLockout);
QStringList undoResultLines(const AppLocalizations& l10n, const UndoResult& result);
// Whether some item of the undo did not go back: the result then shows amber, else green.
bool undoResultFailed(const UndoResult& result);
QStringList undoNoteLines(const AppLocalizations& l10n, const UndoNotes& notes);
// The note of a run that keeps no undo record, said before its first write.
QString undoNotKeptLine(const AppLocalizations& l10n, const QString& why, bool noRecordStore);

} // namespace qm
