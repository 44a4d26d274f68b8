#pragma once

// The start-up's notices about the shop's own files, shown before the first
// screen, in the catalogue's current language: a damaged data store and its
// choice, what was read back of it, a store that cannot be opened, a damaged
// settings file, a settings file that cannot be read. A choice dialog cannot
// be closed without an answer.
//
// Object names: the dialogs "damagedStoreDialog", "storeRecoveredDialog",
// "storeUnavailableDialog", "damagedSettingsDialog", "unreadableSettingsDialog";
// in each, "<dialog>Title", "<dialog>Body" (what happened), "<dialog>Reason"
// (the system's words), "<dialog>More" (the counts read back), "<dialog>Path"
// (the file) and the buttons named below.

#include <QCoroTask>
#include <QString>

#include <map>

class QWidget;

namespace qm {

// "damagedStoreRecover", "damagedStoreStartEmpty", "damagedStoreQuit".
enum class DamagedStoreAnswer { recover, startEmpty, quit };
QCoro::Task<DamagedStoreAnswer> askDamagedStore(QWidget* owner, QString file, QString aside, QString reason);

// What was read back, by kind ("sales", "shops", "routers", "members",
// "accounts", "voucher_usage", "pppoe_subscribers", "pppoe_sales", "other");
// `readable` false when no page of the file could be read. "storeRecoveredContinue".
QCoro::Task<> tellStoreRecovered(QWidget* owner, QString aside, std::map<QString, qint64> counts, bool readable);

// True to try again ("storeUnavailableRetry"), false to quit ("storeUnavailableQuit").
QCoro::Task<bool> askStoreUnavailable(QWidget* owner, QString file, QString reason);

// "damagedSettingsContinue".
QCoro::Task<> tellDamagedSettings(QWidget* owner, QString file, QString aside, int recovered);

// "unreadableSettingsRetry", "unreadableSettingsGoOn", "unreadableSettingsQuit".
enum class UnreadableSettingsAnswer { retry, goOn, quit };
QCoro::Task<UnreadableSettingsAnswer> askUnreadableSettings(QWidget* owner, QString file, QString reason);

} // namespace qm
