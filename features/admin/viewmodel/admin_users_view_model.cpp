#include "features/admin/viewmodel/admin_users_view_model.h"

#include "core/services/membership/plan_access.h"
#include "core/services/membership/shop_permission.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "features/admin/model/staff_password.h"
#include "platform/cloud/support_account.h"

#include <QPointer>
#include <QRegularExpression>

namespace qm {

namespace admin_users_detail {
namespace {

const QString kUsers = QStringLiteral("users");
const QString kAllowed = QStringLiteral("allowed_users");
const QString kPending = QStringLiteral("pending_invites");
const QString kVirtual = QStringLiteral("vouchers.virtual");

// The failure being handled, with every "Exception: " taken out (secrets redacted).
QString shownFailure() { return failureText(std::current_exception()).remove(QStringLiteral("Exception: ")); }

QString permissionText() { return shopPermissionDenied(ShopPermission::accountsManage); }

QString localPart(const QString& address) {
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    return at < 0 ? address : address.left(at);
}

bool isTrue(const QVariant& v) { return v.typeId() == QMetaType::Bool && v.toBool(); }

bool bannedIn(const QVariantMap& data) {
    const QVariant v = data.value(QStringLiteral("is_banned"));
    if (v.isValid() && !v.isNull()) return isTrue(v);
    return isTrue(data.value(QStringLiteral("isBanned")));
}

// The two consumer mail domains whose addresses Google sign-in gives without a "+" part.
const QStringList& googleConsumerDomains() {
    static const QStringList d{QStringLiteral("gmail.com"), QStringLiteral("googlemail.com")};
    return d;
}

QString createErrorText(const cloud::CloudException& e) {
    const QString& code = e.code();
    if (code == cloud::authcodes::kEmailAlreadyInUse)
        return QStringLiteral("An account with this email already exists globally. Please 'Invite' them instead.");
    if (code == cloud::authcodes::kInvalidEmail)
        return QStringLiteral("Firebase rejected this format. Please provide a valid email address.");
    if (code == cloud::authcodes::kWeakPassword)
        return QStringLiteral("The password is too weak. Please use at least 6 characters.");
    return e.detail().isEmpty() ? QStringLiteral("Failed to create account.") : e.detail();
}

} // namespace
} // namespace admin_users_detail

using namespace admin_users_detail;

// --- the ledger as the members service's credit writer ---

QCoro::Task<std::vector<CreditLogEntry>> LedgerCreditWriter::history(QString shopId, QString uid) {
    co_return co_await ledger_.history(shopId, uid);
}
QCoro::Task<qint64> LedgerCreditWriter::addCredit(qint64 amount, QString shopId, QString uid) {
    co_return co_await ledger_.addCredit(amount, shopId, uid);
}
QCoro::Task<qint64> LedgerCreditWriter::setCredit(QString shopId, QString uid, qint64 value) {
    co_return co_await ledger_.setCredit(shopId, uid, value);
}
QCoro::Task<qint64> LedgerCreditWriter::deductCredit(qint64 amount, QString shopId, QString uid) {
    co_return co_await ledger_.deductCredit(amount, shopId, uid);
}
QCoro::Task<> LedgerCreditWriter::clearCredit(QString shopId, QString uid) {
    co_await ledger_.clearCredit(shopId, uid);
}

// --- the view model ---

AdminUsersViewModel::AdminUsersViewModel(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
    if (!deps_.ownerReader) {
        cloud::DocumentStore* docs = &deps_.documents;
        deps_.ownerReader = [docs](QString shopId) -> QCoro::Task<std::optional<QString>> {
            const auto snap = co_await docs->get(QStringLiteral("shops/") + shopId, cloud::Source::Server);
            const QVariant v = snap.value(QStringLiteral("owner_id"));
            if (v.typeId() != QMetaType::QString) co_return std::nullopt;
            co_return v.toString();
        };
    }
}

QString AdminUsersViewModel::memberPath(const QString& shop, const QString& uid) {
    return QStringLiteral("shops/") + shop + QStringLiteral("/users/") + uid;
}

bool AdminUsersViewModel::isSupportAccount(const QVariant& value) { return cloud::isSupportAddress(value); }

bool AdminUsersViewModel::isPlainStaff(const QVariantMap& data) {
    const QVariant role = data.value(QStringLiteral("role"));
    return role.typeId() == QMetaType::QString && role.toString() == QLatin1String("user") && !bannedIn(data) &&
           data.value(QStringLiteral("status")).toString() != QLatin1String("pending") &&
           !isSupportAccount(data.value(QStringLiteral("email")));
}

std::optional<QString> AdminUsersViewModel::gmailPlusPlainAddress(const QString& address) {
    const QString a = address.trimmed().toLower();
    const qsizetype at = a.lastIndexOf(QLatin1Char('@'));
    if (at <= 0) return std::nullopt;
    const QString local = a.left(at);
    const QString domain = a.mid(at + 1);
    if (!googleConsumerDomains().contains(domain)) return std::nullopt;
    const qsizetype plus = local.indexOf(QLatin1Char('+'));
    if (plus < 0) return std::nullopt;
    if (plus == 0) return QString();
    return local.left(plus) + QLatin1Char('@') + domain;
}

QString AdminUsersViewModel::signedInUid() const {
    const auto user = deps_.accounts.currentUser();
    return user ? user->uid : QString();
}

bool AdminUsersViewModel::isSignedInUser(const QString& uid) const { return !uid.isEmpty() && uid == signedInUid(); }

std::optional<QVariantMap> AdminUsersViewModel::memberData(const QString& uid) const {
    if (!memberDocs_) return std::nullopt;
    for (const auto& d : *memberDocs_) {
        if (d.id == uid) return d.data;
    }
    return std::nullopt;
}

bool AdminUsersViewModel::isScreenHiddenFor(const QString& uid) const {
    const auto data = memberData(uid);
    return data && parseHiddenScreens(data->value(QStringLiteral("hidden_screens"))).contains(kVirtual);
}

QSet<QString> AdminUsersViewModel::blockedPlansFor(const QString& uid, const QString& routerId) const {
    const auto data = memberData(uid);
    if (!data) return {};
    const auto blocked = parseBlockedPlans(data->value(QStringLiteral("blocked_plans")));
    const auto it = blocked.find(routerId);
    QSet<QString> out;
    if (it != blocked.end()) {
        for (const auto& p : it->second) out.insert(p);
    }
    return out;
}

QCoro::Task<bool> AdminUsersViewModel::plainStaffIn(QString shop, QString uid) {
    if (shopId_ == shop && memberDocs_) co_return isPlainStaffMember(uid);
    const auto snap = co_await deps_.documents.get(memberPath(shop, uid));
    co_return snap.exists&& isPlainStaff(snap.data);
}

bool AdminUsersViewModel::isPlainStaffMember(const QString& uid) const {
    const auto data = memberData(uid);
    return data && isPlainStaff(*data);
}

void AdminUsersViewModel::fail(const QString& text) {
    error_ = text;
    notify();
}

void AdminUsersViewModel::dismissAccountActionError() {
    if (!error_ && !accountActionCode_) return;
    error_.reset();
    accountActionCode_.reset();
    notify();
}

QCoro::Task<bool> AdminUsersViewModel::runBusy(BusyAction action, BusyRun run) {
    QPointer<AdminUsersViewModel> self(this);
    isBusy_ = true;
    notify();
    bool done = false;
    std::exception_ptr failure;
    try {
        co_await action();
        done = true;
        // The change landed: a failed read after it is not the change's failure.
        if (self && run.readMembers) co_await readList(false, false);
    } catch (const std::exception& e) {
        // The action's end: its failure is passed on, given to the action, or the screen's error.
        if (self) {
            if (run.passOnFailure)
                failure = std::current_exception();
            else if (run.failed)
                run.failed(e);
            else
                error_ = shownFailure();
        }
    }
    if (!self) co_return done;
    isBusy_ = false;
    notify();
    if (failure) std::rethrow_exception(failure);
    co_return done;
}

// --- list ---

QCoro::Task<> AdminUsersViewModel::initialize() {
    QPointer<AdminUsersViewModel> self(this);
    detach(refreshSaleTracking(), QStringLiteral("ADMIN USERS"));
    std::optional<QString> shop = deps_.session.shopId();
    if (shop && shop->isEmpty()) shop.reset();
    // The list of the shop left behind is no list of this one, even while (or when) this one's is not read.
    if (shop != shopId_) {
        memberDocs_.reset();
        members_.clear();
    }
    shopId_ = shop;
    if (!shopId_) {
        error_ = QStringLiteral("Shop not found");
        isLoading_ = false;
        notify();
        co_return;
    }
    co_await fetchUsers(true);
}

QCoro::Task<> AdminUsersViewModel::fetchUsers(bool showLoading) { co_await readList(showLoading, true); }

QCoro::Task<> AdminUsersViewModel::readList(bool showLoading, bool showFailure) {
    if (!shopId_) co_return;
    QPointer<AdminUsersViewModel> self(this);
    const QString shop = *shopId_;
    const quint64 read = ++listReads_;
    if (showLoading) {
        isLoading_ = true;
        error_.reset();
        notify();
    }
    try {
        const auto snap =
            co_await deps_.documents.query(cloud::Query(QStringLiteral("shops/") + shop + QStringLiteral("/users")));
        if (!self) co_return;
        // The session moved to another shop meanwhile, or a newer read began: that read fills the list.
        if (shopId_ != shop || read != listReads_) co_return;
        std::vector<MemberDoc> docs;
        for (const auto& d : snap.docs) docs.push_back(MemberDoc{d.id, d.data});
        members_.clear();
        for (const auto& d : docs) {
            if (isSupportAccount(d.data.value(QStringLiteral("email")))) continue;
            members_.push_back(d);
        }
        memberDocs_ = std::move(docs);
    } catch (const std::exception&) {
        // The list shows why it could not be read.
        if (!self || shopId_ != shop || read != listReads_) co_return;
        if (showFailure) error_ = failureText(std::current_exception());
    }
    // The newest read ends any loading an older one began.
    isLoading_ = false;
    notify();
}

// --- guards ---

bool AdminUsersViewModel::stillIn(const std::optional<QString>& chosenIn) {
    std::optional<QString> now = deps_.session.shopId();
    if (now && now->isEmpty()) now.reset();
    if (shopId_ == chosenIn && now == chosenIn) return true;
    accountActionCode_.reset();
    fail(QStringLiteral("Stopped: another shop was selected. Nothing was changed."));
    return false;
}

bool AdminUsersViewModel::refusePermission() {
    if (deps_.session.canManageAccounts()) return false;
    fail(permissionText());
    return true;
}

bool AdminUsersViewModel::blockedBySupport(const QString& uid) {
    const auto data = memberData(uid);
    if (!data || !isSupportAccount(data->value(QStringLiteral("email")))) return false;
    fail(QStringLiteral("The Quillmeade support account cannot be changed here."));
    return true;
}

QCoro::Task<bool> AdminUsersViewModel::blockedByOwnership(QString shop, QString uid, QString message) {
    QPointer<AdminUsersViewModel> self(this);
    std::optional<QString> owner;
    try {
        owner = co_await deps_.ownerReader(shop);
    } catch (const std::exception&) {
        // Without the owner nothing is changed; the screen says so.
        if (self) fail(QStringLiteral("Could not confirm who owns this workspace, so nothing was changed."));
        co_return true;
    }
    if (!self) co_return true;
    if (owner && !owner->isEmpty() && *owner == uid) {
        fail(message);
        co_return true;
    }
    co_return false;
}

QCoro::Task<bool> AdminUsersViewModel::creditRefused(QString shop, QString uid, bool targetIsAdmin) {
    if (refusePermission()) co_return true;
    if (targetIsAdmin) {
        fail(QStringLiteral("Admins have no voucher credit limit. Demote to a user to set one."));
        co_return true;
    }
    if (blockedBySupport(uid)) co_return true;
    co_return co_await blockedByOwnership(shop, uid, QStringLiteral("The shop owner has no voucher credit limit."));
}

std::optional<QVariantMap> AdminUsersViewModel::accountActionTarget(const QString& uid) {
    auto refuse = [this](const char* code, const QString& text) {
        accountActionCode_ = QString::fromLatin1(code);
        fail(text);
        return std::nullopt;
    };
    if (!deps_.session.canManageAccounts()) return refuse("permission", permissionText());
    const auto data = memberData(uid);
    if (data && isSupportAccount(data->value(QStringLiteral("email"))))
        return refuse("support", QStringLiteral("The Quillmeade support account cannot be changed here."));
    if (isSignedInUser(uid)) return refuse("self", QStringLiteral("You cannot change your own password here."));
    if (!data)
        return refuse("not-plain-staff", QStringLiteral("This member is not in the list. Refresh and try again."));
    return data;
}

// --- changes ---

QCoro::Task<> AdminUsersViewModel::inviteUserToShop(QString email, QString role) {
    error_.reset();
    BusyAction action = [this, email, role] { return invite(email, role); };
    BusyRun run;
    co_await runBusy(std::move(action), std::move(run));
}

QCoro::Task<> AdminUsersViewModel::invite(QString email, QString role) {
    QPointer<AdminUsersViewModel> self(this);
    const auto shop = deps_.session.shopId();
    if (!shop || shop->isEmpty()) throw AppException(QStringLiteral("No shop selected."));
    const QString shopId = *shop;
    if (!deps_.session.canManageAccounts()) throw AppException(permissionText());
    const QString address = email.trimmed();
    const QString key = address.toLower();
    if (isSupportAccount(key)) {
        throw AppException(QStringLiteral("That address belongs to Quillmeade support, which already has access to "
                                          "your shop. There is nothing to invite."));
    }
    if (const auto plain = gmailPlusPlainAddress(key)) {
        QString text = QStringLiteral("Google sign-in gives Quillmeade the plain address, without the \"+\" part, "
                                      "so this invite could never be claimed.");
        if (!plain->isEmpty()) text += QStringLiteral(" Invite ") + *plain + QStringLiteral(" instead.");
        throw AppException(text);
    }
    const QString users = QStringLiteral("shops/") + shopId + QStringLiteral("/users");
    cloud::Query same(users);
    same.whereEqual(QStringLiteral("email"), key);
    const auto present = co_await deps_.documents.query(same);
    if (!present.empty())
        throw AppException(QStringLiteral("This user is already in the workspace or has a pending invite."));
    // The cloud tells whether the account exists; other shops' member lists are never read.
    const auto found = co_await deps_.functions.findAccountByEmail(shopId, key);
    const QString shopPath = QStringLiteral("shops/") + shopId;
    cloud::WriteBatch batch;
    if (found) {
        QVariantMap access{{kAllowed, cloud::FieldValue::arrayUnion({found->uid})}};
        QVariantMap member{{QStringLiteral("uid"), found->uid},
                           {QStringLiteral("name"), found->name.isEmpty() ? localPart(address) : found->name},
                           {QStringLiteral("email"), key},
                           {QStringLiteral("role"), role},
                           {QStringLiteral("status"), QStringLiteral("active")},
                           {QStringLiteral("is_banned"), false},
                           {QStringLiteral("joined_at"), cloud::FieldValue::serverTimestamp()}};
        batch.update(shopPath, access).set(users + QLatin1Char('/') + found->uid, member);
    } else {
        // The invite and its placeholder land together or not at all.
        const QString id = deps_.documents.newDocumentId();
        QVariantMap invite{{kPending, cloud::FieldValue::arrayUnion({key})}};
        QVariantMap placeholder{{QStringLiteral("uid"), id},
                                {QStringLiteral("name"), localPart(address)},
                                {QStringLiteral("email"), key},
                                {QStringLiteral("role"), role},
                                {QStringLiteral("status"), QStringLiteral("pending")},
                                {QStringLiteral("is_banned"), false},
                                {QStringLiteral("invited_at"), cloud::FieldValue::serverTimestamp()}};
        batch.update(shopPath, invite).set(users + QLatin1Char('/') + id, placeholder);
    }
    co_await deps_.documents.commit(batch);
    if (!self) co_return;
    // The list follows the shop only while the session is still in it.
    if (deps_.session.shopId() == shopId) shopId_ = shopId;
}

QCoro::Task<> AdminUsersViewModel::createNewUserAndAddToShop(QString email, QString password, QString name,
                                                             QString role) {
    const auto shop = deps_.session.shopId();
    if (!shop || shop->isEmpty()) co_return;
    const QString shopId = *shop;
    error_.reset();
    BusyAction action = [this, shopId, email, password, name, role] {
        return createMember(shopId, email, password, name, role);
    };
    BusyRun run;
    co_await runBusy(std::move(action), std::move(run));
}

QCoro::Task<> AdminUsersViewModel::createMember(QString shopId, QString email, QString password, QString name,
                                                QString role) {
    QPointer<AdminUsersViewModel> self(this);
    cloud::CloudFunctions* functions = &deps_.functions; // for the clean-up, which runs also when this is gone
    std::optional<QString> created;                      // an account made here and not yet added
    std::exception_ptr failure;
    try {
        if (!deps_.session.canManageAccounts()) throw AppException(permissionText());
        const QString key = email.trimmed().toLower();
        QString displayName = name.trimmed();
        if (displayName.isEmpty()) displayName = localPart(key);
        if (isSupportAccount(key)) {
            throw AppException(QStringLiteral("That address belongs to Quillmeade support, which already has access to "
                                              "your shop. There is nothing to add."));
        }
        const QString users = QStringLiteral("shops/") + shopId + QStringLiteral("/users");
        cloud::Query same(users);
        same.whereEqual(QStringLiteral("email"), key);
        const auto present = co_await deps_.documents.query(same);
        if (!present.empty()) throw AppException(QStringLiteral("This user is already in the workspace."));
        cloud::CloudUser account;
        try {
            account = co_await deps_.accounts.createAccount(key, password);
        } catch (const cloud::CloudException& e) {
            throw AppException(createErrorText(e)); // the sign-in service's refusal
        }
        created = account.uid;
        // Access, profile and member document in one commit: no access without a member row.
        QVariantMap access{{kAllowed, cloud::FieldValue::arrayUnion({account.uid})}};
        QVariantMap profile{{QStringLiteral("uid"), account.uid},
                            {QStringLiteral("email"), key},
                            {QStringLiteral("name"), displayName},
                            {QStringLiteral("created_at"), cloud::FieldValue::serverTimestamp()}};
        QVariantMap member{{QStringLiteral("uid"), account.uid},
                           {QStringLiteral("email"), key},
                           {QStringLiteral("name"), displayName},
                           {QStringLiteral("role"), role},
                           {QStringLiteral("is_banned"), false},
                           {QStringLiteral("created_at"), cloud::FieldValue::serverTimestamp()}};
        cloud::WriteBatch batch;
        batch.update(QStringLiteral("shops/") + shopId, access)
            .set(QStringLiteral("users/") + account.uid, profile)
            .set(users + QLatin1Char('/') + account.uid, member);
        co_await deps_.documents.commit(batch);
        created.reset();
        if (!self) co_return;
        // The list follows the shop only while the session is still in it.
        if (deps_.session.shopId() == shopId) shopId_ = shopId;
    } catch (...) {
        // Held until an orphan account is removed, then passed on.
        failure = std::current_exception();
    }
    if (created) {
        // No orphan account is left behind a failed creation.
        try {
            co_await functions->deleteOrphanAccount(shopId, *created);
        } catch (const std::exception&) {
            // The orphan stays; the creation's own failure is what the caller hears.
        }
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> AdminUsersViewModel::removeUser(QString uid) {
    const auto shop = deps_.session.shopId();
    if (!shop || shop->isEmpty()) co_return;
    QPointer<AdminUsersViewModel> self(this);
    shopId_ = *shop;
    const QString shopId = *shop;
    error_.reset();
    if (refusePermission()) co_return;
    if (blockedBySupport(uid)) co_return;
    // Made before the owner read: the member as the list shows it.
    cloud::WriteBatch batch = removal(shopId, uid);
    if (co_await blockedByOwnership(shopId, uid, QStringLiteral("The shop owner cannot be removed."))) co_return;
    if (!self) co_return;
    BusyAction action = [this, batch] { return deps_.documents.commit(batch); };
    BusyRun run;
    co_await runBusy(std::move(action), std::move(run));
}

cloud::WriteBatch AdminUsersViewModel::removal(const QString& shop, const QString& uid) const {
    const auto data = memberData(uid);
    QVariantMap access{{kAllowed, cloud::FieldValue::arrayRemove({uid})}};
    // A pending invite leaves no claimable address behind.
    if (data && data->value(QStringLiteral("status")).toString() == QLatin1String("pending")) {
        access.insert(kPending, cloud::FieldValue::arrayRemove({data->value(QStringLiteral("email")).toString()}));
    }
    cloud::WriteBatch batch;
    batch.update(QStringLiteral("shops/") + shop, access).remove(memberPath(shop, uid));
    return batch;
}

QCoro::Task<> AdminUsersViewModel::updateMember(QString shop, QString uid, QVariantMap fields, bool catchFailure) {
    BusyAction action = [this, shop, uid, fields] { return deps_.documents.update(memberPath(shop, uid), fields); };
    BusyRun run;
    run.passOnFailure = !catchFailure;
    co_await runBusy(std::move(action), std::move(run));
}

QCoro::Task<> AdminUsersViewModel::changeStanding(QString uid, QVariantMap fields, QString ownerMessage) {
    if (!shopId_) co_return;
    QPointer<AdminUsersViewModel> self(this);
    const QString shop = *shopId_;
    error_.reset();
    if (refusePermission() || blockedBySupport(uid)) co_return;
    if (!ownerMessage.isEmpty() && co_await blockedByOwnership(shop, uid, ownerMessage)) co_return;
    if (!self) co_return;
    co_await updateMember(shop, uid, fields, false);
}

QCoro::Task<> AdminUsersViewModel::promoteToAdmin(QString uid) {
    QVariantMap f{{QStringLiteral("role"), QStringLiteral("admin")}};
    co_await changeStanding(uid, f, QString());
}

QCoro::Task<> AdminUsersViewModel::demoteToUser(QString uid) {
    QVariantMap f{{QStringLiteral("role"), QStringLiteral("user")}};
    co_await changeStanding(uid, f, QStringLiteral("The shop owner cannot be demoted."));
}

QCoro::Task<> AdminUsersViewModel::banUser(QString uid) {
    QVariantMap f{{QStringLiteral("role"), QStringLiteral("disabled")}, {QStringLiteral("is_banned"), true}};
    co_await changeStanding(uid, f, QStringLiteral("The shop owner cannot be banned."));
}

QCoro::Task<> AdminUsersViewModel::unbanUser(QString uid) {
    QVariantMap f{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("is_banned"), false}};
    co_await changeStanding(uid, f, QString());
}

std::optional<QString> AdminUsersViewModel::shopForMemberEdit(const QString& uid, std::optional<QString> chosenIn) {
    if (!chosenIn) chosenIn = shopId_;
    if (!chosenIn || chosenIn->isEmpty()) return std::nullopt;
    error_.reset();
    if (refusePermission() || blockedBySupport(uid)) return std::nullopt;
    return chosenIn;
}

QCoro::Task<> AdminUsersViewModel::setPermissions(QString uid, std::optional<QStringList> permissions,
                                                  std::optional<QString> chosenIn) {
    const std::optional<QString> chosen = shopForMemberEdit(uid, std::move(chosenIn));
    if (!chosen) co_return;
    QPointer<AdminUsersViewModel> self(this);
    const QString shop = *chosen;
    if (co_await blockedByOwnership(shop, uid, QStringLiteral("The shop owner always has every permission.")))
        co_return;
    if (!self) co_return;
    QVariantMap f{{QStringLiteral("permissions"),
                   permissions ? QVariant(QVariant(*permissions).toList()) : cloud::FieldValue::deleteField()}};
    co_await updateMember(shop, uid, f, true);
}

QCoro::Task<> AdminUsersViewModel::setScreenHidden(QString uid, bool hidden, std::optional<QString> chosenIn) {
    const std::optional<QString> chosen = shopForMemberEdit(uid, std::move(chosenIn));
    if (!chosen) co_return;
    QPointer<AdminUsersViewModel> self(this);
    const QString shop = *chosen;
    if (co_await blockedByOwnership(shop, uid, QStringLiteral("The shop owner always sees every screen."))) co_return;
    if (!self) co_return;
    QVariantMap f{{QStringLiteral("hidden_screens"),
                   hidden ? cloud::FieldValue::arrayUnion({kVirtual}) : cloud::FieldValue::arrayRemove({kVirtual})}};
    co_await updateMember(shop, uid, f, true);
}

QCoro::Task<> AdminUsersViewModel::setBlockedPlans(QString uid, QString routerId, QStringList plans,
                                                   std::optional<QString> chosenIn) {
    const std::optional<QString> chosen = shopForMemberEdit(uid, std::move(chosenIn));
    if (!chosen) co_return;
    QPointer<AdminUsersViewModel> self(this);
    const QString shop = *chosen;
    bool plainStaff = false;
    try {
        plainStaff = co_await plainStaffIn(shop, uid);
    } catch (const std::exception&) {
        // An unread member is changed in nothing; the screen says why.
        if (self) fail(failureText(std::current_exception()));
        co_return;
    }
    if (!self) co_return;
    if (co_await blockedByOwnership(shop, uid, QStringLiteral("The shop owner always has every plan."))) co_return;
    if (!self) co_return;
    if (!plainStaff) {
        fail(QStringLiteral("Plan access applies to standard users only."));
        co_return;
    }
    static const QRegularExpression idForm(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (!idForm.match(routerId).hasMatch()) {
        fail(QStringLiteral("This router cannot have a plan list."));
        co_return;
    }
    QVariantMap f{{QStringLiteral("blocked_plans.") + routerId,
                   plans.isEmpty() ? cloud::FieldValue::deleteField() : QVariant(QVariant(plans).toList())}};
    co_await updateMember(shop, uid, f, true);
}

// --- allowance ---

QCoro::Task<> AdminUsersViewModel::creditWrite(CreditOp op, QString shop, QString uid, qint64 amount) {
    BusyAction action = [this, op, shop, uid, amount] { return writeCredit(op, shop, uid, amount); };
    BusyRun run;
    co_await runBusy(std::move(action), std::move(run));
}

QCoro::Task<> AdminUsersViewModel::writeCredit(CreditOp op, QString shop, QString uid, qint64 amount) {
    try {
        switch (op) {
        case CreditOp::add: co_await deps_.credit.addCredit(amount, shop, uid); break;
        case CreditOp::set: co_await deps_.credit.setCredit(shop, uid, amount); break;
        case CreditOp::deduct: co_await deps_.credit.deductCredit(amount, shop, uid); break;
        case CreditOp::clear: co_await deps_.credit.clearCredit(shop, uid); break;
        }
    } catch (const NoCreditLimit&) {
        // No limit to subtract from is told in the member's words.
        throw AppException(QStringLiteral("This member has no voucher credit limit to subtract from."));
    } catch (const InsufficientCredit& e) {
        // The balance is told in the member's words.
        throw AppException(QStringLiteral("Cannot subtract more than the balance (%1).").arg(e.balance()));
    }
}

QCoro::Task<> AdminUsersViewModel::addCredit(QString uid, qint64 amount, bool targetIsAdmin) {
    if (!shopId_ || amount <= 0) co_return;
    const QString shop = *shopId_;
    error_.reset();
    if (co_await creditRefused(shop, uid, targetIsAdmin)) co_return;
    co_await creditWrite(CreditOp::add, shop, uid, amount);
}

QCoro::Task<> AdminUsersViewModel::setCredit(QString uid, qint64 amount, bool targetIsAdmin) {
    if (!shopId_ || amount < 0) co_return;
    const QString shop = *shopId_;
    error_.reset();
    if (co_await creditRefused(shop, uid, targetIsAdmin)) co_return;
    co_await creditWrite(CreditOp::set, shop, uid, amount);
}

QCoro::Task<> AdminUsersViewModel::deductVoucherCredit(QString uid, qint64 amount, bool targetIsAdmin) {
    if (!shopId_ || amount <= 0) co_return;
    const QString shop = *shopId_;
    error_.reset();
    if (co_await creditRefused(shop, uid, targetIsAdmin)) co_return;
    co_await creditWrite(CreditOp::deduct, shop, uid, amount);
}

QCoro::Task<> AdminUsersViewModel::clearCredit(QString uid, bool targetIsAdmin) {
    if (!shopId_) co_return;
    const QString shop = *shopId_;
    error_.reset();
    if (co_await creditRefused(shop, uid, targetIsAdmin)) co_return;
    co_await creditWrite(CreditOp::clear, shop, uid, 0);
}

QCoro::Task<std::vector<CreditLogEntry>> AdminUsersViewModel::creditHistory(QString uid, std::optional<QString> shop) {
    if (!shop) shop = shopId_;
    if (!shop || shop->isEmpty()) co_return std::vector<CreditLogEntry>{};
    co_return co_await deps_.credit.history(*shop, uid);
}

// --- passwords ---

QCoro::Task<bool> AdminUsersViewModel::setStaffPassword(QString uid, QString password) {
    if (!shopId_) co_return false;
    error_.reset();
    accountActionCode_.reset();
    const auto target = accountActionTarget(uid);
    if (!target) co_return false;
    if (!isPlainStaff(*target)) {
        accountActionCode_ = QStringLiteral("not-plain-staff");
        fail(QStringLiteral("Passwords can be set only for a standard user."));
        co_return false;
    }
    if (staffPasswordProblem(password, password) || password.size() > kStaffPasswordMaxLength) {
        accountActionCode_ = QStringLiteral("weak-password");
        fail(QStringLiteral("The password must be 6 to 128 characters, with no space at either end."));
        co_return false;
    }
    const QString shop = *shopId_;
    BusyRun run{.readMembers = false, .failed = [this](const std::exception& e) {
                    if (const auto* refusal = dynamic_cast<const StaffPasswordException*>(&e)) {
                        accountActionCode_ = refusal->reason();
                        error_ = refusal->message();
                    } else {
                        error_ = shownFailure();
                    }
                }};
    BusyAction action = [this, password, shop, uid] { return deps_.passwords.setPassword(password, shop, uid); };
    co_return co_await runBusy(std::move(action), std::move(run));
}

QCoro::Task<bool> AdminUsersViewModel::sendResetEmail(QString uid) {
    if (!shopId_) co_return false;
    error_.reset();
    accountActionCode_.reset();
    const auto target = accountActionTarget(uid);
    if (!target) co_return false;
    const QVariant stored = target->value(QStringLiteral("email"));
    const QString address = stored.typeId() == QMetaType::QString ? stored.toString().trimmed() : QString();
    if (!address.contains(QLatin1Char('@'))) {
        accountActionCode_ = QStringLiteral("no-email");
        fail(QStringLiteral("This member has no email address to send a reset link to."));
        co_return false;
    }
    BusyRun run{.readMembers = false, .failed = [this](const std::exception& e) {
                    accountActionCode_ = QStringLiteral("reset-failed");
                    if (const auto* refusal = dynamic_cast<const cloud::CloudException*>(&e))
                        error_ = refusal->detail().isEmpty() ? refusal->code() : refusal->detail();
                    else
                        error_ = shownFailure();
                }};
    BusyAction action = [this, address] { return deps_.passwords.sendResetEmail(address); };
    co_return co_await runBusy(std::move(action), std::move(run));
}

QString AdminUsersViewModel::storedRouterOrNone() const {
    try {
        return deps_.session.storedRouterId();
    } catch (const std::exception&) {
        // No stored router: sale tracking shows as off.
        return QString();
    }
}

QCoro::Task<> AdminUsersViewModel::refreshSaleTracking() {
    QPointer<AdminUsersViewModel> self(this);
    const QString routerId = storedRouterOrNone();
    bool on = false;
    if (!routerId.isEmpty() && deps_.tracking) {
        try {
            on = co_await deps_.tracking(routerId);
        } catch (const std::exception&) {
            // An unread switch shows as off.
            on = false;
        }
    }
    if (!self) co_return;
    // Another router was stored meanwhile: this answer is not its flag.
    if (storedRouterOrNone() != routerId) co_return;
    if (on != saleTracking_) {
        saleTracking_ = on;
        notify();
    }
}

void AdminUsersViewModel::notify() {
    Seen now{shopId_, memberDocs_, members_, isLoading_, isBusy_, error_, accountActionCode_, saleTracking_};
    const bool rows = now.shopId != seen_.shopId || now.memberDocs != seen_.memberDocs || now.members != seen_.members;
    const bool busy = now.loading != seen_.loading || now.busy != seen_.busy;
    const bool error = now.error != seen_.error || now.accountActionCode != seen_.accountActionCode;
    const bool tracking = now.saleTracking != seen_.saleTracking;
    seen_ = std::move(now);
    if (rows) emit rowsChanged();
    if (busy) emit busyChanged();
    if (error) emit errorChanged();
    if (tracking) emit saleTrackingChanged();
}

} // namespace qm
