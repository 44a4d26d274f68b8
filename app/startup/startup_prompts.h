#pragma once

// What the start-up asks or tells the shop about its own files before the
// first screen: the data store damaged (recover, start empty or quit) or not
// to be opened (try again or quit), the settings file damaged or not to be
// read (try again, go on without saving, or quit).

#include "core/utils/app_exception.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>

class QWidget;

namespace qm {

// The shop chose to quit at a start-up notice: the start ends, nothing shown.
class StartupStopped : public AppException {
public:
    StartupStopped() : AppException(QStringLiteral("The start was ended at a notice about the shop's files")) {}
};

class StartupPrompts {
public:
    virtual ~StartupPrompts() = default;

    enum class DamagedStore { recover, startEmpty, quit };
    virtual QCoro::Task<DamagedStore> damagedStore(QString file, QString aside, QString reason) = 0;
    // What was read back into the new store, by kind (EmbeddedCloud's kinds).
    virtual QCoro::Task<> storeRecovered(QString aside, std::map<QString, qint64> counts, bool readable) = 0;
    // True: try again; false: quit.
    virtual QCoro::Task<bool> storeUnavailable(QString file, QString reason) = 0;
    virtual QCoro::Task<> damagedSettings(QString file, QString aside, int recovered) = 0;
    enum class UnreadableSettings { retry, goOn, quit };
    virtual QCoro::Task<UnreadableSettings> unreadableSettings(QString file, QString reason) = 0;
};

// The notices as dialogs over `view`'s window; `show` makes that window
// visible before the first of them (the host shows it at the first frame).
class DialogStartupPrompts final : public StartupPrompts {
public:
    DialogStartupPrompts(QWidget* view, std::function<void()> show);

    QCoro::Task<DamagedStore> damagedStore(QString file, QString aside, QString reason) override;
    QCoro::Task<> storeRecovered(QString aside, std::map<QString, qint64> counts, bool readable) override;
    QCoro::Task<bool> storeUnavailable(QString file, QString reason) override;
    QCoro::Task<> damagedSettings(QString file, QString aside, int recovered) override;
    QCoro::Task<UnreadableSettings> unreadableSettings(QString file, QString reason) override;

private:
    QWidget* owner();
    QPointer<QWidget> view_;
    std::function<void()> show_;
};

} // namespace qm
