#pragma once

#include "core/services/prefs/preferences_store.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

namespace qm {

class CredentialStore;

// The app's access point to the device preferences: the session keys, and the
// store itself for the keys other parts of the app keep. The selected router's
// device copy keeps its password and tunnel private key in the OS credential
// store, never in the JSON file.
class SharedPrefsService {
public:
    static const QString kIsLogin;
    static const QString kShopDocId;
    static const QString kRouter;
    static const QString kUserName;
    static const QString kLang;
    static const QString kEntryCheckedPrefix;

    // Opens shared_preferences.json in the application-support folder, with the
    // OS credential store.
    static QCoro::Task<> init();
    static QCoro::Task<> initWith(QString filePath, std::shared_ptr<CredentialStore> credentials);
    static bool isOpen();
    // The opened store; throws when init has not completed.
    static PreferencesStore& store();

    static bool isLogin();
    static QCoro::Task<> setLogin(bool value);
    static std::optional<QString> shopDocId();
    static QCoro::Task<> setShopDocId(QString id);

    // The device copy of the selected router (its local map, secrets joined back);
    // none when absent. Throws AppException when the stored text is no JSON object.
    static std::optional<QJsonObject> routerMap();
    // Like routerMap, but a corrupt stored value is logged and read as none.
    static std::optional<QJsonObject> routerMapOrNone();
    static QCoro::Task<> setRouterMap(QJsonObject localMap);
    static QCoro::Task<> clearRouter();

    static QCoro::Task<> setUserName(QString name);
    static std::optional<QString> lang();
    static QCoro::Task<> setLang(QString code);

    static QString entryCheckedKey(const QString& routerId);
    static std::optional<QString> entryChecked(const QString& routerId);
    static QCoro::Task<> setEntryChecked(QString routerId, QString text);
    static QCoro::Task<> clearEntryChecked(QString routerId);

    // Wipes every key (other parts' keys too) and the stored router's secrets.
    static QCoro::Task<> clearAll();

    // Credential-store keys of a router's secrets.
    static QString passwordKey(const QString& routerId);
    static QString privateKeyKey(const QString& routerId);

    static void resetForTests();
};

} // namespace qm
