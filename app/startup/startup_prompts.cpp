#include "app/startup/startup_prompts.h"

#include "core/widgets/startup/file_notices.h"

#include <QPointer>
#include <QWidget>

namespace qm {

DialogStartupPrompts::DialogStartupPrompts(QWidget* view, std::function<void()> show)
    : view_(view), show_(std::move(show)) {}

QWidget* DialogStartupPrompts::owner() {
    // The window the notice sits on is on the screen first.
    if (show_) {
        auto show = std::move(show_);
        show_ = nullptr;
        show();
    }
    return view_;
}

QCoro::Task<StartupPrompts::DamagedStore> DialogStartupPrompts::damagedStore(QString file, QString aside,
                                                                             QString reason) {
    switch (co_await askDamagedStore(owner(), file, aside, reason)) {
    case DamagedStoreAnswer::recover: co_return DamagedStore::recover;
    case DamagedStoreAnswer::startEmpty: co_return DamagedStore::startEmpty;
    case DamagedStoreAnswer::quit: break;
    }
    co_return DamagedStore::quit;
}

QCoro::Task<> DialogStartupPrompts::storeRecovered(QString aside, std::map<QString, qint64> counts, bool readable) {
    co_await tellStoreRecovered(owner(), aside, counts, readable);
}

QCoro::Task<bool> DialogStartupPrompts::storeUnavailable(QString file, QString reason) {
    co_return co_await askStoreUnavailable(owner(), file, reason);
}

QCoro::Task<> DialogStartupPrompts::damagedSettings(QString file, QString aside, int recovered) {
    co_await tellDamagedSettings(owner(), file, aside, recovered);
}

QCoro::Task<StartupPrompts::UnreadableSettings> DialogStartupPrompts::unreadableSettings(QString file, QString reason) {
    switch (co_await askUnreadableSettings(owner(), file, reason)) {
    case UnreadableSettingsAnswer::retry: co_return UnreadableSettings::retry;
    case UnreadableSettingsAnswer::goOn: co_return UnreadableSettings::goOn;
    case UnreadableSettingsAnswer::quit: break;
    }
    co_return UnreadableSettings::quit;
}

} // namespace qm
