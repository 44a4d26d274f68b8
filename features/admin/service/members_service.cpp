#include "features/admin/service/members_service.h"

#include "core/services/membership/shop_permission.h"
#include "core/utils/app_exception.h"
#include "features/admin/model/staff_password.h"
#include "platform/cloud/document_model.h"
#include "platform/cloud/support_account.h"
#include "l10n/app_localizations.h"

#include <QRegularExpression>

namespace qm {

namespace members_detail {
namespace {

const QString kAllowed = QStringLiteral("allowed_users");
const QString kPending = QStringLiteral("pending_invites");

QString shopPath(const QString& shop) { return QStringLiteral("shops/") + shop; }
QString usersPath(const QString& shop) { return shopPath(shop) + QStringLiteral("/users"); }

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

QString permissionText() { return shopPermissionDenied(ShopPermission::accountsManage); }

MemberRefusal refusal(QString text, const char* code = "") { return {std::move(text), QString::fromLatin1(code)}; }

const QString& supportText() {
    static const QString t = QStringLiteral("The Quillmeade support account cannot be changed here.");
    return t;
}

// Whether a member with this address is already in the shop (member or pending invite).
QCoro::Task<bool> presentIn(cloud::DocumentStore& documents, QString shop, QString key) {
    cloud::Query same(usersPath(shop));
    same.whereEqual(QStringLiteral("email"), key);
    const auto present = co_await documents.query(same);
    co_return !present.empty();
}

} // namespace
} // namespace members_detail

using namespace members_detail;

// --- the ledger as the members service's credit writer ---

QCoro::Task<std::vector<CreditLogEntry>> LedgerCreditWriter::history(QString shopId, QString uid) {
    co_return co_await ledger_.history(shopId, uid);
}
QCoro::Task<qint64> LedgerCreditWriter::addCredit(qint64 amount, QString shopId, QString uid) {
    co_return co_await ledger_.addCredit(amount, shopId, uid);
}
QCoro::Task<qint64> LedgerCreditWriter::setCredit(QString shopId, QString uid, qint64 value,
                                                  std::optional<ShownCredit> shown) {
    co_return co_await ledger_.setCredit(shopId, uid, value, shown);
}
QCoro::Task<qint64> LedgerCreditWriter::deductCredit(qint64 amount, QString shopId, QString uid) {
    co_return co_await ledger_.deductCredit(amount, shopId, uid);
}
QCoro::Task<> LedgerCreditWriter::clearCredit(QString shopId, QString uid, std::optional<ShownCredit> shown) {
    co_await ledger_.clearCredit(shopId, uid, shown);
}

// --- the service ---

MembersService::MembersService(Deps deps) : deps_(std::move(deps)) {
    if (!deps_.ownerReader) {
        cloud::DocumentStore* docs = &deps_.documents;
        deps_.ownerReader = [docs](QString shopId) -> QCoro::Task<std::optional<QString>> {
            const auto snap = co_await docs->get(shopPath(shopId), cloud::Source::Server);
            const QVariant v = snap.value(QStringLiteral("owner_id"));
            if (v.typeId() != QMetaType::QString) co_return std::nullopt;
            co_return v.toString();
        };
    }
}

QString MembersService::memberPath(const QString& shop, const QString& uid) {
    return usersPath(shop) + QLatin1Char('/') + uid;
}

const QString& MembersService::virtualVouchersScreen() {
    static const QString s = QStringLiteral("vouchers.virtual");
    return s;
}

bool MembersService::isSupportAccount(const QVariant& value) { return cloud::isSupportAddress(value); }

bool MembersService::isPlainStaff(const QVariantMap& data) {
    const QVariant role = data.value(QStringLiteral("role"));
    return role.typeId() == QMetaType::QString && role.toString() == QLatin1String("user") && !bannedIn(data) &&
           data.value(QStringLiteral("status")).toString() != QLatin1String("pending") &&
           !isSupportAccount(data.value(QStringLiteral("email")));
}

std::optional<QString> MembersService::gmailPlusPlainAddress(const QString& address) {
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

QString MembersService::signedInUid() const {
    const auto user = deps_.accounts.currentUser();
    return user ? user->uid : QString();
}

// --- list ---

QCoro::Task<std::vector<MemberDoc>> MembersService::readMembers(QString shop) const {
    const auto snap = co_await deps_.documents.query(cloud::Query(usersPath(shop)));
    std::vector<MemberDoc> docs;
    for (const auto& d : snap.docs) docs.push_back(MemberDoc{d.id, d.data});
    co_return docs;
}

std::vector<MemberDoc> MembersService::listed(const std::vector<MemberDoc>& docs) {
    std::vector<MemberDoc> out;
    for (const auto& d : docs) {
        if (isSupportAccount(d.data.value(QStringLiteral("email")))) continue;
        out.push_back(d);
    }
    return out;
}

QCoro::Task<bool> MembersService::plainStaffAt(QString shop, QString uid) const {
    const auto snap = co_await deps_.documents.get(memberPath(shop, uid));
    co_return snap.exists&& isPlainStaff(snap.data);
}

// --- guards ---

std::optional<MemberRefusal> MembersService::permissionRefusal() const {
    if (deps_.session.canManageAccounts()) return std::nullopt;
    return refusal(permissionText());
}

std::optional<MemberRefusal> MembersService::supportRefusal(const std::optional<QVariantMap>& listedData) {
    if (!listedData || !isSupportAccount(listedData->value(QStringLiteral("email")))) return std::nullopt;
    return refusal(supportText());
}

QCoro::Task<std::optional<MemberRefusal>> MembersService::ownerRefusal(QString shop, QString uid,
                                                                       QString message) const {
    std::optional<QString> owner;
    try {
        owner = co_await deps_.ownerReader(shop);
    } catch (const std::exception&) {
        // Without the owner nothing is changed; the screen says so.
        co_return refusal(QStringLiteral("Could not confirm who owns this workspace, so nothing was changed."));
    }
    if (owner && !owner->isEmpty() && *owner == uid) co_return refusal(message);
    co_return std::nullopt;
}

QCoro::Task<std::optional<MemberRefusal>> MembersService::creditRefusal(QString shop, QString uid, bool targetIsAdmin,
                                                                        std::optional<QVariantMap> listedData) const {
    if (auto refused = permissionRefusal()) co_return refused;
    if (targetIsAdmin)
        co_return refusal(QStringLiteral("Admins have no voucher credit limit. Demote to a user to set one."));
    if (auto refused = supportRefusal(listedData)) co_return refused;
    co_return co_await ownerRefusal(shop, uid, QStringLiteral("The shop owner has no voucher credit limit."));
}

std::optional<MemberRefusal> MembersService::accountActionRefusal(const std::optional<QVariantMap>& listedData,
                                                                  bool signedIn) const {
    if (!deps_.session.canManageAccounts()) return refusal(permissionText(), "permission");
    if (listedData && isSupportAccount(listedData->value(QStringLiteral("email"))))
        return refusal(supportText(), "support");
    if (signedIn) return refusal(QStringLiteral("You cannot change your own password here."), "self");
    if (!listedData)
        return refusal(QStringLiteral("This member is not in the list. Refresh and try again."), "not-plain-staff");
    return std::nullopt;
}

std::optional<MemberRefusal> MembersService::staffPasswordRefusal(const QVariantMap& target, const QString& password) {
    if (!isPlainStaff(target))
        return refusal(QStringLiteral("Passwords can be set only for a standard user."), "not-plain-staff");
    if (staffPasswordProblem(password, password) || password.size() > kStaffPasswordMaxLength) {
        return refusal(QStringLiteral("The password must be 6 to 128 characters, with no space at either end."),
                       "weak-password");
    }
    return std::nullopt;
}

QString MembersService::resetAddress(const QVariantMap& target) {
    const QVariant stored = target.value(QStringLiteral("email"));
    return stored.typeId() == QMetaType::QString ? stored.toString().trimmed() : QString();
}

std::optional<MemberRefusal> MembersService::resetAddressRefusal(const QString& address) {
    if (address.contains(QLatin1Char('@'))) return std::nullopt;
    return refusal(QStringLiteral("This member has no email address to send a reset link to."), "no-email");
}

// --- changes ---

QCoro::Task<QString> MembersService::invite(QString email, QString role) const {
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
    // Seams held here: the service that began this call may be gone when it resumes.
    cloud::DocumentStore& documents = deps_.documents;
    cloud::CloudFunctions& functions = deps_.functions;
    if (co_await presentIn(documents, shopId, key))
        throw AppException(QStringLiteral("This user is already in the workspace or has a pending invite."));
    // The cloud tells whether the account exists; other shops' member lists are never read.
    const auto found = co_await functions.findAccountByEmail(shopId, key);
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
        batch.update(shopPath(shopId), access).set(memberPath(shopId, found->uid), member);
    } else {
        // The invite and its placeholder land together or not at all.
        const QString id = documents.newDocumentId();
        QVariantMap invite{{kPending, cloud::FieldValue::arrayUnion({key})}};
        QVariantMap placeholder{{QStringLiteral("uid"), id},
                                {QStringLiteral("name"), localPart(address)},
                                {QStringLiteral("email"), key},
                                {QStringLiteral("role"), role},
                                {QStringLiteral("status"), QStringLiteral("pending")},
                                {QStringLiteral("is_banned"), false},
                                {QStringLiteral("invited_at"), cloud::FieldValue::serverTimestamp()}};
        batch.update(shopPath(shopId), invite).set(memberPath(shopId, id), placeholder);
    }
    co_await documents.commit(batch);
    co_return shopId;
}

QCoro::Task<> MembersService::createMember(QString shopId, QString email, QString password, QString name,
                                           QString role) const {
    // Seams held here: the clean-up runs also when the service that began this call is gone.
    cloud::DocumentStore& documents = deps_.documents;
    cloud::Accounts& accounts = deps_.accounts;
    cloud::CloudFunctions& functions = deps_.functions;
    std::optional<QString> created; // an account made here and not yet added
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
        if (co_await presentIn(documents, shopId, key))
            throw AppException(QStringLiteral("This user is already in the workspace."));
        cloud::CloudUser account;
        try {
            account = co_await accounts.createAccount(key, password);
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
        batch.update(shopPath(shopId), access)
            .set(QStringLiteral("users/") + account.uid, profile)
            .set(memberPath(shopId, account.uid), member);
        co_await documents.commit(batch);
        created.reset();
    } catch (...) {
        // Held until an orphan account is removed, then passed on.
        failure = std::current_exception();
    }
    if (created) {
        // No orphan account is left behind a failed creation.
        try {
            co_await functions.deleteOrphanAccount(shopId, *created);
        } catch (const std::exception&) {
            // The orphan stays; the creation's own failure is what the caller hears.
        }
    }
    if (failure) std::rethrow_exception(failure);
}

cloud::WriteBatch MembersService::removal(const QString& shop, const QString& uid,
                                          const std::optional<QVariantMap>& listedData) {
    QVariantMap access{{kAllowed, cloud::FieldValue::arrayRemove({uid})}};
    // A pending invite leaves no claimable address behind.
    if (listedData && listedData->value(QStringLiteral("status")).toString() == QLatin1String("pending")) {
        access.insert(kPending,
                      cloud::FieldValue::arrayRemove({listedData->value(QStringLiteral("email")).toString()}));
    }
    cloud::WriteBatch batch;
    batch.update(shopPath(shop), access).remove(memberPath(shop, uid));
    return batch;
}

QCoro::Task<> MembersService::commit(cloud::WriteBatch batch) const { return deps_.documents.commit(batch); }

QCoro::Task<> MembersService::updateMember(QString shop, QString uid, QVariantMap fields,
                                           cloud::OpenedFields opened) const {
    if (opened.isEmpty()) return deps_.documents.update(memberPath(shop, uid), fields);
    return cloud::updateUnchanged(deps_.documents, memberPath(shop, uid), opened, fields);
}

cloud::OpenedFields MembersService::openedStanding(const std::optional<QVariantMap>& shown) {
    if (!shown) return {};
    cloud::OpenedFields opened;
    for (const QString& f : {QStringLiteral("role"), QStringLiteral("is_banned"), QStringLiteral("isBanned")})
        opened.insert(f, shown->value(f));
    return opened;
}

cloud::OpenedFields MembersService::openedPermissions(const std::optional<QVariantMap>& shown) {
    if (!shown) return {};
    return {{QStringLiteral("permissions"), shown->value(QStringLiteral("permissions"))}};
}

cloud::OpenedFields MembersService::openedPlans(const std::optional<QVariantMap>& shown, const QString& routerId) {
    const auto fields = blockedPlanFields(routerId, {});
    if (!shown || !fields) return {};
    const QString name = fields->firstKey();
    return {{name, cloud::model::fieldAt(*shown, name)}};
}

QVariantMap MembersService::standingFields(Standing standing) {
    switch (standing) {
    case Standing::admin: return {{QStringLiteral("role"), QStringLiteral("admin")}};
    case Standing::user: return {{QStringLiteral("role"), QStringLiteral("user")}};
    case Standing::banned:
        return {{QStringLiteral("role"), QStringLiteral("disabled")}, {QStringLiteral("is_banned"), true}};
    case Standing::unbanned:
        return {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("is_banned"), false}};
    }
    return {};
}

QVariantMap MembersService::permissionFields(const std::optional<QStringList>& permissions) {
    return {{QStringLiteral("permissions"),
             permissions ? QVariant(QVariant(*permissions).toList()) : cloud::FieldValue::deleteField()}};
}

QVariantMap MembersService::hiddenScreenFields(bool hidden) {
    const QString& screen = virtualVouchersScreen();
    return {{QStringLiteral("hidden_screens"),
             hidden ? cloud::FieldValue::arrayUnion({screen}) : cloud::FieldValue::arrayRemove({screen})}};
}

std::optional<QVariantMap> MembersService::blockedPlanFields(const QString& routerId, const QStringList& plans) {
    static const QRegularExpression idForm(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (!idForm.match(routerId).hasMatch()) return std::nullopt;
    return QVariantMap{{QStringLiteral("blocked_plans.") + routerId,
                        plans.isEmpty() ? cloud::FieldValue::deleteField() : QVariant(QVariant(plans).toList())}};
}

// --- allowance ---

QCoro::Task<> MembersService::writeCredit(CreditOp op, QString shop, QString uid, qint64 amount,
                                          std::optional<ShownCredit> shown) const {
    CreditWriter& credit = deps_.credit;
    try {
        switch (op) {
        case CreditOp::add: co_await credit.addCredit(amount, shop, uid); break;
        case CreditOp::set: co_await credit.setCredit(shop, uid, amount, shown); break;
        case CreditOp::deduct: co_await credit.deductCredit(amount, shop, uid); break;
        case CreditOp::clear: co_await credit.clearCredit(shop, uid, shown); break;
        }
    } catch (const CreditChangedElsewhere&) {
        // Another device's change is never overwritten unseen.
        throw AppException(AppLocalizations::current().text("creditChangedElsewhere"));
    } catch (const NoCreditLimit&) {
        // No limit to subtract from is told in the member's words.
        throw AppException(QStringLiteral("This member has no voucher credit limit to subtract from."));
    } catch (const InsufficientCredit& e) {
        // The balance is told in the member's words.
        throw AppException(QStringLiteral("Cannot subtract more than the balance (%1).").arg(e.balance()));
    }
}

QCoro::Task<std::vector<CreditLogEntry>> MembersService::creditHistory(QString shop, QString uid) const {
    return deps_.credit.history(shop, uid);
}

// --- passwords ---

QCoro::Task<> MembersService::setStaffPassword(QString shop, QString uid, QString password) const {
    return deps_.passwords.setPassword(password, shop, uid);
}

QCoro::Task<> MembersService::sendResetEmail(QString address) const { return deps_.passwords.sendResetEmail(address); }

} // namespace qm
