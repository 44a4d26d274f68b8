#include "platform/cloud/embedded/embedded_cloud.h"

#include "core/utils/app_paths.h"
#include "platform/cloud/embedded/access_rules.h"
#include "platform/cloud/embedded/embedded_accounts.h"
#include "platform/cloud/embedded/embedded_database.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "platform/cloud/embedded/embedded_services.h"
#include "platform/cloud/cloud_log.h"
#include "platform/cloud/embedded/store_key.h"
#include "platform/cloud/embedded/store_salvage.h"
#include "platform/cloud/embedded/voucher_use_inbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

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
    if (!key) key = defaultStoreKey();
    Options o;
    o.filePath = defaultFilePath();
    o.storeKey = std::move(key);
    return std::make_shared<EmbeddedCloud>(o);
}

const QString EmbeddedCloud::kSales = QStringLiteral("sales");
const QString EmbeddedCloud::kShops = QStringLiteral("shops");
const QString EmbeddedCloud::kRouters = QStringLiteral("routers");
const QString EmbeddedCloud::kMembers = QStringLiteral("members");
const QString EmbeddedCloud::kAccounts = QStringLiteral("accounts");
const QString EmbeddedCloud::kVoucherUses = QStringLiteral("voucher_usage");
const QString EmbeddedCloud::kPppoeSubscribers = QStringLiteral("pppoe_subscribers");
const QString EmbeddedCloud::kPppoeSales = QStringLiteral("pppoe_sales");
const QString EmbeddedCloud::kOther = QStringLiteral("other");

qint64 EmbeddedCloud::Recovered::count(const QString& kind) const {
    const auto it = counts.find(kind);
    return it == counts.end() ? 0 : it->second;
}

qint64 EmbeddedCloud::Recovered::total() const {
    qint64 n = 0;
    for (const auto& [kind, count] : counts) n += count;
    return n;
}

QString EmbeddedCloud::recordKind(const QString& path) {
    const QStringList s = path.split(QLatin1Char('/'));
    if (s.size() < 2) return kOther;
    const QString& own = s[s.size() - 2];
    if (s.size() == 2) {
        if (own == kShops) return kShops;
        if (own == kRouters) return kRouters;
        return kOther;
    }
    if (own == QLatin1String("users") && s.front() == kShops) return kMembers;
    for (const QString* kind : {&kSales, &kVoucherUses, &kPppoeSubscribers, &kPppoeSales})
        if (own == *kind) return *kind;
    return kOther;
}

QString EmbeddedCloud::asidePathFor(const QString& file, const QDateTime& at) {
    return file + QStringLiteral(".corrupt-") + at.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

EmbeddedCloud::Recovered EmbeddedCloud::recoverFrom(const QString& damaged) {
    using C = SalvageColumn;
    const std::vector<SalvageTable> tables = {
        {QStringLiteral("docs"), true, {C::text, C::text, C::text, C::blob, C::integer, C::integer, C::text}},
        {QStringLiteral("accounts"), false, {C::text, C::text, C::text, C::text, C::integer, C::integer}},
        {QStringLiteral("sessions"), false, {C::text, C::text, C::integer}},
        {QStringLiteral("device_state"), false, {C::text, C::text}},
        {QStringLiteral("files"), false, {C::text, C::text, C::blob, C::integer}},
        {QStringLiteral("tunnel_addresses"), false, {C::null, C::text}},
    };
    const SalvageResult read = salvageFile(damaged, tables);
    Recovered out;
    out.fileReadable = read.readable;
    const auto rows = [&read](const char* table) -> const std::vector<SalvagedRow>& {
        static const std::vector<SalvagedRow> none;
        const auto it = read.rows.find(QLatin1String(table));
        return it == read.rows.end() ? none : it->second;
    };
    {
        EmbeddedDatabase::Tx tx(*db_);
        for (const auto& r : rows("docs")) {
            const QString path = r.values[0].toString();
            if (!documents_->restoreStoredRow(path, r.values[3].toByteArray(), r.values[4].toLongLong(),
                                              r.values[5].toLongLong()))
                continue;
            ++out.counts[recordKind(path)];
        }
        const auto insert = [this](const char* sql, const SalvagedRow& r, int columns) {
            QSqlQuery q = db_->prepare(QString::fromLatin1(sql));
            for (int i = 0; i < columns; ++i) q.addBindValue(r.values[i]);
            db_->execOrThrow(q);
            return q.numRowsAffected() > 0;
        };
        for (const auto& r : rows("accounts")) {
            if (insert("INSERT OR IGNORE INTO accounts(uid, email, display_name, password_hash, created_ms, disabled)"
                       " VALUES(?, ?, ?, ?, ?, ?)",
                       r, 6))
                ++out.counts[kAccounts];
        }
        for (const auto& r : rows("sessions"))
            insert("INSERT OR IGNORE INTO sessions(token_hash, uid, created_ms) VALUES(?, ?, ?)", r, 3);
        for (const auto& r : rows("device_state"))
            insert("INSERT OR REPLACE INTO device_state(key, value) VALUES(?, ?)", r, 2);
        for (const auto& r : rows("files")) {
            if (insert("INSERT OR IGNORE INTO files(path, content_type, data, updated_ms) VALUES(?, ?, ?, ?)", r, 4))
                ++out.counts[kOther];
        }
        for (const auto& r : rows("tunnel_addresses")) {
            SalvagedRow address{r.rowid, {QVariant(r.rowid), r.values[1]}};
            insert("INSERT OR IGNORE INTO tunnel_addresses(address, router_id) VALUES(?, ?)", address, 2);
        }
        db_->exec(QStringLiteral("UPDATE meta SET value = value + 1 WHERE key = 'commit_seq'"));
        tx.commit();
    }
    // What the lost pages held of the routers' own records is made again.
    documents_->sealStoredSecrets();
    repairRouters(*db_, *documents_, *functions_);
    return out;
}

EmbeddedCloud::Recovered EmbeddedCloud::replaceDamagedDefault(const QString& aside, bool recover,
                                                              std::shared_ptr<StoreKeySource> key) {
    const QString file = defaultFilePath();
    if (!key) key = defaultStoreKey();
    // The file and the companions SQLite keeps beside it move together: a log
    // left behind would be read into the new store.
    std::vector<std::pair<QString, QString>> moved;
    const auto putBack = [&moved] {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) QFile::rename(it->second, it->first);
    };
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QString from = file + QLatin1String(suffix);
        const QString to = aside + QLatin1String(suffix);
        if (*suffix && !QFileInfo::exists(from)) continue;
        QFile f(from);
        if (!f.rename(to)) {
            putBack();
            throw documentError(codes::kInternal, QStringLiteral("The damaged store ") + from +
                                                      QStringLiteral(" could not be set aside: ") + f.errorString());
        }
        moved.emplace_back(from, to);
    }
    qCWarning(lcCloud).noquote() << "[Cloud] the damaged store" << file << "is kept as" << aside
                                 << (recover ? "and what can be read of it goes into a new store"
                                             : "and a new, empty store is made");
    Options o;
    o.filePath = file;
    o.storeKey = key;
    std::shared_ptr<EmbeddedCloud> cloud;
    Recovered recovered;
    try {
        cloud = std::make_shared<EmbeddedCloud>(o);
        if (recover) recovered = cloud->recoverFrom(aside);
    } catch (const CloudException&) {
        // Nothing half made stays: the damaged file is found again at the next try.
        cloud.reset();
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(file + QLatin1String(suffix));
        putBack();
        throw;
    }
    Cloud::setInstance(cloud);
    return recovered;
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
