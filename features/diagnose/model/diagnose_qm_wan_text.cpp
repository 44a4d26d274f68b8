/*
 * Words the QM_WAN audit, which arrives inside the watch counters read and is missing when that
 * read failed. Findings list each deviation, while the info names the member interfaces or says
 * the lists were not read. An amber row gets no info, which leaves the explanation to its
 * findings.
 */
#include "features/diagnose/model/diagnose_qm_wan_text.h"

#include "core/utils/texts_of.h"
#include "l10n/app_localizations.h"

namespace qm {

QStringList qmWanFindings(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    QStringList lines;
    if (f.qmWanNeutral() || !f.watchCounters || !f.watchCounters->qmWan) return lines;
    const QmWanAudit& a = *f.watchCounters->qmWan;
    // With no line at all, the missing and leftover lists are skipped, but the three notes below
    // are still checked.
    if (a.noLine()) {
        lines << l10n.text("dgsWanNoLine");
    } else {
        if (!a.toAdd.isEmpty()) lines << l10n.format("dgsWanMissing", {a.toAdd.join(QStringLiteral(", "))});
        if (!a.toRemove.isEmpty())
            lines << l10n.format("dgsWanStillHolds",
                                 {textsOf(a.toRemove, &QmWanMember::interface).join(QStringLiteral(", "))});
    }
    if (!a.byHand.isEmpty()) lines << l10n.format("dgsWanByHand", {a.byHand.join(QStringLiteral(", "))});
    if (!a.noAddress.isEmpty()) lines << l10n.format("dgsWanNoAddress", {a.noAddress.join(QStringLiteral(", "))});
    if (a.wanListDynamic) lines << l10n.text("dgsWanDetect");
    return lines;
}

std::optional<QString> qmWanInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.watchCounters) return std::nullopt;
    if (f.watchCounters->error || !f.watchCounters->qmWan) return l10n.text("dgsListsUnread");
    // qmWan can be dereferenced here because the check above has returned when it is unset.
    if (!f.qmWanAmber())
        return l10n.format(
            "dgsWanHolds",
            {textsOf(f.watchCounters->qmWan->members, &QmWanMember::interface).join(QStringLiteral(", "))});
    return std::nullopt;
}

} // namespace qm
