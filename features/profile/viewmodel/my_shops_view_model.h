#pragma once

// The live lists of the My Shops panel: the member's shops, and the routers of
// the shop shown.

#include "core/services/router/router_model.h"
#include "features/profile/model/my_shops_trace.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class MemberSession;
namespace cloud {
class DocumentStore;
class ListenerRegistration;
} // namespace cloud

// Where the panel's documents come from (unset: the session's cloud).
using DocumentsProvider = std::function<cloud::DocumentStore&()>;

// Every shop the signed-in member owns or was added to, followed live; the
// query moves with the member.
class MyShopsViewModel : public QObject {
    Q_OBJECT
public:
    enum class State { loading, error, ready };

    // `traceEnabled` says whether answers are traced to the log.
    MyShopsViewModel(MemberSession* auth, DocumentsProvider documents, std::function<bool()> traceEnabled,
                     QObject* parent = nullptr);
    ~MyShopsViewModel() override;

    bool hasUser() const { return hasUser_; }
    const QString& uid() const { return uid_; }
    State state() const { return state_; }
    const QString& error() const { return error_; }
    const ShopDocs& shops() const { return docs_; }
    const QString& lastTraceLine() const { return lastTrace_; }
    // Where the shops' documents come from, for their router tables.
    const DocumentsProvider& documents() const { return documents_; }

signals:
    // The member, the state or the shops changed.
    void shopsChanged();

private:
    void followUser();
    void listenShops();
    void onShops(ShopDocs docs);

    MemberSession* auth_;
    DocumentsProvider documents_;
    std::function<bool()> traceEnabled_;
    QString uid_;
    bool hasUser_ = false;
    std::unique_ptr<cloud::ListenerRegistration> listener_;
    State state_ = State::loading;
    QString error_;
    ShopDocs docs_;
    QString lastTrace_;
    quint64 generation_ = 0;
};

// The routers of one shop, followed live.
class ShopRoutersViewModel : public QObject {
    Q_OBJECT
public:
    ShopRoutersViewModel(QString shopId, DocumentsProvider documents, QObject* parent = nullptr);
    ~ShopRoutersViewModel() override;

    const QString& shopId() const { return shopId_; }
    const QList<RouterModel>& routers() const { return routers_; }
    bool loading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }

signals:
    void changed();

private:
    QString shopId_;
    std::unique_ptr<cloud::ListenerRegistration> listener_;
    QList<RouterModel> routers_;
    bool loading_ = true;
    std::optional<QString> error_;
};

} // namespace qm
