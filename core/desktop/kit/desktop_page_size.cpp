#include "core/desktop/kit/desktop_page_size.h"

#include "core/desktop/desktop_logging.h"

#include "core/services/prefs/preferences_store.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/async.h"

namespace qm {

namespace desktop_page_size_detail {
namespace {
std::function<PreferencesStore&()>& pageSizeStore() {
    static std::function<PreferencesStore&()> s;
    return s;
}
PreferencesStore& pageSizeStoreNow() {
    if (pageSizeStore()) return pageSizeStore()();
    return SharedPrefsService::store();
}
QCoro::Task<> writePageSize(int size) {
    try {
        co_await pageSizeStoreNow().setInt(QString::fromLatin1(DesktopPageSize::kKey), size);
    } catch (...) {
        qCDebug(lcDesktop).noquote() << QStringLiteral("[PageSize] write: ") + exceptionText(std::current_exception());
    }
}
} // namespace
} // namespace desktop_page_size_detail

using namespace desktop_page_size_detail;

int DesktopPageSize::load() {
    try {
        const auto v = pageSizeStoreNow().getInt(QString::fromLatin1(kKey));
        if (v && allowed(static_cast<int>(*v))) return static_cast<int>(*v);
        return kDefault;
    } catch (...) {
        qCDebug(lcDesktop).noquote() << QStringLiteral("[PageSize] read: ") + exceptionText(std::current_exception());
        return kDefault;
    }
}

void DesktopPageSize::save(int size) {
    if (!allowed(size)) return;
    try {
        detach(writePageSize(size), QStringLiteral("PageSize"));
    } catch (...) {
        qCDebug(lcDesktop).noquote() << QStringLiteral("[PageSize] write: ") + exceptionText(std::current_exception());
    }
}

void DesktopPageSize::setStoreForTests(std::function<PreferencesStore&()> store) { pageSizeStore() = std::move(store); }

} // namespace qm
