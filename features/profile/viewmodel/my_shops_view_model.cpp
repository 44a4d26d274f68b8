/*
 * Keeps two live lists fed by cloud queries: the shops of the signed-in member and the routers of
 * one shop. The shop list follows the session: a change of member makes followUser drop the old
 * listener, clear the list and, when someone is signed in, start a new query. Its snapshots pass
 * through onShops and its failures set the error state, and both end in shopsChanged. The router
 * list opens its query once, in the constructor, and keeps it for its lifetime. The query
 * callbacks hold a QPointer, so an answer arriving after its view model is gone is dropped.
 */
#include "features/profile/viewmodel/my_shops_view_model.h"

#include "core/services/log/desktop_log.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "features/auth/api/member_session.h"
#include "features/profile/profile_log.h"
#include "platform/cloud/cloud.h"

#include <QPointer>

namespace qm {

namespace my_shops_view_model_detail {
namespace {

// The session's cloud when no documents are given.
DocumentsProvider orSessionCloud(DocumentsProvider documents, MemberSession* auth) {
    if (documents) return documents;
    // Throws when called, not when made, so a MyShopsViewModel without a session can still be
    // built: it has no user and never asks for the store.
    if (!auth) return []() -> cloud::DocumentStore& { throw AppException(QStringLiteral("No cloud for the shops")); };
    // The source is asked at each call, so a listener opened later gets the store that is current
    // then.
    return [source = auth->cloudSource()]() -> cloud::DocumentStore& { return source().documents(); };
}

} // namespace
} // namespace my_shops_view_model_detail

MyShopsViewModel::MyShopsViewModel(MemberSession* auth, DocumentsProvider documents, std::function<bool()> traceEnabled,
                                   QObject* parent)
    : QObject(parent), auth_(auth), documents_(my_shops_view_model_detail::orSessionCloud(std::move(documents), auth)),
      traceEnabled_(std::move(traceEnabled)) {
    if (auth_) connect(auth_, &MemberSession::changed, this, [this] { followUser(); });
    // Covers a member who is already signed in, for whom no change signal may come.
    followUser();
}

// Defaulted here because the header only forward-declares ListenerRegistration, and the unique_ptr
// needs the complete type to delete it.
MyShopsViewModel::~MyShopsViewModel() = default;

void MyShopsViewModel::followUser() {
    const auto& user = auth_ ? auth_->user() : std::optional<AuthUser>();
    const bool has = user.has_value();
    const QString uid = has ? user->uid : QString();
    // A signal that leaves the member the same must not restart the query or empty the list. With
    // no user at construction both sides already match, so the state stays loading.
    if (has == hasUser_ && uid == uid_) return;
    hasUser_ = has;
    uid_ = uid;
    listener_.reset();
    // Callbacks of the old query captured the old number and now return early: one started at
    // generation 1 finds 2 after a switch. It must rise before listenShops, which captures the new
    // value.
    ++generation_;
    docs_.clear();
    state_ = State::loading;
    if (hasUser_) listenShops();
    emit shopsChanged();
}

void MyShopsViewModel::listenShops() {
    cloud::Query q(QStringLiteral("shops"));
    std::vector<cloud::Filter> either;
    either.push_back(cloud::Filter::equal(QStringLiteral("owner_id"), uid_));
    either.push_back(cloud::Filter::arrayContains(QStringLiteral("allowed_users"), uid_));
    q.where(cloud::Filter::anyOf(std::move(either)));
    QPointer<MyShopsViewModel> self(this);
    const quint64 generation = generation_;
    listener_ = documents_().listenQuery(
        std::move(q),
        [self, generation](const cloud::QuerySnapshot& snap) {
            if (!self || self->generation_ != generation) return;
            ShopDocs docs;
            for (const auto& d : snap.docs) docs.append({d.id, d.data});
            self->onShops(std::move(docs));
        },
        [self, generation](const cloud::CloudException& e) {
            if (!self || self->generation_ != generation) return;
            // The shops received last stay in docs_. A later snapshot sets the state back to ready
            // but leaves error_ as it is, so that text counts only in the error state.
            self->state_ = State::error;
            self->error_ = failureText(std::make_exception_ptr(e));
            emit self->shopsChanged();
        });
}

void MyShopsViewModel::onShops(ShopDocs docs) {
    // Asked for each snapshot, so tracing can be switched while the list runs. The line is built
    // before docs is moved away below.
    if (traceEnabled_ && traceEnabled_()) {
        const QString line = myShopsTraceLine(uid_, docs);
        // Snapshots that give the same line as the last one are logged once.
        if (line != lastTrace_) {
            lastTrace_ = line;
            DesktopLog::write(line);
            qCDebug(lcProfile).noquote() << line;
        }
    }
    docs_ = std::move(docs);
    state_ = State::ready;
    emit shopsChanged();
}

ShopRoutersViewModel::ShopRoutersViewModel(QString shopId, DocumentsProvider documents, QObject* parent)
    : QObject(parent), shopId_(std::move(shopId)) {
    cloud::Query q(QStringLiteral("routers"));
    q.whereEqual(QStringLiteral("shop_id"), shopId_);
    QPointer<ShopRoutersViewModel> self(this);
    // No session is passed on, so an empty provider makes this constructor throw. Callers hand one
    // in, such as MyShopsViewModel::documents().
    listener_ = my_shops_view_model_detail::orSessionCloud(std::move(documents), nullptr)().listenQuery(
        std::move(q),
        [self](const cloud::QuerySnapshot& snap) {
            if (!self) return;
            QList<RouterModel> routers;
            // Taken once, so the routers of one snapshot share the same read time.
            const QDateTime readAt = QDateTime::currentDateTimeUtc();
            for (const auto& doc : snap.docs) {
                try {
                    routers.append(RouterModel::fromMap(doc.id, doc.data, readAt));
                } catch (...) {
                    // One unreadable router document is skipped; the others show.
                    qCWarning(lcProfile).noquote() << "[MyShops] skipped router document" << doc.id << ":"
                                                   << failureText(std::current_exception());
                }
            }
            self->routers_ = routers;
            self->loading_ = false;
            self->error_.reset();
            emit self->changed();
        },
        [self](const cloud::CloudException& e) {
            if (!self) return;
            // A failure ends the loading but keeps the routers received before.
            self->loading_ = false;
            self->error_ = failureText(std::make_exception_ptr(e));
            emit self->changed();
        });
}

ShopRoutersViewModel::~ShopRoutersViewModel() = default;

} // namespace qm
