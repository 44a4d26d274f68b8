#include "features/lan/api/router_clock_read.h"

#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor.h"
#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/system_menus.h"

namespace qm {

QCoro::Task<RouterClockText> readRouterClockText(CommandExecutorService& channel, std::chrono::milliseconds deadline,
                                                 CheckReads* reads) {
    RouterClockText out;
    try {
        const QStringList clock =
            SystemClockMenu::sentences().printWords(MenuQuery{}.only({QStringLiteral("date"), QStringLiteral("time")}));
        RouterRows rows;
        if (reads) {
            const QStringList bare{clock.first()};
            rows = co_await reads->shared(bare);
        } else {
            rows = co_await channel.execute(clock, deadline);
        }
        if (!rows.isEmpty()) {
            out.date = rowText(rows.first(), QStringLiteral("date"));
            out.time = rowText(rows.first(), QStringLiteral("time"));
        }
    } catch (...) {
        out = {};
    }
    co_return out;
}

} // namespace qm
