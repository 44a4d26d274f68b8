#include "features/diagnose/model/diagnose_customer_queue_text.h"

#include "l10n/app_localizations.h"

namespace qm {

QStringList customerQueuesFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                   const LastWriteProblem& problem) {
    QStringList lines;
    if (!f.customerQueuesNeutral() && f.customerQueuesStale()) lines << l10n.text("dgsQueueStale");
    addLastWriteProblem(l10n, lines, "dgsLastChange", problem);
    return lines;
}

std::optional<QString> customerQueuesInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.customerQueues) return std::nullopt;
    if (f.customerQueues->error) return l10n.text("dgsQueueUnread");
    const CustomerQueueReading reading = f.customerQueues->reading.value_or(CustomerQueueReading{});
    switch (reading.state) {
    case CustomerQueueState::sfq: return l10n.text("dgsQueueSfq");
    case CustomerQueueState::routerDefault: return std::nullopt;
    case CustomerQueueState::ownerChoice: return l10n.format("dgsQueueOwner", {reading.describe()});
    case CustomerQueueState::absent: return l10n.text("dgsQueueAbsent");
    }
    return std::nullopt;
}

} // namespace qm
