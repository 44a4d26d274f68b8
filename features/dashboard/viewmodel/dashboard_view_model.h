#pragma once

// The dashboard's state and use cases: the world shown and when each was
// loaded, the status line, the load of a world's figures, leaving for the
// router list when the session start failed, and the Disconnect action. The
// app keeps one for the whole run; each dashboard page starts its state
// afresh (`pageOpened`) and ends it (`pageClosed`), and what a page left
// running is dropped when it ends. Voucher creation also leaves here the tab
// it asks for and the batches it wants printed; no screen reads them.

#include "core/desktop/dash/dash_tile_source.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class RouterSessionControl;
class SelectedRouter;
class ShopSession;

// Which world the header, tiles and panels show.
using DashServer = DashWorld;

// The shop and router the page shows: a load counts, and a view model's rows
// show, only for these.
struct DashFigureKey {
    QString shopId;
    QString routerId;
    friend bool operator==(const DashFigureKey&, const DashFigureKey&) = default;
};

using DashTileSources = QList<std::shared_ptr<DashTileSource>>;

// When a world was last loaded, and for which shop and router; a change of
// either drops it.
class DashLoadMark {
public:
    void mark(const DashFigureKey& key, const QDateTime& at) {
        key_ = key;
        at_ = at;
    }
    // Forgets the load when it was made for another shop or router.
    void follow(const DashFigureKey& current) {
        if (at_ && key_ != current) at_.reset();
    }
    const std::optional<QDateTime>& at() const { return at_; }

private:
    DashFigureKey key_;
    std::optional<QDateTime> at_;
};

// One batch voucher creation wants printed: how many codes of which plan.
struct PrinterBatch {
    int count = 0;
    QString plan;
    friend bool operator==(const PrinterBatch&, const PrinterBatch&) = default;
};

// The last print request, telling its own listeners when it changes.
class PrintRequest : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const std::optional<QList<PrinterBatch>>& value() const { return value_; }
    void setValue(QList<PrinterBatch> batches) {
        value_ = std::move(batches);
        emit changed();
    }

signals:
    void changed();

private:
    std::optional<QList<PrinterBatch>> value_;
};

struct DashboardViewModelDeps {
    ShopSession* home = nullptr;
    SelectedRouter* routers = nullptr;
    // Leaving the selected router (the router list and Disconnect).
    RouterSessionControl* session = nullptr;
    // The figures the features lend both worlds, in the order they show and load.
    DashTileSources tiles;
    // Replaces the current page by a route.
    std::function<void(QString path)> go;
    // The local time (the system's when unset).
    std::function<QDateTime()> now;
};

class DashboardViewModel : public QObject {
    Q_OBJECT
public:
    explicit DashboardViewModel(DashboardViewModelDeps deps = {}, QObject* parent = nullptr);
    ~DashboardViewModel() override;

    // Voucher creation's asks.
    int tabIndex() const { return tabIndex_; }
    void setIndex(int index);
    const PrintRequest& printRequest() const { return *printRequest_; }
    int printRequestSerial() const { return printRequestSerial_; }
    void openPrinter(QList<PrinterBatch> batches);

    // A dashboard page starts showing: the world is the hotspot's, nothing
    // is loaded or loading, the page has not begun to leave.
    void pageOpened();
    // The page is gone: what it started goes on without telling it.
    void pageClosed();

    // The shop session's start (not forced, not awaited); also "Refresh".
    void startSession();
    // The session start runs, or ended with an error: the page waits.
    bool waiting() const;
    // Begins leaving for the router list (after the current frame) when the
    // session start ended with an error; once a page. True when it began now.
    bool handleUnreachable();
    bool unreachableHandled() const { return unreachableHandled_; }
    QString shopName() const;

    DashServer server() const { return server_; }
    // Chooses the world shown; starts no load.
    void setServer(DashServer server);
    // A router record is selected.
    bool connected() const;
    // The selected router has a channel to load through.
    bool canLoad() const;
    bool loading() const { return loading_; }
    const std::optional<QDateTime>& hotspotLoadedAt() const;
    const std::optional<QDateTime>& pppoeLoadedAt() const;
    // The chosen world's.
    const std::optional<QDateTime>& loadedAt() const;
    // "<router>  ·  loaded HH:MM:SS", "nothing loaded yet" or "No router connected.".
    QString statusLine() const;
    // The shop and router shown now; loads of others are dropped.
    DashFigureKey figureKey() const;
    const DashTileSources& tiles() const { return deps_.tiles; }
    // What the chosen world's sources are told when they draw.
    DashTileView tileView(bool saleTracking) const;

    // The chosen world's sources one after another; nothing while a load runs
    // or without a channel. A failing step ends the load there and goes on to
    // the handler of uncaught errors.
    QCoro::Task<> loadSelectedWorld();
    // Stops the session, leaves the router and goes to the router list.
    QCoro::Task<> disconnect();

signals:
    // The header's state changed (session, router, world, loading).
    void changed();
    // The figures shown may have changed (world, loaded time, router).
    void figuresChanged();

private:
    // Goes to the router list only while the page `page` is still shown.
    QCoro::Task<> leaveForRouterList(quint64 page);
    void followFigureKey() const;
    QDateTime now() const;

    DashboardViewModelDeps deps_;
    int tabIndex_ = 0;
    std::unique_ptr<PrintRequest> printRequest_;
    int printRequestSerial_ = 0;
    // Which page the state is of; a page's work that ends after it is dropped.
    quint64 page_ = 0;
    DashServer server_ = DashServer::hotspot;
    mutable DashLoadMark hotspotLoaded_;
    mutable DashLoadMark pppoeLoaded_;
    bool loading_ = false;
    bool unreachableHandled_ = false;
};

} // namespace qm
