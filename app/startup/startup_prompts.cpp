#include "app/startup/startup_prompts.h"

#include "core/widgets/startup/file_notices.h"

#include <QPointer>
#include <QWidget>

#include <utility>

namespace qm {

// Each notice's task is made in a statement of its own before it is awaited:
// g++ 12 destroys the argument copies of a call inside a co_await twice.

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
    auto asked = askDamagedStore(owner(), file, aside, reason);
    switch (co_await std::move(asked)) {
    case DamagedStoreAnswer::recover: co_return DamagedStore::recover;
    case DamagedStoreAnswer::startEmpty: co_return DamagedStore::startEmpty;
    case DamagedStoreAnswer::quit: break;
    }
    co_return DamagedStore::quit;
}

QCoro::Task<> DialogStartupPrompts::storeRecovered(QString aside, std::map<QString, qint64> counts, bool readable) {
    auto told = tellStoreRecovered(owner(), aside, counts, readable);
    co_await std::move(told);
}

QCoro::Task<bool> DialogStartupPrompts::storeUnavailable(QString file, QString reason) {
    auto asked = askStoreUnavailable(owner(), file, reason);
    co_return co_await std::move(asked);
}

QCoro::Task<> DialogStartupPrompts::damagedSettings(QString file, QString aside, int recovered) {
    auto told = tellDamagedSettings(owner(), file, aside, recovered);
    co_await std::move(told);
}

QCoro::Task<StartupPrompts::UnreadableSettings> DialogStartupPrompts::unreadableSettings(QString file, QString reason) {
    auto asked = askUnreadableSettings(owner(), file, reason);
    switch (co_await std::move(asked)) {
    case UnreadableSettingsAnswer::retry: co_return UnreadableSettings::retry;
    case UnreadableSettingsAnswer::goOn: co_return UnreadableSettings::goOn;
    case UnreadableSettingsAnswer::quit: break;
    }
    co_return UnreadableSettings::quit;
}

} // namespace qm
