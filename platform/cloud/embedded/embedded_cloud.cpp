#include "platform/cloud/embedded/embedded_cloud.h"

#include "core/utils/app_paths.h"
#include "platform/cloud/embedded/access_rules.h"
#include "platform/cloud/embedded/embedded_accounts.h"
#include "platform/cloud/embedded/embedded_database.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "platform/cloud/embedded/embedded_services.h"
#include "platform/cloud/cloud_log.h"
#include "platform/cloud/embedded/store_key.h"
#include "platform/cloud/embedded/voucher_use_inbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace qm::cloud {

namespace {

bool tunnelUnassigned(const QVariantMap& doc) {
    const QString v = doc.value(QStringLiteral("allowed_ip")).toString();
    return !v.contains(QLatin1Char('/'));
}

// routers/{id}, but the write probes.
bool isRouterDocument(const QString& path) {
    static const QLatin1String prefix("routers/");
    return path.startsWith(prefix) && path.indexOf(QLatin1Char('/'), prefix.size()) < 0 &&
           !AccessRules::isProbeDocument(path);
}

void giveTunnelAddress(EmbeddedFunctions& functions, const QString& routerId, QVariantMap& doc) {
    try {
        const QString ip = ipv4Text(functions.reserveTunnelAddress(routerId));
        doc.insert(QStringLiteral("allowed_ip"), ip + QStringLiteral("/32"));
        doc.insert(QStringLiteral("remote_ip"), ip);
    } catch (const FunctionException& e) {
        qCWarning(lcCloud).noquote() << "[Cloud] no tunnel address for router" << routerId << ":" << e.message();
    }
}

// What the hosted cloud runs when a router document is created or deleted,
// inside the commit: the tunnel address and the serial index.
void routerTriggers(EmbeddedDocumentStore& docs, EmbeddedFunctions& functions,
                    EmbeddedDocumentStore::PendingWrites& pending) {
    std::vector<QString> routers;
    for (const auto& [path, states] : pending) {
        if (isRouterDocument(path) && states.first.has_value() != states.second.has_value()) routers.push_back(path);
    }
    auto current = [&](const QString& path) -> std::optional<QVariantMap> {
        auto it = pending.find(path);
        if (it != pending.end()) return it->second.second;
        return docs.readTrusted(path);
    };
    for (const auto& path : routers) {
        const QString routerId = paths::lastSegment(path);
        auto& states = pending[path];
        if (states.second) {
            if (tunnelUnassigned(*states.second)) giveTunnelAddress(functions, routerId, *states.second);
            const QString key = routerSerialKey(states.second->value(QStringLiteral("serial_number")).toString());
            const QString entry = QStringLiteral("router_serials/") + key;
            if (!key.isEmpty() && !current(entry)) {
                auto& e = pending[entry];
                e.first = docs.readTrusted(entry);
                e.second = QVariantMap{{QStringLiteral("router_id"), routerId},
                                       {QStringLiteral("shop_id"), states.second->value(QStringLiteral("shop_id"))}};
            }
        } else {
            functions.releaseTunnelAddress(routerId);
            const QString key = routerSerialKey(states.first->value(QStringLiteral("serial_number")).toString());
            const QString entry = QStringLiteral("router_serials/") + key;
            const auto have = key.isEmpty() ? std::nullopt : current(entry);
            if (have && have->value(QStringLiteral("router_id")).toString() == routerId) {
                auto& e = pending[entry];
                if (!pending.count(entry) || !e.first) e.first = docs.readTrusted(entry);
                e.second = std::nullopt;
            }
        }
    }
}

// Stores written before the triggers ran inside the commit may hold routers
// without their address or serial entry, or addresses of deleted routers.
void repairRouters(EmbeddedDatabase& db, EmbeddedDocumentStore& docs, EmbeddedFunctions& functions) {
    db.exec(QStringLiteral("DELETE FROM tunnel_addresses WHERE router_id NOT IN "
                           "(SELECT id FROM docs WHERE collection = 'routers')"));
    WriteBatch fixes;
    for (const auto& d : docs.queryTrusted(Query(QStringLiteral("routers"))).docs) {
        if (!isRouterDocument(d.path)) continue;
        const QString key = routerSerialKey(d.data.value(QStringLiteral("serial_number")).toString());
        if (!key.isEmpty() && !docs.readTrusted(QStringLiteral("router_serials/") + key)) {
            fixes.set(QStringLiteral("router_serials/") + key,
                      {{QStringLiteral("router_id"), d.id},
                       {QStringLiteral("shop_id"), d.data.value(QStringLiteral("shop_id"))}});
        }
        if (tunnelUnassigned(d.data)) {
            try {
                functions.assignTunnelAddressTrusted(d.id);
            } catch (const FunctionException& e) {
                qCWarning(lcCloud).noquote() << "[Cloud] no tunnel address for router" << d.id << ":" << e.message();
            }
        }
    }
    if (!fixes.empty()) docs.commitTrusted(fixes);
}

std::shared_ptr<Cloud>& installed() {
    static std::shared_ptr<Cloud> cloud;
    return cloud;
}

// The default store's one key source: the start-up's fetch and a first use
// share it, so the key is fetched (and on a first run made) once.
std::shared_ptr<KeychainStoreKey>& installedKey() {
    static std::shared_ptr<KeychainStoreKey> key;
    return key;
}

// What waits for a backend to be installed.
std::vector<std::function<void()>>& waitingForInstall() {
    static std::vector<std::function<void()>> waiting;
    return waiting;
}

void announceInstalled() {
    auto waiting = std::move(waitingForInstall());
    waitingForInstall().clear();
    for (auto& then : waiting) then();
}

} // namespace

QString routerSerialKey(const QString& serial) {
    QString key = serial.trimmed().toUpper();
    for (auto& ch : key) {
        const ushort u = ch.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '_' || u == '-';
        if (!keep) ch = QLatin1Char('_');
    }
    return key;
}

QString EmbeddedCloud::defaultFilePath() {
    return QDir(AppPaths::appSupportDir()).filePath(QStringLiteral("cloud/quillmeade_cloud.sqlite"));
}

EmbeddedCloud::EmbeddedCloud(Options options) {
    Clock& clock = options.clock ? *options.clock : Clock::system();
    const QString file = options.filePath.isEmpty() ? defaultFilePath() : options.filePath;
    db_ = std::make_unique<EmbeddedDatabase>(file);
    rules_ = std::make_unique<AccessRules>();
    accounts_ = std::make_unique<EmbeddedAccounts>(*db_, clock, options.passwordIterations);
    EmbeddedAccounts* accounts = accounts_.get();
    documents_ = std::make_unique<EmbeddedDocumentStore>(
        *db_, clock, [accounts] { return accounts->authContext(); }, rules_.get(), nullptr, options.partedReads);
    auto keySource = options.storeKey ? options.storeKey : std::make_shared<FileStoreKey>(keyFilePathFor(file));
    documents_->setSecretBox(std::make_shared<SecretBox>(keySource->key()));
    storage_ = std::make_unique<EmbeddedFileStorage>(*db_, *documents_, clock);
    functions_ = std::make_unique<EmbeddedFunctions>(*db_, *documents_, *accounts_);
    EmbeddedDocumentStore* docs = documents_.get();
    EmbeddedFunctions* functions = functions_.get();
    documents_->setCommitHook([docs, functions](EmbeddedDocumentStore::PendingWrites& pending) {
        routerTriggers(*docs, *functions, pending);
    });
    documents_->sealStoredSecrets();
    repairRouters(*db_, *documents_, *functions_);
}

QString EmbeddedCloud::keyFilePathFor(const QString& storeFile) { return storeFile + QStringLiteral(".key"); }

EmbeddedCloud::~EmbeddedCloud() {
    voucherUses_.reset();
    functions_.reset();
    storage_.reset();
    documents_.reset();
    accounts_.reset();
    rules_.reset();
    db_.reset();
}

Accounts& EmbeddedCloud::accounts() { return *accounts_; }
DocumentStore& EmbeddedCloud::documents() { return *documents_; }
FileStorage& EmbeddedCloud::storage() { return *storage_; }
CloudFunctions& EmbeddedCloud::functions() { return *functions_; }
EmbeddedAccounts& EmbeddedCloud::embeddedAccounts() { return *accounts_; }
EmbeddedDocumentStore& EmbeddedCloud::embeddedDocuments() { return *documents_; }
EmbeddedDatabase& EmbeddedCloud::database() { return *db_; }

bool EmbeddedCloud::listenForVoucherUses(const QHostAddress& address, quint16 port, QString* error) {
    auto inbox = std::make_unique<VoucherUseInbox>(*documents_);
    if (!inbox->listen(address, port)) {
        if (error) *error = inbox->errorString();
        return false;
    }
    voucherUses_ = std::move(inbox);
    return true;
}

std::shared_ptr<KeychainStoreKey> EmbeddedCloud::defaultStoreKey(KeychainCall keychain) {
    auto& key = installedKey();
    if (!key)
        key = std::make_shared<KeychainStoreKey>(QStringLiteral("Quillmeade"), QStringLiteral("cloud-store-key"),
                                                 keyFilePathFor(defaultFilePath()), std::move(keychain));
    return key;
}

QCoro::Task<> EmbeddedCloud::installDefault() { return installDefault(osKeychainCall()); }

QCoro::Task<> EmbeddedCloud::installDefault(KeychainCall keychain) {
    auto key = defaultStoreKey(std::move(keychain));
    co_await key->fetch();
    // A store opened meanwhile, by a first use, stays the one.
    if (!Cloud::hasInstance()) Cloud::setInstance(openDefault(key));
}

std::shared_ptr<EmbeddedCloud> EmbeddedCloud::openDefault(std::shared_ptr<StoreKeySource> key) {
    const QString file = defaultFilePath();
    if (!key) key = defaultStoreKey();
    const auto options = [&file, &key] {
        Options o;
        o.filePath = file;
        o.storeKey = key;
        return o;
    };
    try {
        return std::make_shared<EmbeddedCloud>(options());
    } catch (const CloudException& e) {
        // Only a file SQLite proves damaged is set aside (never deleted); a busy,
        // locked or unreadable store is reported as it is.
        if (e.code() != codes::kDataLoss) throw;
        const QString aside = file + QStringLiteral(".corrupt-") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        qCWarning(lcCloud).noquote() << "[Cloud] the local store" << file
                                     << "is damaged (" + QString::fromUtf8(e.what()) + "); it is kept as" << aside
                                     << "and a new store is made";
        QFile::rename(file, aside);
        for (const char* suffix : {"-wal", "-shm"})
            QFile::rename(file + QLatin1String(suffix), aside + QLatin1String(suffix));
        return std::make_shared<EmbeddedCloud>(options());
    }
}

Cloud& Cloud::instance() {
    auto& c = installed();
    if (!c) {
        // The key may be fetched in a local loop, where the start-up's fetch
        // can end and install its store: that store stays.
        auto opened = EmbeddedCloud::openDefault();
        if (!c) {
            c = std::move(opened);
            announceInstalled();
        }
    }
    return *c;
}

void Cloud::setInstance(std::shared_ptr<Cloud> cloud) {
    installed() = std::move(cloud);
    if (installed()) announceInstalled();
}

void Cloud::whenInstalled(std::function<void()> then) {
    if (installed())
        then();
    else
        waitingForInstall().push_back(std::move(then));
}

void Cloud::resetInstance() {
    installed().reset();
    installedKey().reset();
    waitingForInstall().clear();
}

bool Cloud::hasInstance() { return installed() != nullptr; }

} // namespace qm::cloud
