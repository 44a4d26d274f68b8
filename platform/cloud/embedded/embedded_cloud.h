#pragma once

// The embedded cloud: accounts, documents, files and the two functions over
// one SQLite file in the application-support folder. It is the program's
// default backend, so the program runs on a fresh machine with no account
// anywhere.
//
// Besides the callable functions it runs what the hosted cloud runs by itself
// when a router document is created or deleted: the tunnel address is
// assigned (or released) and the serial index `router_serials` is kept.

#include "core/utils/clock.h"

#include <QCoroTask>
#include "platform/cloud/cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "platform/cloud/embedded/password_hash.h"
#include "platform/cloud/embedded/store_key.h"

#include <QDateTime>
#include <QHostAddress>

#include <map>
#include <memory>

namespace qm::cloud {

class AccessRules;
class EmbeddedAccounts;
class EmbeddedDatabase;
class EmbeddedFileStorage;
class EmbeddedFunctions;
class VoucherUseInbox;

class EmbeddedCloud final : public Cloud {
public:
    struct Options {
        QString filePath;       // default: defaultFilePath()
        Clock* clock = nullptr; // default: the system clock
        int passwordIterations = kDefaultPbkdf2Iterations;
        // The key that seals router secrets; default: a key file beside the store.
        std::shared_ptr<StoreKeySource> storeKey;
        // How large reads of stored rows are split over read connections.
        PartedReads partedReads;
    };
    // Opens (or creates) the store; throws CloudException when it cannot.
    explicit EmbeddedCloud(Options options);
    ~EmbeddedCloud() override;

    // <application-support>/cloud/quillmeade_cloud.sqlite
    static QString defaultFilePath();
    // "<store>.key": where the sealing key lives when no credential store answers.
    static QString keyFilePathFor(const QString& storeFile);
    // Opens the store at the default path, its key in the OS credential store.
    // Throws CloudException; its code is "data-loss" when SQLite proves the
    // file damaged. Nothing is set aside or replaced here: the shop is asked
    // first (replaceDamagedDefault).
    static std::shared_ptr<EmbeddedCloud> openDefault(std::shared_ptr<StoreKeySource> key = nullptr);

    // What was read back from a damaged store, by kind of record.
    struct Recovered {
        // False when not one page of the file could be read.
        bool fileReadable = false;
        // By kind: kSales, kShops, kRouters, kMembers, kAccounts, ... kOther.
        std::map<QString, qint64> counts;
        qint64 count(const QString& kind) const;
        qint64 total() const;
    };
    static const QString kSales, kShops, kRouters, kMembers, kAccounts, kVoucherUses, kPppoeSubscribers, kPppoeSales,
        kOther;
    // The kind a document's path is counted as.
    static QString recordKind(const QString& path);
    // "<file>.corrupt-<yyyyMMdd-HHmmss>" of the time.
    static QString asidePathFor(const QString& file, const QDateTime& at);
    // Puts what is whole of the damaged store file `damaged` (and its -wal)
    // into this store, in one transaction; the damaged file is only read.
    Recovered recoverFrom(const QString& damaged);
    // The default store SQLite proved damaged: renames it (with its -wal and
    // -shm) to `aside`, makes a new store in its place and installs it as
    // Cloud::instance(); with `recover`, what can be read of the damaged file
    // is put into the new store first. Throws CloudException when the file
    // cannot be set aside or the new store cannot be made or filled: then the
    // damaged file is back where it was and nothing is installed.
    static Recovered replaceDamagedDefault(const QString& aside, bool recover,
                                           std::shared_ptr<StoreKeySource> key = nullptr);
    // Fetches the key from the credential store without blocking the event
    // loop, then opens the default store and makes it Cloud::instance(),
    // unless a store was installed while the key was fetched.
    static QCoro::Task<> installDefault();
    // As above, `keychain` the credential store asked when this call makes the
    // key source; one made before keeps its own.
    static QCoro::Task<> installDefault(KeychainCall keychain);
    // The default store's key source, one for the process until resetInstance();
    // the call that makes it gives it `keychain` to ask.
    static std::shared_ptr<KeychainStoreKey> defaultStoreKey(KeychainCall keychain = osKeychainCall());

    Accounts& accounts() override;
    DocumentStore& documents() override;
    FileStorage& storage() override;
    CloudFunctions& functions() override;

    EmbeddedAccounts& embeddedAccounts();
    EmbeddedDocumentStore& embeddedDocuments();
    EmbeddedDatabase& database();

    // Stands in for the relay's collection of first uses (voucher_use_inbox.h)
    // on this address; false, with the reason, when it cannot listen there.
    bool listenForVoucherUses(const QHostAddress& address, quint16 port, QString* error = nullptr);
    VoucherUseInbox* voucherUses() const { return voucherUses_.get(); }

private:
    std::unique_ptr<EmbeddedDatabase> db_;
    std::unique_ptr<AccessRules> rules_;
    std::unique_ptr<EmbeddedAccounts> accounts_;
    std::unique_ptr<EmbeddedDocumentStore> documents_;
    std::unique_ptr<EmbeddedFileStorage> storage_;
    std::unique_ptr<EmbeddedFunctions> functions_;
    std::unique_ptr<VoucherUseInbox> voucherUses_;
};

// The serial index key: trimmed, upper case, every character other than A-Z,
// 0-9, ".", "_" and "-" replaced by "_".
QString routerSerialKey(const QString& serial);

// "10.0.x.y" of an address number.
QString ipv4Text(quint32 address);

} // namespace qm::cloud
