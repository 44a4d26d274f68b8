#include "core/services/prefs/shared_prefs_service.h"

#include "core/services/log/desktop_log.h"
#include "core/utils/app_exception.h"
#include "core/utils/app_paths.h"
#include "platform/credentials/credential_store.h"
#include "core/services/prefs/prefs_log.h"

#include <QDir>
#include <QJsonDocument>

#include <utility>

namespace qm {

const QString SharedPrefsService::kIsLogin = QStringLiteral("isLogin");
const QString SharedPrefsService::kShopDocId = QStringLiteral("shopDocId");
const QString SharedPrefsService::kRouter = QStringLiteral("router");
const QString SharedPrefsService::kUserName = QStringLiteral("userName");
const QString SharedPrefsService::kLang = QStringLiteral("lang");
const QString SharedPrefsService::kEntryCheckedPrefix = QStringLiteral("entry_checked_");

namespace shared_prefs_detail {
namespace {

const QString kPassword = QStringLiteral("password");
const QString kPrivateKey = QStringLiteral("private_key");

} // namespace
} // namespace shared_prefs_detail

SharedPrefs& SharedPrefsService::shared() {
    static SharedPrefs prefs;
    return prefs;
}

PreferencesStore& SharedPrefs::store() const {
    if (!store_) throw AppException(QStringLiteral("The preferences store is not open"));
    return *store_;
}

// Parses the stored router text; throws on a text that is no JSON object.
std::optional<QJsonObject> SharedPrefs::storedRouterJson() const {
    const auto text = store().getString(SharedPrefsService::kRouter);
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

QCoro::Task<> SharedPrefs::forgetSecrets(QString routerId) {
    if (routerId.isEmpty() || !credentials_) co_return;
    co_await credentials_->remove(SharedPrefsService::passwordKey(routerId));
    co_await credentials_->remove(SharedPrefsService::privateKeyKey(routerId));
}

QString SharedPrefsService::passwordKey(const QString& routerId) {
    return QStringLiteral("router/") + routerId + QStringLiteral("/password");
}

QString SharedPrefsService::privateKeyKey(const QString& routerId) {
    return QStringLiteral("router/") + routerId + QStringLiteral("/private_key");
}

QString SharedPrefs::defaultFilePath() {
    const QString support = AppPaths::appSupportDir();
    return support.isEmpty() ? QString() : QDir(support).filePath(QStringLiteral("shared_preferences.json"));
}

QCoro::Task<> SharedPrefs::init() {
    const QString file = defaultFilePath();
    if (file.isEmpty()) throw AppException(QStringLiteral("No application-support folder for the preferences"));
    co_await initWith(file, std::make_shared<KeychainCredentialStore>());
}

QCoro::Task<> SharedPrefs::initWith(QString filePath, std::shared_ptr<CredentialStore> credentials) {
    store_ = std::make_unique<PreferencesStore>(filePath);
    credentials_ = std::move(credentials);
    secretsOf_.clear();
    unnamedSecrets_.clear();
    password_.reset();
    privateKey_.reset();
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
    secretsOf_ = id;
    try {
        password_ = co_await credentials_->read(SharedPrefsService::passwordKey(id));
        privateKey_ = co_await credentials_->read(SharedPrefsService::privateKeyKey(id));
    } catch (const AppException& e) {
        DesktopLog::write(QStringLiteral("[Prefs] router secrets could not be read: ") + e.message());
    }
}

bool SharedPrefs::isOpen() const { return store_ != nullptr; }

bool SharedPrefs::isLogin() const { return store().getBool(SharedPrefsService::kIsLogin).value_or(false); }

QCoro::Task<> SharedPrefs::setLogin(bool value) { return store().setBool(SharedPrefsService::kIsLogin, value); }

std::optional<QString> SharedPrefs::shopDocId() const { return store().getString(SharedPrefsService::kShopDocId); }

std::optional<QString> SharedPrefs::shopDocIdIn(const PreferencesStore& store) {
    return store.getString(SharedPrefsService::kShopDocId);
}

QCoro::Task<> SharedPrefs::setShopDocId(QString id) {
    return store().setString(SharedPrefsService::kShopDocId, std::move(id));
}

std::optional<QJsonObject> SharedPrefs::routerMap() const {
    using namespace shared_prefs_detail;
    auto router = storedRouterJson();
    if (!router) return std::nullopt;
    const QString id = router->value(QStringLiteral("id")).toString();
    // A copy stored before the secrets moved out still carries them: those win.
    if (id == secretsOf_) {
        if (!router->contains(kPassword) && password_) router->insert(kPassword, *password_);
        if (!router->contains(kPrivateKey) && privateKey_) router->insert(kPrivateKey, *privateKey_);
    }
    return router;
}

std::optional<QJsonObject> SharedPrefs::routerMapOrNone() const {
    try {
        return routerMap();
    } catch (const AppException& e) {
        qCDebug(lcPrefs).noquote() << "[Prefs] stored router unreadable:" << e.message();
        DesktopLog::write(QStringLiteral("[Prefs] stored router unreadable: ") + e.message());
        return std::nullopt;
    }
}

QCoro::Task<> SharedPrefs::setRouterMap(QJsonObject localMap) {
    using namespace shared_prefs_detail;
    auto& prefsStore = store();
    const QString id = localMap.value(QStringLiteral("id")).toString();
    const auto password = localMap.value(kPassword);
    const auto privateKey = localMap.value(kPrivateKey);
    localMap.remove(kPassword);
    localMap.remove(kPrivateKey);

    // The router the file names until this store is written: its secrets go only after.
    if (!secretsOf_.isEmpty() && secretsOf_ != id && !unnamedSecrets_.contains(secretsOf_))
        unnamedSecrets_ << secretsOf_;
    unnamedSecrets_.removeAll(id);

    // Secrets first, so the JSON never names a router whose secrets are missing.
    if (credentials_ && !id.isEmpty()) {
        if (password.isString())
            co_await credentials_->write(SharedPrefsService::passwordKey(id), password.toString());
        else
            co_await credentials_->remove(SharedPrefsService::passwordKey(id));
        if (privateKey.isString())
            co_await credentials_->write(SharedPrefsService::privateKeyKey(id), privateKey.toString());
        else
            co_await credentials_->remove(SharedPrefsService::privateKeyKey(id));
    }
    secretsOf_ = id;
    password_ = password.isString() ? std::optional<QString>(password.toString()) : std::nullopt;
    privateKey_ = privateKey.isString() ? std::optional<QString>(privateKey.toString()) : std::nullopt;
    co_await prefsStore.setString(SharedPrefsService::kRouter,
                                  QString::fromUtf8(QJsonDocument(localMap).toJson(QJsonDocument::Compact)));
    const QStringList unnamed = std::exchange(unnamedSecrets_, {});
    for (const QString& other : unnamed) co_await forgetSecrets(other);
}

QCoro::Task<> SharedPrefs::dropSecrets(QString routerId) {
    secretsOf_.clear();
    password_.reset();
    privateKey_.reset();
    co_await forgetSecrets(routerId);
    const QStringList unnamed = std::exchange(unnamedSecrets_, {});
    for (const QString& other : unnamed) co_await forgetSecrets(other);
}

QCoro::Task<> SharedPrefs::clearRouter() {
    auto& prefsStore = store();
    QString id = secretsOf_;
    if (id.isEmpty()) {
        try {
            if (auto r = storedRouterJson()) id = r->value(QStringLiteral("id")).toString();
        } catch (const AppException&) {}
    }
    co_await prefsStore.remove(SharedPrefsService::kRouter);
    co_await dropSecrets(id);
}

QCoro::Task<> SharedPrefs::setUserName(QString name) {
    return store().setString(SharedPrefsService::kUserName, std::move(name));
}

std::optional<QString> SharedPrefs::lang() const { return store().getString(SharedPrefsService::kLang); }

QCoro::Task<> SharedPrefs::setLang(QString code) {
    return store().setString(SharedPrefsService::kLang, std::move(code));
}

QString SharedPrefsService::entryCheckedKey(const QString& routerId) { return kEntryCheckedPrefix + routerId; }

std::optional<QString> SharedPrefs::entryChecked(const QString& routerId) const {
    if (!isOpen()) return std::nullopt;
    return store_->getString(SharedPrefsService::entryCheckedKey(routerId));
}

QCoro::Task<> SharedPrefs::setEntryChecked(QString routerId, QString text) {
    if (!isOpen()) co_return;
    try {
        co_await store_->setString(SharedPrefsService::entryCheckedKey(routerId), text);
    } catch (...) {}
}

QCoro::Task<> SharedPrefs::clearEntryChecked(QString routerId) {
    if (!isOpen()) co_return;
    try {
        co_await store_->remove(SharedPrefsService::entryCheckedKey(routerId));
    } catch (...) {}
}

QCoro::Task<> SharedPrefs::clearAll() {
    auto& prefsStore = store();
    // The copy is wiped whole even when the file cannot be written (a full disk):
    // the clear writes the whole file, so only its failure counts. Until a wipe is
    // written the file still names its router, whose secrets stay for it.
    const QStringList sessionKeys{SharedPrefsService::kShopDocId, SharedPrefsService::kIsLogin};
    for (const QString& key : sessionKeys) {
        try {
            co_await prefsStore.remove(key);
        } catch (const AppException& e) {
            qCDebug(lcPrefs).noquote() << "[Prefs] wipe: " + key + " not written:" << e.message();
        }
    }
    QString id = secretsOf_;
    co_await prefsStore.clear();
    co_await dropSecrets(id);
    qCDebug(lcPrefs).noquote() << "[Prefs] preferences wiped";
}

void SharedPrefs::close() {
    store_.reset();
    credentials_.reset();
    secretsOf_.clear();
    unnamedSecrets_.clear();
    password_.reset();
    privateKey_.reset();
}

} // namespace qm
