#pragma once

// File storage and functions of the embedded cloud (see embedded_cloud.h).

#include "core/utils/clock.h"
#include "platform/cloud/cloud_functions.h"
#include "platform/cloud/file_storage.h"

namespace qm::cloud {

class EmbeddedAccounts;
class EmbeddedDatabase;
class EmbeddedDocumentStore;

inline constexpr qint64 kMaxFileBytes = 20 * 1024 * 1024;

class EmbeddedFileStorage final : public FileStorage {
    Q_OBJECT
public:
    EmbeddedFileStorage(EmbeddedDatabase& db, EmbeddedDocumentStore& docs, Clock& clock, QObject* parent = nullptr);
    QCoro::Task<> put(QString path, QByteArray bytes, QString contentType = {}) override;
    QCoro::Task<QByteArray> get(QString path) override;
    QCoro::Task<> remove(QString path) override;

private:
    void check(const QString& path);
    EmbeddedDatabase& db_;
    EmbeddedDocumentStore& docs_;
    Clock& clock_;
};

class EmbeddedFunctions final : public CloudFunctions {
    Q_OBJECT
public:
    EmbeddedFunctions(EmbeddedDatabase& db, EmbeddedDocumentStore& docs, EmbeddedAccounts& accounts,
                      QObject* parent = nullptr);
    QCoro::Task<> setStaffPassword(QString shopId, QString uid, QString newPassword) override;
    QCoro::Task<QString> assignTunnelAddress(QString routerId) override;
    QCoro::Task<std::optional<AccountMatch>> findAccountByEmail(QString shopId, QString email) override;
    QCoro::Task<> deleteOrphanAccount(QString shopId, QString uid) override;

    // Without access checks, for the cloud's own triggers.
    QString assignTunnelAddressTrusted(const QString& routerId);
    void releaseTunnelAddress(const QString& routerId);
    // The router's address, taking the lowest free one when it has none; runs
    // inside the caller's store transaction. Throws resource-exhausted.
    quint32 reserveTunnelAddress(const QString& routerId, bool* fresh = nullptr);

    static constexpr quint32 firstTunnelAddress() { return kTunnelNetwork + 2; }
    static constexpr quint32 lastTunnelAddress() { return kTunnelNetwork + (1u << (32 - kTunnelPrefixLength)) - 2; }

private:
    // Throws "not-admin" unless the signed-in account is an admin of the shop.
    void requireShopAdmin(const QString& shopId);

    EmbeddedDatabase& db_;
    EmbeddedDocumentStore& docs_;
    EmbeddedAccounts& accounts_;
};

} // namespace qm::cloud
