#pragma once

#include "core/services/prefs/preferences_store.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace qm {

class CredentialStore;

// The device preferences: the session keys, and the store itself for the keys
// other parts of the app keep. The selected router's device copy keeps its
// password and tunnel private key in the OS credential store, never in the
// JSON file. The app opens one (SharedPrefsService::shared()) and hands it to
// the features.
class SharedPrefs {
public:
    SharedPrefs() = default;
    SharedPrefs(const SharedPrefs&) = delete;
    SharedPrefs& operator=(const SharedPrefs&) = delete;

    // Opens shared_preferences.json in the application-support folder, with the
    // OS credential store.
    QCoro::Task<> init();
    // <application-support>/shared_preferences.json; empty without that folder.
    static QString defaultFilePath();
    QCoro::Task<> initWith(QString filePath, std::shared_ptr<CredentialStore> credentials);
    bool isOpen() const;
    // The opened store; throws when init has not completed.
    PreferencesStore& store() const;

    bool isLogin() const;
    QCoro::Task<> setLogin(bool value);
    std::optional<QString> shopDocId() const;
    // The shop id kept in a preferences store that is read directly.
    static std::optional<QString> shopDocIdIn(const PreferencesStore& store);
    QCoro::Task<> setShopDocId(QString id);

    // The device copy of the selected router (its local map, secrets joined back);
    // none when absent. Throws AppException when the stored text is no JSON object.
    std::optional<QJsonObject> routerMap() const;
    // Like routerMap, but a corrupt stored value is logged and read as none.
    std::optional<QJsonObject> routerMapOrNone() const;
    QCoro::Task<> setRouterMap(QJsonObject localMap);
    QCoro::Task<> clearRouter();

    QCoro::Task<> setUserName(QString name);
    std::optional<QString> lang() const;
    QCoro::Task<> setLang(QString code);

    std::optional<QString> entryChecked(const QString& routerId) const;
    QCoro::Task<> setEntryChecked(QString routerId, QString text);
    QCoro::Task<> clearEntryChecked(QString routerId);

    // Wipes every key (other parts' keys too) and the stored router's secrets.
    QCoro::Task<> clearAll();

    // Closes the store and forgets the secrets.
    void close();

private:
    std::optional<QJsonObject> storedRouterJson() const;
    QCoro::Task<> forgetSecrets(QString routerId);
    // Forgets the secrets held for `routerId` and for every router no longer named.
    QCoro::Task<> dropSecrets(QString routerId);

    std::unique_ptr<PreferencesStore> store_;
    std::shared_ptr<CredentialStore> credentials_;
    // Secrets of the stored router, by router id.
    QString secretsOf_;
    std::optional<QString> password_;
    std::optional<QString> privateKey_;
    // Routers whose secrets stay until a stored router no longer names them.
    QStringList unnamedSecrets_;
};

// The app's preferences (`shared()`), with its session keys as static calls.
class SharedPrefsService {
public:
    static const QString kIsLogin;
    static const QString kShopDocId;
    static const QString kRouter;
    static const QString kUserName;
    static const QString kLang;
    static const QString kEntryCheckedPrefix;

    // The app's one.
    static SharedPrefs& shared();

    static QCoro::Task<> init() { return shared().init(); }
    static QCoro::Task<> initWith(QString filePath, std::shared_ptr<CredentialStore> credentials) {
        return shared().initWith(std::move(filePath), std::move(credentials));
    }
    static bool isOpen() { return shared().isOpen(); }
    static PreferencesStore& store() { return shared().store(); }

    static bool isLogin() { return shared().isLogin(); }
    static QCoro::Task<> setLogin(bool value) { return shared().setLogin(value); }
    static std::optional<QString> shopDocId() { return shared().shopDocId(); }
    static QCoro::Task<> setShopDocId(QString id) { return shared().setShopDocId(std::move(id)); }

    static std::optional<QJsonObject> routerMap() { return shared().routerMap(); }
    static std::optional<QJsonObject> routerMapOrNone() { return shared().routerMapOrNone(); }
    static QCoro::Task<> setRouterMap(QJsonObject localMap) { return shared().setRouterMap(std::move(localMap)); }
    static QCoro::Task<> clearRouter() { return shared().clearRouter(); }

    static QCoro::Task<> setUserName(QString name) { return shared().setUserName(std::move(name)); }
    static std::optional<QString> lang() { return shared().lang(); }
    static QCoro::Task<> setLang(QString code) { return shared().setLang(std::move(code)); }

    static QString entryCheckedKey(const QString& routerId);
    static std::optional<QString> entryChecked(const QString& routerId) { return shared().entryChecked(routerId); }
    static QCoro::Task<> setEntryChecked(QString routerId, QString text) {
        return shared().setEntryChecked(std::move(routerId), std::move(text));
    }
    static QCoro::Task<> clearEntryChecked(QString routerId) { return shared().clearEntryChecked(std::move(routerId)); }

    static QCoro::Task<> clearAll() { return shared().clearAll(); }

    // Credential-store keys of a router's secrets.
    static QString passwordKey(const QString& routerId);
    static QString privateKeyKey(const QString& routerId);

    static void resetForTests() { shared().close(); }
};

} // namespace qm
