#include "core/services/prefs/shared_prefs_service.h"

#include "core/services/log/desktop_log.h"
#include "core/utils/app_exception.h"
#include "core/utils/app_paths.h"
#include "platform/credentials/credential_store.h"
#include "core/services/prefs/prefs_log.h"

#include <QDir>
#include <QJsonDocument>

namespace qm {

const QString SharedPrefsService::kIsLogin = QStringLiteral("isLogin");
const QString SharedPrefsService::kShopDocId = QStringLiteral("shopDocId");
const QString SharedPrefsService::kRouter = QStringLiteral("router");
const QString SharedPrefsService::kUserName = QStringLiteral("userName");
const QString SharedPrefsService::kLang = QStringLiteral("lang");
const QString SharedPrefsService::kEntryCheckedPrefix = QStringLiteral("entry_checked_");

namespace {

const QString kPassword = QStringLiteral("password");
const QString kPrivateKey = QStringLiteral("private_key");

struct PrefsState {
    std::unique_ptr<PreferencesStore> store;
    std::shared_ptr<CredentialStore> credentials;
    // Secrets of the stored router, by router id.
    QString secretsOf;
    std::optional<QString> password;
    std::optional<QString> privateKey;
};

PrefsState& st() {
    static PrefsState s;
    return s;
}

PreferencesStore& openStore() {
    if (!st().store) throw AppException(QStringLiteral("The preferences store is not open"));
    return *st().store;
}

// Parses the stored router text; throws on a text that is no JSON object.
std::optional<QJsonObject> storedRouterJson() {
    const auto text = openStore().getString(SharedPrefsService::kRouter);
    if (!text) return std::nullopt;
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(text->toUtf8(), &err);
    if (!doc.isObject()) {
        throw AppException(
            QStringLiteral("FormatException: the stored router is not a JSON object (") +
            (err.error != QJsonParseError::NoError ? err.errorString() : QStringLiteral("not an object")) +
            QStringLiteral(")"));
    }
    return doc.object();
}

QCoro::Task<> forgetSecrets(QString routerId) {
    auto& s = st();
    if (routerId.isEmpty() || !s.credentials) co_return;
    co_await s.credentials->remove(SharedPrefsService::passwordKey(routerId));
    co_await s.credentials->remove(SharedPrefsService::privateKeyKey(routerId));
}

} // namespace

QString SharedPrefsService::passwordKey(const QString& routerId) {
    return QStringLiteral("router/") + routerId + QStringLiteral("/password");
}

QString SharedPrefsService::privateKeyKey(const QString& routerId) {
    return QStringLiteral("router/") + routerId + QStringLiteral("/private_key");
}

QCoro::Task<> SharedPrefsService::init() {
    const QString support = AppPaths::appSupportDir();
    if (support.isEmpty()) throw AppException(QStringLiteral("No application-support folder for the preferences"));
    co_await initWith(QDir(support).filePath(QStringLiteral("shared_preferences.json")),
                      std::make_shared<KeychainCredentialStore>());
}

QCoro::Task<> SharedPrefsService::initWith(QString filePath, std::shared_ptr<CredentialStore> credentials) {
    auto& s = st();
    s.store = std::make_unique<PreferencesStore>(filePath);
    s.credentials = std::move(credentials);
    s.secretsOf.clear();
    s.password.reset();
    s.privateKey.reset();
    std::optional<QJsonObject> router;
    try {
        router = storedRouterJson();
    } catch (const AppException& e) {
        DesktopLog::write(QStringLiteral("[Prefs] stored router ignored: ") + e.message());
        co_return;
    }
    if (!router) co_return;
    const QString id = router->value(QStringLiteral("id")).toString();
    if (id.isEmpty()) co_return;
    s.secretsOf = id;
    try {
        s.password = co_await s.credentials->read(passwordKey(id));
        s.privateKey = co_await s.credentials->read(privateKeyKey(id));
    } catch (const AppException& e) {
        DesktopLog::write(QStringLiteral("[Prefs] router secrets could not be read: ") + e.message());
    }
}

bool SharedPrefsService::isOpen() { return st().store != nullptr; }

PreferencesStore& SharedPrefsService::store() { return openStore(); }

bool SharedPrefsService::isLogin() { return openStore().getBool(kIsLogin).value_or(false); }

QCoro::Task<> SharedPrefsService::setLogin(bool value) { return openStore().setBool(kIsLogin, value); }

std::optional<QString> SharedPrefsService::shopDocId() { return openStore().getString(kShopDocId); }

QCoro::Task<> SharedPrefsService::setShopDocId(QString id) { return openStore().setString(kShopDocId, std::move(id)); }

std::optional<QJsonObject> SharedPrefsService::routerMap() {
    auto router = storedRouterJson();
    if (!router) return std::nullopt;
    const auto& s = st();
    const QString id = router->value(QStringLiteral("id")).toString();
    // A copy stored before the secrets moved out still carries them: those win.
    if (id == s.secretsOf) {
        if (!router->contains(kPassword) && s.password) router->insert(kPassword, *s.password);
        if (!router->contains(kPrivateKey) && s.privateKey) router->insert(kPrivateKey, *s.privateKey);
    }
    return router;
}

std::optional<QJsonObject> SharedPrefsService::routerMapOrNone() {
    try {
        return routerMap();
    } catch (const AppException& e) {
        qCDebug(lcPrefs).noquote() << "[Prefs] stored router unreadable:" << e.message();
        DesktopLog::write(QStringLiteral("[Prefs] stored router unreadable: ") + e.message());
        return std::nullopt;
    }
}

QCoro::Task<> SharedPrefsService::setRouterMap(QJsonObject localMap) {
    auto& store = openStore();
    auto& s = st();
    const QString id = localMap.value(QStringLiteral("id")).toString();
    const auto password = localMap.value(kPassword);
    const auto privateKey = localMap.value(kPrivateKey);
    localMap.remove(kPassword);
    localMap.remove(kPrivateKey);

    const QString previous = s.secretsOf;
    if (!previous.isEmpty() && previous != id) co_await forgetSecrets(previous);

    // Secrets first, so the JSON never names a router whose secrets are missing.
    if (s.credentials && !id.isEmpty()) {
        if (password.isString())
            co_await s.credentials->write(passwordKey(id), password.toString());
        else
            co_await s.credentials->remove(passwordKey(id));
        if (privateKey.isString())
            co_await s.credentials->write(privateKeyKey(id), privateKey.toString());
        else
            co_await s.credentials->remove(privateKeyKey(id));
    }
    s.secretsOf = id;
    s.password = password.isString() ? std::optional<QString>(password.toString()) : std::nullopt;
    s.privateKey = privateKey.isString() ? std::optional<QString>(privateKey.toString()) : std::nullopt;
    co_await store.setString(kRouter, QString::fromUtf8(QJsonDocument(localMap).toJson(QJsonDocument::Compact)));
}

QCoro::Task<> SharedPrefsService::clearRouter() {
    auto& store = openStore();
    auto& s = st();
    QString id = s.secretsOf;
    if (id.isEmpty()) {
        try {
            if (auto r = storedRouterJson()) id = r->value(QStringLiteral("id")).toString();
        } catch (const AppException&) {}
    }
    co_await store.remove(kRouter);
    s.secretsOf.clear();
    s.password.reset();
    s.privateKey.reset();
    co_await forgetSecrets(id);
}

QCoro::Task<> SharedPrefsService::setUserName(QString name) {
    return openStore().setString(kUserName, std::move(name));
}

std::optional<QString> SharedPrefsService::lang() { return openStore().getString(kLang); }

QCoro::Task<> SharedPrefsService::setLang(QString code) { return openStore().setString(kLang, std::move(code)); }

QString SharedPrefsService::entryCheckedKey(const QString& routerId) { return kEntryCheckedPrefix + routerId; }

std::optional<QString> SharedPrefsService::entryChecked(const QString& routerId) {
    if (!isOpen()) return std::nullopt;
    return st().store->getString(entryCheckedKey(routerId));
}

QCoro::Task<> SharedPrefsService::setEntryChecked(QString routerId, QString text) {
    if (!isOpen()) co_return;
    try {
        co_await st().store->setString(entryCheckedKey(routerId), text);
    } catch (...) {}
}

QCoro::Task<> SharedPrefsService::clearEntryChecked(QString routerId) {
    if (!isOpen()) co_return;
    try {
        co_await st().store->remove(entryCheckedKey(routerId));
    } catch (...) {}
}

QCoro::Task<> SharedPrefsService::clearAll() {
    auto& store = openStore();
    co_await store.remove(kShopDocId);
    co_await store.remove(kIsLogin);
    QString id = st().secretsOf;
    co_await store.clear();
    st().secretsOf.clear();
    st().password.reset();
    st().privateKey.reset();
    co_await forgetSecrets(id);
    qCDebug(lcPrefs).noquote() << "[Prefs] preferences wiped";
}

void SharedPrefsService::resetForTests() {
    st().store.reset();
    st().credentials.reset();
    st().secretsOf.clear();
    st().password.reset();
    st().privateKey.reset();
}

} // namespace qm
