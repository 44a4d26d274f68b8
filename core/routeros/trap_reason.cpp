#include "core/routeros/trap_reason.h"

#include "core/routeros/api_client.h"
#include "core/routeros/command_executor.h"

namespace qm {

TrapReason trapReasonOfText(const QString& text) {
    if (text.contains(QLatin1String("no such item"), Qt::CaseInsensitive)) return TrapReason::noSuchItem;
    if (text.contains(QLatin1String("no such command"), Qt::CaseInsensitive)) return TrapReason::noSuchCommand;
    if (text.contains(QLatin1String("already have"), Qt::CaseInsensitive) ||
        text.contains(QLatin1String("already exists"), Qt::CaseInsensitive))
        return TrapReason::alreadyExists;
    return TrapReason::other;
}

TrapReason trapReasonOf(const std::exception_ptr& error) {
    if (!error) return TrapReason::other;
    try {
        std::rethrow_exception(error);
    } catch (const RouterTrapException& e) {
        return e.reason();
    } catch (const RouterCommandFailure& e) {
        if (e.trapReason()) return *e.trapReason();
        return trapReasonOfText(e.message());
    } catch (const AppException& e) {
        return trapReasonOfText(e.message());
    } catch (const std::exception& e) {
        return trapReasonOfText(QString::fromUtf8(e.what()));
    } catch (...) {
        return TrapReason::other;
    }
}

} // namespace qm
