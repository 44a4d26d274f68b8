#include "platform/cloud/embedded/embedded_cloud.h"

#include "core/utils/app_paths.h"
#include "platform/cloud/embedded/access_rules.h"
#include "platform/cloud/embedded/embedded_accounts.h"
#include "platform/cloud/embedded/embedded_database.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "platform/cloud/embedded/embedded_services.h"
#include "platform/cloud/cloud_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace qm::cloud {

namespace {

bool tunnelUnassigned(const QVariantMap& doc) {
    const QString v = doc.value(QStringLiteral("allowed_ip")).toString();
    return !v.contains(QLatin1Char('/'));
}

void onRouterChanges(EmbeddedDocumentStore& docs, EmbeddedFunctions& functions,
                     const std::vector<EmbeddedDocumentStore::Change>& changes) {
    for (const auto& c : changes) {
        const auto segs = paths::segments(c.path);
        if (segs.size() != 2 || segs[0] != QLatin1String("routers") || AccessRules::isProbeDocument(c.path)) continue;
        const QString routerId = segs[1];
        try {
            if (!c.before && c.after) {
                const QString key = routerSerialKey(c.after->value(QStringLiteral("serial_number")).toString());
                if (!key.isEmpty() && !docs.readTrusted(QStringLiteral("router_serials/") + key)) {
                    WriteBatch b;
                    b.set(QStringLiteral("router_serials/") + key,
                          {{QStringLiteral("router_id"), routerId},
                           {QStringLiteral("shop_id"), c.after->value(QStringLiteral("shop_id"))}});
                    docs.commitTrusted(b);
                }
                if (tunnelUnassigned(*c.after) && docs.readTrusted(c.path))
                    functions.assignTunnelAddressTrusted(routerId);
            } else if (c.before && !c.after) {
                functions.releaseTunnelAddress(routerId);
                const QString key = routerSerialKey(c.before->value(QStringLiteral("serial_number")).toString());
                if (!key.isEmpty()) {
                    const auto entry = docs.readTrusted(QStringLiteral("router_serials/") + key);
                    if (entry && entry->value(QStringLiteral("router_id")).toString() == routerId) {
                        WriteBatch b;
                        b.remove(QStringLiteral("router_serials/") + key);
                        docs.commitTrusted(b);
                    }
                }
            }
        } catch (const std::exception& e) {
            qCDebug(lcCloud).noquote() << "[Cloud] router trigger failed for" << c.path << ":"
                                       << QString::fromUtf8(e.what());
        }
    }
}

std::shared_ptr<Cloud>& installed() {
    static std::shared_ptr<Cloud> cloud;
    return cloud;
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
        *db_, clock, [accounts] { return accounts->authContext(); }, rules_.get());
    storage_ = std::make_unique<EmbeddedFileStorage>(*db_, *documents_, clock);
    functions_ = std::make_unique<EmbeddedFunctions>(*db_, *documents_, *accounts_);
    EmbeddedDocumentStore* docs = documents_.get();
    EmbeddedFunctions* functions = functions_.get();
    documents_->setChangeHandler([docs, functions](const std::vector<EmbeddedDocumentStore::Change>& changes) {
        onRouterChanges(*docs, *functions, changes);
    });
}

EmbeddedCloud::~EmbeddedCloud() {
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

std::shared_ptr<EmbeddedCloud> EmbeddedCloud::openDefault() {
    try {
        return std::make_shared<EmbeddedCloud>(Options{});
    } catch (const std::exception& e) {
        // An unreadable store is set aside, never deleted, so the app can still start.
        const QString file = defaultFilePath();
        const QString aside = file + QStringLiteral(".corrupt-") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        qCWarning(lcCloud).noquote() << "[Cloud] the local store" << file
                                     << "cannot be opened (" + QString::fromUtf8(e.what()) + "); it is kept as" << aside
                                     << "and a new store is made";
        QFile::rename(file, aside);
        for (const char* suffix : {"-wal", "-shm"})
            QFile::rename(file + QLatin1String(suffix), aside + QLatin1String(suffix));
        return std::make_shared<EmbeddedCloud>(Options{});
    }
}

Cloud& Cloud::instance() {
    auto& c = installed();
    if (!c) c = EmbeddedCloud::openDefault();
    return *c;
}

void Cloud::setInstance(std::shared_ptr<Cloud> cloud) { installed() = std::move(cloud); }

void Cloud::resetInstance() { installed().reset(); }

} // namespace qm::cloud
