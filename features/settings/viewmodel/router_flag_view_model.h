#pragma once

// Per-router boolean flags kept in the router's cloud document: read with a
// five-minute cache, written optimistically, plus the remote-readiness answer
// (whether the router's end of the relay tunnel is complete).

#include "core/services/router/router_session.h"

#include <QCoroTask>
#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class RouterViewModel;
namespace cloud {
class DocumentStore;
}

namespace detail {
// The end of one flag read; loads of the same router wait for it.
class FlagReadDone final : public QObject {
    Q_OBJECT
public:
    bool done() const { return done_; }
    void finish() {
        if (done_) return;
        done_ = true;
        emit finished();
    }

signals:
    void finished();

private:
    bool done_ = false;
};
} // namespace detail

class RouterFlagViewModel : public QObject {
    Q_OBJECT
public:
    using ReadFlag = std::function<QCoro::Task<bool>(QString routerId)>;
    using WriteFlag = std::function<QCoro::Task<>(QString routerId, bool value)>;
    // What is missing or disabled of the selected router's tunnel end; empty when complete.
    using TunnelEndCheck = std::function<QCoro::Task<QStringList>()>;

    static constexpr std::chrono::milliseconds kCacheFor{300'000};
    static const QString kRoutersCollection;

    // `tag` prefixes the log lines (the class name). The flag is read from and
    // written to `store`; the tunnel check is unset until the router's
    // enrolment tools provide it (until then the router counts as not ready).
    RouterFlagViewModel(RouterViewModel& router, QString fieldName, QString tag, cloud::DocumentStore& store,
                        Clock& clock, QObject* parent = nullptr);
    ~RouterFlagViewModel() override;

    RouterViewModel& routerViewModel() const { return router_; }
    const QString& fieldName() const { return fieldName_; }
    const QString& tag() const { return tag_; }
    bool enabled() const { return enabled_; }
    bool loading() const { return loading_; }
    bool saving() const { return saving_; }
    bool loadFailed() const { return loadFailed_; }
    const std::optional<QString>& writeError() const { return writeError_; }
    const std::optional<QString>& loadedFor() const { return loadedFor_; }
    const std::optional<QDateTime>& loadedAt() const { return loadedAt_; }
    const std::optional<QString>& pendingFor() const { return pendingFor_; }
    const std::optional<QString>& seenRouterId() const { return seenRouterId_; }
    const std::optional<bool>& remoteReady() const { return remoteReady_; }
    const std::optional<QString>& remoteCheckedFor() const { return remoteCheckedFor_; }
    bool checkingRemote() const { return checkingRemote_; }
    // The selected router's id; none when no router is selected.
    std::optional<QString> routerId() const;

    // Brings `enabled` up to date for the selected router; never throws.
    QCoro::Task<> load(bool force = false);
    // Writes the flag of the selected router; never throws (see writeError).
    QCoro::Task<> setEnabled(bool value);
    // Checks the selected router's tunnel end; never throws.
    QCoro::Task<> checkRemoteReady();
    // True only when no read runs, the last read did not fail and the value
    // belongs to the selected router.
    bool known() const;
    virtual void dispose();
    bool disposed() const { return disposed_; }

    ReadFlag readFlag;
    WriteFlag writeFlag;
    TunnelEndCheck tunnelCheck;

    // The flag from `routers/<id>`: false for a missing document or any value but the boolean true.
    static QCoro::Task<bool> readFromCloud(cloud::DocumentStore* store, QString field, QString routerId);
    // Writes the one field into the existing document; a deleted router's
    // document is never created again (fails with kRouterGoneText).
    static QCoro::Task<> writeToCloud(cloud::DocumentStore* store, QString field, QString routerId, bool value);
    static const QString kRouterGoneText;

signals:
    void changed();

private:
    void onRouterChanged();
    QCoro::Task<> runRead(QString id, std::shared_ptr<detail::FlagReadDone> done);
    void notify() { emit changed(); }

    RouterViewModel& router_;
    QString fieldName_;
    QString tag_;
    Clock& clock_;
    QMetaObject::Connection subscription_;
    bool enabled_ = false;
    bool loading_ = false;
    bool saving_ = false;
    bool loadFailed_ = false;
    std::optional<QString> writeError_;
    std::optional<QString> loadedFor_;
    std::optional<QDateTime> loadedAt_;
    std::shared_ptr<detail::FlagReadDone> pendingLoad_;
    std::optional<QString> pendingFor_;
    std::optional<QString> seenRouterId_;
    std::optional<bool> remoteReady_;
    std::optional<QString> remoteCheckedFor_;
    bool checkingRemote_ = false;
    bool disposed_ = false;
};

// Data usage tracking ("traffic_tracking_enabled").
class TrafficTrackingViewModel final : public RouterFlagViewModel {
    Q_OBJECT
public:
    static const QString kField;
    TrafficTrackingViewModel(RouterViewModel& router, cloud::DocumentStore& store, Clock& clock,
                             QObject* parent = nullptr);
    // Known to be off; an unknown value never counts as off.
    bool off() const { return known() && !enabled(); }
};

// Sale tracking ("sale_tracking_enabled"); what the router session asks of the
// sale-tracking flag.
class SaleTrackingViewModel final : public RouterFlagViewModel, public SaleTrackingSource {
    Q_OBJECT
public:
    static const QString kField;
    SaleTrackingViewModel(RouterViewModel& router, cloud::DocumentStore& store, Clock& clock,
                          QObject* parent = nullptr);
    // The flag of the selected router when it is known after a (cached) load; else none.
    QCoro::Task<std::optional<bool>> knownFlag();
    // None once disposed.
    QCoro::Task<std::optional<bool>> saleTrackingFlag() override;
};

} // namespace qm
