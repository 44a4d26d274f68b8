#include "features/admin/viewmodel/admin_users_view_model.h"

#include "core/services/membership/plan_access.h"
#include "core/services/membership/shop_permission.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "features/admin/model/staff_password.h"
#include "l10n/app_localizations.h"

#include <QPointer>

namespace qm {

namespace admin_users_detail {
namespace {

// The failure being handled, with every "Exception: " taken out (secrets redacted).
QString shownFailure() { return failureText(std::current_exception()).remove(QStringLiteral("Exception: ")); }

// A held write's refusal: the member changed (`changedKey`'s text) or removed on another device.
std::function<std::optional<QString>(std::exception_ptr)> changedElsewhere(const char* changedKey) {
    return [changedKey](std::exception_ptr e) -> std::optional<QString> {
        try {
            std::rethrow_exception(e);
        } catch (const cloud::DocumentChanged&) {
            return AppLocalizations::current().text(changedKey);
        } catch (const cloud::CloudException& c) {
            if (c.code() == cloud::codes::kNotFound) return AppLocalizations::current().text("memberRemovedElsewhere");
        } catch (...) {
            // Not a refusal: the failure goes its usual way.
        }
        return std::nullopt;
    };
}

} // namespace
} // namespace admin_users_detail

using namespace admin_users_detail;

AdminUsersViewModel::AdminUsersViewModel(Deps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), service_(deps_) {}

std::optional<QString> AdminUsersViewModel::gmailPlusPlainAddress(const QString& address) {
    return MembersService::gmailPlusPlainAddress(address);
}

QString AdminUsersViewModel::signedInUid() const { return service_.signedInUid(); }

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
    return data && parseHiddenScreens(data->value(QStringLiteral("hidden_screens")))
                       .contains(MembersService::virtualVouchersScreen());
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
    const MembersService members = service_;
    co_return co_await members.plainStaffAt(shop, uid);
}

bool AdminUsersViewModel::isPlainStaffMember(const QString& uid) const {
    const auto data = memberData(uid);
    return data && MembersService::isPlainStaff(*data);
}

void AdminUsersViewModel::fail(const QString& text) {
    error_ = text;
    notify();
}

bool AdminUsersViewModel::refuse(const std::optional<MemberRefusal>& refusal) {
    if (!refusal) return false;
    if (!refusal->code.isEmpty()) accountActionCode_ = refusal->code;
    fail(refusal->text);
    return true;
}

bool AdminUsersViewModel::memberChangeRefused(const QString& uid) {
    return refuse(service_.permissionRefusal()) || refuse(MembersService::supportRefusal(memberData(uid)));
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
        // The action's end: its failure is a refusal shown, passed on, given to the action, or the screen's error.
        const std::optional<QString> refused = run.refusal ? run.refusal(std::current_exception()) : std::nullopt;
        if (self) {
            if (refused)
                error_ = *refused;
            else if (run.passOnFailure)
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
        const MembersService members = service_;
        std::vector<MemberDoc> docs = co_await members.readMembers(shop);
        if (!self) co_return;
        // The session moved to another shop meanwhile, or a newer read began: that read fills the list.
        if (shopId_ != shop || read != listReads_) co_return;
        members_ = MembersService::listed(docs);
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

QCoro::Task<bool> AdminUsersViewModel::blockedByOwnership(QString shop, QString uid, QString message) {
    QPointer<AdminUsersViewModel> self(this);
    const MembersService members = service_;
    const auto refused = co_await members.ownerRefusal(shop, uid, message);
    if (!self) co_return true;
    co_return refuse(refused);
}

QCoro::Task<bool> AdminUsersViewModel::creditRefused(QString shop, QString uid, bool targetIsAdmin) {
    QPointer<AdminUsersViewModel> self(this);
    const MembersService members = service_;
    const auto refused = co_await members.creditRefusal(shop, uid, targetIsAdmin, memberData(uid));
    if (!self) co_return true;
    co_return refuse(refused);
}

std::optional<QVariantMap> AdminUsersViewModel::accountActionTarget(const QString& uid) {
    const auto data = memberData(uid);
    if (refuse(service_.accountActionRefusal(data, isSignedInUser(uid)))) return std::nullopt;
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
    const MembersService members = service_;
    const QString shopId = co_await members.invite(email, role);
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
    const MembersService members = service_;
    co_await members.createMember(shopId, email, password, name, role);
    if (!self) co_return;
    // The list follows the shop only while the session is still in it.
    if (deps_.session.shopId() == shopId) shopId_ = shopId;
}

QCoro::Task<> AdminUsersViewModel::removeUser(QString uid) {
    const auto shop = deps_.session.shopId();
    if (!shop || shop->isEmpty()) co_return;
    QPointer<AdminUsersViewModel> self(this);
    shopId_ = *shop;
    const QString shopId = *shop;
    error_.reset();
    if (memberChangeRefused(uid)) co_return;
    // Made before the owner read: the member as the list shows it.
    cloud::WriteBatch batch = MembersService::removal(shopId, uid, memberData(uid));
    if (co_await blockedByOwnership(shopId, uid, QStringLiteral("The shop owner cannot be removed."))) co_return;
    if (!self) co_return;
    BusyAction action = [members = service_, batch] { return members.commit(batch); };
    BusyRun run;
    co_await runBusy(std::move(action), std::move(run));
}

QCoro::Task<> AdminUsersViewModel::updateMember(QString shop, QString uid, QVariantMap fields, bool catchFailure,
                                                cloud::OpenedFields opened, const char* changedKey) {
    BusyAction action = [members = service_, shop, uid, fields, opened] {
        return members.updateMember(shop, uid, fields, opened);
    };
    BusyRun run;
    run.passOnFailure = !catchFailure;
    if (!opened.isEmpty() && changedKey) run.refusal = changedElsewhere(changedKey);
    co_await runBusy(std::move(action), std::move(run));
}

QCoro::Task<> AdminUsersViewModel::changeStanding(QString uid, MembersService::Standing standing,
                                                  QString ownerMessage) {
    if (!shopId_) co_return;
    QPointer<AdminUsersViewModel> self(this);
    const QString shop = *shopId_;
    error_.reset();
    if (memberChangeRefused(uid)) co_return;
    // The standing the list showed when the change was chosen.
    const cloud::OpenedFields opened = MembersService::openedStanding(memberData(uid));
    if (!ownerMessage.isEmpty() && co_await blockedByOwnership(shop, uid, ownerMessage)) co_return;
    if (!self) co_return;
    co_await updateMember(shop, uid, MembersService::standingFields(standing), false, opened, "memberRoleChanged");
}

QCoro::Task<> AdminUsersViewModel::promoteToAdmin(QString uid) {
    co_await changeStanding(uid, MembersService::Standing::admin, QString());
}

QCoro::Task<> AdminUsersViewModel::demoteToUser(QString uid) {
    co_await changeStanding(uid, MembersService::Standing::user, QStringLiteral("The shop owner cannot be demoted."));
}

QCoro::Task<> AdminUsersViewModel::banUser(QString uid) {
    co_await changeStanding(uid, MembersService::Standing::banned, QStringLiteral("The shop owner cannot be banned."));
}

QCoro::Task<> AdminUsersViewModel::unbanUser(QString uid) {
    co_await changeStanding(uid, MembersService::Standing::unbanned, QString());
}

std::optional<QString> AdminUsersViewModel::shopForMemberEdit(const QString& uid, std::optional<QString> chosenIn) {
    if (!chosenIn) chosenIn = shopId_;
    if (!chosenIn || chosenIn->isEmpty()) return std::nullopt;
    error_.reset();
    if (memberChangeRefused(uid)) return std::nullopt;
    return chosenIn;
}

QCoro::Task<> AdminUsersViewModel::setPermissions(QString uid, std::optional<QStringList> permissions,
                                                  std::optional<QString> chosenIn, std::optional<QVariantMap> opened) {
    const std::optional<QString> chosen = shopForMemberEdit(uid, std::move(chosenIn));
    if (!chosen) co_return;
    QPointer<AdminUsersViewModel> self(this);
    const QString shop = *chosen;
    const cloud::OpenedFields held = MembersService::openedPermissions(opened ? opened : memberData(uid));
    if (co_await blockedByOwnership(shop, uid, QStringLiteral("The shop owner always has every permission.")))
        co_return;
    if (!self) co_return;
    co_await updateMember(shop, uid, MembersService::permissionFields(permissions), true, held,
                          "memberPermissionsChanged");
}

QCoro::Task<> AdminUsersViewModel::setScreenHidden(QString uid, bool hidden, std::optional<QString> chosenIn) {
    const std::optional<QString> chosen = shopForMemberEdit(uid, std::move(chosenIn));
    if (!chosen) co_return;
    QPointer<AdminUsersViewModel> self(this);
    const QString shop = *chosen;
    if (co_await blockedByOwnership(shop, uid, QStringLiteral("The shop owner always sees every screen."))) co_return;
    if (!self) co_return;
    co_await updateMember(shop, uid, MembersService::hiddenScreenFields(hidden), true);
}

QCoro::Task<> AdminUsersViewModel::setBlockedPlans(QString uid, QString routerId, QStringList plans,
                                                   std::optional<QString> chosenIn, std::optional<QVariantMap> opened) {
    const std::optional<QString> chosen = shopForMemberEdit(uid, std::move(chosenIn));
    if (!chosen) co_return;
    QPointer<AdminUsersViewModel> self(this);
    const QString shop = *chosen;
    const cloud::OpenedFields held = MembersService::openedPlans(opened ? opened : memberData(uid), routerId);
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
    const auto fields = MembersService::blockedPlanFields(routerId, plans);
    if (!fields) {
        fail(QStringLiteral("This router cannot have a plan list."));
        co_return;
    }
    co_await updateMember(shop, uid, *fields, true, held, "memberPlansChanged");
}

// --- allowance ---

QCoro::Task<> AdminUsersViewModel::creditChange(QString uid, CreditOp op, qint64 amount, bool targetIsAdmin,
                                                std::optional<ShownCredit> shown) {
    const QString shop = *shopId_;
    error_.reset();
    if (co_await creditRefused(shop, uid, targetIsAdmin)) co_return;
    BusyAction action = [members = service_, op, shop, uid, amount, shown] {
        return members.writeCredit(op, shop, uid, amount, shown);
    };
    BusyRun run;
    co_await runBusy(std::move(action), std::move(run));
}

QCoro::Task<> AdminUsersViewModel::addCredit(QString uid, qint64 amount, bool targetIsAdmin) {
    if (!shopId_ || amount <= 0) co_return;
    co_await creditChange(uid, CreditOp::add, amount, targetIsAdmin);
}

QCoro::Task<> AdminUsersViewModel::setCredit(QString uid, qint64 amount, bool targetIsAdmin,
                                             std::optional<ShownCredit> shown) {
    if (!shopId_ || amount < 0) co_return;
    co_await creditChange(uid, CreditOp::set, amount, targetIsAdmin, shown);
}

QCoro::Task<> AdminUsersViewModel::deductVoucherCredit(QString uid, qint64 amount, bool targetIsAdmin) {
    if (!shopId_ || amount <= 0) co_return;
    co_await creditChange(uid, CreditOp::deduct, amount, targetIsAdmin);
}

QCoro::Task<> AdminUsersViewModel::clearCredit(QString uid, bool targetIsAdmin, std::optional<ShownCredit> shown) {
    if (!shopId_) co_return;
    co_await creditChange(uid, CreditOp::clear, 0, targetIsAdmin, shown);
}

QCoro::Task<std::vector<CreditLogEntry>> AdminUsersViewModel::creditHistory(QString uid, std::optional<QString> shop) {
    if (!shop) shop = shopId_;
    if (!shop || shop->isEmpty()) co_return std::vector<CreditLogEntry>{};
    const MembersService members = service_;
    co_return co_await members.creditHistory(*shop, uid);
}

// --- passwords ---

QCoro::Task<bool> AdminUsersViewModel::setStaffPassword(QString uid, QString password) {
    if (!shopId_) co_return false;
    error_.reset();
    accountActionCode_.reset();
    const auto target = accountActionTarget(uid);
    if (!target) co_return false;
    if (refuse(MembersService::staffPasswordRefusal(*target, password))) co_return false;
    const QString shop = *shopId_;
    BusyRun run{.readMembers = false, .failed = [this](const std::exception& e) {
                    if (const auto* refusal = dynamic_cast<const StaffPasswordException*>(&e)) {
                        accountActionCode_ = refusal->reason();
                        error_ = refusal->message();
                    } else {
                        error_ = shownFailure();
                    }
                }};
    BusyAction action = [members = service_, password, shop, uid] {
        return members.setStaffPassword(shop, uid, password);
    };
    co_return co_await runBusy(std::move(action), std::move(run));
}

QCoro::Task<bool> AdminUsersViewModel::sendResetEmail(QString uid) {
    if (!shopId_) co_return false;
    error_.reset();
    accountActionCode_.reset();
    const auto target = accountActionTarget(uid);
    if (!target) co_return false;
    const QString address = MembersService::resetAddress(*target);
    if (refuse(MembersService::resetAddressRefusal(address))) co_return false;
    BusyRun run{.readMembers = false, .failed = [this](const std::exception& e) {
                    accountActionCode_ = QStringLiteral("reset-failed");
                    if (const auto* refusal = dynamic_cast<const cloud::CloudException*>(&e))
                        error_ = refusal->detail().isEmpty() ? refusal->code() : refusal->detail();
                    else
                        error_ = shownFailure();
                }};
    BusyAction action = [members = service_, address] { return members.sendResetEmail(address); };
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
