/*
 * Follows the name of the shop selected on this device. Each session change rereads the shop id
 * from the preferences; a new id replaces the cloud listener, whose snapshots then update the
 * name. Both paths emit changed() so that a view can refresh.
 */
#include "features/profile/viewmodel/account_view_model.h"

#include "core/services/prefs/shared_prefs_service.h"
#include "features/auth/api/member_session.h"
#include "platform/cloud/cloud.h"

namespace qm {

const QString AccountViewModel::kDefaultShopName = QStringLiteral("Quillmeade Shop");

AccountViewModel::AccountViewModel(MemberSession& auth, DocumentsProvider documents, QObject* parent)
    : QObject(parent), auth_(auth), documents_(std::move(documents)) {
    if (!documents_)
        documents_ = [source = auth.cloudSource()]() -> cloud::DocumentStore& { return source().documents(); };
    // The panel waits for a selected shop; the session announces a shop choice.
    connect(&auth_, &MemberSession::changed, this, [this] {
        followShop();
        emit changed();
    });
    followShop();
}

AccountViewModel::~AccountViewModel() = default;

// Runs on each session change, so an unchanged id returns early and keeps the running listener and
// the loaded name.
void AccountViewModel::followShop() {
    const SharedPrefs& prefs = auth_.devicePrefs();
    const QString id = prefs.isOpen() ? prefs.shopDocId().value_or(QString()) : QString();
    if (id == shopId_) return;
    shopId_ = id;
    shopName_ = kDefaultShopName;
    // The old listener goes before the empty check, so clearing the shop also stops the updates.
    listener_.reset();
    if (shopId_.isEmpty()) return;
    QPointer<AccountViewModel> self(this);
    const QString followed = shopId_;
    // A document that cannot be read leaves the default name in place.
    listener_ = documents_().listen(
        QStringLiteral("shops/") + shopId_,
        [self, followed](const cloud::DocumentSnapshot& snap) {
            // Drops a snapshot that arrives after this object is gone or after another shop was
            // selected, which would otherwise show the wrong name.
            if (!self || self->shopId_ != followed) return;
            const QVariant name = snap.value(QStringLiteral("name"));
            self->shopName_ = snap.exists && name.isValid() && !name.isNull() ? name.toString() : kDefaultShopName;
            emit self->changed();
        },
        [](const cloud::CloudException&) {});
}

QCoro::Task<> AccountViewModel::fullLogout(QPointer<QObject> page, MemberSession* auth,
                                           std::function<void(QString)> navigate) {
    co_await auth->devicePrefs().clearAll();
    if (!page) co_return;
    const Outcome<void> signedOut = co_await auth->logout();
    if (!signedOut || !page) co_return;
    if (navigate) navigate(QStringLiteral("/login"));
}

} // namespace qm
