/*
 * Words the undo of an Upgrade & Repair, from the offer through the confirmation to the result.
 * The row and the confirmation both take their areas from offeredAreas, so they agree on what
 * would go back. undoNoteLines serves the confirmation and the result alike, which keeps their
 * notes in the same words and order. Failure reasons and a record's time are passed through
 * unchanged when they are not recognised.
 */
#include "features/diagnose/model/diagnose_undo_text.h"

#include "l10n/app_localizations.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace qm {

namespace diagnose_undo_text_detail {
namespace {

// The areas an undo offers: the record's, less the lockout it leaves.
QList<QPair<UndoArea, int>> offeredAreas(const UpgradeUndoRecord& record, bool leavesLockout) {
    // Filters without sorting, so areas keep the record's order. The lockout is dropped only when
    // the undo leaves it alone.
    QList<QPair<UndoArea, int>> out;
    for (const auto& area : record.areas())
        if (!(leavesLockout && area.first == UndoArea::lockout)) out << area;
    return out;
}

QString reasonText(const AppLocalizations& l10n, const QString& reason) {
    namespace r = undo_reasons;
    if (reason == r::kChangedByHand) return l10n.text("undoReasonChangedByHand");
    if (reason == r::kPartlyBack) return l10n.text("undoReasonPartlyBack");
    if (reason == r::kGone) return l10n.text("undoReasonGone");
    if (reason == r::kStoppedAnswering) return l10n.text("undoReasonStopped");
    if (reason == r::kHalfBack) return l10n.text("undoReasonHalfBack");
    // A reason outside the known set is shown as it came, so no failure loses its explanation.
    return reason;
}

} // namespace
} // namespace diagnose_undo_text_detail

namespace dut = diagnose_undo_text_detail;

QString undoWhen(const AppLocalizations&, const UpgradeUndoRecord& record) {
    // Anchored at the start only, so seconds may follow the minutes and are ignored.
    static const QRegularExpression stamp(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2})"));
    static const std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QRegularExpressionMatch m = stamp.match(record.time);
    if (!m.hasMatch()) return record.time;
    const int month = m.captured(2).toInt();
    // Two digits can also read 00 or 13. The bounds check returns such a time as written, where
    // months.at would throw.
    if (month < 1 || month > 12) return record.time;
    // Going through toInt drops the day's leading zero, so 07 becomes 7, while hour and minute
    // stay as captured text and keep theirs.
    return QString::number(m.captured(3).toInt()) + QLatin1Char(' ') +
           QLatin1String(months.at(static_cast<std::size_t>(month - 1))) + QLatin1Char(' ') + m.captured(4) +
           QLatin1Char(':') + m.captured(5);
}

QString undoAreaName(const AppLocalizations& l10n, UndoArea area) {
    switch (area) {
    case UndoArea::plans: return l10n.text("undoAreaPlans");
    case UndoArea::lockout: return QStringLiteral("lockout");
    case UndoArea::firewall: return QStringLiteral("firewall");
    case UndoArea::scripts: return l10n.text("undoAreaScripts");
    case UndoArea::theme: return QStringLiteral("theme");
    case UndoArea::hotspot: return QStringLiteral("hotspot");
    case UndoArea::queues: return l10n.text("undoAreaQueues");
    case UndoArea::other: return l10n.text("undoAreaOther");
    }
    // Reached only by a value that none of the cases names. The switch has no default, which lets
    // a compiler warn when a new area is not handled.
    return l10n.text("undoAreaOther");
}

QString undoRowText(const AppLocalizations& l10n, const UpgradeUndoRecord& record, bool leavesLockout) {
    QStringList names;
    for (const auto& area : dut::offeredAreas(record, leavesLockout)) names << undoAreaName(l10n, area.first);
    return l10n.format("undoRowLead",
                       {undoWhen(l10n, record) + QStringLiteral(" · ") + names.join(QStringLiteral(", "))});
}

QStringList undoConfirmLines(const AppLocalizations& l10n, const UpgradeUndoRecord& record, bool leavesLockout) {
    QStringList lines{l10n.format("undoConfirmHeader", {undoWhen(l10n, record)})};
    for (const auto& area : dut::offeredAreas(record, leavesLockout))
        lines << undoAreaName(l10n, area.first) + QStringLiteral(": ") + QString::number(area.second);
    if (leavesLockout) {
        // Looks at the record's full areas, because offeredAreas has already removed the lockout
        // whose absence is explained here.
        const auto areas = record.areas();
        const bool hasLockout =
            std::any_of(areas.cbegin(), areas.cend(), [](const auto& a) { return a.first == UndoArea::lockout; });
        if (hasLockout) lines << l10n.text("undoConfirmLockoutOff");
    }
    // Works on a copy, since the record is const and the extra note is meant for this confirmation
    // only.
    UndoNotes notes = record.notes;
    if (undoRecordHoldsRefused(record)) notes.add(UndoNote::brokenOnLogin);
    lines << undoNoteLines(l10n, notes);
    lines << l10n.text("undoConfirmFooter");
    return lines;
}

QStringList undoNoteLines(const AppLocalizations& l10n, const UndoNotes& notes) {
    // The order of this table sets the order of the lines, whatever order the notes were added in.
    // The array size must grow with each new entry.
    static const std::array<std::pair<UndoNote, const char*>, 9> kLines{{
        {UndoNote::clock, "undoNoteClock"},
        {UndoNote::tunnel, "undoNoteTunnel"},
        {UndoNote::themeFiles, "undoNoteThemeFiles"},
        {UndoNote::omitted, "undoNoteOmitted"},
        {UndoNote::rentedPorts, "undoNoteRentedPorts"},
        {UndoNote::dnsSettings, "undoNoteDnsSettings"},
        {UndoNote::unknownFields, "undoNoteUnknownFields"},
        {UndoNote::newerUnreadable, "undoNoteNewerUnreadable"},
        {UndoNote::brokenOnLogin, "undoNoteBrokenOnLogin"},
    }};
    QStringList lines;
    for (const auto& [note, key] : kLines)
        if (notes.contains(note)) lines << l10n.text(key);
    return lines;
}

QStringList undoResultLines(const AppLocalizations& l10n, const UndoResult& result) {
    QStringList lines;
    // Said only if nothing was restored and nothing failed; notes and the lockout line can still
    // follow it.
    if (result.restored.isEmpty() && result.failed.isEmpty()) lines << l10n.text("undoResultNothing");
    if (!result.restored.isEmpty()) {
        QStringList parts;
        for (const auto& area : result.restoredAreas())
            parts << undoAreaName(l10n, area.first) + QStringLiteral(": ") + QString::number(area.second);
        lines << l10n.format("undoResultRestored", {parts.join(QStringLiteral(", "))});
    }
    for (const UndoFailure& failure : result.failed) {
        // An item without a key is named by its menu, so that the line still says where the
        // failure was.
        const QString where = failure.item.key.isEmpty() ? failure.item.menu : failure.item.key;
        const QString reason = where + QStringLiteral(": ") + dut::reasonText(l10n, failure.reason);
        // Compares the raw reason, not the translated text. Partly back and half back get their
        // own lead; all other reasons, unknown ones included, are told as not restored.
        const char* lead = failure.reason == undo_reasons::kPartlyBack ? "undoResultPartly"
                           : failure.reason == undo_reasons::kHalfBack ? "undoResultHalf"
                                                                       : "undoResultNot";
        lines << l10n.format(lead, {reason});
    }
    lines << undoNoteLines(l10n, result.notes);
    if (!result.skipped.isEmpty()) lines << l10n.text("undoResultLockoutLeft");
    if (result.holdNotSaved) lines << l10n.text("undoResultHoldNotSaved");
    return lines;
}

// Skipped items do not count: an undo that only left the lockout alone has not failed.
bool undoResultFailed(const UndoResult& result) { return !result.failed.isEmpty(); }

QString undoNotKeptLine(const AppLocalizations& l10n, const QString& why, bool noRecordStore) {
    // Without a record store, `why` is ignored and a fixed text gives the reason.
    return l10n.format("undoNotKept", {noRecordStore ? l10n.text("undoNotKeptNoStore") : why});
}

} // namespace qm
